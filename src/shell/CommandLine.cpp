/*
 * Takes named arguments out of a list, splits command texts, expands launcher URLs and reads
 * settings with a fallback. The getters share findArgument, which gives the index of the first
 * match, and they change the caller's list, so a later getter sees only what earlier ones left.
 * Launcher URLs have to be expanded by decodeEncodedUrl before the getters run, or the arguments
 * they carry are not found.
 */
#include "shell/CommandLine.h"

#include "shell/ServerConfiguration.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSettings>

#include <cstring>

const char* const kLaunchUrlPrefix = "qxlp://quillbox/cmdV1/";

namespace {

void logArgument(const QString& text)
{
    // Written as a quoted debug text.
    qDebug() << text;
}

// Answers the index of the first match or -1. The anchors make the whole argument count: for the
// name port, "/PORT:3390" matches in the value form, while "-portal:1" and a bare "-port" do not.
int findArgument(const QStringList& args, const QString& name, bool valueForm)
{
    // The name is escaped: it is a plain word, never a pattern.
    const QString pattern = QStringLiteral("\\A(/|-)") + QRegularExpression::escape(name) +
                            (valueForm ? QStringLiteral("(:|=).*\\z") : QStringLiteral("\\z"));
    // The dot has to match line breaks as well, or an argument whose value contains one would not
    // be found.
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    for (int i = 0; i < args.size(); ++i) {
        if (re.match(args[i]).hasMatch())
            return i;
    }
    return -1;
}

QString valueOf(const QString& argument, const QString& name)
{
    // Skips the leading sign, the name and the separator: for "-port:3390" that is 4 + 2
    // characters, which leaves "3390". It relies on findArgument having matched the value form.
    return argument.mid(name.size() + 2);
}

} // namespace

bool GetStringArg(QStringList& args, const QString& name, QString& value)
{
    if (args.isEmpty())
        return false;
    const int i = findArgument(args, name, true);
    if (i < 0)
        return false;
    // The value may be empty, as in "-name:", and that still counts as found. If nothing matches,
    // the caller's value stays as it was.
    value = valueOf(args[i], name);
    logArgument(QStringLiteral("Argument %1 set to %2").arg(name, value));
    args.removeAt(i);
    return true;
}

bool GetIntArg(QStringList& args, const QString& name, int& value)
{
    if (args.isEmpty())
        return false;
    const int i = findArgument(args, name, true);
    if (i < 0)
        return false;
    int parsed = 0;
    const bool ok = parseDecimalInt32(valueOf(args[i], name), parsed);
    // A number that does not parse sets the value to 0, answers false and leaves the argument in
    // the list. An absent argument also answers false but leaves the caller's value alone.
    value = ok ? parsed : 0;
    logArgument(QStringLiteral("Argument %1 set to %2").arg(name).arg(value));
    if (!ok)
        return false;
    args.removeAt(i);
    return true;
}

bool GetBoolArg(QStringList& args, const QString& name)
{
    if (args.isEmpty())
        return false;
    // Looks for the bare form only, so "-name:1" is not taken as a switch and stays in the list.
    const int i = findArgument(args, name, false);
    if (i < 0)
        return false;
    logArgument(QStringLiteral("Argument %1 set to true").arg(name));
    args.removeAt(i);
    return true;
}

bool GetLegacyArg(QStringList& args, const QString& name, QString& value)
{
    if (args.isEmpty())
        return false;
    const int i = findArgument(args, name, false);
    if (i < 0)
        return false;
    // The next argument is the value whatever it looks like, even if it starts with a dash. It is
    // removed first, so index i still points at the name. When the name comes last, the answer is
    // true and the value is left unchanged.
    if (i + 1 < args.size()) {
        value = args[i + 1];
        args.removeAt(i + 1);
        logArgument(QStringLiteral("Argument %1 set to %2").arg(name, value));
    } else {
        logArgument(QStringLiteral("Argument %1 set to true").arg(name));
    }
    args.removeAt(i);
    return true;
}

bool GetStringArgFromFerrowFile(QStringList& lines, const QString& name, QString& value)
{
    int found = -1;
    int count = 0;
    for (int i = 0; i < lines.size(); ++i) {
        // Counts lines, not occurrences, and the name may stand anywhere in the line. The index is
        // used only when the count ends at one, so it then belongs to that single match.
        if (lines[i].contains(name, Qt::CaseSensitive)) {
            found = i;
            ++count;
        }
    }
    if (count != 1) {
        value.clear();
        return false;
    }
    value = lines[found];
    value.remove(name, Qt::CaseSensitive);
    // The lines are setup data, whose values can be credentials: name only.
    logArgument(QStringLiteral("GetStringArgFromFerrowFile Argument %1 set").arg(name));
    return true;
}

QStringList TokenizeCommandLine(QString text)
{
    QStringList tokens;
    int i = 0;
    const int n = text.size();
    while (true) {
        while (i < n && text[i].isSpace())
            ++i;
        if (i >= n)
            break;
        QString token;
        bool quoted = false;
        // Quotes only switch the state and may sit inside a token: a "b c"d gives the two tokens a
        // and b cd. An empty pair of quotes gives an empty token, and an unclosed quote runs to
        // the end of the text.
        for (; i < n; ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('"')) {
                quoted = !quoted;
                continue;
            }
            if (!quoted && c.isSpace())
                break;
            token.append(c);
        }
        tokens.append(token);
    }
    return tokens;
}

bool ParseCommandLineArgs(const char* line, char* first, int firstCapacity, char* rest, int restCapacity)
{
    // Both outputs are emptied before any check, so a caller that gets false still finds
    // terminated strings wherever there is room.
    if (firstCapacity > 0)
        first[0] = '\0';
    if (restCapacity > 0)
        rest[0] = '\0';
    if (!line)
        return false;

    const char* firstBegin;
    size_t firstLength;
    const char* restBegin;
    // After a closing quote the rest starts at once, so a blank there is kept. In the unquoted
    // form the one separating blank is dropped.
    if (line[0] == '"') {
        const char* close = std::strchr(line + 1, '"');
        if (!close)
            return false;
        firstBegin = line + 1;
        firstLength = size_t(close - firstBegin);
        restBegin = close + 1;
    } else {
        // The search starts at the second character, so a leading blank belongs to the first
        // token. The test for an empty line keeps the search from starting past the terminator.
        const char* blank = line[0] ? std::strchr(line + 1, ' ') : nullptr;
        firstBegin = line;
        if (blank) {
            firstLength = size_t(blank - line);
            restBegin = blank + 1;
        } else {
            firstLength = std::strlen(line);
            restBegin = line + firstLength;
        }
    }
    const size_t restLength = std::strlen(restBegin);
    // The first part is copied before the rest is measured, so false can come back with the first
    // part already filled in.
    if (firstCapacity <= 0 || firstLength + 1 > size_t(firstCapacity))
        return false;
    std::memcpy(first, firstBegin, firstLength);
    first[firstLength] = '\0';
    if (restCapacity <= 0 || restLength + 1 > size_t(restCapacity))
        return false;
    std::memcpy(rest, restBegin, restLength);
    rest[restLength] = '\0';
    return firstLength > 0;
}

QByteArray decodeStrictBase64(const QByteArray& text)
{
    // An empty result stands for failure here, so the empty text is refused together with lengths
    // that are not whole groups of four.
    if (text.isEmpty() || text.size() % 4 != 0)
        return QByteArray();
    const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return QByteArray();
    return *result;
}

void decodeEncodedUrl(QStringList& args, bool& ok)
{
    const QString prefix = QString::fromLatin1(kLaunchUrlPrefix);
    // The loop walks a copy because the list changes under it. Expanded arguments go to the end of
    // the list and are not examined again, so a launcher URL carried inside another one is not
    // expanded.
    const QStringList snapshot = args;
    for (const QString& argument : snapshot) {
        if (!argument.startsWith(prefix, Qt::CaseSensitive))
            continue;
        args.removeOne(argument);
        QString encoded = argument;
        encoded.remove(prefix, Qt::CaseSensitive);
        // A URL with nothing after the prefix is dropped without an error.
        if (encoded.isEmpty())
            continue;
        const QByteArray decoded = decodeStrictBase64(encoded.toLocal8Bit());
        if (decoded.isEmpty()) {
            qWarning() << QStringLiteral("The base64 encoded URL is invalid");
            qCritical() << QStringLiteral("Corvan Quillbox:")
                        << QStringLiteral("The URL is improperly configured. Please contact your system administrator");
            // The flag is only ever cleared here, so the caller sets it to true beforehand.
            // Arguments from earlier URLs stay in the list, and the bad URL is already gone.
            ok = false;
            return;
        }
        // Text after the first zero byte is ignored. Simplifying then reduces each run of white
        // space to one blank, inside quotes too, before the text is split.
        const int zero = decoded.indexOf('\0');
        const QString commandLine =
            QString::fromUtf8(zero >= 0 ? decoded.left(zero) : decoded).simplified();
        args.append(TokenizeCommandLine(commandLine));
    }
}

void registerUriScheme(const QString& scheme, const QString& programPath, const QString& appName)
{
    {
        // The inner scope ends this store, which writes its values out, before the second one is
        // opened.
        QSettings store(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvan Software\\Quillbox\\URIScheme"),
                        QSettings::NativeFormat);
        store.beginGroup(scheme);
        store.setValue(QStringLiteral("Default"), QString());
        store.endGroup();
    }
    QSettings classes(QStringLiteral("HKEY_CLASSES_ROOT"), QSettings::NativeFormat);
    classes.beginGroup(scheme);
    classes.setValue(QStringLiteral("Default"), QStringLiteral("\"URL:%1 Protocol\"").arg(scheme));
    classes.setValue(QStringLiteral("URL Protocol"), QStringLiteral("\"\""));
    classes.endGroup();
    classes.beginGroup(scheme + QStringLiteral("/DefaultIcon"));
    classes.setValue(QStringLiteral("Default"), appName + QStringLiteral(".exe,1"));
    classes.endGroup();
    classes.beginGroup(scheme + QStringLiteral("/Shell/Open/Command"));
    QString windowsPath = programPath;
    windowsPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Both markers are filled in one pass, so the inserted %1 survives as text. The shell later
    // puts the opened URL in its place.
    classes.setValue(QStringLiteral("Default"),
                     QStringLiteral("\"%1\" \"-quillbox\" \"%2\"").arg(windowsPath, QStringLiteral("%1")));
    classes.endGroup();
}

static QString sectionName(SettingLocation::Section section)
{
    switch (section) {
    case SettingLocation::Server:
        return QStringLiteral("Server");
    case SettingLocation::Client:
        return QStringLiteral("Client");
    default:
        return QStringLiteral("General");
    }
}

int GetSettingLong(SettingLocation::Section section, const wchar_t* key, unsigned int defaultValue)
{
    int value = 0;
    if (ServerConfiguration::GetValue(sectionName(section), QString::fromWCharArray(key), value, defaultValue))
        return value;
    // A default above the int range comes back negative: 0xFFFFFFFF becomes -1.
    return int(defaultValue);
}

QString GetSettingString(SettingLocation::Section section, const QString& key, const QString& defaultValue)
{
    QString value;
    if (ServerConfiguration::GetValue(sectionName(section), key, value, defaultValue))
        return value;
    return defaultValue;
}

bool IsIPV6Address(std::string address)
{
    size_t colons = 0;
    for (char c : address)
        colons += c == ':';
    return colons >= 2;
}
