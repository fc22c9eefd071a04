#include "session/FerrowSocket.h"

#include "gateway/session/PortavoSession.h"
#include "rdp/core/Transport.h"
#include "session/RdpSession.h"
#include "session/SessionState.h"
#include "session/SessionStateMachine.h"
#include "session/SocketWrapper.h"

#include <QDebug>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QTimer>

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

FerrowSocket::FerrowSocket(SocketWrapper& wrapper, std::weak_ptr<RdpSession> session, bool mainSocket)
    : ISessionComLayer(QStringLiteral("FerrowSocket"), std::move(session)), m_wrapper(wrapper)
{
    SetInitialized(false);
    connect(&m_socket, &QTcpSocket::connected, this, &FerrowSocket::socketConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &FerrowSocket::socketDisconnected);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this,
            &FerrowSocket::error);
    Q_UNUSED(mainSocket)
    m_socket.setReadBufferSize(SocketWrapper::kInitialReadBufferSize);
}

void FerrowSocket::SetInitialized(bool initialized)
{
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
    if (m_socket.bytesAvailable() <= 0)
        return;
    const QByteArray bytes = m_socket.readAll();
    if (const std::shared_ptr<RdpSession> s = m_session.lock())
        s->addBytesReceived(uint32_t(bytes.size()));
    if (m_upper)
        m_upper->DataReceived(bytes);
}

void FerrowSocket::socketConnected()
{
    ++m_connection;
    m_dropPending = false;
    // The recording header must be the first bytes on the connection, and
    // the state that hears of the connect starts the RDP connection
    // sequence at once: the header goes first, and the recording layer
    // leaves the stack before the first PDU comes down.
    if (m_upper == &m_wrapper.recordSession())
        m_wrapper.recordSession().writeHeaderAndLeave();

    if (const std::shared_ptr<RdpSession> s = lockSession("socketConnected")) {
        if (SessionStateMachine* machine = s->stateMachine()) {
            if (SessionState* state = machine->currentState())
                state->SocketConnected();
        }
    }
    if (const std::shared_ptr<RdpSession> s = lockSession("socketConnected")) {
        const qintptr fd = m_socket.socketDescriptor();
        if (fd >= 0) {
            tcp_set_keepalive_values(int(fd), keepaliveSeconds(s->setup().tcpKeepaliveTimeMs),
                                     keepaliveSeconds(s->setup().tcpKeepaliveIntervalMs));
            tcp_set_nodelay(int(fd));
            tcp_ensure_min_rcv_buf_size(int(fd));
        }
    }
    if (m_upper)
        m_upper->LowerLayerConnected();
}

void FerrowSocket::socketDisconnected()
{
    emit disconnected();
    if (const std::shared_ptr<RdpSession> s = lockSession("socketDisconnected")) {
        if (const std::shared_ptr<PortavoSession> browser = s->browserSession().lock())
            browser->HostDropped();
    }
}

void FerrowSocket::abortQuietly()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    ++m_connection;
    m_dropPending = false;
    const QSignalBlocker blocker(&m_socket);
    m_socket.abort();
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
    const qint64 n = m_socket.write(data, length);
    if (n > 0) {
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            s->addBytesSent(uint32_t(n));
    }
    return int(n);
}

int FerrowSocket::read(char* data, int length)
{
    const qint64 n = m_socket.read(data, length);
    if (n > 0) {
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            s->addBytesReceived(uint32_t(n));
    }
    return int(n);
}

int FerrowSocket::Send(const QByteArray& data)
{
    if (data.size() < 1)
        return 0;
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
