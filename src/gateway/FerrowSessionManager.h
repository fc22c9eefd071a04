#pragma once

#include "gateway/ConnectionFactory.h"

#include <QObject>

#include <memory>

class BrowserBudget;
class TcpServer;

// The owner of the two listeners. The server makes one as it starts and
// keeps it for the rest of the process.
class FerrowSessionManager : public QObject {
    Q_OBJECT
public:
    // Both listeners serve their connections with `factory`, within the
    // connection maximum of `budget`.
    FerrowSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget = nullptr);
    ~FerrowSessionManager() override;

    TcpServer* ipv4Listener() const { return m_ipv4.get(); }
    TcpServer* ipv6Listener() const { return m_ipv6.get(); }
    // The port the listeners were made on; 0 when making them failed.
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<TcpServer> m_ipv4;
    std::unique_ptr<TcpServer> m_ipv6;
    quint16 m_port = 0;
};
