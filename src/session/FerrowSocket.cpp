#include "session/FerrowSocket.h"

#include "gateway/session/IBrowserLink.h"
#include "rdp/core/Transport.h"
#include "session/SessionHostConnection.h"
#include "session/SessionState.h"
#include "session/SessionStateMachine.h"
#include "session/SocketWrapper.h"
#include "settings/RdpSetup.h"

#include <QDebug>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

// Milliseconds as TCP_KEEPIDLE and TCP_KEEPINTVL count them: whole seconds,
// rounded up, at least one.
int keepaliveSeconds(int milliseconds)
{
    if (milliseconds <= 1000)
        return 1;
    return int((qint64(milliseconds) + 999) / 1000);
}

} // namespace

FerrowSocket::FerrowSocket(SocketWrapper& wrapper, SessionHostConnection& host, bool mainSocket)
    : ISessionComLayer(QStringLiteral("FerrowSocket"), host.view().lifetime), m_wrapper(wrapper), m_host(host)
{
    SetInitialized(false);
    connect(&m_socket, &QTcpSocket::connected, this, &FerrowSocket::socketConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &FerrowSocket::socketDisconnected);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this,
            &FerrowSocket::error);
    connect(&m_socket, &QIODevice::aboutToClose, this, &FerrowSocket::keepUnread);
    Q_UNUSED(mainSocket)
    m_socket.setReadBufferSize(SocketWrapper::kInitialReadBufferSize);
}

FerrowSocket::~FerrowSocket()
{
    m_socket.disconnect(this);
}

void FerrowSocket::SetInitialized(bool initialized)
{
    m_initialized = initialized;
    disconnect(&m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (initialized) {
        connect(&m_socket, &QTcpSocket::readyRead, &m_wrapper, &SocketWrapper::dataReceived);
        emit connected();
    } else {
        ClearBuffers();
        connect(&m_socket, &QTcpSocket::readyRead, this, &FerrowSocket::NegoDataReceived);
    }
}

void FerrowSocket::NegoDataReceived()
{
    if (bytesAvailable() <= 0)
        return;
    QByteArray bytes = m_kept.mid(m_keptAt);
    dropKept();
    bytes += m_socket.readAll();
    if (const std::shared_ptr<RdpSession> s = m_session.lock())
        m_host.view().bytesReceived += uint32_t(bytes.size());
    if (m_upper)
        m_upper->DataReceived(bytes);
}

void FerrowSocket::socketConnected()
{
    ++m_connection;
    m_dropPending = false;
    dropKept();
    // The recording header must be the first bytes on the connection, and
    // the state that hears of the connect starts the RDP connection
    // sequence at once: the header goes first, and the recording layer
    // leaves the stack before the first PDU comes down.
    if (m_upper == &m_wrapper.recordSession())
        m_wrapper.recordSession().writeHeaderAndLeave();

    if (const std::shared_ptr<RdpSession> s = lockSession("socketConnected")) {
        if (SessionStateMachine* machine = m_host.view().machine) {
            if (SessionState* state = machine->currentState())
                state->SocketConnected();
        }
    }
    if (const std::shared_ptr<RdpSession> s = lockSession("socketConnected")) {
        const qintptr fd = m_socket.socketDescriptor();
        if (fd >= 0) {
            const RdpSetup& setup = m_host.view().setup;
            tcp_set_keepalive_values(int(fd), keepaliveSeconds(setup.tcpKeepaliveTimeMs),
                                     keepaliveSeconds(setup.tcpKeepaliveIntervalMs));
            tcp_set_nodelay(int(fd));
            tcp_ensure_min_rcv_buf_size(int(fd));
        }
    }
    if (m_upper)
        m_upper->LowerLayerConnected();
}

void FerrowSocket::socketDisconnected()
{
    const std::shared_ptr<RdpSession> s = lockSession("socketDisconnected");
    if (!s) {
        emit disconnected();
        return;
    }
    const quint64 connection = m_connection;
    // A send found the connection gone (the core's own, or the browser's
    // input): the close is acted on once that caller's turn is over, the
    // bytes still unread with it.
    if (m_writing || m_host.coreBusy()) {
        QTimer::singleShot(0, this, [this, connection] {
            if (connection == m_connection)
                socketDisconnected();
        });
        return;
    }
    // What the host sent before it closed is data: every whole PDU of it
    // takes effect (its last updates, its error info, its ultimatum) and
    // what it drew leaves for the browser before the close is acted on.
    const QPointer<FerrowSocket> self(this);
    m_wrapper.drainReceived();
    if (!self)
        return;
    // The host's own PDUs ended the session, or a new connection is under
    // way: the close is no news any more.
    SessionStateMachine* const machine = m_host.view().machine;
    if (connection != m_connection || m_socket.state() != QAbstractSocket::UnconnectedState ||
        (machine && machine->isCancelled()))
        return;
    const std::shared_ptr<IBrowserLink> browser = m_host.view().browser.lock();
    if (browser && !browser->isClosed() && m_host.view().browserReported)
        browser->SendAllData();
    if (!self)
        return;
    emit disconnected();
    if (browser)
        browser->HostDropped();
}

void FerrowSocket::abortQuietly()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    ++m_connection;
    m_dropPending = false;
    dropKept();
    const QSignalBlocker blocker(&m_socket);
    m_socket.abort();
}

void FerrowSocket::dropKept()
{
    m_kept.clear();
    m_keptAt = 0;
}

void FerrowSocket::keepUnreadIfHostLeft()
{
    const qintptr fd = m_socket.socketDescriptor();
    if (fd < 0)
        return;
    pollfd p{int(fd), POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return;
    keepUnread();
    // The socket's notifier does not report bytes taken past it.
    if (keptBytes() <= 0)
        return;
    if (m_initialized)
        QTimer::singleShot(0, &m_wrapper, &SocketWrapper::dataReceived);
    else
        QTimer::singleShot(0, this, &FerrowSocket::NegoDataReceived);
}

void FerrowSocket::keepUnread()
{
    if (m_socket.bytesAvailable() > 0)
        m_kept += m_socket.readAll();
    const qintptr fd = m_socket.socketDescriptor();
    if (fd < 0)
        return;
    char chunk[16384];
    while (m_kept.size() < kMaxKeptBytes) {
        const ssize_t n = ::recv(int(fd), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            break;
        m_kept.append(chunk, int(n));
    }
}

int FerrowSocket::write(const char* data, int length)
{
    // Nothing is written to a closed connection: input still on its way
    // when the session ended is dropped here.
    if (!m_socket.isOpen() || m_dropPending)
        return -1;
    if (m_socket.bytesToWrite() + length > kMaxUnsentBytes) {
        qWarning().noquote()
            << QStringLiteral("Host connection to %1 ended: the host has not taken %2 bytes written to it")
                   .arg(m_socket.peerAddress().toString())
                   .arg(m_socket.bytesToWrite());
        // The caller (a channel's answer, the browser's input) is still
        // running: what the state does about the drop can replace the
        // context under it, so the drop comes once its turn is over, as
        // the other ends of a host connection do.
        m_dropPending = true;
        const quint64 connection = m_connection;
        QTimer::singleShot(0, this, [this, connection] {
            if (!m_dropPending || connection != m_connection)
                return;
            m_dropPending = false;
            m_socket.abort();
        });
        return -1;
    }
    keepUnreadIfHostLeft();
    const qint64 n = m_socket.write(data, length);
    if (n > 0) {
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            m_host.view().bytesSent += uint32_t(n);
    }
    return int(n);
}

int FerrowSocket::read(char* data, int length)
{
    if (keptBytes() > 0 && length > 0) {
        const int n = std::min(length, keptBytes());
        memcpy(data, m_kept.constData() + m_keptAt, size_t(n));
        m_keptAt += n;
        if (m_keptAt == m_kept.size())
            dropKept();
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            m_host.view().bytesReceived += uint32_t(n);
        return n;
    }
    const qint64 n = m_socket.read(data, length);
    if (n > 0) {
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            m_host.view().bytesReceived += uint32_t(n);
    }
    return int(n);
}

int FerrowSocket::Send(const QByteArray& data)
{
    if (data.size() < 1)
        return 0;
    const Writing writing(m_writing);
    // The socket keeps what the system does not take yet and writes it as
    // the connection allows; only a socket that cannot take data at all
    // fails, and then at once, never in a loop.
    const int n = write(data.constData(), data.size());
    if (n < 0)
        return -1;
    if (m_socket.isValid())
        m_socket.flush();
    return n;
}

bool FerrowSocket::DataReceived(const QByteArray& data)
{
    return m_upper ? m_upper->DataReceived(data) : false;
}
