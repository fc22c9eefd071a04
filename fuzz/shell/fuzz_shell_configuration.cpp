// The server configuration text as an operator writes it: the parser of the
// whole text, then the typed reads of every value it kept. A text that
// parses is written back in the parser's own form (each section once per
// entry, each value line led by a blank so that no key becomes a comment)
// and must parse to the same entries; decimal values must read as an
// independent reading of the same rule does.
#include "shell/ServerConfiguration.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Blanks around, one sign, decimal digits only, within 32 signed bits.
bool referenceInt(const QString& text, int& value)
{
    const QString t = text.trimmed();
    int i = 0;
    const bool negative = !t.isEmpty() && t[0] == QLatin1Char('-');
    if (!t.isEmpty() && (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+')))
        i = 1;
    if (i == t.size())
        return false;
    qint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9'))
            return false;
        // Leading zeros count for nothing; past 32 bits the number only grows.
        magnitude = qMin<qint64>(magnitude * 10 + (t[i].unicode() - '0'), qint64(1) << 40);
    }
    const qint64 v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int(v);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    ServerConfiguration::SetFilename(QStringLiteral("/nonexistent/fuzz_shell_configuration.ini"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const ConfigurationParseResult parsed = parseConfigurationText(text);
    if (!parsed.ok()) {
        if (parsed.errorLine < 1 || !parsed.entries.isEmpty())
            std::abort();
        return 0;
    }

    QString written;
    for (const ConfigurationEntry& entry : parsed.entries) {
        if (entry.section.isEmpty() || entry.key.contains(QLatin1Char('=')))
            std::abort();
        written += QLatin1Char('[') + entry.section + QStringLiteral("]\n ") + entry.key + QLatin1Char('=') + entry.value
                   + QLatin1Char('\n');
    }
    const ConfigurationParseResult again = parseConfigurationText(written);
    if (!again.ok() || again.entries.size() != parsed.entries.size())
        std::abort();
    for (int i = 0; i < parsed.entries.size(); ++i) {
        const ConfigurationEntry& a = parsed.entries[i];
        const ConfigurationEntry& b = again.entries[i];
        if (a.section != b.section || a.key != b.key || a.value != b.value)
            std::abort();
        int value = 0, expected = 0;
        const bool ok = parseDecimalInt32(a.value, value);
        if (ok != referenceInt(a.value, expected) || (ok && value != expected))
            std::abort();
    }

    // The typed reads over the tree the entries make.
    ServerConfiguration::Reset();
    for (const ConfigurationEntry& entry : parsed.entries) {
        QString stored;
        ServerConfiguration::CreateValue(entry.section, entry.key, stored, entry.value, true);
    }
    for (const ConfigurationEntry& entry : parsed.entries) {
        int number = 0;
        bool truth = false;
        QString stored;
        ServerConfiguration::GetValue(entry.section, entry.key, number, 7u);
        ServerConfiguration::GetValue(entry.section, entry.key, truth, true);
        ServerConfiguration::GetValue(entry.section, entry.key, stored, QString());
    }
    return 0;
}
