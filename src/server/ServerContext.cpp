#include "server/ServerContext.h"

#include "channels/BrowserSoundCoding.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/websocket/ServerWebSocket.h"

ConnectionFactory ServerContext::connectionFactory() const
{
    const BrowserSessionFactory browserSessions = portavoSessionFactory(sessions);
    return [browserSessions](qintptr descriptor, TcpServer* listener, const QString& name) -> QObject* {
        return new ServerWebSocket(qint64(descriptor), listener, name, browserSessions);
    };
}

ServerContext makeServerContext()
{
    ServerContext context;
    context.sessions = SessionServices::unconnected();
    context.sessions.soundCoding = makeBrowserSoundCoding();
    return context;
}
