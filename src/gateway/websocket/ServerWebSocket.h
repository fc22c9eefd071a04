#pragma once

#include "gateway/websocket/IBrowserSessionEndpoint.h"
#include "gateway/websocket/Handshake.h"
#include "gateway/websocket/WebSocketFrame.h"

#include <QByteArray>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>

class BrowserBudget;
class ConnectionBudget;
class TcpServer;

// The socket of one browser connection, on its connection thread: plain or
// TLS by the first byte, the HTTP request (status page, RFC 6455 or hixie-76
// upgrade), then WebSocket frames both ways.
class ServerWebSocket : public QSslSocket {
    Q_OBJECT
public:
    // The packer of LZ4-packed output (ServerWebSocketLZ4Compressor.h),
    // made when the browser enables packing.
    class LZ4Compressor;

    // The connection's browser session is made by `sessions` (none: a
    // session that does nothing) once the browser's upgrade is accepted;
    // a session that cannot be made ends the connection. What the
    // connection holds of its browser's data counts against `budget` (none:
    // only the message limit). Throws std::bad_alloc when the socket cannot
    // take the descriptor.
    ServerWebSocket(qint64 socketDescriptor, TcpServer* listener, const QString& name,
                    const BrowserSessionFactory& sessions, const std::shared_ptr<BrowserBudget>& budget = nullptr,
                    QObject* parent = nullptr);
    ~ServerWebSocket() override;

    void CloseSocket();

    bool parseHandshake();
    QByteArray serverHandshakeReply();
    bool isV8() const { return m_versionNumber > 6; }

    void connectReadyRead(bool connect, const char* slot);
    void connectReadyReadHandhshake(bool connect);
    void connectReadyReadData(bool connect);
    void _startServerEncryption();

    QString GetClientID() const;
    QString GetWebSocketUserAgent() const;
    bool IsAppExecutionAllowed() const { return true; }
    bool IsDisconnectFromServer() const { return false; }
    static int GetRegistryDwordSetting(const char* section, const char* key, unsigned long defaultValue);
    static QString GetRegistrySetting(const char* section, const char* key, const char* defaultValue);

    // Sending.
    void AddTextPacket(const char* text, int length, bool urgent);
    void AddBinaryPacket(const QByteArray& bytes, bool urgent);
    void SendPongPacket(const QByteArray& payload);
    int DoSend(QByteArray& buffer);
    void DoFlushDownstream();
    void DoEnableLZ4();

    // Services reaching past the WebSocket.
    // The 20 ms tick drives the session while it has a host connection and
    // something waits for a pass; it stops itself when a tick finds no host
    // connection, and the session stops it when nothing waits. The socket
    // arms it after each browser message, whose handling may make one or
    // give a pass work; whoever makes a host connection otherwise calls
    // armTick().
    void armTick();
    // The session's word after each of its passes: a pass is pending (the
    // tick runs, armed again if it had stopped) or not (the tick stops; the
    // next browser message or host data arms it again).
    void setTickWanted(bool wanted);
    bool tickRunning() const { return m_tickTimer.isActive(); }
    void StopTimer();
    // Undoes StopTimer: the tick is armed again.
    void ResumeTimer();
    void DoSendUpstream(const char* bytes, int length);
    void DoDisconnectFromServer(const char* reason);
    void OnGoodbye(const char* text);
    void DoWriteToLog(const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    bool isClosed() const { return m_closed; }
    // How many writes of queued frames the socket made: one per pass that
    // sent anything.
    int outputWrites() const { return m_outputWrites; }
    // What this connection holds of its browser's data, against the budgets;
    // null when it was made without a budget.
    const std::shared_ptr<ConnectionBudget>& connectionBudget() const { return m_budget; }
    const WebSocketHeader& requestHeader() const { return m_header; }
    // Null until the upgrade is accepted.
    std::shared_ptr<IBrowserSessionEndpoint> session() const { return m_session; }

    // The directory of "Portavo.key" and "Portavo.crt"; empty means the
    // executable's directory.
    static void setTlsFileDirectory(const QString& directory);
    // Checks "Portavo.key" and "Portavo.crt" and their pair, logging each
    // problem (path and reason) as a critical line; run once when the
    // listeners start. The problems, or an empty list.
    static QStringList checkTlsFiles();

public slots:
    void onReadyReadFirstBytes();
    void onReadySslHandshake();
    void onReadyReadHandshake();
    void onReadyReadData();
    void onSslHandshake();
    void onWebSocketHandshake();
    void onWebSocketData();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onTimeout();

private:
    void readDataLineV8();
    void readDataLineV6();
    // One read loop for both framings: each event but NeedMore goes to
    // takeEvent, which answers whether reading goes on; `committed` is what
    // the reader holds.
    template <typename Reader>
    void readFrames(const std::unique_ptr<Reader>& reader, bool (ServerWebSocket::*takeEvent)(const WsEvent&, qint64));
    bool takeRfc6455Event(const WsEvent& event, qint64 committed);
    bool takeHixieEvent(const WsEvent& event, qint64 committed);
    // Adds frames to what the current pass sends, and writes that.
    void queueOutput(const QByteArray& bytes);
    void writeOut();
    // Sends the close frame, then ends the connection (RFC 6455 7.1.7).
    void failConnection(quint16 code, const char* reason);
    // Ends the connection once what was written has gone out.
    void closeAfterWrites();
    void sendControlError(const QString& text);
    // Hands one message to the session; `committed` is what the reader
    // holds besides it. False when the connection ended.
    bool dispatchMessage(bool binary, const QByteArray& payload, qint64 committed);
    // Sets what the frame readers hold; over a budget the connection closes.
    bool holdReceived(qint64 committed);
    void closeOverBudget(const QString& reason);
    bool isTrustedProxy() const;
    // Makes the browser session; false (logged) when it cannot be made.
    bool makeSession();
    // Logs a failed TLS handshake (one line per second for all connections)
    // and ends the connection.
    void tlsHandshakeFailed(const QString& reason);

    WebSocketHeader m_header;
    int m_versionNumber = 0;
    std::shared_ptr<IBrowserSessionEndpoint> m_session;
    bool m_closed = false;
    bool m_destroying = false;
    QByteArray m_pending;
    QByteArray m_urgent;
    QByteArray m_outgoing;
    bool m_writeOutQueued = false;
    int m_outputWrites = 0;
    QTimer m_tickTimer;
    QTimer m_handshakeTimer;
    QTimer m_lingerTimer;
    std::unique_ptr<LZ4Compressor> m_packer;
    TcpServer* m_listener;
    qint64 m_socketDescriptor;
    std::atomic<int> m_readerEntries{0};

    HandshakeReader m_handshake;
    std::unique_ptr<Rfc6455FrameReader> m_rfcReader;
    std::unique_ptr<HixieFrameReader> m_hixieReader;
    bool m_statusReply = false;
    bool m_tlsStarted = false;
    bool m_tickStopped = false;
    // Closed for frames, waiting for the peer to close (closeAfterWrites).
    bool m_lingering = false;
    bool m_writeShut = false;
    bool m_pongReported = false;
    std::shared_ptr<ConnectionBudget> m_budget;
    BrowserSessionFactory m_sessions;
    QString m_sessionName;
};
