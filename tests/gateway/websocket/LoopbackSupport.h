#pragma once

#include "gateway/TcpServer.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "shell/ServerConfiguration.h"

#include "WsTestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSslSocket>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace wstest {

QCoreApplication& app();

// Runs the main thread's events (the listener accepts there) until the
// condition holds; the time limit only guards against a hang.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Messages of every thread, captured for the checks on log lines.
void captureMessages();
QStringList capturedMessages();
QStringList capturedMessages(QtMsgType type);
bool waitForMessage(const QString& part, int timeoutMs = 10000);

// What the fake browser sessions saw, across the connection threads.
struct Recorder {
    QMutex mutex;
    QList<QByteArray> texts;
    QList<QByteArray> binaries;
    QStringList errors;
    QList<long> pendingCallbacks;
    QList<int> rdpData;
    int created = 0;
    int destroyed = 0;
    int closed = 0;
    bool throwOnTick = false;
    QList<QByteArray> upstream;
    int hostClosed = 0;
    // What the host connection heard of passes that failed.
    QStringList turnFailures;
    bool withHost = false;
    // Times a session was asked for its host connection and had none.
    int lookupsWithoutHost = 0;
};
Recorder& recorder();
void resetRecorder();

// The browser session of these tests. Text messages are commands:
//   "throw" throws; "lz4" turns packing on; "pending:<t>" queues <t> and
//   flushes; "id" answers the client id; "agent" the user agent;
//   "upstream:<t>" writes <t> to the host; "goodbye" closes the host side;
//   "burst:<n>" answers "part:0" ... "part:<n-1>", each as its own urgent
//   instruction; "socket?" answers "nodelay:<TCP_NODELAY of the socket>
//   writes:<writes of queued frames so far>";
//   "host" / "drop-host" make and drop the host connection; "tick?" answers
//   "tick:on" or "tick:off"; "quiet" / "busy" say, then after every pass,
//   that no pass or a pass is pending (the socket stops or arms its tick);
// anything else is echoed as "echo:<text>". Binary messages are echoed.
// Protocol errors go back as text frames "error:<text>".
BrowserSessionFactory fakeSessions();

// Writes a configuration file with the lines of section "Communication".
void configure(QTemporaryDir& dir, const QStringList& communicationLines);

// A listener on a free loopback port whose connections are ServerWebSockets
// with browser sessions made by `sessions`.
class Server {
public:
    explicit Server(BrowserSessionFactory sessions);
    ~Server();
    quint16 port() const { return m_server->serverPort(); }
    TcpServer* listener() const { return m_server.get(); }

private:
    std::unique_ptr<TcpServer> m_server;
};

struct Frame {
    int opcode = -1; // -1: none (the connection closed first)
    bool fin = false;
    QByteArray payload;
};

// A loopback client, plain or TLS, read with the main thread's events.
class Client {
public:
    explicit Client(quint16 port, bool tls = false);
    ~Client();
    bool connected() const { return m_connected; }
    bool send(const QByteArray& bytes);
    // Sends the bytes one call at a time, letting the server read in between.
    void sendInPieces(const QByteArray& bytes, int piece);
    QByteArray readUntil(const QByteArray& marker);
    QByteArray readExact(int count);
    Frame readFrame();
    // True once the server closed the connection (every byte before that read).
    bool waitClosed();
    QByteArray rest() const { return m_buffer; }
    void close();

private:
    bool pump();

    int m_fd = -1;
    QSslSocket* m_ssl = nullptr;
    bool m_connected = false;
    bool m_eof = false;
    QByteArray m_buffer;
};

// An RFC 6455 upgrade request.
QByteArray rfcRequest(const QByteArray& extraHeaders = QByteArray(), const QByteArray& key = "dGhlIHNhbXBsZSBub25jZQ==");
// Upgrades the client and checks the reply's first line.
void upgrade(Client& client, const QByteArray& extraHeaders = QByteArray());

// A certificate and key made for the test ("Portavo.crt", "Portavo.key").
bool makeCertificate(const QString& directory);

} // namespace wstest
