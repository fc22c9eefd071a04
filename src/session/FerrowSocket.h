#pragma once

// The bottom layer of the host connection: it owns the TCP socket, counts
// the bytes and reports connect and disconnect.

#include "session/ISessionComLayer.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

#include <memory>

class SocketWrapper;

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
