#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QThread>

#include <functional>
#include <memory>

class BrowserBudget;
class TcpServer;

// Makes the object that serves one accepted connection. It is called on the
// connection's own thread and the object lives there. Once it returns, the
// object owns the descriptor: it closes it, calls
// TcpServer::releaseConnection(descriptor) from its destructor, and ends the
// thread's event loop when the connection is over. A factory that throws has
// not taken the descriptor (the connection thread then closes it).
using ConnectionFactory =
    std::function<QObject*(qintptr descriptor, TcpServer* listener, const QString& sessionName)>;

// A connection thread: one connection at a time, each served by its own event
// loop; the thread is reused for later connections.
class WebSocketRdpThread : public QThread {
public:
    WebSocketRdpThread() = default;

    void assign(qint64 socketDescriptor, TcpServer* listener)
    {
        m_socketDescriptor = socketDescriptor;
        m_listener = listener;
    }

protected:
    void run() override;

private:
    qint64 m_socketDescriptor = -1;
    TcpServer* m_listener = nullptr;
};

// One listener, IPv4 only or IPv6 only, with the pool of connection threads.
class TcpServer : public QTcpServer {
public:
    // Each accepted connection is served by what `factory` makes; without
    // one, by a connection that is kept open until the peer closes it. With a
    // budget, connections beyond its maximum (counted with every listener
    // that shares it) are closed at once.
    TcpServer(QObject* parent, int port, bool ipv6, ConnectionFactory factory = ConnectionFactory(),
              std::shared_ptr<BrowserBudget> budget = nullptr);
    ~TcpServer() override;

    bool isListeningOk() const { return m_listening; }
    bool isIpv6() const { return m_ipv6; }

    // Called by a connection's object when it is destroyed.
    void releaseConnection(qint64 socketDescriptor);

    // Replaces the factory for connections accepted from now on.
    void setConnectionFactory(ConnectionFactory factory);
    ConnectionFactory connectionFactory() const;

    // Pool figures: threads ever made, idle threads, open connections.
    int threadCount() const;
    int idleCount() const;
    int connectionCount() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class WebSocketRdpThread;
    // The thread's run is over: it may serve the next connection.
    void threadDone(WebSocketRdpThread* thread, qint64 socketDescriptor);
    void placeConnection(qintptr socketDescriptor);

    bool m_ipv6;
    bool m_listening = false;
    QMap<qint64, WebSocketRdpThread*> m_connections;
    QList<WebSocketRdpThread*> m_idle;
    QList<WebSocketRdpThread*> m_allThreads;
    ConnectionFactory m_factory;
    std::shared_ptr<BrowserBudget> m_budget;
    mutable QMutex m_mutex;
};

// The process-wide owner of the two listeners.
class FerrowSessionManager : public QObject {
    Q_OBJECT
public:
    // Both listeners serve their connections with `factory`, within the
    // connection maximum of `budget`.
    FerrowSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget = nullptr);
    ~FerrowSessionManager() override;

    TcpServer* ipv4Listener() const { return m_ipv4; }
    TcpServer* ipv6Listener() const { return m_ipv6; }

public slots:
    void sessionConnected() {}

private:
    TcpServer* m_ipv4 = nullptr;
    TcpServer* m_ipv6 = nullptr;
};

namespace FerrowWebSockets {
extern FerrowSessionManager* st_session_manager;
extern quint16 st_ports[1];

// Makes the process's two listeners, whose connections `factory` serves.
void initSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget = nullptr);
void deinitSessionManager();
} // namespace FerrowWebSockets
