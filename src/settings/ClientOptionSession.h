#pragma once

// What the RDP client options need of the RDP session that owns the
// settings record. The session layer is above this one: its RDP session
// implements this interface next to the protocol core's IRdpSession, and
// the option code reaches it from the settings with
// rdpc_client_option_session(). Tests implement it with a fake.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <memory>

class RdpSetup;
class rdpSettings;
struct rdpRedirection;

class IClientOptionSession {
public:
    virtual ~IClientOptionSession() = default;

    // -1 not given, 0 the own seamless-window agent, 1 none, 3 RemoteApp.
    virtual int seamlessType() const = 0;
    virtual void setSeamlessType(int type) = 0;
    // Handed to every program the seamless agent starts ("+", "-", "_").
    virtual void setShowWindow(QChar character) = 0;
    // Whether a lost host connection leads to reconnection.
    virtual void setReconnectAllowed(bool allowed) = 0;
    // -1 span, 0 use all, else a monitor number.
    virtual void setMonitorSelection(int selection) = 0;
    // Files made for the session; the session removes them when it ends.
    virtual void addTemporaryFile(const QString& path) = 0;
    // The browser's file-transfer permissions.
    virtual void setUploadAllowed(bool allowed) = 0;
    virtual void setDownloadAllowed(bool allowed) = 0;
    // The session's debug switch that shows the frame rate; 0 turns it off.
    virtual void setShowFps(int parameter) = 0;

    // The session's setup record (with its signature record) and its server
    // redirection record; both live as long as the session.
    virtual RdpSetup& setup() = 0;
    virtual rdpRedirection& serverRedirection() = 0;
    // Hands an auto-reconnect cookie text to the protocol engine of the
    // session's current context.
    virtual void setAutoReconnectCookie(const QString& text) = 0;

    // The browser side. Closing answers false when the browser session is
    // gone (nothing was sent).
    virtual bool closeBrowserSession(const QString& reason) = 0;
    // The browser connection's client id; empty when it is gone.
    virtual QString browserClientId() const = 0;
    // The last connection name shown on the status page.
    virtual void setStatusConnectionName(const QByteArray& utf8Name) = 0;
    // True when the session serves the web-to-host client variant.
    virtual bool isLvClient() const = 0;
};

// The option session of the settings' RDP session; null when the session is
// gone or does not offer the interface.
std::shared_ptr<IClientOptionSession> rdpc_client_option_session(const std::shared_ptr<rdpSettings>& settings);

// Installs the check with which the option-table parser asks whether the
// settings' session still exists. Call once before parsing (the server at
// start, tests in their set-up); calling it again is harmless.
void rdpc_client_options_init();
