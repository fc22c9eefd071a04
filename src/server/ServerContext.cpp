#include "server/ServerContext.h"

#include "server/AgentWiring.h"

#include "channels/BrowserSoundCoding.h"
#include "channels/framework/AddinTable.h"
#include "channels/framework/StaticChannels.h"
#include "channels/clipboard/Cliprdr.h"
#include "channels/rail/RailWindows.h"
#include "display/FerrowJpeg.h"
#include "display/detectors/FrameDetectorFactory.h"
#include "display/flow/WebSocketsFlowControl.h"
#include "display/session/SessionDisplayFactories.h"
#include "gateway/ServerLimits.h"
#include "graphics/codec/H264.h"
#include "graphics/update/GraphicsFactory.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "gateway/session/IDebugSwitches.h"
#include "session/SessionChannelRelay.h"
#include "session/RdpSessionServices.h"
#include "session/SessionStateMachine.h"
#include "session/FerrowSocket.h"

// A clipboard answer goes to a slow host in channel chunks that wait in the
// host socket; a largest one with its chunk headers must stay well below
// what the socket takes for a host that stopped reading.
static_assert(FerrowSocket::kMaxUnsentBytes >= 2 * qint64(kMaxClipboardResponseBytes),
              "a large paste on a slow link would be taken for a host drop");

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
rdpChannelsLinks channelLinks(const SessionChannelsView& session)
{
    rdpChannelsLinks links;
    links.protocol = session.protocol;
    links.audio = session.audio;
    links.clipboard = session.clipboard;
    links.debugTouch = [flags = session.debugFlags]() {
        const std::shared_ptr<IDebugSwitches> f = flags.lock();
        return f && f->debugTouch;
    };
    // The client state "redirect-audin" reported with it has no listener
    // on the session's side: the browser names the channel itself.
    links.audioInputChannelCreated = [relay = session.channelRelay](uint32_t channelId) {
        if (const std::shared_ptr<SessionChannelRelay> r = relay.lock())
            r->setAudioInputChannelId(channelId);
    };
    // The seamless-window agent's channels and the channels' log lines.
    addAgentChannelLinks(links, session);
    // The host's logon notice of the device redirection channel.
    links.logon = session.logon;
    // The sound output channel of this connection: the session answers the
    // host's training and blocks through it. When it goes, the session lets
    // go of it only if a renewed connection's channel has not taken over.
    auto announced = std::make_shared<IRdpSoundChannel*>(nullptr);
    links.soundChannelChanged = [relay = session.channelRelay, announced](IRdpSoundChannel* channel) {
        const std::shared_ptr<SessionChannelRelay> r = relay.lock();
        if (channel) {
            *announced = channel;
            if (r)
                r->setSoundPlugin(channel);
            return;
        }
        if (r)
            r->clearSoundPlugin(*announced);
        *announced = nullptr;
    };
    return links;
}

} // namespace

std::shared_ptr<IImageCompressor> makeBrowserImageCompressor(std::weak_ptr<ISessionCanceller> session)
{
    return std::make_shared<FerrowJpeg>(std::move(session));
}

RdpSessionServices makeRdpSessionServices()
{
    RdpSessionServices services;
    // The display's flags, surface, compressor, paint scheduler and frame
    // detectors.
    services.display = makeSessionDisplayFactories(frameDetectors());
    // The static and dynamic channel manager of every connection, with the
    // add-ins the connection's settings choose.
    services.channels.makeChannels = [](SessionChannelsView session) -> std::shared_ptr<IRdpChannels> {
        return rdpc_channels_new(channelLinks(session));
    };
    // The seamless-window agent protocol of every session.
    services.channels.makeSeamless = &makeSessionSeamless;
    // The RemoteApp window state of every activated connection; it tells
    // the session when remote desktop resizing is enabled.
    services.channels.makeRail = [](SessionRailView session,
                                    std::shared_ptr<rdpSettings> settings) -> std::shared_ptr<rdpRail> {
        std::shared_ptr<rdpRail> rail = rail_new_shared(std::move(settings));
        rail->enableRemoteDesktopResize = std::move(session.enableRemoteDesktopResize);
        return rail;
    };
    // Graphics decoding: the update dispatcher, pointer updates, caches and
    // bulk decompressor of every connection of a session, handed the
    // session's drawing surface (the display's) when the session is made.
    services.makeGraphics = [](std::weak_ptr<IRdpGdi> surface) { return makeRdpGraphicsFactory(std::move(surface)); };
    // H.264 is offered to hosts only when the run-time library loads.
    services.h264Supported = [] { return is_h264_supported(); };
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
    // The life cycle of every browser session, over the families it uses.
    context.sessions.makeStateMachine = [rdp](std::shared_ptr<PortavoSession> session) -> std::shared_ptr<ISessionLifecycle> {
        return std::make_shared<SessionStateMachine>(session ? session->browserSide() : BrowserSide(), rdp);
    };
    context.sessions.soundCoding = makeBrowserSoundCoding();
    // The image payloads of every browser session go through the display's
    // JPEG encoder; it cancels the session through its life cycle when it
    // cannot start.
    context.sessions.makeImageCompressor = &makeBrowserImageCompressor;
    // Every browser session paces its display output by its browser's
    // acknowledgements.
    context.sessions.makeFlowControl = [](PortavoSession* session) -> std::unique_ptr<IOutputPacing> {
        return WebSocketsFlowControl::ClassFactory(session, true);
    };
    context.browserBudget = std::make_shared<BrowserBudget>(
        ServerLimits::processBudgetBytes(), ServerLimits::maxConnections(), ServerLimits::unconfiguredBudgetBytes());
    return context;
}
