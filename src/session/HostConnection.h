#pragma once

// The connection of one RDP session to its host: a stack of layers over one
// TCP socket. The top layer, SocketWrapper, is what the rest of the system
// sees (the RDP core reads and writes through it as the session's HostLink;
// the states ask it to connect; its dataReceived slot drives the core). The
// bottom layer, FerrowSocket, owns the TCP socket, counts the bytes and
// reports connect and disconnect. Between them, only while a connection is
// opened and only when the session is recorded, sits RecordSession, which
// writes the 43-byte recording header as the first bytes on the connection.
//
// Everything runs on the connection thread of the owning browser session.

#include "session/CyclicBuffer.h"
#include "shell/HostLink.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

class RdpSession;
class SocketWrapper;

class IComLayer {
public:
    explicit IComLayer(const QString& name) : m_name(name) {}
    virtual ~IComLayer() = default;
    IComLayer(const IComLayer&) = delete;
    IComLayer& operator=(const IComLayer&) = delete;

    // Bytes going down towards the host: how many were taken, negative on
    // failure.
    virtual int Send(const QByteArray& data) = 0;
    // Bytes coming up from the host.
    virtual bool DataReceived(const QByteArray& data) = 0;
    virtual int SendText(const QByteArray& data) { return Send(data); }
    virtual bool TextDataReceived(const QByteArray& data) { return DataReceived(data); }
    // The layer below has connected.
    virtual void LowerLayerConnected() = 0;
    virtual void ClearBuffers();

    // Links this unlinked layer in below `above`; answers this layer.
    IComLayer* AddBelowComLayer(IComLayer* above);
    // Joins the layers above and below each other; answers the former
    // lower layer. This layer keeps its own links.
    IComLayer* RemoveComLayer();
    void unlink() { m_upper = m_lower = nullptr; }

    const QString& name() const { return m_name; }
    IComLayer* upper() const { return m_upper; }
    IComLayer* lower() const { return m_lower; }

protected:
    QString m_name;
    IComLayer* m_upper = nullptr;
    IComLayer* m_lower = nullptr;
    // The layer's byte buffer and the scratch buffer the top layer reads
    // socket data into, with their used lengths.
    std::vector<char> m_buffer;
    int m_bufferUsed = 0;
    std::vector<char> m_scratch;
    int m_scratchUsed = 0;
};

// A layer that belongs to a session; it holds the session weakly and locks
// it per use.
class ISessionComLayer : public IComLayer {
public:
    ISessionComLayer(const QString& name, std::weak_ptr<RdpSession> session)
        : IComLayer(name), m_session(std::move(session))
    {
    }

protected:
    // The session, or null with the failed-lock line naming `function`.
    std::shared_ptr<RdpSession> lockSession(const char* function) const;

    std::weak_ptr<RdpSession> m_session;
};

// The session recording header (option "record" or "play"): 43 bytes, no
// length prefix: "Frw"; "Rec" (mode 1) or "Play", NUL-padded to 4; the name
// in UTF-8, NUL-padded or cut to 32; the timeout in decimal, NUL-padded or
// cut to 4.
QByteArray sessionRecordingHeader(uint32_t mode, const QString& name, uint32_t timeout);

class RecordSession : public ISessionComLayer {
public:
    explicit RecordSession(std::weak_ptr<RdpSession> session)
        : ISessionComLayer(QStringLiteral("RecordSession"), std::move(session))
    {
    }

    void InitSessionRecordingData();
    bool IsInRecordSessionMode();
    // Writes the header through the layer below and leaves the stack, so
    // that it is the first data on the connection and the first PDU that
    // follows passes straight down. Answers whether a header was written.
    bool writeHeaderAndLeave();

    int Send(const QByteArray&) override { return 0; }
    bool DataReceived(const QByteArray&) override { return true; }
    void LowerLayerConnected() override;

    const QByteArray& header() const { return m_header; }

private:
    QByteArray m_header;
};

class FerrowSocket : public QObject, public ISessionComLayer {
    Q_OBJECT
public:
    FerrowSocket(SocketWrapper& wrapper, std::weak_ptr<RdpSession> session, bool mainSocket);

    // True: received bytes go to the wrapper's dataReceived, and connected()
    // is emitted. False: the buffers are emptied and received bytes go to
    // NegoDataReceived.
    void SetInitialized(bool initialized);

    int Send(const QByteArray& data) override;
    bool DataReceived(const QByteArray& data) override;
    void LowerLayerConnected() override {}

    // What the socket may hold for a host that does not take it: the largest
    // thing the session writes at once is a clipboard or file transfer of a
    // few megabytes in channel chunks; a host that has left this much
    // untaken has stopped reading, and the connection ends.
    static constexpr qint64 kMaxUnsentBytes = 32 * 1024 * 1024;

    // Straight on the socket; positive results are counted for the session.
    // -1, and the connection dropped (the state hears of it as a drop), when
    // the bytes would leave more than kMaxUnsentBytes untaken.
    int write(const char* data, int length);
    int read(char* data, int length);

    QTcpSocket& socket() { return m_socket; }
    const QTcpSocket& socket() const { return m_socket; }
    // Drops the connection at once without it counting as the host's drop:
    // none of the socket's signals reaches a state or the browser session.
    void abortQuietly();

signals:
    void error(QAbstractSocket::SocketError error);
    void connected();
    void disconnected();

public slots:
    void NegoDataReceived();
    void socketConnected();
    void socketDisconnected();

private:
    SocketWrapper& m_wrapper;
    QTcpSocket m_socket;
};

// The main socket layer as the RDP core and the browser gateway reach it.
class SocketHostLink final : public HostLink {
public:
    explicit SocketHostLink(SocketWrapper& wrapper) : m_wrapper(wrapper) {}
    int read_bytes(char* data, int count) override;
    int bytes_available() const override;
    qint64 Send(const QByteArray& data) override;
    int writeUpstream(const char* bytes, int length) override;
    void close() override;

private:
    SocketWrapper& m_wrapper;
};

class SocketWrapper : public QObject, public ISessionComLayer {
    Q_OBJECT
public:
    // The read buffer the main socket asks of its TCP socket while a
    // connection is being made.
    static constexpr int kInitialReadBufferSize = 100000;

    SocketWrapper(int index, std::weak_ptr<RdpSession> session, int bufferSize, int secondSize);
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
    HostLink* hostLink() { return &m_link; }

    QString tcp_get_address() const;
    QString firstHostAddress() const { return tcp_get_address(); }
    void reset_variables() { m_waitingBytes = 0; }
    void tcp_reset_vars();
    bool is_regular_data() const { return true; }
    int comm_bytes_available() const { return int(m_waitingBytes); }

    int index() const { return m_index; }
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

public slots:
    // Empties the buffers and ends the session with eClosedByWebSocket; the
    // TCP connection is left as it is.
    void close();
    // The host sent bytes (or a queued turn): see RdpSession's receive path.
    void dataReceived();
    bool socketConnected() { return m_index == 0; }

private:
    void requeue();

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
