#pragma once

// What the browser session needs of the session layer above the gateway:
// the RDP side of the session (its families, RdpSide), its life cycle (ISessionLifecycle,
// the state machine) and its keyboard locale mapper (IKeyboardMapper). The
// session layer implements them; the server hands the browser session a
// SessionServices whose factory makes the life cycle. Each has one explicit
// "unconnected" implementation (gateway/session/Unconnected.h) that stands
// for a session without a host connection; everything else implements
// every operation, so a forgotten one does not compile.
//
// What the display and channel layers make for the RDP side is reached
// through its accessors (display: gateway/session/DisplayContract.h,
// channels: gateway/session/ChannelContract.h); an absent part answers null.

#include "gateway/session/IKeyboardMapper.h"
#include "gateway/session/RdpSetupView.h"
#include "gateway/session/ISessionLifecycle.h"
#include "gateway/session/RdpSide.h"
