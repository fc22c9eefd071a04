/*
 * Moves bytes between the host's TCP socket and the RDP core through a stack of layers with this
 * one on top. connect_to_host rebuilds the stack and starts the connect; received bytes then
 * collect in m_receive, which read_bytes empties and readToBuffer refills from the socket, while
 * Send hands data to the layer below. Work that needs the session locks it first and is skipped
 * once the session is gone.
 */
#include "session/SocketWrapper.h"

#include "session/SessionHostConnection.h"
#include "session/SessionStateMachine.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <exception>

SocketWrapper::SocketWrapper(int index, SessionHostConnection& host, int bufferSize, int secondSize)
    : ISessionComLayer(QStringLiteral("SocketWrapper"), host.view().lifetime)
    , m_host(host)
    , m_index(index)
    , m_initialized(index == 0)
    , m_record(host.view().lifetime)
    , m_ferrow(*this, host, index == 0)
    , m_bufferSize(bufferSize)
    , m_secondSize(secondSize)
    , m_receive(bufferSize, true)
    , m_link(*this)
{
    // A negative size converted to size_t would become an enormous allocation, so it counts as 0.
    m_scratch.resize(size_t(std::max(bufferSize, 0)));
    // The zero timer runs dataReceived from the event loop after the current turn has returned,
    // not nested inside it. With this object as the timer's context, a pending turn is dropped
    // when the wrapper is destroyed.
    m_requeue = [this] { QTimer::singleShot(0, this, &SocketWrapper::dataReceived); };
}

SocketWrapper::~SocketWrapper()
{
    // No notice of this connection's end reaches anything any more.
    m_ferrow.abortQuietly();
}

bool SocketWrapper::connect_to_host()
{
    SetInitialized(false);
    setupLayers();
    const std::shared_ptr<RdpSession> s = lockSession("connect_to_host");
    if (!s)
        return false;
    // A socket still connected to a previous host (a redirect) would ignore
    // the new connect; it is dropped first, as no host drop.
    m_ferrow.abortQuietly();
    const QString address = m_host.view().connectAddress();
    int port = m_host.view().connectPort();
    if (port == 0)
        port = 3389;
    tcpSocket().connectToHost(address, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // Qt stops reading from the network once this many bytes wait unread, so a fast host is slowed
    // by TCP instead of filling memory.
    tcpSocket().setReadBufferSize(m_bufferSize);
    return true;
}

void SocketWrapper::setupLayers()
{
    ClearBuffers();
    m_receive.clear();
    // Old links go before new ones are made, since a redirect runs this again on layers that are
    // still chained.
    unlink();
    m_record.unlink();
    m_ferrow.unlink();
    // The stack grows downwards: this layer, then the recorder if a session is being recorded,
    // then the TCP layer.
    IComLayer* lowest = this;
    if (m_record.IsInRecordSessionMode())
        lowest = m_record.AddBelowComLayer(lowest);
    m_ferrow.AddBelowComLayer(lowest);
}

void SocketWrapper::SetInitialized(bool initialized)
{
    // Both ends of the stack carry this flag and must agree, so change it through this method.
    m_initialized = initialized;
    m_ferrow.SetInitialized(initialized);
}

void SocketWrapper::ClearBuffers()
{
    IComLayer::ClearBuffers();
}

int SocketWrapper::Send(const QByteArray& data)
{
    // Empty data succeeds with 0 even when no lower layer is linked.
    if (data.size() < 1)
        return data.size();
    if (!m_lower)
        return -1;
    const int n = m_lower->Send(data);
    // A lower layer may report more than it was given: for 100 bytes in and 108 reported, the
    // caller sees 100. A negative result passes through unchanged.
    return std::min(n, data.size());
}

bool SocketWrapper::DataReceived(const QByteArray& data)
{
    appendReceived(data.constData(), data.size());
    return true;
}

int SocketWrapper::readToBuffer()
{
    // Limits the read to what the receive buffer can still take: with 300 bytes free and a scratch
    // of 1000, at most 300 leave the socket and the rest wait there.
    const int room = std::min(m_receive.freeRoom(), int(m_scratch.size()));
    if (room > 0 && m_ferrow.bytesAvailable() > 0) {
        const int n = m_ferrow.read(m_scratch.data(), room);
        // On the layered path the QByteArray only points into m_scratch, so a layer that keeps the
        // bytes has to copy them before the call returns.
        if (n > 0) {
            m_scratchUsed = n;
            // Once connected the bottom layer is right below this one: the
            // bytes go straight in, without a wrapper for the layer chain.
            if (m_ferrow.upper() == this)
                appendReceived(m_scratch.data(), n);
            else
                m_ferrow.DataReceived(QByteArray::fromRawData(m_scratch.data(), n));
            m_scratchUsed = 0;
        }
    }
    return m_receive.count();
}

int SocketWrapper::read_bytes(char* data, int count)
{
    // Only a partly filled buffer is topped up: with 3 bytes held and 10 asked for, the socket is
    // read first; with none held it is not.
    if (m_receive.count() > 0 && m_receive.count() < count)
        readToBuffer();
    if (count > 0) {
        const int n = m_receive.take(data, count);
        if (n > 0)
            return n;
    }
    // Bytes the closed socket left are still to come.
    return tcpSocket().state() == QAbstractSocket::ConnectedState || m_ferrow.bytesAvailable() > 0 ? 0 : -1;
}

int SocketWrapper::bytes_available() const
{
    return int(m_waitingBytes) + m_receive.count();
}

void SocketWrapper::close()
{
    ClearBuffers();
    // The local pointer keeps the session alive until Cancel has returned.
    if (const std::shared_ptr<RdpSession> s = lockSession("close")) {
        if (SessionStateMachine* machine = m_host.view().machine)
            machine->Cancel(eClosedByWebSocket, QString(), 0);
    }
}

QString SocketWrapper::tcp_get_address() const
{
    return m_ferrow.socket().peerAddress().toString();
}

void SocketWrapper::tcp_reset_vars()
{
    reset_variables();
    SetInitialized(false);
}

bool SocketWrapper::socketOpen() const
{
    return m_ferrow.socket().state() != QAbstractSocket::UnconnectedState;
}

void SocketWrapper::requeue()
{
    // Counted before the hook runs, so an empty or replaced hook is counted too.
    ++m_requeues;
    if (m_requeue)
        m_requeue();
}

void SocketWrapper::dataReceived()
{
    if (const std::shared_ptr<RdpSession> s = lockSession("dataReceived"))
        m_host.receive(*this);
}

void SocketWrapper::drainReceived()
{
    // Unlike dataReceived, this takes no hold on the session itself.
    m_host.drain(*this);
}

void SocketWrapper::browserTurnFailed(std::exception_ptr failure)
{
    if (const std::shared_ptr<RdpSession> s = lockSession("browserTurnFailed"))
        m_host.browserTurnFailed(std::move(failure));
}
