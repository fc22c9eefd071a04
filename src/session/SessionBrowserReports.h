#pragma once

// What the session tells its browser about the connection: the RDP state
// with the host text, the title, the host's settings, the reopening of the
// browser session after a host drop, and the session log file with the
// byte counts. It reads the current context, the connection record and the
// drawing parts, and tells the browser session through its families, all
// through the view it is made with.

#include "gateway/session/IConnectionState.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionSurfaces.h"

#include <QString>

#include <memory>

class IBrowserConnection;
class IBrowserLink;
class IBrowserOutput;
class RdpApiControl;
class SessionStateMachine;
class rdpContext;
struct SessionConnectionRecord;
class rdpSettings;

class SessionBrowserReports final : public IConnectionState {
public:
    struct View {
        const std::shared_ptr<rdpContext>& context;
        // The browser session's families the reports use: its link (the
        // reopening after a host drop), its output (the whole screen's
        // frame), its connection (the log) and its control family (the
        // state, the title and the host's settings).
        const std::weak_ptr<IBrowserLink>& browser;
        const std::weak_ptr<IBrowserOutput>& output;
        const std::weak_ptr<IBrowserConnection>& connection;
        const std::weak_ptr<RdpApiControl>& control;
        SessionConnectionRecord& record;
        // Made in the session's init(); read per use.
        const SessionSurfaces& surfaces;
        // Told of the completed connection sequence; outlives the reports.
        SessionStateMachine* machine;
    };

    explicit SessionBrowserReports(const View& view) : m_view(view) {}
    SessionBrowserReports(const SessionBrowserReports&) = delete;
    SessionBrowserReports& operator=(const SessionBrowserReports&) = delete;

    // The translated name of an image quality ("Not Accelerated" for 0).
    static QString imageQualityName(int quality, int losslessType);
    // The display host text of the settings: the DNS name (else the host
    // name), with ":port" unless the port is 0 or 3389.
    static QString displayHostText(const rdpSettings& settings);

    // State (state, host text, negotiation flags) to the browser.
    void ReportRdpState(const QString& state);
    // The connection sequence is complete: connection state 4, "Connected"
    // to the browser, and success on the machine.
    void mark_connected();
    // Connected again: after a host drop the browser session, which the
    // drop closed, is reopened; then, as also when the new connection's
    // activation left the browser without the picture an earlier one drew
    // (pictureLost), the browser gets the whole screen, then the host's
    // updates as they come.
    void ReopenBrowserSession(bool pictureLost);
    void mark_logged_in() override;
    bool isLoggedInCounted() const { return m_loggedInCounted; }
    void setTitle();
    const QString& title() const { return m_title; }
    void sendServerSettings();
    // The text of the RDP disconnect reason the machine stores.
    QString print_disconnect_reason() const;

    // Appends the text and the byte counts to the session log file; nothing
    // while the session has no such file.
    void log_session_info(const QString& text);
    void setSessionLogFile(const QString& path) { m_sessionLogFile = path; }
    // The session goes: a logged-on session is no longer counted, and the
    // log file gets its last line.
    void sessionClosed();

    // ---- the connection state as the browser side reads it
    bool hasConnectionContext() const override { return m_view.context != nullptr; }
    EngineState engineState() const override;
    void setEngineActive() override;
    // Whether the browser was told that the session is connected; cleared
    // when the host connection is lost.
    bool isBrowserReported() const override { return m_view.record.browserReported; }
    void clearBrowserReported() override { m_view.record.browserReported = false; }
    RdpSetupView setupView() const override;
    bool connectionImageSettings(int& quality, int& losslessType) const override;
    bool fileUploadAllowed() const override { return m_view.record.uploadAllowed; }
    bool fileDownloadAllowed() const override { return m_view.record.downloadAllowed; }

private:
    std::shared_ptr<rdpSettings> settings() const;

    View m_view;
    QString m_title;
    QString m_sessionLogFile;
    bool m_loggedInCounted = false;
};
