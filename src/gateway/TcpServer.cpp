#include "gateway/TcpServer.h"

#include "gateway/BrowserBudget.h"
#include "gateway/LogRateLimit.h"
#include "gateway/PlainConnection.h"
#include "gateway/ServerLimits.h"
#include "gateway/WebSocketRdpThread.h"
#include "shell/Version.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connection that is kept open until the peer closes it.
QObject* plainConnection(qintptr descriptor, TcpServer* listener, const QString&)
{
    return new PlainConnection(descriptor, listener);
}

} // namespace

TcpServer::TcpServer(QObject* parent, int port, bool ipv6, ConnectionFactory factory,
                     std::shared_ptr<BrowserBudget> budget)
    : QTcpServer(parent),
      m_ipv6(ipv6),
      m_factory(factory ? std::move(factory) : ConnectionFactory(plainConnection)),
      m_budget(std::move(budget))
{
    // AnyIPv6 binds IPv6 only, so both listeners can hold the same port.
    m_listening = listen(ipv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, quint16(port));
    // Qt listens with a backlog of 50: of a burst of browsers connecting at
    // once the rest would be dropped and retried a second later. Listening
    // again on the bound socket sets the configured backlog.
    if (m_listening && ::listen(int(socketDescriptor()), ServerLimits::listenBacklog()) != 0)
        qWarning("TcpServer: the listen backlog could not be set: %s", strerror(errno));
    m_trimTimer = new QTimer(this);
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(int(kHeapTrimIntervalMs));
    connect(m_trimTimer, &QTimer::timeout, this, [this] {
        m_trimPending = false;
        // A trim takes a while under the allocator's locks: not on the
        // thread that accepts the next browsers, and on a thread that ends
        // with it (a pooled one would stay around idle).
        std::thread([] { trimFreedHeap(true); }).detach();
    });
    qWarning("%s", qPrintable(QStringLiteral("%1 %2 on ipV%3 port %4.")
                                  .arg(QLatin1String(CorvanHTML5ServerName()),
                                       m_listening ? QStringLiteral("is listening")
                                                   : QStringLiteral("unable to listen"))
                                  .arg(ipv6 ? 6 : 4)
                                  .arg(m_listening ? int(serverPort()) : port)));
}

TcpServer::~TcpServer()
{
    close();
    QList<WebSocketRdpThread*> threads;
    {
        QMutexLocker lock(&m_mutex);
        threads = m_allThreads;
    }
    // Ending a running connection takes the mutex (releaseConnection), so it
    // is not held while waiting.
    for (WebSocketRdpThread* thread : threads) {
        thread->quit();
        thread->wait();
    }
    qDeleteAll(threads);
}

void TcpServer::trimHeapLater()
{
    if (m_trimPending.exchange(true))
        return;
    QMetaObject::invokeMethod(m_trimTimer, [timer = m_trimTimer] { timer->start(); }, Qt::QueuedConnection);
}

void TcpServer::setConnectionFactory(ConnectionFactory factory)
{
    QMutexLocker lock(&m_mutex);
    m_factory = std::move(factory);
}

ConnectionFactory TcpServer::connectionFactory() const
{
    QMutexLocker lock(&m_mutex);
    return m_factory;
}

int TcpServer::threadCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_allThreads.size();
}

int TcpServer::idleCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_idle.size();
}

int TcpServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections.size();
}

void TcpServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_budget && !m_budget->admitConnection()) {
        // Beyond the maximum a connection is not served at all; a peer that
        // opens connections in a loop gets one line per second.
        ::close(int(socketDescriptor));
        static LogRateLimit* refusals = new LogRateLimit(1000);
        int suppressed = 0;
        if (refusals->allow(steadyClockMs(), suppressed))
            qWarning("%s", qPrintable(QStringLiteral("Connection refused: %1 connections are open, the most "
                                                     "\"Server\"/\"MaxConnections\" allows%2")
                                          .arg(m_budget->maxConnections())
                                          .arg(suppressed > 0 ? QStringLiteral(" (%1 more refused since the last "
                                                                               "report)").arg(suppressed)
                                                              : QString())));
        return;
    }
    try {
        placeConnection(socketDescriptor);
    } catch (...) {
        if (m_budget)
            m_budget->releaseConnection();
        // The connection cannot be served; its descriptor must not stay open.
        ::close(int(socketDescriptor));
        qWarning("%s", qPrintable(QStringLiteral("incomingConnection Failed to place socketDescriptor=%1")
                                      .arg(qint64(socketDescriptor))));
    }
}

void TcpServer::placeConnection(qintptr socketDescriptor)
{
    WebSocketRdpThread* thread = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_idle.isEmpty())
            thread = m_idle.takeFirst();
    }
    if (thread) {
        // An idle thread's run is over but may still be returning; starting a
        // thread that still runs does nothing, so wait for it to finish.
        thread->wait();
    } else {
        thread = new WebSocketRdpThread;
        QMutexLocker lock(&m_mutex);
        m_allThreads.append(thread);
    }
    thread->assign(qint64(socketDescriptor), this);
    {
        QMutexLocker lock(&m_mutex);
        m_connections.insert(qint64(socketDescriptor), thread);
    }
    // Starting a thread takes a while; the connections that end meanwhile
    // must not wait for the pool's lock.
    thread->start(QThread::InheritPriority);
}

void TcpServer::releaseConnection(qint64 socketDescriptor)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_connections.find(socketDescriptor);
    if (it != m_connections.end()) {
        // A connection closes its descriptor before its object is gone, so
        // the number may already serve the next connection (in a burst it
        // often does): that entry belongs to the other thread.
        WebSocketRdpThread* const caller = WebSocketRdpThread::running();
        if (!caller || it.value() == caller)
            m_connections.erase(it);
        return;
    }
    // The connection's entry was taken over by a later one on the same
    // number, which keeps it.
    if (WebSocketRdpThread::running())
        return;
    qWarning("%s", qPrintable(QStringLiteral("releaseConnection Failed to find thread to release "
                                             "socketDescriptor=%1 WebSocketRdpThreadListUnused=%2 "
                                             "WebSocketRdpThreadList=%3")
                                  .arg(socketDescriptor)
                                  .arg(m_idle.size())
                                  .arg(m_connections.size())));
    for (auto it = m_connections.constBegin(); it != m_connections.constEnd(); ++it) {
        qWarning("%s", qPrintable(QStringLiteral("WebSocketRdpThreadList is holding: socketDescriptor=%1 "
                                                 "webSocketRdpThread=%2")
                                      .arg(it.key())
                                      .arg(quintptr(it.value()), 16, 16, QLatin1Char('0'))));
    }
}

void TcpServer::threadDone(WebSocketRdpThread* thread, qint64 socketDescriptor)
{
    QMutexLocker lock(&m_mutex);
    // A connection that ended without releasing itself (it threw) is removed
    // here; a descriptor that was since reused by another thread is not.
    auto it = m_connections.find(socketDescriptor);
    if (it != m_connections.end() && it.value() == thread)
        m_connections.erase(it);
    m_idle.append(thread);
    if (m_budget)
        m_budget->releaseConnection();
}
