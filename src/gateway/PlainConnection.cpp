/*
 * Drains one socket on the connection's thread and deletes itself when the peer disconnects; the
 * destructor then hands the descriptor back and stops the thread's event loop.
 */
#include "gateway/PlainConnection.h"

#include "gateway/TcpServer.h"

#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

PlainConnection::PlainConnection(qintptr descriptor, TcpServer* listener)
    : m_descriptor(descriptor), m_listener(listener), m_socket(new QTcpSocket(this))
{
    // A throw here skips the destructor, so the listener is not told of a release.
    if (!m_socket->setSocketDescriptor(descriptor))
        throw std::runtime_error("the connection's socket could not take its descriptor");
    connect(m_socket, &QTcpSocket::readyRead, this, &PlainConnection::processReadyRead, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A disconnect before the signal was connected would go unnoticed, so the state is checked
    // once.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        deleteLater();
}

PlainConnection::~PlainConnection()
{
    m_socket->abort();
    // Without a listener (a driver of its own) there is no connection
    // thread to hand back.
    if (m_listener) {
        m_listener->releaseConnection(qint64(m_descriptor));
        QThread::currentThread()->quit();
    }
}

void PlainConnection::processReadyRead()
{
    m_socket->readAll();
}
