/*
 * Forwards the browser session's socket calls to the ServerWebSocket and keeps a running count of
 * the bytes queued there. Non-urgent packets raise the count by frame header plus payload, and a
 * flush sets it back to zero, so pendingSize() answers without asking the socket.
 */
#include "gateway/session/ServerSocketAdapter.h"

#include "gateway/websocket/ServerWebSocket.h"
#include "gateway/websocket/WebSocketFrame.h"

void ServerSocketAdapter::AddTextPacket(const char* text, int length, bool urgent)
{
    // An urgent packet leaves the count as it was; only the others add to what pendingSize()
    // reports.
    if (!urgent)
        m_pending += frameHeaderSize(length) + length;
    m_socket.AddTextPacket(text, length, urgent);
}

void ServerSocketAdapter::AddBinaryPacket(const QByteArray& bytes, bool urgent)
{
    if (!urgent)
        m_pending += frameHeaderSize(bytes.size()) + bytes.size();
    m_socket.AddBinaryPacket(bytes, urgent);
}

void ServerSocketAdapter::DoFlushDownstream()
{
    // The socket empties its pending buffer whether or not the write works.
    m_pending = 0;
    m_socket.DoFlushDownstream();
}

void ServerSocketAdapter::DoEnableLZ4()
{
    m_socket.DoEnableLZ4();
}

void ServerSocketAdapter::StopTimer()
{
    m_socket.StopTimer();
}

void ServerSocketAdapter::ResumeTimer()
{
    m_socket.ResumeTimer();
}

void ServerSocketAdapter::setPassPending(bool pending)
{
    m_socket.setTickWanted(pending);
}

void ServerSocketAdapter::OnGoodbye(const QByteArray& text)
{
    m_socket.OnGoodbye(text.constData());
}

void ServerSocketAdapter::DoSendUpstream(const QByteArray& bytes)
{
    m_socket.DoSendUpstream(bytes.constData(), bytes.size());
}

void ServerSocketAdapter::writeLog(const QString& line)
{
    // The line is passed through a fixed "%s", so a percent sign in it is not read as a format.
    m_socket.DoWriteToLog("%s", line.toUtf8().constData());
}

QString ServerSocketAdapter::GetWebSocketUserAgent() const
{
    return m_socket.GetWebSocketUserAgent();
}

QString ServerSocketAdapter::GetClientID() const
{
    return m_socket.GetClientID();
}

std::shared_ptr<ConnectionBudget> ServerSocketAdapter::connectionBudget() const
{
    return m_socket.connectionBudget();
}
