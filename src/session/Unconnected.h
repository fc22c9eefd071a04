#pragma once

// The RDP session's stand-ins for the objects of the layers above it, used
// where the session's wiring (session/RdpSessionServices.h) has no factory
// for them: each does the least that keeps a session whole. The real
// objects come from the display pipeline and the virtual channels.
//
// Each stand-in has its own header; this one gathers them.

#include "session/UnconnectedChannels.h"
#include "session/UnconnectedGraphics.h"
#include "session/UnconnectedSeamless.h"
#include "session/UnconnectedSurface.h"
