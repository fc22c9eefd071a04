#pragma once

// The shared test doubles of what the connection settings declare for the
// layers above them: the browser session (IClientBrowser) and the settings'
// contract of the RDP session (IClientSession). FakeSettingsSession is one
// object that is both the RDP core's session double and the settings' one,
// as the real RDP session is; its settings record comes from a real context
// built over it.

#include "RdpFakes.h"

#include "settings/IClientBrowser.h"
#include "settings/RdpSetup.h"
#include "settings/IClientSession.h"
#include "shell/SessionEnd.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class FakeClientBrowser : public IClientBrowser {
public:
    bool present() const override { return here; }
    QString jsUserAgent() const override { return here ? userAgent : QString(); }
    QString wsUserAgent() const override { return here ? socketUserAgent : QString(); }
    QString wsCookie(const QString& name) const override { return here ? cookies.value(name) : QString(); }
    int clientType() const override { return type; }
    int downloadTimeoutSeconds() const override { return downloadTimeout; }
    int secureSetupLog() const override { return setupLog; }
    void writeToLog(const QString& line) override { log.append(line); }
    void echoConfig(const QByteArray& text) override { echoed.append(text); }
    void SetInfo() override { ++infos; }
    void Close(const QString& reason) override { closes.append(reason); }

    bool here = true;
    QString userAgent = QStringLiteral("UA");
    QString socketUserAgent = QStringLiteral("WS");
    QMap<QString, QString> cookies;
    int type = 0;
    int downloadTimeout = 5;
    int setupLog = 0;
    QStringList log;
    QList<QByteArray> echoed;
    int infos = 0;
    QStringList closes;
};

// The settings' contract of the RDP session: records every value the
// options and final steps write and answers from its fields. End reasons go
// to `cancelTo` when set, else to its own record `reasons`.
class FakeClientSession : public IClientSession {
public:
    ISessionCanceller& canceller() override { return cancelTo ? *cancelTo : reasons; }

    void setShowWindow(QChar character) override { showWindow = character; }
    void setReconnectAllowed(bool allowed) override { allowsReconnect = allowed; }
    void setMonitorSelection(int selection) override { monitorSelection = selection; }
    void addTemporaryFile(const QString& path) override { temporaryFiles.append(path); }
    void setUploadAllowed(bool allowed) override { uploadAllowed = allowed; }
    void setDownloadAllowed(bool allowed) override { downloadAllowed = allowed; }
    void setShowFps(int parameter) override { showFps = parameter; }
    void setAutoReconnectCookie(const QString& text) override { cookieText = text; }
    void setStatusConnectionName(const QByteArray& name) override { statusName = name; }
    RdpSetup& setup() override { return setupRecord; }

    bool isReconnecting() const override { return reconnecting; }
    bool isLvClient() const override { return lvClient; }
    SessionKeyboard keyboard() const override { return keyboardValues; }
    QSize requestedDesktopSize() const override { return requested; }
    void enableClipboard(bool enabled) override { clipboard = enabled ? 1 : 0; }
    void setLocale(uint32_t layout, bool) override { localeLayout = layout; }
    QString socketAddress() const override { return socketAddressText; }
    bool configlibGetBoolValue(const QByteArray&) const override { return false; }
    void setGatewayFlag(bool on) override { gatewayFlag = on; }
    bool isH264Supported() const override { return h264; }

    const IClientBrowser& browserFacts() const override { return facts; }
    bool closeBrowserSession(const QString& reason) override;
    QString browserClientId() const override { return clientId; }

    void setSeamlessFullscreen(bool on) override { seamlessFullscreen = on; }
    quint32 codePage() const override { return codePageValue; }
    quint32 keyboardLayout() const override { return keyboardLayoutValue; }
    QString applicationDir() const override { return appDir; }
    bool createContext(const QStringList& arguments) override;
    bool ui_create_window() override { return windowOk; }

    ISessionCanceller* cancelTo = nullptr;
    FakeCanceller reasons;

    QChar showWindow;
    bool allowsReconnect = true;
    int monitorSelection = 42;
    QStringList temporaryFiles;
    bool uploadAllowed = false;
    bool downloadAllowed = false;
    int showFps = 0;
    QString cookieText;
    QByteArray statusName;
    RdpSetup setupRecord;

    bool reconnecting = false;
    bool lvClient = false;
    SessionKeyboard keyboardValues{0x407, 1252, 4, 0, 12};
    QSize requested;
    int clipboard = -1;
    uint32_t localeLayout = 0;
    QString socketAddressText = QStringLiteral("192.0.2.5");
    bool gatewayFlag = false;
    bool h264 = false;

    FakeClientBrowser facts;
    QStringList closes;
    bool closeAnswer = true;
    QString clientId = QStringLiteral("10.0.0.7");

    bool seamlessFullscreen = false;
    quint32 codePageValue = 1252;
    quint32 keyboardLayoutValue = 0x409;
    QString appDir = QStringLiteral("/opt/portavo");
    QList<QStringList> contexts;
    bool contextOk = true;
    bool windowOk = true;
};

// The RDP session as both the core and the settings see it, with a real
// context (and settings record) built over it on demand. Its end reasons
// are the core double's (cancels, stateMessages).
class FakeSettingsSession : public FakeSession, public FakeClientSession {
public:
    FakeSettingsSession();
    ISessionCanceller& canceller() override { return FakeSession::canceller(); }
    // The settings' contract of this same object, as the real session hands
    // it to the argument parser.
    std::shared_ptr<IClientSession> clientSession();

    // Builds the RDP context (and with it the settings record) over this
    // session, as a new connection does.
    std::shared_ptr<rdpSettings> makeSettings();
};
