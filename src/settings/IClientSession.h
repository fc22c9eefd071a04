#pragma once

// What the connection settings need of the RDP session beyond the RDP
// core's contract of it (rdp/core/IRdpSession.h): the session values the
// client options write, what the final steps and the configuration read
// and ask. The session layer implements it on the same RDP session. The
// argument parser is handed it with the settings record it fills (the
// session's settings step of a new context); the configuration is given it
// when it is made.
//
// The seamless type, the redirection record, the product name and the end
// of the session by the protocol belong to the core's contract; the
// settings use them there.

#include "shell/SessionEnd.h"

#include <QByteArray>
#include <QChar>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

class IClientBrowser;
class RdpSetup;

// The session's own keyboard values, which the final steps complete the
// settings' keyboard with.
struct SessionKeyboard {
    uint32_t layout = 0;
    uint32_t codePage = 0;
    uint32_t type = 4;
    uint32_t subType = 0;
    uint32_t functionKeys = 12;
};

class IClientSession {
public:
    virtual ~IClientSession() = default;

    // Where end reasons go (the state machine), as for the core.
    virtual ISessionCanceller& canceller() = 0;

    // ---- values the client options write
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
    // Hands an auto-reconnect cookie text to the protocol engine of the
    // session's current context.
    virtual void setAutoReconnectCookie(const QString& text) = 0;
    // The last connection name shown on the status page.
    virtual void setStatusConnectionName(const QByteArray& utf8Name) = 0;

    // ---- the session's setup record (with its signature record); it
    // lives as long as the session
    virtual RdpSetup& setup() = 0;

    // ---- what the final steps read and ask
    virtual bool isReconnecting() const = 0;
    // True when the session serves the web-to-host client variant.
    virtual bool isLvClient() const = 0;
    virtual SessionKeyboard keyboard() const = 0;
    // The desktop size the browser asked for; empty when none.
    virtual QSize requestedDesktopSize() const = 0;
    virtual void enableClipboard(bool enabled) = 0;
    virtual void setLocale(uint32_t keyboardLayout, bool useScancodes) = 0;
    // The address that the session's socket layer reports.
    virtual QString socketAddress() const = 0;
    virtual bool configlibGetBoolValue(const QByteArray& name) const = 0;
    virtual void setGatewayFlag(bool on) = 0;
    virtual bool isH264Supported() const = 0;

    // ---- the browser side
    // What the browser connection tells about itself (present() false when
    // it is gone).
    virtual const IClientBrowser& browserFacts() const = 0;
    // Closing answers false when the browser session is gone (nothing was
    // sent).
    virtual bool closeBrowserSession(const QString& reason) = 0;
    // The browser connection's client id; empty when it is gone.
    virtual QString browserClientId() const = 0;

    // ---- what the configuration asks
    virtual void setSeamlessFullscreen(bool on) = 0;
    virtual quint32 codePage() const = 0;
    virtual quint32 keyboardLayout() const = 0;
    virtual QString applicationDir() const = 0;
    // rdpContext::New with the list (which parses it); false on failure.
    virtual bool createContext(const QStringList& arguments) = 0;
    virtual bool ui_create_window() = 0;
};
