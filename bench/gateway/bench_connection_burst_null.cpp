// The connections of bench_connection_burst: each a ServerWebSocket whose
// browser session does nothing, the gateway's own cost.

#include "gateway/Listener.h"
#include "gateway/websocket/ServerWebSocket.h"

ConnectionFactory burstConnectionFactory()
{
    return [](qintptr descriptor, TcpServer* listener, const QString& name) -> QObject* {
        return new ServerWebSocket(qint64(descriptor), listener, name, BrowserSessionFactory());
    };
}
