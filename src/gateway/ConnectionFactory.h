#pragma once

#include <QObject>
#include <QString>

#include <functional>

class TcpServer;

// Makes the object that serves one accepted connection. It is called on the
// connection's own thread and the object lives there. Once it returns, the
// object owns the descriptor: it closes it, calls
// TcpServer::releaseConnection(descriptor) from its destructor, and ends the
// thread's event loop when the connection is over. A factory that throws has
// not taken the descriptor (the connection thread then closes it).
using ConnectionFactory =
    std::function<QObject*(qintptr descriptor, TcpServer* listener, const QString& sessionName)>;
