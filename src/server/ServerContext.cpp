#include "server/ServerContext.h"

#include "channels/BrowserSoundCoding.h"
#include "gateway/ServerLimits.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/ServerWebSocket.h"

ConnectionFactory ServerContext::connectionFactory() const
{
    const BrowserSessionFactory browserSessions = portavoSessionFactory(sessions);
    const std::shared_ptr<BrowserBudget> budget = browserBudget;
    return [browserSessions, budget](qintptr descriptor, TcpServer* listener, const QString& name) -> QObject* {
        return new ServerWebSocket(qint64(descriptor), listener, name, browserSessions, budget);
    };
}

ServerContext makeServerContext()
{
    ServerContext context;
    context.sessions = SessionServices::unconnected();
    context.sessions.soundCoding = makeBrowserSoundCoding();
    context.browserBudget = std::make_shared<BrowserBudget>(
        ServerLimits::processBudgetBytes(), ServerLimits::maxConnections(), ServerLimits::unconfiguredBudgetBytes());
    return context;
}
