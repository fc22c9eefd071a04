#pragma once

// What the RDP session needs of the display pipeline above it: the drawing
// surface (ISessionSurface). The session's debug and tuning flags are the
// gateway's IDebugSwitches record (gateway/session/DisplayContract.h), which
// the display's flags derive from.
//
// The session makes each object through the factories of its wiring
// (session/RdpSessionServices.h), which src/server fills from the display
// layer. An empty factory stands for a display layer that is not there:
// the session then uses its own stand-in (session/Unconnected.h).
//
// The drawing surface is one object that plays three roles: the session's
// (ISessionSurface), the browser gateway's (IDrawingSurface) and graphics
// decoding's (IRdpGdi, which the session only passes along). Its factory
// hands the one object back under each of them (SessionSurfaces).

#include "gateway/session/DisplayContract.h"
#include "session/ISessionSurface.h"
#include "session/SessionSurfaceView.h"
#include "session/SessionSurfaces.h"

#include <functional>
#include <memory>

// How the session makes its display objects. Each is called once per
// session, on the session's connection thread:
//   makeDebugFlags     in the RdpSession constructor (the session owns the
//                      flags until its destructor ends);
//   makeSurface        in RdpSession::init(), with what the display reaches
//                      of the session.
// An empty member, or a factory that answers null (for makeSurface: a null
// surface), gives the session its stand-in for that object.
struct SessionDisplayFactories {
    std::function<std::unique_ptr<IDebugSwitches>()> makeDebugFlags;
    std::function<SessionSurfaces(SessionSurfaceView)> makeSurface;
};
