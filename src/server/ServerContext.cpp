#include "server/ServerContext.h"

#include "channels/BrowserSoundCoding.h"
#include "display/session/SessionDisplayFactories.h"
#include "gateway/ServerLimits.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/ServerWebSocket.h"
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

RdpSessionServices makeRdpSessionServices()
{
    RdpSessionServices services;
    // The display's flags, surface, compressor and paint scheduler. Graphics
    // decoding, the frame detectors, the channel manager and the seamless
    // protocol are the session layer's stand-ins until those layers hand in
    // their factories.
    services.display = makeSessionDisplayFactories();
    return services;
}

ServerContext makeServerContext()
{
    ServerContext context;
    context.sessions = SessionServices::unconnected();
    const RdpSessionServices rdp = makeRdpSessionServices();
    context.sessions.makeStateMachine = [rdp](std::shared_ptr<PortavoSession> session) -> std::shared_ptr<SessionLifecycle> {
        return std::make_shared<SessionStateMachine>(std::move(session), rdp);
    };
    context.sessions.soundCoding = makeBrowserSoundCoding();
    context.browserBudget = std::make_shared<BrowserBudget>(
        ServerLimits::processBudgetBytes(), ServerLimits::maxConnections(), ServerLimits::unconfiguredBudgetBytes());
    return context;
}
