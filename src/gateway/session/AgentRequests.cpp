#include "gateway/session/AgentRequests.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpSide.h"
#include "gateway/session/ISeamlessAgent.h"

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

void AgentRequests::refuse(const QString& text) const
{
    if (std::shared_ptr<RdpApi> api = m_session.rdpApi())
        api->control.Warning(text);
}

void AgentRequests::onOpenUrls(const QString& urls)
{
    std::shared_ptr<ISessionParts> rdp = m_rdp.parts.lock();
    if (!rdp)
        return;
    std::shared_ptr<ISeamlessAgent> agent = rdp->seamlessAgent();
    if (!agent)
        return;
    if (breaksAgentLine(urls)) {
        refuse(QStringLiteral("Open URL refused: the request holds a control character"));
        return;
    }
    agent->OpenUrls(urls);
}

void AgentRequests::onStartApp(const QString& program, const QString& arguments,
                               const QString& workingDirectory, const QChar& showWindow)
{
    std::shared_ptr<ISessionParts> rdp = m_rdp.parts.lock();
    if (!rdp)
        return;
    std::shared_ptr<ISeamlessAgent> agent = rdp->seamlessAgent();
    if (!agent)
        return;
    if (breaksAgentLine(program) || breaksAgentLine(arguments) || breaksAgentLine(workingDirectory)) {
        refuse(QStringLiteral("Program start refused: the request holds a control character"));
        return;
    }
    agent->StartApp(program, arguments, workingDirectory, showWindow, QStringLiteral("Nimbrel"));
}

// File transfers go through the agent: only the command line below reaches
// it, no file content passes through the server. The browser is told when
// the session's settings do not allow them.

void AgentRequests::onUploadFile(const QString& id, unsigned long size, const QString& name)
{
    std::shared_ptr<IConnectionState> rdp = m_rdp.connection.lock();
    std::shared_ptr<ISessionParts> parts = m_rdp.parts.lock();
    if (!rdp || !parts)
        return;
    if (!rdp->fileUploadAllowed()) {
        refuse(QStringLiteral("File upload is disabled"));
        return;
    }
    if (!isPlainToken(id) || !isQuotableName(name)) {
        refuse(QStringLiteral("File upload refused: invalid file id or name"));
        return;
    }
    if (std::shared_ptr<ISeamlessAgent> agent = parts->seamlessAgent())
        agent->FileTransfer(QStringLiteral("-u %1 %2 \"%3\"").arg(id).arg(size).arg(name));
}

void AgentRequests::onUploadToFolder(const QString& id, unsigned long size)
{
    std::shared_ptr<IConnectionState> rdp = m_rdp.connection.lock();
    std::shared_ptr<ISessionParts> parts = m_rdp.parts.lock();
    if (!rdp || !parts)
        return;
    if (!rdp->fileUploadAllowed()) {
        refuse(QStringLiteral("File upload is disabled"));
        return;
    }
    if (!isPlainToken(id)) {
        refuse(QStringLiteral("File upload refused: invalid file id or name"));
        return;
    }
    if (std::shared_ptr<ISeamlessAgent> agent = parts->seamlessAgent())
        agent->FileTransfer(QStringLiteral("-U %1 %2").arg(id).arg(size));
}

void AgentRequests::onDownloadFile()
{
    std::shared_ptr<IConnectionState> rdp = m_rdp.connection.lock();
    std::shared_ptr<ISessionParts> parts = m_rdp.parts.lock();
    if (!rdp || !parts)
        return;
    if (!rdp->fileDownloadAllowed()) {
        refuse(QStringLiteral("File download is disabled"));
        return;
    }
    if (std::shared_ptr<ISeamlessAgent> agent = parts->seamlessAgent())
        agent->FileTransfer(QStringLiteral("-d"));
}
