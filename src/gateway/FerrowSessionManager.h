#pragma once

#include "gateway/ConnectionFactory.h"

#include <QObject>

#include <memory>

class BrowserBudget;
class TcpServer;

// The process-wide owner of the two listeners.
class FerrowSessionManager : public QObject {
    Q_OBJECT
public:
    // Both listeners serve their connections with `factory`, within the
    // connection maximum of `budget`.
    FerrowSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget = nullptr);
    ~FerrowSessionManager() override;

    TcpServer* ipv4Listener() const { return m_ipv4; }
    TcpServer* ipv6Listener() const { return m_ipv6; }

public slots:
    void sessionConnected() {}

private:
    TcpServer* m_ipv4 = nullptr;
    TcpServer* m_ipv6 = nullptr;
};

namespace FerrowWebSockets {
extern FerrowSessionManager* st_session_manager;
extern quint16 st_ports[1];

// Makes the process's two listeners, whose connections `factory` serves.
void initSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget = nullptr);
void deinitSessionManager();
} // namespace FerrowWebSockets
