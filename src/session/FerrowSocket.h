#pragma once

// The bottom layer of the host connection: it owns the TCP socket, counts
// the bytes and reports connect and disconnect.

#include "session/ISessionComLayer.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

#include <memory>

class SessionHostConnection;
class SocketWrapper;

class FerrowSocket : public QObject, public ISessionComLayer {
    Q_OBJECT
public:
    // The layer reaches its session through the host connection's view.
    FerrowSocket(SocketWrapper& wrapper, SessionHostConnection& host, bool mainSocket);
    // The socket, destroyed after the members declared behind it, reaches
    // none of this layer's slots any more.
    ~FerrowSocket() override;

    // True: received bytes go to the wrapper's dataReceived, and connected()
    // is emitted. False: the buffers are emptied and received bytes go to
    // NegoDataReceived.
    void SetInitialized(bool initialized);

    int Send(const QByteArray& data) override;
    bool DataReceived(const QByteArray& data) override;
    void LowerLayerConnected() override {}

    // What the socket may hold for a host that does not take it: the largest
    // thing the session writes at once is a clipboard answer of up to 32 MiB
    // in channel chunks (their headers on top), or a file transfer in
    // smaller pieces. Twice that keeps a large paste over a slow link well
    // clear of the limit; a host that has left this much untaken has
    // stopped reading, and the connection ends.
    static constexpr qint64 kMaxUnsentBytes = 64 * 1024 * 1024;

    // Straight on the socket; positive results are counted for the session.
    // -1 when the bytes would leave more than kMaxUnsentBytes untaken: the
    // connection is dropped once the caller's turn is over (the state hears
    // of it as a drop then, not inside the caller), and writes until then
    // are refused. -1 without a word when the socket is closed (input still
    // on its way when the session ended).
    int write(const char* data, int length);
    // The bytes kept from a socket that closed under the session first,
    // then the socket's own.
    int read(char* data, int length);
    // What read() can still give: kept bytes and the socket's.
    qint64 bytesAvailable() const { return qint64(keptBytes()) + m_socket.bytesAvailable(); }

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
    // A write to a host that has left fails, and the socket then closes its
    // descriptor at once: what it buffered and what the system still holds
    // for it would go with it, although the host sent them before it left.
    // Before each write to a host that closed its side (or reset), and when
    // the socket closes itself, they are kept for read(), in their order.
    void keepUnreadIfHostLeft();
    void keepUnread();
    int keptBytes() const { return m_kept.size() - m_keptAt; }
    void dropKept();
    // Bytes kept for read() at most: the system's receive buffer and the
    // socket's read buffer are both smaller.
    static constexpr int kMaxKeptBytes = 32 * 1024 * 1024;

    SocketWrapper& m_wrapper;
    SessionHostConnection& m_host;
    QTcpSocket m_socket;
    // The connection the socket holds: a drop that waits for the end of a
    // turn is only for the connection it was meant for.
    quint64 m_connection = 0;
    bool m_dropPending = false;
    // The kept bytes; those before m_keptAt were read.
    QByteArray m_kept;
    int m_keptAt = 0;
    // Received bytes go to the wrapper (see SetInitialized).
    bool m_initialized = false;
    // A write runs: a close it causes is acted on after it.
    bool m_writing = false;
    struct Writing {
        explicit Writing(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
        ~Writing() { m_flag = m_was; }
        bool& m_flag;
        bool m_was;
    };
};
