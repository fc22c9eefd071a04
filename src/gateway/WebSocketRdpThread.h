#pragma once

#include <QThread>

class TcpServer;

// A connection thread: one connection at a time, each served by its own event
// loop; the thread is reused for later connections.
class WebSocketRdpThread : public QThread {
public:
    WebSocketRdpThread() = default;

    void assign(qint64 socketDescriptor, TcpServer* listener)
    {
        m_socketDescriptor = socketDescriptor;
        m_listener = listener;
    }

protected:
    void run() override;

private:
    qint64 m_socketDescriptor = -1;
    TcpServer* m_listener = nullptr;
};
