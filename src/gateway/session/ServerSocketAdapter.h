#pragma once

// The browser socket of a real connection: its ServerWebSocket.

#include "gateway/session/IBrowserSocket.h"

#include <QByteArray>
#include <QString>
#include <memory>

class ConnectionBudget;
class ServerWebSocket;

class ServerSocketAdapter : public IBrowserSocket {
public:
    explicit ServerSocketAdapter(ServerWebSocket& socket) : m_socket(socket) {}
    void AddTextPacket(const char* text, int length, bool urgent) override;
    void AddBinaryPacket(const QByteArray& bytes, bool urgent) override;
    void DoFlushDownstream() override;
    int pendingSize() const override { return m_pending; }
    void DoEnableLZ4() override;
    void StopTimer() override;
    void ResumeTimer() override;
    void setPassPending(bool pending) override;
    void OnGoodbye(const QByteArray& text) override;
    void DoSendUpstream(const QByteArray& bytes) override;
    void writeLog(const QString& line) override;
    QString GetWebSocketUserAgent() const override;
    QString GetClientID() const override;
    std::shared_ptr<ConnectionBudget> connectionBudget() const override;

private:
    ServerWebSocket& m_socket;
    // The socket's pending buffer holds whole frames; their sizes are
    // counted here as they are queued and dropped when it is flushed.
    int m_pending = 0;
};
