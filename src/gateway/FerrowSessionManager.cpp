#include "gateway/FerrowSessionManager.h"

#include "gateway/BrowserBudget.h"
#include "gateway/TcpServer.h"

#include <QDebug>

#include <cstdio>

#include <unistd.h>

namespace FerrowWebSockets {
FerrowSessionManager* st_session_manager = nullptr;
quint16 st_ports[1] = {0};

void initSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget)
{
    if (st_session_manager)
        return;
    st_session_manager = new FerrowSessionManager(port, std::move(factory), std::move(budget));
}

void deinitSessionManager()
{
    delete st_session_manager;
    st_session_manager = nullptr;
}
} // namespace FerrowWebSockets

FerrowSessionManager::FerrowSessionManager(int port, ConnectionFactory factory, std::shared_ptr<BrowserBudget> budget)
{
    try {
        m_ipv4 = new TcpServer(this, port, false, factory, budget);
        m_ipv6 = new TcpServer(this, port, true, factory, budget);
        if (!m_ipv4->isListeningOk() && !m_ipv6->isListeningOk()) {
            fflush(nullptr);
            ::_exit(1);
        }
        FerrowWebSockets::st_ports[0] = quint16(port);
    } catch (...) {
        qDebug() << "Exception in FerrowSessionManager::FerrowSessionManager";
    }
}

FerrowSessionManager::~FerrowSessionManager()
{
    delete m_ipv4;
    m_ipv4 = nullptr;
    delete m_ipv6;
    m_ipv6 = nullptr;
}
