#pragma once

// The views of the RDP session that it hands the factories of its wiring
// (session/RdpSessionServices.h), built from the session's owners. No view
// holds the session: each member shares its life or locks it per use.

#include "session/SessionChannelsView.h"
#include "session/SessionSeamlessView.h"
#include "session/SessionSurfaceView.h"

#include <memory>

class RdpSession;

// What the drawing surface reaches of `session`, which owns it; `self` is
// the session's owning pointer.
SessionSurfaceView sessionSurfaceView(RdpSession& session, const std::shared_ptr<RdpSession>& self);
// What the seamless-window agent protocol reaches of the session.
SessionSeamlessView sessionSeamlessView(const std::shared_ptr<RdpSession>& self);
// What the channel manager of a new connection reaches of the session.
SessionChannelsView sessionChannelsView(const std::shared_ptr<RdpSession>& self);
