// Whole RDP client argument lists, as an accelerated client sends them, one
// argument per line: the option-table parser with the real table, the
// post-filter, every option's effect, the final host and port choice and
// the add-in choice.

#include "SettingsFakes.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/settings/Settings.h"
#include "settings/ClientArgumentParser.h"
#include "settings/ClientOptionEffects.h"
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

QTemporaryDir* scriptDir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quiet);
    ServerConfiguration::SetFilename(QStringLiteral("/nonexistent/fuzz_client_options.ini"));
    // The xrdp start scripts go to a folder of this run, removed at exit.
    scriptDir = new QTemporaryDir();
    qputenv("TMPDIR", scriptDir->path().toLocal8Bit());
    std::atexit([] { delete scriptDir; });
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

    auto session = std::make_shared<FakeSettingsSession>();
    session->browser->clientType = (peer & 1) ? 1 : 0;
    session->browser->nativeRdpProtocol = (peer & 2) ? 3 : 2;
    session->lvClient = (peer & 4) != 0;
    session->errorsClose = false;
    std::shared_ptr<rdpSettings> settings = session->makeSettings();
    if (!settings)
        return 0;
    const std::shared_ptr<IClientSession> client = session->clientSession();

    QVector<COMMAND_LINE_ARGUMENT> table;
    rdpc_client_parse_and_apply_options(arguments, settings, client, table);
    rdpc_client_choose_host_and_port(settings, client, table);
    rdpc_client_final_show_window(*session, table);
    rdpc_client_final_reconnect_allowed(*session, table);
    session->context->channels = std::make_shared<FakeChannels>();
    rdpc_client_load_addins(session->context);

    for (const QString& path : session->temporaryFiles)
        QFile::remove(path);
    session->context.reset();
    return 0;
}
