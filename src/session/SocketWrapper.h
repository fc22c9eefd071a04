#pragma once

#include <exception>

// The top layer of the host connection: what the rest of the system sees.
// The RDP core reads and writes through it as the session's IHostLink; the
// states ask it to connect; its dataReceived slot hands the host's bytes to
// the host connection's driver.

#include "session/CyclicBuffer.h"
#include "session/FerrowSocket.h"
#include "session/ISessionComLayer.h"
#include "session/RecordSession.h"
#include "session/SocketHostLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <memory>

class SessionHostConnection;

class SocketWrapper : public QObject, public ISessionComLayer {
    Q_OBJECT
public:
    // The read buffer the main socket asks of its TCP socket while a
    // connection is being made.
    static constexpr int kInitialReadBufferSize = 100000;

    // The layer reaches its session through the host connection's view.
    SocketWrapper(int index, SessionHostConnection& host, int bufferSize, int secondSize);
    ~SocketWrapper() override;

    // Builds the layer stack and starts the asynchronous connect to the
    // session's connect address and port (3389 for a port of 0); the
    // outcome arrives as a signal of the host socket. False when the
    // session is gone.
    bool connect_to_host();
    void setupLayers();
    void SetInitialized(bool initialized);
    bool initialized() const { return m_initialized; }

    int Send(const QByteArray& data) override;
    int send(const char* data, int length) { return Send(QByteArray(data, length)); }
    bool DataReceived(const QByteArray& data) override;
    // The bytes into the receive buffer; answers how many were taken.
    int appendReceived(const char* data, int size) { return m_receive.append(data, size); }
    void LowerLayerConnected() override { SetInitialized(true); }
    void ClearBuffers() override;

    // Reads what fits of the socket's bytes into the receive buffer;
    // answers the count the buffer now holds.
    int readToBuffer();

    // Copies up to `count` buffered bytes out, refilling once from the
    // socket when fewer are held; 0 when nothing is buffered on a connected
    // socket, -1 on a closed one.
    int read_bytes(char* data, int count);
    int bytes_available() const;
    IHostLink* hostLink() { return &m_link; }

    QString tcp_get_address() const;
    QString firstHostAddress() const { return tcp_get_address(); }
    void reset_variables() { m_waitingBytes = 0; }
    void tcp_reset_vars();
    bool is_regular_data() const { return true; }
    int comm_bytes_available() const { return int(m_waitingBytes); }

    int index() const { return m_index; }
    SessionHostConnection& hostConnection() { return m_host; }
    FerrowSocket& ferrowSocket() { return m_ferrow; }
    RecordSession& recordSession() { return m_record; }
    QTcpSocket& tcpSocket() { return m_ferrow.socket(); }
    const CyclicBuffer& receiveBuffer() const { return m_receive; }
    // The TCP socket is up (or still closing).
    bool socketOpen() const;
    // Drops the TCP connection now, without a host-drop notice.
    void abortConnection() { m_ferrow.abortQuietly(); }

    // How dataReceived queues itself again; tests count instead.
    void setRequeue(std::function<void()> requeue) { m_requeue = std::move(requeue); }
    int requeues() const { return m_requeues; }
    // Queues another turn of dataReceived.
    void requeue();

public slots:
    // Empties the buffers and ends the session with eClosedByWebSocket; the
    // TCP connection is left as it is.
    void close();
    // The host sent bytes (or a queued turn): the host connection's driver
    // takes them (SessionHostConnection::receive), the session held for the
    // turn.
    void dataReceived();

public:
    // Runs the receive path over every byte the host sent that is still
    // unread, before its close is acted on.
    void drainReceived();
    // The browser session's pass over the host's bytes outside the receive
    // path (its 20 ms tick) ended by the exception: the host connection
    // deals with it, the session held meanwhile.
    void browserTurnFailed(std::exception_ptr failure);
    bool socketConnected() { return m_index == 0; }

private:
    SessionHostConnection& m_host;
    int m_index;
    bool m_initialized;
    RecordSession m_record;
    FerrowSocket m_ferrow;
    unsigned m_waitingBytes = 0;
    int m_bufferSize;
    int m_secondSize;
    CyclicBuffer m_receive;
    SocketHostLink m_link;
    std::function<void()> m_requeue;
    int m_requeues = 0;
};
