#pragma once

// What the RDP session needs of the virtual channels above it: the
// seamless-window protocol object (ISessionSeamless, which the channels'
// seamless protocol implements besides the gateway's ISeamlessAgent) and the
// static channel manager of each connection (the RDP core's IRdpChannels,
// rdp/core/ChannelContract.h). src/server fills the factories from the
// channels layer; an empty factory gives the session its stand-in
// (session/Unconnected.h).

#include "session/ISessionSeamless.h"
#include "session/SessionChannelsView.h"
#include "session/SessionRailView.h"
#include "session/SessionSeamlessParts.h"
#include "session/SessionSeamlessView.h"

#include <functional>
#include <memory>

class IRdpChannels;
class rdpRail;
class rdpSettings;

// How the session makes its channel objects, on its connection thread:
//   makeChannels  for every new RDP context (one manager per connection),
//                 with what the manager reaches of the session;
//   makeSeamless  once, in RdpSession::init(), with what the agent protocol
//                 reaches of the session; the object lives as long as the
//                 session.
//   makeRail      for every context once its connection is active: the
//                 connection's RemoteApp window state, with what it reaches
//                 of the session and the connection's settings.
// An empty member, or a null answer, gives the session its stand-in (none
// for the RemoteApp window state).
struct SessionChannelFactories {
    std::function<std::shared_ptr<IRdpChannels>(SessionChannelsView)> makeChannels;
    std::function<SessionSeamlessParts(SessionSeamlessView)> makeSeamless;
    std::function<std::shared_ptr<rdpRail>(SessionRailView, std::shared_ptr<rdpSettings>)> makeRail;
};
