#pragma once

#include "gateway/ConnectionFactory.h"
#include "gateway/LogRateLimit.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QTcpServer>
#include <QTimer>

#include <atomic>

#include <memory>

class BrowserBudget;
class WebSocketRdpThread;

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

    // A connection ended while a heap trim was not due: one trim follows
    // on the listener's thread once the interval is over, whatever the
    // number of connections that asked.
    void trimHeapLater();

    // Replaces the factory for connections accepted from now on.
    void setConnectionFactory(ConnectionFactory factory);
    ConnectionFactory connectionFactory() const;

    // The line budget of refused upgrades, per peer address, shared by this
    // listener's connections.
    PeerLogRateLimit& refusedUpgradeLog() { return m_refusedUpgradeLog; }
    // One line per peer address per interval: a client that sends bad
    // requests in a loop writes a few lines a minute.
    static constexpr qint64 kRefusedUpgradeLogIntervalMs = 10000;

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
    PeerLogRateLimit m_refusedUpgradeLog{kRefusedUpgradeLogIntervalMs};
    std::atomic<bool> m_trimPending{false};
    QTimer* m_trimTimer = nullptr;
};
