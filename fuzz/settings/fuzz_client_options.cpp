// Whole RDP client argument lists, as an accelerated client sends them, one
// argument per line: the option-table parser with the real table, the
// post-filter, every option's effect, the final host and port choice and
// the add-in choice.

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Services.h"
#include "rdp/settings/Settings.h"
#include "settings/ClientOptionEffects.h"
#include "settings/ClientOptionSession.h"
#include "settings/PostFilter.h"
#include "settings/RdpSetup.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class Browser : public IBrowserSession {
public:
    int ClientType() const override { return clientType; }
    int NativeRdpProtocol() const override { return protocol; }
    void NativeRdp(const QByteArray&) override {}
    void ControlError(const QString&) override {}
    int clientType = 0;
    int protocol = 0;
};

class Channels : public IRdpChannels, public IClientChannelManager {
public:
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    void setSession(std::weak_ptr<IRdpSession>) override {}
    void rdpc_client_load_static_channel_addin(const QStringList&) override {}
};

class Session : public IRdpSession, public IClientOptionSession, public std::enable_shared_from_this<Session> {
public:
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
    int rdpc_client_parse_command_line_arguments(rdpContext&, const QStringList&) override { return 0; }
    void PostConnectInternalChannels(rdpContext&) override {}
    void OnDisconnect(rdpContext&) override {}
    void ReleaseResources(rdpContext&) override {}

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
    QString browserClientId() const override { return QStringLiteral("10.0.0.1"); }
    void setStatusConnectionName(const QByteArray&) override {}
    bool isLvClient() const override { return lv; }

    StateJumper slot;
    std::shared_ptr<rdpContext> context;
    rdpState state;
    rdpRedirection record;
    RdpSetup setupRecord;
    std::shared_ptr<Browser> browser = std::make_shared<Browser>();
    int seamless = -1;
    bool lv = false;
    QStringList files;
};

QTemporaryDir* scriptDir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quiet);
    ServerConfiguration::SetFilename(QStringLiteral("/nonexistent/fuzz_client_options.ini"));
    // The xrdp start scripts go to a folder of this run, removed at exit.
    scriptDir = new QTemporaryDir();
    qputenv("TMPDIR", scriptDir->path().toLocal8Bit());
    std::atexit([] { delete scriptDir; });
    rdpc_client_options_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16 * 1024)
        return 0;
    // The first byte chooses the peer: browser, old or new accelerated
    // client, and the web-to-host variant.
    const uint8_t peer = data[0];
    QStringList arguments{QStringLiteral("portavo")};
    arguments << QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1)).split(QLatin1Char('\n'));
    if (arguments.size() > 256)
        return 0;

    auto session = std::make_shared<Session>();
    session->browser->clientType = (peer & 1) ? 1 : 0;
    session->browser->protocol = (peer & 2) ? 3 : 2;
    session->lv = (peer & 4) != 0;
    rdpContext::New(session, QStringList{QStringLiteral("portavo")});
    if (!session->context || !session->context->rdp())
        return 0;
    std::shared_ptr<rdpSettings> settings = session->context->rdp()->settings();

    QVector<COMMAND_LINE_ARGUMENT> table;
    rdpc_client_parse_and_apply_options(arguments, settings, table);
    rdpc_client_choose_host_and_port(settings, session, table);
    rdpc_client_final_show_window(*session, table);
    rdpc_client_final_reconnect_allowed(*session, table);
    session->context->channels = std::make_shared<Channels>();
    rdpc_client_load_addins(session->context);

    for (const QString& path : session->files)
        QFile::remove(path);
    session->context.reset();
    return 0;
}
