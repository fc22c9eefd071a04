// The browser's session operations: protocol and channel data passed to the
// RDP host, the start of the display, the logon notice, the desktop resize,
// and the file, URL and program requests for the seamless-window agent in
// the remote session.

#include "gateway/session/PortavoSession.h"

#include <cstring>

namespace {

// A browser-given file id goes into the agent's command line as one
// token: the agent splits its command line at blanks and double quotes and
// has no escape character. Letters, digits and a few marks are enough for
// the ids the browser makes; a leading "-" would read as an option.
bool isPlainToken(const QString& text)
{
    constexpr int kMaxTokenLength = 64;
    if (text.isEmpty() || text.size() > kMaxTokenLength || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '_' || u == '.' || u == '{' || u == '}';
        if (!ok)
            return false;
    }
    return true;
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// A file name travels in double quotes; a quote or a control character in
// it would end the quoted part or the agent's line.
bool isQuotableName(const QString& name)
{
    return !name.contains(QLatin1Char('"')) && !hasControlCharacter(name);
}

// The agent protocol escapes ";", "\" and line feeds in its fields, but a
// NUL ends the field and a carriage return ends the agent's line, so either
// would let the browser's text cut a request short or add one of its own.
bool breaksAgentLine(const QString& text)
{
    return text.contains(QChar(0)) || text.contains(QLatin1Char('\r'));
}

} // namespace

// ---------------------------------------------------------------------------
// Pass-through to the RDP host

void PortavoSession::onChannelData(int channelId, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return;
    rdp->rdp_send_channel_data(channelId, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

void PortavoSession::onChannelData(const char* channelName, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!channelName || !rdp || !rdp->hasConnectionContext())
        return;
    rdp->rdp_send_channel_data(channelName, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               bytes.size());
}

std::shared_ptr<RdpSide> PortavoSession::wholePduTarget(const char* operation) const
{
    // A whole PDU from the browser bypasses the RDP stack: only the native
    // client that runs the RDP connection itself may send one.
    if (m_clientType != RdpApi::Protocol::kNativeClient || m_nativeRdpProtocol <= 0) {
        qDebug("PortavoSession::%s: refused for a client without native RDP support", operation);
        return nullptr;
    }
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return nullptr;
    return rdp;
}

void PortavoSession::onPdu(int type, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = wholePduTarget("onPdu");
    if (!rdp)
        return;
    rdp->rdp_send_pdu(static_cast<unsigned short>(type), bytes);
}

void PortavoSession::onDataPdu(int type, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = wholePduTarget("onDataPdu");
    if (!rdp)
        return;
    rdp->rdp_send_data_pdu(static_cast<unsigned short>(type), bytes);
}

void PortavoSession::onDvcData(int channelId, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return;
    rdp->drdynvc_write_data(static_cast<unsigned int>(channelId),
                            reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned int>(bytes.size()));
}

void PortavoSession::onSurfaceFrameAcknowledge(unsigned int frameId)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return;
    rdp->SurfaceFrameAcknowledge(frameId);
}

void PortavoSession::onFastpathInputPdus(int, const QByteArray&)
{
    // The browser's input reaches the host through the input instructions.
}

// ---------------------------------------------------------------------------
// Session events

void PortavoSession::onClientStartDisplay(int depth, int width, int height)
{
    qDebug("void PortavoSession::onClientStartDisplay(int, int, int) %d %d %d", depth, width, height);
    // Only a client that runs the RDP connection itself knows when it is
    // active; for a web browser the connection sequence decides, and an
    // early active state would run the channels' post-connect too soon.
    if (m_clientType != RdpApi::Protocol::kNativeClient) {
        qDebug("%s", "PortavoSession::onClientStartDisplay: refused for a web browser client");
        return;
    }
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    rdp->setDisplayState(depth, width, height);
    if (rdp->hasConnectionContext())
        rdp->SetConnectionState(RdpSide::kConnectionStateActive);
}

void PortavoSession::onClientLoggedIn()
{
    if (std::shared_ptr<RdpSide> rdp = rdpSession())
        rdp->mark_logged_in();
}

void PortavoSession::onResizeDesktop(unsigned int width, unsigned int height)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    rdp->SetResizeDesktop(width, height);
    if (width != 0 && height != 0)
        doResizeDesktop();
}

void PortavoSession::doResizeDesktop()
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    // The RDP session cannot resize a running desktop, so it keeps its
    // size; the stored size waits for a later connection.
    rdp->canResizeRemoteDesktop();
}

void PortavoSession::OnSoftReconnect(const char* reason)
{
    if (!reason || std::strcmp(reason, "RESIZE") != 0)
        return;
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (m_stateMachine)
        m_stateMachine->Resize();
}

// ---------------------------------------------------------------------------
// Requests to the seamless-window agent

void PortavoSession::onOpenUrls(const QString& urls)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol();
    if (!agent)
        return;
    if (breaksAgentLine(urls)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("Open URL refused: the request holds a control character"));
        return;
    }
    agent->OpenUrls(urls);
}

void PortavoSession::onStartApp(const QString& a, const QString& b, const QString& c, const QChar& d)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol();
    if (!agent)
        return;
    if (breaksAgentLine(a) || breaksAgentLine(b) || breaksAgentLine(c)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(
                QStringLiteral("Program start refused: the request holds a control character"));
        return;
    }
    agent->StartApp(a, b, c, d, QStringLiteral("Nimbrel"));
}

// File transfers go through the agent: only the command line below reaches
// it, no file content passes through the server. The browser is told when
// the session's settings do not allow them.

void PortavoSession::onUploadFile(const QString& id, unsigned long size, const QString& name)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (!rdp->fileUploadAllowed()) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload is disabled"));
        return;
    }
    if (!isPlainToken(id) || !isQuotableName(name)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload refused: invalid file id or name"));
        return;
    }
    if (std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol())
        agent->FileTransfer(QStringLiteral("-u %1 %2 \"%3\"").arg(id).arg(size).arg(name));
}

void PortavoSession::onUploadToFolder(const QString& id, unsigned long size)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (!rdp->fileUploadAllowed()) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload is disabled"));
        return;
    }
    if (!isPlainToken(id)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload refused: invalid file id or name"));
        return;
    }
    if (std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol())
        agent->FileTransfer(QStringLiteral("-U %1 %2").arg(id).arg(size));
}

void PortavoSession::onDownloadFile()
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (!rdp->fileDownloadAllowed()) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File download is disabled"));
        return;
    }
    if (std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol())
        agent->FileTransfer(QStringLiteral("-d"));
}

// ---------------------------------------------------------------------------
// The RdpApi operations that reach the session's operations above. Each
// locks the browser session and does nothing when it is gone.

void RdpApi::Protocol::OnChannelData(int id, const QByteArray& bytes)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onChannelData(id, bytes);
}

void RdpApi::Protocol::OnChannelData(const char* name, const QByteArray& bytes)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onChannelData(name, bytes);
}

void RdpApi::Protocol::OnPdu(int type, const QByteArray& bytes)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onPdu(type, bytes);
}

void RdpApi::Protocol::OnDataPdu(int type, const QByteArray& bytes)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onDataPdu(type, bytes);
}

void RdpApi::Protocol::OnDvcData(int id, const QByteArray& bytes)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onDvcData(id, bytes);
}

void RdpApi::Protocol::OnFastpathInputPdus(int count, const QByteArray& bytes)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onFastpathInputPdus(count, bytes);
}

void RdpApi::Protocol::OnClientLoggedIn()
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onClientLoggedIn();
}

void RdpApi::Protocol::OnClientStartDisplay(int a, int b, int c)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onClientStartDisplay(a, b, c);
}

void RdpApi::Protocol::OnSurfaceFrameAcknowledge(unsigned int frameId)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onSurfaceFrameAcknowledge(frameId);
}

void RdpApi::Protocol::OnHeartbeat()
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onHeartbeat();
}

void RdpApi::Control::OnResizeDesktop(unsigned int width, unsigned int height)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onResizeDesktop(width, height);
}

void RdpApi::Control::OnOpenUrls(const QString& urls)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onOpenUrls(urls);
}

void RdpApi::Control::OnStartApp(const QString& a, const QString& b, const QString& c, const QChar& d)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onStartApp(a, b, c, d);
}
