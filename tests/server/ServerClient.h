#pragma once

// A blocking WebSocket client of the server under test, on the test's own
// thread (the server runs in another process).
#include "gateway/websocket/WsTestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

namespace servertest {

class WsClient {
public:
    struct Frame {
        int opcode = -1; // -1: none arrived (closed, or the time ran out)
        QByteArray payload;
    };

    explicit WsClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(10000);
    }
    bool connected() const { return m_connected; }

    // The RFC 6455 upgrade; true when the reply is a 101.
    bool upgrade()
    {
        send("GET /portavo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return readUntil("\r\n\r\n").startsWith("HTTP/1.1 101 Switching Protocols\r\n");
    }

    bool send(const QByteArray& bytes)
    {
        if (m_socket.write(bytes) != bytes.size())
            return false;
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(10000))
                return false;
        }
        return true;
    }

    // Sends `bytes` in pieces until all are sent or the server has answered
    // or closed; true when all were sent.
    bool sendUnlessAnswered(const QByteArray& bytes, int piece = 1 << 20)
    {
        for (int at = 0; at < bytes.size(); at += piece) {
            if (m_socket.waitForReadyRead(0) || m_socket.bytesAvailable() > 0
                || m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            if (!send(bytes.mid(at, piece)))
                return false;
        }
        return true;
    }

    void sendText(const QByteArray& text) { send(clientFrame(1, text, true, QByteArray(4, '\0'))); }
    void sendBinary(const QByteArray& bytes) { send(clientFrame(2, bytes, true, QByteArray(4, '\0'))); }

    // The hello of a web browser; the server answers with its own.
    bool helloAnswered()
    {
        sendText(R"(["p","h",["test",8,0,0,0,"server-test",0,0,""]])");
        const Frame frame = readFrame();
        return frame.opcode == 1 && frame.payload.startsWith("[\"P\",\"H\",[\"Corvan Portavo\"");
    }

    QByteArray readUntil(const QByteArray& marker)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_buffer.contains(marker) && timer.elapsed() < 20000 && pump()) {
        }
        const int at = m_buffer.indexOf(marker);
        if (at < 0)
            return QByteArray();
        const QByteArray out = m_buffer.left(at + marker.size());
        m_buffer.remove(0, out.size());
        return out;
    }

    // The next server frame (servers never mask).
    Frame readFrame()
    {
        Frame frame;
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (m_buffer.size() >= 2) {
                const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.constData());
                int header = 2;
                quint64 length = p[1] & 0x7F;
                if (length == 126)
                    header = 4;
                else if (length == 127)
                    header = 10;
                if (m_buffer.size() >= header) {
                    if (header == 4)
                        length = (quint64(p[2]) << 8) | p[3];
                    else if (header == 10) {
                        length = 0;
                        for (int i = 0; i < 8; ++i)
                            length = (length << 8) | p[2 + i];
                    }
                    if (quint64(m_buffer.size()) >= header + length) {
                        frame.opcode = p[0] & 0x0F;
                        frame.payload = m_buffer.mid(header, int(length));
                        m_buffer.remove(0, header + int(length));
                        return frame;
                    }
                }
            }
            if (timer.elapsed() > 20000 || !pump())
                return frame;
        }
    }

    // True once the server has closed the connection.
    bool waitClosed()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            if (!pump())
                return true;
        }
        return false;
    }

private:
    // Reads what arrives; false once the connection is closed.
    bool pump()
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(200))
            return m_socket.state() == QAbstractSocket::ConnectedState;
        m_buffer += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    bool m_connected = false;
    QByteArray m_buffer;
};

// The resident size of a process, in KiB (VmRSS of /proc/<pid>/status).
inline qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace servertest
