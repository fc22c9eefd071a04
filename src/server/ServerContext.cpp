#include "server/ServerContext.h"

#include "channels/BrowserSoundCoding.h"
#include "channels/framework/AddinTable.h"
#include "channels/framework/StaticChannels.h"
#include "display/detectors/FrameDetectors.h"
#include "display/flow/WebSocketsFlowControl.h"
#include "display/session/SessionDisplayFactories.h"
#include "gateway/ServerLimits.h"
#include "graphics/update/GraphicsFactory.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "session/RdpSession.h"
#include "session/RdpSessionServices.h"
#include "session/SessionStateMachine.h"

ConnectionFactory ServerContext::connectionFactory() const
{
    const BrowserSessionFactory browserSessions = portavoSessionFactory(sessions);
    const std::shared_ptr<BrowserBudget> budget = browserBudget;
    return [browserSessions, budget](qintptr descriptor, TcpServer* listener, const QString& name) -> QObject* {
        return new ServerWebSocket(qint64(descriptor), listener, name, browserSessions, budget);
    };
}

namespace {

// What the channel manager of a connection reaches of its RDP session.
rdpChannelsLinks channelLinks(const std::weak_ptr<RdpSession>& session)
{
    rdpChannelsLinks links;
    links.browser = [session]() -> std::shared_ptr<RdpApi> {
        const std::shared_ptr<RdpSession> s = session.lock();
        return s ? s->rdpApi().lock() : nullptr;
    };
    // The client state "redirect-audin" reported with it has no listener
    // on the session's side: the browser names the channel itself.
    links.audioInputChannelCreated = [session](uint32_t channelId) {
        if (const std::shared_ptr<RdpSession> s = session.lock())
            s->setAudioInputChannelId(channelId);
    };
    // The session keeps no link to a seamless-window sending channel: no
    // plugin sets one.
    return links;
}

} // namespace

RdpSessionServices makeRdpSessionServices()
{
    RdpSessionServices services;
    // The display's flags, surface, compressor, paint scheduler and frame
    // detectors. The seamless protocol is the session layer's stand-in
    // until its layer hands in a factory.
    services.display = makeSessionDisplayFactories(frameDetectors());
    // The static and dynamic channel manager of every connection, with the
    // add-ins the connection's settings choose.
    services.channels.makeChannels = [](std::weak_ptr<RdpSession> session) -> std::shared_ptr<IRdpChannels> {
        return rdpc_channels_new(channelLinks(session));
    };
    // Graphics decoding: the update dispatcher, pointer updates, caches and
    // bulk decompressor of every connection, painting on the display's
    // surface.
    services.graphics = makeRdpGraphicsFactory();
    return services;
}

ServerContext makeServerContext()
{
    // Every channel add-in is built in: the channel managers of every
    // connection find them in the virtual channels' table.
    rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);

    ServerContext context;
    context.sessions = SessionServices::unconnected();
    const RdpSessionServices rdp = makeRdpSessionServices();
    context.sessions.makeStateMachine = [rdp](std::shared_ptr<PortavoSession> session) -> std::shared_ptr<SessionLifecycle> {
        return std::make_shared<SessionStateMachine>(std::move(session), rdp);
    };
    context.sessions.soundCoding = makeBrowserSoundCoding();
    // Every browser session paces its display output by its browser's
    // acknowledgements.
    context.sessions.makeFlowControl = [](PortavoSession* session) -> std::unique_ptr<OutputPacing> {
        return WebSocketsFlowControl::ClassFactory(session, true);
    };
    context.browserBudget = std::make_shared<BrowserBudget>(
        ServerLimits::processBudgetBytes(), ServerLimits::maxConnections(), ServerLimits::unconfiguredBudgetBytes());
    return context;
}
