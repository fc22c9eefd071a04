#pragma once

#include <QThread>

class TcpServer;

// The shortest time between two trims of the freed heap: a burst of ending
// connections costs one trim a second, not one each.
constexpr qint64 kHeapTrimIntervalMs = 1000;
// Gives the allocator's freed memory back to the system unless a trim ran
// within the interval (or in any case); false when it did not trim.
bool trimFreedHeap(bool evenIfTrimmedLately = false);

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

    // The connection thread the caller runs on; null outside them.
    static WebSocketRdpThread* running();

protected:
    void run() override;

private:
    qint64 m_socketDescriptor = -1;
    TcpServer* m_listener = nullptr;
};
