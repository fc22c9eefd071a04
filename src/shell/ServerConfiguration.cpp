/*
 * Reads the INI file into a process-wide tree of sections and keys and answers typed lookups from
 * it. The first lookup triggers Load, which parses the whole text before it stores anything, then
 * passes each entry to CreateValue. The GetValue overloads go through CreateValue too, so a
 * missing key is stored with the caller's default before any conversion. One recursive mutex
 * covers the tree and both load flags, because logging from inside a load or lookup may come back
 * here on the same thread.
 */
#include "shell/ServerConfiguration.h"

#include "shell/Log.h"
#include "shell/ProcessHelpers.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

#include <atomic>
#include <cstdio>

// True once a load has finished, even a failed one: all three ways out of Load set it, so a
// missing or bad file is not read again at every lookup.
bool ServerConfiguration::m_dataLoaded = false;

// The configuration, like the log, is used until the last moment of the
// process (a signal's report may still be written while static destructors
// run), so its state is never destroyed.
QRecursiveMutex& ServerConfiguration::loadingMutex()
{
    static QRecursiveMutex* mutex = new QRecursiveMutex;
    return *mutex;
}

namespace {

std::atomic<bool> s_loadStarted{false};

// A line of the secrets section, or one naming a password, may hold the
// secret itself even when it is malformed.
QString loggableLine(const QString& section, const QString& line)
{
    if (section.compare(QLatin1String("Setup Secrets"), Qt::CaseInsensitive) == 0
        || line.contains(QLatin1String("password"), Qt::CaseInsensitive))
        return QStringLiteral("(hidden)");
    return line;
}

// Empty means that the name is derived from the executable. Callers hold loadingMutex while they
// use the reference, and the string is never destroyed, like the mutex.
QString& filenameOverride()
{
    static QString* path = new QString;
    return *path;
}

} // namespace

// Works on the text alone and touches neither the tree nor the log, so Load can decide on the
// whole result first. Repeated keys are kept as separate entries in file order; an empty text is a
// valid result without entries.
ConfigurationParseResult parseConfigurationText(const QString& text)
{
    ConfigurationParseResult result;
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString section;
    int lineNumber = 0;
    for (QString line : lines) {
        ++lineNumber;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Both tests look at the line as read: "#" after blanks is no comment.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Dropping the entries gathered so far means a caller that overlooks the error still gets
        // no half of a file. The line is reported without its carriage return.
        auto fail = [&](ConfigurationParseResult::Error error) {
            result.error = error;
            result.errorLine = lineNumber;
            result.errorText = line;
            result.errorSection = section;
            result.entries.clear();
            return result;
        };
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.contains(QLatin1Char(']')))
                return fail(ConfigurationParseResult::Error::InvalidSection);
            // Only the brackets go; the name is not trimmed, and its case counts in later lookups.
            // "[]" leaves the name empty, so a value line after it fails as having no section.
            section = line;
            section.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            continue;
        }
        if (section.isEmpty())
            return fail(ConfigurationParseResult::Error::SectionMissing);
        // Splitting at the first sign lets values contain more of them: "path = a=b" gives the key
        // "path" and the value "a=b". An empty value is accepted.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(ConfigurationParseResult::Error::InvalidFormat);
        result.entries.push_back({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return result;
}

// Leaves value untouched on failure, so the caller has to supply its own fallback. Empty text and
// a lone sign are refused before the digit loop.
bool parseDecimalInt32(const QString& text, int& value)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= t.size())
        return false;
    qint64 magnitude = 0;
    for (; i < t.size(); ++i) {
        const ushort c = t[i].unicode();
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        // The limit is 2147483648, one above the largest int, so that -2147483648 passes; the same
        // digits without a minus are refused after the loop. Testing at each digit also keeps the
        // 64-bit product from overflowing, however long the text is.
        if (magnitude > qint64(1) << 31)
            return false;
    }
    const qint64 signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX)
        return false;
    value = int(signedValue);
    return true;
}

ServerConfiguration::Tree& ServerConfiguration::Instance()
{
    static Tree* tree = new Tree;
    return *tree;
}

bool ServerConfiguration::IsReady()
{
    // Another thread waits here until a running load is over, while the loading thread itself
    // passes the recursive mutex and reads false, since the flag is set last.
    QMutexLocker lock(&loadingMutex());
    return m_dataLoaded;
}

QString ServerConfiguration::GetFilename()
{
    {
        QMutexLocker lock(&loadingMutex());
        if (!filenameOverride().isEmpty())
            return filenameOverride();
    }
    // The path is worked out anew at each call: "/srv/app.exe" gives "/srv/app.ini", and
    // "/srv/app" gives the same.
    QString path = executableFilePath();
    const int exe = path.lastIndexOf(QLatin1String(".exe"));
    if (exe >= 0)
        path.truncate(exe);
    return path + QLatin1String(".ini");
}

void ServerConfiguration::SetFilename(const QString& path)
{
    QMutexLocker lock(&loadingMutex());
    filenameOverride() = path;
}

void ServerConfiguration::Reset()
{
    // The tree and both flags change under one lock, so no lookup meets an empty tree that still
    // counts as loaded. The file name override stays; the next lookup loads again.
    QMutexLocker lock(&loadingMutex());
    Instance().clear();
    m_dataLoaded = false;
    s_loadStarted = false;
}

bool ServerConfiguration::Load()
{
    QMutexLocker lock(&loadingMutex());
    // Set before the first message, because a lookup made by the log during this load would
    // otherwise start a second load inside it.
    s_loadStarted = true;
    Tree& tree = Instance();
    // A snapshot for the parse failure below. QMap shares its data until one side changes, so the
    // copy costs little when nothing goes wrong.
    const Tree before = tree;
    if (!tree.isEmpty())
        logFunctionMessage(QtDebugMsg, Q_FUNC_INFO, QStringLiteral("Configuration: merging values into existing tree"));

    const QString fileName = GetFilename();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logFunctionMessage(QtWarningMsg, Q_FUNC_INFO, QStringLiteral("Configuration: could not open file \"%1\" for read").arg(fileName));
        // Running without a file is a normal end of the load: the tree keeps what it had, and
        // lookups fill in their defaults.
        m_dataLoaded = true;
        return false;
    }
    QTextStream stream(&file);
    stream.setAutoDetectUnicode(true);
    const ConfigurationParseResult parsed = parseConfigurationText(stream.readAll());

    if (!parsed.ok()) {
        QString reason;
        switch (parsed.error) {
        case ConfigurationParseResult::Error::InvalidSection:
            reason = QStringLiteral("Configuration: invalid section at line %1: %2");
            break;
        case ConfigurationParseResult::Error::SectionMissing:
            reason = QStringLiteral("Configuration: section is missing at line %1: %2");
            break;
        default:
            reason = QStringLiteral("Configuration: invalid format at line %1: %2");
            break;
        }
        // The whole file is discarded, so the server runs on defaults the
        // operator did not choose (another port, another log file): the
        // reason is a warning, and goes to standard error as well, where
        // whoever started the server sees it.
        const QString reasonText = reason.arg(parsed.errorLine).arg(loggableLine(parsed.errorSection, parsed.errorText));
        const QString failed = QStringLiteral("Failed to load configuration");
        logFunctionMessage(QtWarningMsg, Q_FUNC_INFO, reasonText);
        // Defaults that lookups added while this load ran go too.
        tree = before;
        logFunctionMessage(QtWarningMsg, Q_FUNC_INFO, failed);
        fprintf(stderr, "%s: %s\n%s: %s \"%s\"; every setting keeps its default\n",
                qPrintable(applicationName()), qPrintable(reasonText),
                qPrintable(applicationName()), qPrintable(failed), qPrintable(fileName));
        fflush(stderr);
        m_dataLoaded = true;
        return false;
    }
    for (const ConfigurationEntry& entry : parsed.entries) {
        QString stored;
        // The file's value travels in the defaultValue parameter, and update is true so that it
        // replaces a default which a lookup stored while the load was running. It also makes the
        // last of several equal keys win: "port = 1" followed by "port = 2" leaves "2". The text
        // handed back in stored is not needed.
        CreateValue(entry.section, entry.key, stored, entry.value, true);
    }
    m_dataLoaded = true;
    return true;
}

namespace {
// The configuration also holds the secrets shared with the web tier (the
// "Setup Secrets" section) and may hold passwords; their values never reach
// the log, which other people read.
QString loggableValue(const QString& section, const QString& key, const QString& value)
{
    if (section.compare(QLatin1String("Setup Secrets"), Qt::CaseInsensitive) == 0
        || key.contains(QLatin1String("password"), Qt::CaseInsensitive))
        return value.isEmpty() ? value : QStringLiteral("(hidden)");
    return value;
}
} // namespace

bool ServerConfiguration::CreateValue(const QString& section, const QString& key, QString& value,
                                      const QString& defaultValue, bool update)
{
    QMutexLocker lock(&loadingMutex());
    // The exchange marks the load as started before Load runs. A nested lookup from the log then
    // finds the mark, skips the load and works on the tree as it stands, instead of recursing
    // without end.
    if (!m_dataLoaded && !s_loadStarted.exchange(true))
        Load();

    Tree& tree = Instance();
    auto sectionIt = tree.find(section);
    if (sectionIt == tree.end()) {
        sectionIt = tree.insert(section, Section());
        logFunctionMessage(QtDebugMsg, Q_FUNC_INFO, QStringLiteral("Configuration: Create section: %1").arg(section));
        // Logging the line above may have looked up keys of this section.
        sectionIt = tree.find(section);
    }
    auto keyIt = sectionIt->find(key);
    if (keyIt == sectionIt->end()) {
        // The value is stored before the message is logged, so a lookup of the same key from the
        // log finds it and does not create it again.
        sectionIt->insert(key, defaultValue);
        logFunctionMessage(QtDebugMsg, Q_FUNC_INFO, QStringLiteral("Configuration: %1: %2 | %3 = %4")
                        .arg(update ? QStringLiteral("Load value    ") : QStringLiteral("Create value  "),
                             section, key, loggableValue(section, key, defaultValue)));
    } else if (update && keyIt.value() != defaultValue) {
        keyIt.value() = defaultValue;
        logFunctionMessage(QtDebugMsg, Q_FUNC_INFO, QStringLiteral("Configuration: Update value  : %1 | %2 = %3").arg(section, key, loggableValue(section, key, defaultValue)));
    }
    // The messages above can reach this tree again through the log, so look
    // the value up afresh instead of keeping an iterator across them.
    value = tree.value(section).value(key);
    return true;
}

bool ServerConfiguration::GetValue(const QString& section, const QString& key, QString& value,
                                   const QString& defaultValue)
{
    return CreateValue(section, key, value, defaultValue, false);
}

// The default is stored as text and parsed back like a value from the file. On failure the caller
// still gets its default in value, and false tells that the stored text was no usable number; that
// text stays in the tree, so a later reader fails the same way but receives its own default.
bool ServerConfiguration::GetValue(const QString& section, const QString& key, int& value,
                                   quint32 defaultValue)
{
    QString text;
    CreateValue(section, key, text, QString::number(defaultValue), false);
    if (parseDecimalInt32(text, value))
        return true;
    value = int(defaultValue);
    logFunctionMessage(QtDebugMsg, Q_FUNC_INFO, QStringLiteral("Configuration: Failed to convert %1 | %2 to integer. Stored value is %3, using default %4")
                    .arg(section, key, text)
                    .arg(defaultValue));
    return false;
}

// Accepts "true" and "false" in any case, and "1" and "0". Other text, such as "yes", yields the
// default and false, while the tree keeps the text as it was.
bool ServerConfiguration::GetValue(const QString& section, const QString& key, bool& value,
                                   bool defaultValue)
{
    QString text;
    CreateValue(section, key, text, defaultValue ? QStringLiteral("true") : QStringLiteral("false"), false);
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1")) {
        value = true;
        return true;
    }
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0")) {
        value = false;
        return true;
    }
    value = defaultValue;
    logFunctionMessage(QtDebugMsg, Q_FUNC_INFO, QStringLiteral("Configuration: Failed to convert %1 | %2 to boolean. Stored value is %3, using default %4")
                    .arg(section, key, text, defaultValue ? QStringLiteral("1") : QStringLiteral("0")));
    return false;
}

unsigned long GetRegistryDwordSetting(const QString& section, const QString& key,
                                      unsigned long defaultValue)
{
    int value = 0;
    // The result can be ignored because value holds the default after a failed conversion. A
    // stored "-1" becomes 0xFFFFFFFFFFFFFFFF where long has 64 bits, not 0xFFFFFFFF.
    ServerConfiguration::GetValue(section, key, value, quint32(defaultValue));
    // Sign-extended, as the ported code expects of a DWORD read.
    return static_cast<unsigned long>(static_cast<long>(value));
}

// Both names must be zero-terminated, since the conversion gets no length.
unsigned long GetRegistryDwordSetting(const wchar_t* section, const wchar_t* key,
                                      unsigned long defaultValue)
{
    return GetRegistryDwordSetting(QString::fromWCharArray(section), QString::fromWCharArray(key),
                                   defaultValue);
}
