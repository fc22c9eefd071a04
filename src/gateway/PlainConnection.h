#pragma once

#include <QObject>

class QTcpSocket;
class TcpServer;

// The connection served until the WebSocket layer takes its place: it reads
// and discards what the peer sends and ends when the peer closes.
class PlainConnection : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error, without keeping the descriptor, when the
    // socket cannot take it. `listener` may be null: nothing is handed back
    // then.
    PlainConnection(qintptr descriptor, TcpServer* listener);
    ~PlainConnection() override;

private:
    void processReadyRead();

    qintptr m_descriptor;
    TcpServer* m_listener;
    QTcpSocket* m_socket;
};
