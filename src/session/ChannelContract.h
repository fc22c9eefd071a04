#pragma once

// What the RDP session needs of the virtual channels above it: the
// seamless-window protocol object (SessionSeamless, which the channels'
// seamless protocol implements besides the gateway's SeamlessAgent) and the
// static channel manager of each connection (the RDP core's IRdpChannels,
// rdp/core/ChannelContract.h). src/server fills the factories from the
// channels layer; an empty factory gives the session its stand-in
// (session/Unconnected.h).

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IRdpChannels;
class RdpSession;
class SeamlessAgent;
class rdpRail;
class rdpSettings;
struct wStreamView;

// The seamless-window protocol object of a session as the session uses it.
class SessionSeamless {
public:
    virtual ~SessionSeamless() = default;
    // Stores the client's monitor count.
    virtual void SaveScreenCount(int count) = 0;
    // Stores one client monitor rectangle (inclusive right and bottom) with
    // its flags.
    virtual void SaveClientMonitorMetrics(const QRect& rectangle, int flags) = 0;
    // Asks the agent in the remote session to switch the keyboard layout.
    virtual void SetLocale(uint32_t localeId) = 0;
    // Answers the agent's variable query at once; 0.
    virtual int SendLvVar(const QString& name, const QString& value) = 0;
    // One complete message the agent wrote on its channel ("ZODAZOR"), as
    // the channel manager of the session's current connection hands it on.
    virtual void ProcessChannelData(wStreamView* message) = 0;
};

// The one seamless protocol object under each contract it plays: the
// session's and the browser gateway's (handed out by RdpSide::velisseProtocol()).
struct SessionSeamlessParts {
    std::shared_ptr<SessionSeamless> protocol;
    std::shared_ptr<SeamlessAgent> agent;
};

// How the session makes its channel objects, on its connection thread:
//   makeChannels  for every new RDP context (one manager per connection),
//                 with the session's weak self;
//   makeSeamless  once, in RdpSession::init(), with the session's weak self;
//                 the object lives as long as the session.
//   makeRail      for every context once its connection is active: the
//                 connection's RemoteApp window state, with the session's
//                 weak self and the connection's settings.
// An empty member, or a null answer, gives the session its stand-in (none
// for the RemoteApp window state).
struct SessionChannelFactories {
    std::function<std::shared_ptr<IRdpChannels>(std::weak_ptr<RdpSession>)> makeChannels;
    std::function<SessionSeamlessParts(std::weak_ptr<RdpSession>)> makeSeamless;
    std::function<std::shared_ptr<rdpRail>(std::weak_ptr<RdpSession>, std::shared_ptr<rdpSettings>)> makeRail;
};
