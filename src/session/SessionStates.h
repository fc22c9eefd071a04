#pragma once

// The states of a session's state machine. Each is a QObject whose object
// name is the state's name; its slots are what the host socket's signals
// and the states' own timers reach. Events are raised by direct calls; the
// event slots only forward to the machine.
//
// Each state has its own file pair; this header gathers them.

#include "session/SessionCancelledState.h"
#include "session/SessionConnectedState.h"
#include "session/SessionConnectingState.h"
#include "session/SessionFallbackState.h"
#include "session/SessionReconnectRetryState.h"
#include "session/SessionReconnectStartingState.h"
#include "session/SessionRedirectingState.h"
#include "session/SessionStartingState.h"
#include "session/SessionState.h"
