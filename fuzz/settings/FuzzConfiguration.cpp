// The connection text of a browser session on its way to the settings
// record: the configuration takes it as the argument list itself (from the
// accelerated desktop client) or as a setup text, from which it builds the
// list; each start creates the RDP context, whose settings come from the
// production argument parser (table, option effects, final steps). The first
// byte chooses the client type, whether the session reconnects and whether
// the configuration starts twice; the rest is the text. Files the options
// write go to a folder of this run.
#include "SettingsFakes.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "settings/ClientArgumentParser.h"
#include "settings/RdpConfiguration.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The session of the server: a created context's settings come from the
// production parser of the list it was created with.
class Session : public FakeSettingsSession {
public:
    bool createContext(const QStringList& arguments) override { return rdpContext::New(wiring(), arguments); }
    int rdpc_client_parse_command_line_arguments(rdpContext& context, const QStringList& arguments) override
    {
        return ::rdpc_client_parse_command_line_arguments(arguments, context.rdp()->settings(), clientSession());
    }
};

QTemporaryDir* scratch = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quietLog();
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 32 * 1024)
        return 0;
    auto session = std::make_shared<Session>();
    session->facts.type = (data[0] & 1) ? 1 : 0;
    session->facts.cookies.insert(QStringLiteral("sid"), QStringLiteral("a b&c"));
    session->reconnecting = (data[0] & 2) != 0;
    const std::shared_ptr<IClientBrowser> browser(session, &session->facts);
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    {
        RdpConfiguration configuration(session->clientSession(), browser, text);
        configuration.start();
        // A reconnect starts the same configuration again.
        if (data[0] & 4)
            configuration.start();
    }
    for (const QString& path : session->temporaryFiles)
        QFile::remove(path);
    session->context.reset();
    return 0;
}
