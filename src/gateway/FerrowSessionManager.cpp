/*
 * Starts an IPv4 and an IPv6 listener on one port, sharing the factory and the budget.
 */
#include "gateway/FerrowSessionManager.h"

#include "gateway/BrowserBudget.h"
#include "gateway/TcpServer.h"

#include <QDebug>

#include <cstdio>
#include <memory>

#include <unistd.h>

FerrowSessionManager::FerrowSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget)
{
    try {
        m_ipv4 = std::make_unique<TcpServer>(this, port, false, factory, budget);
        m_ipv6 = std::make_unique<TcpServer>(this, port, true, factory, budget);
        // One working listener is enough; the process ends only when both fail.
        if (!m_ipv4->isListeningOk() && !m_ipv6->isListeningOk()) {
            // _exit does not flush stdio buffers, so pending output is written first.
            fflush(nullptr);
            ::_exit(1);
        }
        m_port = quint16(port);
    } catch (...) {
        qDebug() << "Exception in FerrowSessionManager::FerrowSessionManager";
    }
}

FerrowSessionManager::~FerrowSessionManager()
{
    // The IPv4 listener ends first.
    m_ipv4.reset();
    // Without these resets, members would be destroyed in reverse order, IPv6 first.
    m_ipv6.reset();
}
