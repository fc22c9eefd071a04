// The connection text of a browser session on its way to the settings
// record: the configuration takes it as the argument list itself (from the
// accelerated desktop client) or as a setup text, from which it builds the
// list; each start creates the RDP context, whose settings come from the
// production argument parser (table, option effects, final steps). The first
// byte chooses the client type and whether the session reconnects; the rest
// is the text. Files the options write go to a folder of this run.
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Services.h"
#include "rdp/settings/Settings.h"
#include "settings/ClientArgumentParser.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptionSession.h"
#include "settings/RdpConfiguration.h"
#include "settings/RdpSetup.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class Browser : public IConfigurationBrowser, public IBrowserFacts, public IBrowserSession {
public:
    // IConfigurationBrowser
    int clientType() const override { return type; }
    int downloadTimeoutSeconds() const override { return 5; }
    int secureSetupLog() const override { return 1; }
    void writeToLog(const QString&) override {}
    void echoConfig(const QByteArray&) override {}
    void SetInfo() override {}
    void Close(const QString&) override {}
    // IBrowserFacts
    bool present() const override { return true; }
    QString jsUserAgent() const override { return QStringLiteral("Mozilla/5.0 (X11; fuzz)"); }
    QString wsUserAgent() const override { return QStringLiteral("ws agent"); }
    QString wsCookie(const QString& name) const override { return name == QLatin1String("sid") ? QStringLiteral("a b") : QString(); }
    // IBrowserSession
    int ClientType() const override { return type; }
    int NativeRdpProtocol() const override { return type == 1 ? 3 : 0; }
    void NativeRdp(const QByteArray&) override {}
    void ControlError(const QString&) override {}

    int type = 0;
};

// The RDP session as one object, as in the server: the protocol core's
// session, the option and final-step sessions and the configuration's.
class Session : public IRdpSession,
                public IClientOptionSession,
                public IClientFinalSession,
                public IConfigurationSession,
                public std::enable_shared_from_this<Session> {
public:
    // IRdpSession
    StateJumper& stateJumper() override { return slot; }
    bool closedByRdpProtocol() const override { return false; }
    void rdp_error(const QString&) override {}
    void setRdpContext(std::shared_ptr<rdpContext> c) override { context = std::move(c); }
    rdpState* displayState() override { return &state; }
    rdpRedirection* redirection() override { return &record; }
    rdpArcCookie* autoReconnectCookie() override { return nullptr; }
    QString CorvanFerrowClient() const override { return QStringLiteral("Portavo"); }
    std::weak_ptr<RdpGdi> gdi() override { return {}; }
    IHostConnection* hostConnection() override { return nullptr; }
    std::shared_ptr<IBrowserSession> browserSession() override { return browser; }
    IRdpGraphicsFactory* graphicsFactory() override { return nullptr; }
    int rdpc_client_start(std::shared_ptr<rdpContext>) override { return 0; }
    bool hallmoorSetupActive() const override { return false; }
    void forceHallmoorSetup1(rdpContext&) override {}
    int rdpc_client_parse_command_line_arguments(rdpContext& c, const QStringList& arguments) override
    {
        return ::rdpc_client_parse_command_line_arguments(arguments, c.rdp()->settings());
    }
    void PostConnectInternalChannels(rdpContext&) override {}
    void OnDisconnect(rdpContext&) override {}
    void ReleaseResources(rdpContext&) override {}

    // IClientOptionSession
    int seamlessType() const override { return seamless; }
    void setSeamlessType(int type) override { seamless = type; }
    void setShowWindow(QChar) override {}
    void setReconnectAllowed(bool) override {}
    void setMonitorSelection(int) override {}
    void addTemporaryFile(const QString& path) override { files << path; }
    void setUploadAllowed(bool) override {}
    void setDownloadAllowed(bool) override {}
    void setShowFps(int) override {}
    RdpSetup& setup() override { return setupRecord; }
    rdpRedirection& serverRedirection() override { return record; }
    void setAutoReconnectCookie(const QString&) override {}
    bool closeBrowserSession(const QString&) override { return true; }
    QString browserClientId() const override { return QStringLiteral("198.51.100.7"); }
    void setStatusConnectionName(const QByteArray&) override {}
    bool isLvClient() const override { return false; }

    // IClientFinalSession
    bool isReconnecting() const override { return reconnecting; }
    void cancel(int, const QString&) override {}
    SessionKeyboard keyboard() const override { return SessionKeyboard{0x407, 1252, 4, 0, 12}; }
    QSize requestedDesktopSize() const override { return QSize(1280, 720); }
    void enableClipboard(bool) override {}
    void setLocale(uint32_t, bool) override {}
    QString socketAddress() const override { return QStringLiteral("192.0.2.5"); }
    const IBrowserFacts& browserFacts() const override { return *browser; }
    bool configlibGetBoolValue(const QByteArray& name) const override { return setupRecord.configlibGetBoolValue(name); }
    void setGatewayFlag(bool) override {}
    bool isH264Supported() const override { return false; }

    // IConfigurationSession
    void cancel(int, const QString&, int) override {}
    void setSeamlessFullscreen(bool) override {}
    quint32 codePage() const override { return 1252; }
    quint32 keyboardLayout() const override { return 0x407; }
    QString applicationDir() const override { return QStringLiteral("/opt/portavo"); }
    bool createContext(const QStringList& arguments) override { return rdpContext::New(shared_from_this(), arguments); }
    bool ui_create_window() override { return true; }

    StateJumper slot;
    std::shared_ptr<rdpContext> context;
    rdpState state;
    rdpRedirection record;
    RdpSetup setupRecord;
    std::shared_ptr<Browser> browser = std::make_shared<Browser>();
    int seamless = -1;
    bool reconnecting = false;
    QStringList files;
};

QTemporaryDir* scratch = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    // Scripts the options write go to a folder of this run, removed at exit;
    // managed mode is off, so that texts without a signature get through.
    scratch = new QTemporaryDir();
    qputenv("TMPDIR", scratch->path().toLocal8Bit());
    std::atexit([] { delete scratch; });
    const QString ini = scratch->filePath(QStringLiteral("fuzz.ini"));
    QFile file(ini);
    if (file.open(QIODevice::WriteOnly))
        file.write("[General]\nManagedModeOnly=false\nGFXEnabled=1\n");
    file.close();
    ServerConfiguration::SetFilename(ini);
    rdpc_client_options_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 32 * 1024)
        return 0;
    auto session = std::make_shared<Session>();
    session->browser->type = (data[0] & 1) ? 1 : 0;
    session->reconnecting = (data[0] & 2) != 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    {
        RdpConfiguration configuration(session, session->browser, text);
        configuration.start();
        // A reconnect starts the same configuration again.
        if (data[0] & 4)
            configuration.start();
    }
    for (const QString& path : session->files)
        QFile::remove(path);
    session->context.reset();
    return 0;
}
