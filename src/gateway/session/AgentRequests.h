#pragma once

// The browser's requests for the seamless-window agent in the remote
// session of one browser session: URLs to open, programs to start and file
// transfers. Only the agent's command line passes through the server, no
// file content; a request whose text would break the agent's line is
// refused, and the browser is told when the session's settings do not
// allow a transfer.

#include <QChar>
#include <QString>

class PortavoSession;
struct RdpSide;

class AgentRequests {
public:
    // `rdp` is the session's RDP side (its families), which outlives this.
    AgentRequests(PortavoSession& session, const RdpSide& rdp) : m_session(session), m_rdp(rdp) {}
    AgentRequests(const AgentRequests&) = delete;
    AgentRequests& operator=(const AgentRequests&) = delete;

    void onOpenUrls(const QString& urls);
    void onStartApp(const QString& program, const QString& arguments, const QString& workingDirectory,
                    const QChar& showWindow);
    void onUploadFile(const QString& id, unsigned long size, const QString& name);
    void onUploadToFolder(const QString& id, unsigned long size);
    void onDownloadFile();

private:
    // Tells the browser why its request was not carried out.
    void refuse(const QString& text) const;

    PortavoSession& m_session;
    const RdpSide& m_rdp;
};
