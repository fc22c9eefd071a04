#pragma once

// A TCP relay in front of the test peer, on a loopback address and port of
// its own: every connection it accepts is joined to a new connection to the
// peer. `cut` drops every joined pair and stops listening, so that attempts
// are refused; `resume` listens on the same port again. A close of either
// side is passed on; the relay counts the ones the peer made first.

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class PeerRelay {
public:
    explicit PeerRelay(quint16 target, const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
        : m_target(target), m_address(address)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(m_address, port)) << m_server.errorString().toStdString();
        m_port = m_server.serverPort();
    }
    ~PeerRelay() { cut(); }
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }
    // Bytes the peer has sent through the relay.
    qint64 fromPeer() const { return m_fromPeer; }
    // Joined connections the peer ended before the client did.
    int peerEnds() const { return m_peerEnds; }
    // The local port of the newest connection to the peer (the client port
    // the peer sees), 0 until it is connected.
    quint16 lastPeerSidePort() const { return m_lastPeerSidePort; }

    void cut()
    {
        m_server.close();
        for (const std::shared_ptr<Pair>& p : m_pairs) {
            if (p->client)
                p->client->abort();
            if (p->host)
                p->host->abort();
            delete p->client;
            delete p->host;
        }
        m_pairs.clear();
    }
    bool resume() { return m_server.listen(m_address, m_port); }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> host;
        bool clientEnded = false;
    };

    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            ++m_accepted;
            client->setParent(nullptr);
            auto pair = std::make_shared<Pair>();
            auto* host = new QTcpSocket;
            pair->client = client;
            pair->host = host;
            QObject::connect(client, &QTcpSocket::readyRead, host, [client, host] {
                if (host->state() == QAbstractSocket::ConnectedState)
                    host->write(client->readAll());
            });
            QObject::connect(host, &QTcpSocket::connected, client, [this, client, host] {
                m_lastPeerSidePort = host->localPort();
                host->write(client->readAll());
            });
            QObject::connect(host, &QTcpSocket::readyRead, client, [this, client, host] {
                const QByteArray bytes = host->readAll();
                m_fromPeer += bytes.size();
                client->write(bytes);
            });
            QObject::connect(host, &QTcpSocket::disconnected, client, [this, pair, client] {
                if (!pair->clientEnded)
                    ++m_peerEnds;
                client->disconnectFromHost();
            });
            QObject::connect(client, &QTcpSocket::disconnected, host, [pair, host] {
                pair->clientEnded = true;
                host->disconnectFromHost();
            });
            host->connectToHost(QHostAddress::LocalHost, m_target);
            m_pairs.push_back(pair);
        }
    }

    QTcpServer m_server;
    quint16 m_target;
    QHostAddress m_address;
    quint16 m_port = 0;
    int m_accepted = 0;
    qint64 m_fromPeer = 0;
    int m_peerEnds = 0;
    quint16 m_lastPeerSidePort = 0;
    std::vector<std::shared_ptr<Pair>> m_pairs;
};
