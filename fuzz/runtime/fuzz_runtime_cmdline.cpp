// Parses arbitrary argument lists against an option table like the RDP
// client's. Input: two bytes of parser flags (little-endian), then the
// arguments as UTF-8, one per line.
#include <cstdint>
#include <memory>

#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include "runtime/CommandLine.h"

class rdpSettings {};

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QVector<COMMAND_LINE_ARGUMENT> table() {
    return {
        {"size", ARG_VALUE_REQUIRED, "", "", "", -1, "", "", true},
        {"clipboard", ARG_VALUE_BOOL, "", "", "", -1, "", "", true},
        {"workarea", ARG_NO_VALUE, "", "", "", -1, "", "", true},
        {"v", ARG_VALUE_REQUIRED, "", "", "", -1, "server", "", true},
        {"app", ARG_VALUE_OPTIONAL, "", "", "", -1, "", "", true},
        {"help", ARG_VALUE_OPTIONAL | ARG_PRINT_HELP, "", "", "", -1, "?", "", true},
        {"version", ARG_VALUE_OPTIONAL | ARG_PRINT_VERSION, "", "", "", -1, "", "", true},
        {"buildconfig", ARG_PRINT, "", "", "", -1, "", "", true},
    };
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t flags = static_cast<uint32_t>(data[0] | (data[1] << 8));
    QStringList arguments{QStringLiteral("prog")};
    arguments += QString::fromUtf8(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2)).split('\n');
    auto settings = std::make_shared<rdpSettings>();
    // A pre-filter that consumes a few arguments now and then.
    auto pre = [&](const std::shared_ptr<rdpSettings>&, int index, const QStringList& args) {
        const QString& a = args.at(index);
        return a.startsWith(QLatin1Char('#')) ? a.size() - 3 : 0;
    };
    QVector<COMMAND_LINE_ARGUMENT> rows = table();
    // The session always answers as alive.
    CommandLineParseArguments(arguments, rows, flags, settings, [](const std::shared_ptr<rdpSettings>&) { return true; },
                              pre, nullptr);
    return 0;
}
