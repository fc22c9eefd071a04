#include "server/ServerContext.h"

#include "channels/BrowserSoundCoding.h"
#include "channels/framework/AddinTable.h"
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
    // Every channel add-in is built in: the channel managers of every
    // connection find them in the virtual channels' table. The RDP session
    // makes one manager per connection with rdpc_channels_new once the
    // session layer is part of the program.
    rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);

    ServerContext context;
    context.sessions = SessionServices::unconnected();
    context.sessions.soundCoding = makeBrowserSoundCoding();
    context.browserBudget = std::make_shared<BrowserBudget>(
        ServerLimits::processBudgetBytes(), ServerLimits::maxConnections(), ServerLimits::unconfiguredBudgetBytes());
    return context;
}
