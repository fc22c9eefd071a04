// Command-line texts: the tokenizer, the C command-line splitter and the
// launcher-URL expander, on arbitrary bytes.
#include "shell/CommandLine.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size > 4096)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = QString::fromUtf8(bytes);

    const QStringList tokens = TokenizeCommandLine(text);
    for (const QString& t : tokens) {
        if (t.contains(QLatin1Char('"')))
            __builtin_trap();
    }

    // The splitter reads a C string; small buffers exercise the fit checks.
    std::vector<char> line(bytes.constData(), bytes.constData() + bytes.size());
    line.push_back('\0');
    const int firstCap = size > 0 ? int(data[0] % 64) : 1;
    std::vector<char> first(size_t(firstCap > 0 ? firstCap : 1));
    std::vector<char> rest(64);
    ParseCommandLineArgs(line.data(), first.data(), int(first.size()), rest.data(), int(rest.size()));

    // Launcher URLs: the raw text as the Base64 part, and its own encoding.
    QStringList args = {QStringLiteral("prog"), QString::fromLatin1(kLaunchUrlPrefix) + text,
                        QString::fromLatin1(kLaunchUrlPrefix) + QString::fromLatin1(bytes.toBase64())};
    bool ok = true;
    decodeEncodedUrl(args, ok);

    QString value;
    QStringList named = tokens;
    GetStringArg(named, QStringLiteral("ui-language"), value);
    int number = 0;
    GetIntArg(named, QStringLiteral("exception"), number);
    GetLegacyArg(named, QStringLiteral("registerUri"), value);
    return 0;
}
