#pragma once

// A session for the client-option tests: it is both the protocol core's
// IRdpSession (so that a real RDP context and settings record can be built
// over it) and the option layer's IClientOptionSession, and it records what
// the options ask of it. A browser session gives the peer kind; a channel
// manager records the add-ins it is asked to load.

#include "SettingsTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Services.h"
#include "rdp/settings/Settings.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptionSession.h"
#include "settings/ClientOptions.h"
#include "settings/PostFilter.h"
#include "settings/RdpSetup.h"

#include <QStringList>
#include <QVector>

#include <memory>

class OptionsBrowser : public IBrowserSession {
public:
    int ClientType() const override { return clientType; }
    int NativeRdpProtocol() const override { return nativeProtocol; }
    void NativeRdp(const QByteArray&) override {}
    void ControlError(const QString&) override {}
    int clientType = 0;
    int nativeProtocol = 0;
};

class OptionsChannelManager : public IRdpChannels, public IClientChannelManager {
public:
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    void setSession(std::weak_ptr<IRdpSession> s) override { session = std::move(s); }
    void rdpc_client_load_static_channel_addin(const QStringList& description) override { loaded.append(description); }
    std::weak_ptr<IRdpSession> session;
    QList<QStringList> loaded;
};

class OptionsSession : public IRdpSession,
                       public IClientOptionSession,
                       public std::enable_shared_from_this<OptionsSession> {
public:
    // ---- IRdpSession
    StateJumper& stateJumper() override { return slot; }
    bool closedByRdpProtocol() const override { return !rdpErrors.isEmpty(); }
    void rdp_error(const QString& text) override { rdpErrors.append(text); }
    void setRdpContext(std::shared_ptr<rdpContext> c) override { context = std::move(c); }
    rdpState* displayState() override { return &state; }
    rdpRedirection* redirection() override { return &redirectionRecord; }
    rdpArcCookie* autoReconnectCookie() override { return nullptr; }
    QString CorvanFerrowClient() const override { return QStringLiteral("Corvan Portavo"); }
    std::weak_ptr<RdpGdi> gdi() override { return {}; }
    IHostConnection* hostConnection() override { return nullptr; }
    std::shared_ptr<IBrowserSession> browserSession() override { return browser; }
    IRdpGraphicsFactory* graphicsFactory() override { return nullptr; }
    int rdpc_client_start(std::shared_ptr<rdpContext>) override { return 0; }
    bool hallmoorSetupActive() const override { return false; }
    void forceHallmoorSetup1(rdpContext&) override {}
    int rdpc_client_parse_command_line_arguments(rdpContext&, const QStringList&) override { return 0; }
    void PostConnectInternalChannels(rdpContext&) override {}
    void OnDisconnect(rdpContext&) override {}
    void ReleaseResources(rdpContext&) override {}

    // ---- IClientOptionSession
    int seamlessType() const override { return seamless; }
    void setSeamlessType(int type) override { seamless = type; }
    void setShowWindow(QChar c) override { showWindow = c; }
    void setReconnectAllowed(bool allowed) override { reconnectAllowed = allowed; }
    void setMonitorSelection(int selection) override { monitorSelection = selection; }
    void addTemporaryFile(const QString& path) override { temporaryFiles.append(path); }
    void setUploadAllowed(bool allowed) override { uploadAllowed = allowed; }
    void setDownloadAllowed(bool allowed) override { downloadAllowed = allowed; }
    void setShowFps(int parameter) override { showFps = parameter; }
    RdpSetup& setup() override { return setupRecord; }
    rdpRedirection& serverRedirection() override { return redirectionRecord; }
    void setAutoReconnectCookie(const QString& text) override { cookie = text; }
    bool closeBrowserSession(const QString& reason) override {
        closes.append(reason);
        return true;
    }
    QString browserClientId() const override { return clientId; }
    void setStatusConnectionName(const QByteArray& name) override { statusName = name; }
    bool isLvClient() const override { return lvClient; }

    // Builds the RDP context (and with it the settings record) over this
    // session, as a new connection does.
    std::shared_ptr<rdpSettings> makeSettings() {
        rdpContext::New(shared_from_this(), QStringList{QStringLiteral("portavo")});
        return context && context->rdp() ? context->rdp()->settings() : nullptr;
    }

    StateJumper slot;
    std::shared_ptr<rdpContext> context;
    rdpState state;
    rdpRedirection redirectionRecord;
    RdpSetup setupRecord;
    std::shared_ptr<OptionsBrowser> browser = std::make_shared<OptionsBrowser>();
    QStringList rdpErrors;

    int seamless = -1;
    QChar showWindow;
    bool reconnectAllowed = true;
    int monitorSelection = 42;
    QStringList temporaryFiles;
    bool uploadAllowed = false;
    bool downloadAllowed = false;
    int showFps = 0;
    QString cookie;
    QStringList closes;
    QString clientId = QStringLiteral("10.0.0.7");
    QByteArray statusName;
    bool lvClient = false;
};

// Base fixture: a configuration, the session check installed, a session
// with its settings.
class ClientOptionsTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        rdpc_client_options_init();
        session = std::make_shared<OptionsSession>();
        settings = session->makeSettings();
        ASSERT_TRUE(settings);
    }
    void TearDown() override {
        settings.reset();
        session.reset();
        SettingsTest::TearDown();
    }

    // Parses "portavo" + the arguments and applies them.
    int parse(const QStringList& arguments) {
        QStringList list{QStringLiteral("portavo")};
        list << arguments;
        return rdpc_client_parse_and_apply_options(list, settings, table);
    }

    std::shared_ptr<OptionsSession> session;
    std::shared_ptr<rdpSettings> settings;
    QVector<COMMAND_LINE_ARGUMENT> table;
};
