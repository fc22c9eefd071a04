/*
 * Answers who the client is and what machine it runs on, from the network interfaces, the kernel,
 * the release files and files beside the executable. The choices are made by functions that take
 * their facts as arguments, firstMacAddress() on a list and unixVersionIn() below a root folder;
 * firstMacAddress(bool) and unixVersion() collect the real facts and pass them in. The old device
 * id, the system description and the language table's path are kept in function statics, so they
 * stay as first found until the process ends. Failures come back as empty or fallback values.
 */
#include "session/ClientIdentity.h"

#include "settings/SetupSecrets.h"
#include "shell/ProcessHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegExp>

#include <sys/utsname.h>

namespace {

bool isUsableHardwareAddress(const QString& address)
{
    // Six two-digit groups and five colons make 17 characters, so an empty or longer address fails
    // here. The length is tested first because at(2) needs a character at that index.
    return address.size() == 17 && address.at(2) == QLatin1Char(':');
}

bool hasOnlyLettersAndBlanks(const QString& text)
{
    // Only ASCII letters count, so "wlan0" fails on its digit; an empty text passes.
    for (QChar c : text) {
        const ushort u = c.unicode();
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!letter && !c.isSpace())
            return false;
    }
    return true;
}

QList<NetworkInterfaceFacts> machineInterfaces()
{
    QList<NetworkInterfaceFacts> list;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        NetworkInterfaceFacts f;
        f.name = i.name();
        f.humanReadableName = i.humanReadableName();
        f.hardwareAddress = i.hardwareAddress();
        f.loopback = i.flags().testFlag(QNetworkInterface::IsLoopBack);
        f.hasAddressEntries = !i.addressEntries().isEmpty();
        list.append(f);
    }
    return list;
}

// The family of the operating system by its release file, else the
// kernel's system name.
QString family(const QString& root, const QString& systemName)
{
    if (QFile::exists(root + QStringLiteral("/etc/redhat-release")))
        return QStringLiteral("Red Hat Linux");
    if (QFile::exists(root + QStringLiteral("/etc/SuSE-release")))
        return QStringLiteral("SuSE Linux");
    if (QFile::exists(root + QStringLiteral("/etc/slackware-version")))
        return QStringLiteral("Slackware Linux");
    return systemName.left(255);
}

// The kernel's facts as "uname -a" prints its first five fields, without a
// shell or a program search.
void kernelFacts(QString& systemName, QString& line)
{
    struct utsname u;
    // On failure both texts stay as the caller passed them, which is empty from unixVersion().
    if (uname(&u) != 0)
        return;
    systemName = QString::fromLocal8Bit(u.sysname);
    line = QStringList{QString::fromLocal8Bit(u.sysname), QString::fromLocal8Bit(u.nodename),
                       QString::fromLocal8Bit(u.release), QString::fromLocal8Bit(u.version),
                       QString::fromLocal8Bit(u.machine)}
               .join(QLatin1Char(' '));
}

} // namespace

QString _CorvanFerrowClient()
{
    static const QString name = QStringLiteral("Corvan %1 Client").arg(QStringLiteral("Nimbrel"));
    return name;
}

QString CorvanPortavo()
{
    return QStringLiteral("Corvan Portavo");
}

QString deviceId()
{
    return QString::fromUtf8(setupSecrets().deviceId);
}

QString sysUser()
{
    return QString::fromUtf8(setupSecrets().sysUser);
}

QString oldDeviceId()
{
    // Kept even when it is the placeholder, so an adapter that comes up later does not change the
    // id within this process.
    static const QString id = firstMacAddress(false);
    return id;
}

bool is_mobile()
{
    return false;
}

QString firstMacAddress(bool preferPlainNames)
{
    return firstMacAddress(machineInterfaces(), preferPlainNames);
}

QString firstMacAddress(const QList<NetworkInterfaceFacts>& interfaces, bool preferPlainNames)
{
    static const QRegExp ethernet(QStringLiteral("^eth\\d"));
    QString candidate;
    QString candidateName;
    QString fallback;
    for (const NetworkInterfaceFacts& i : interfaces) {
        if (!isUsableHardwareAddress(i.hardwareAddress) || i.loopback || !i.hasAddressEntries)
            continue;
        // Tested before the name, so even an "eth0" with such an address is only a fallback.
        if (i.hardwareAddress.startsWith(QLatin1String("00:FF"))) {
            if (fallback.isEmpty())
                fallback = i.hardwareAddress;
            continue;
        }
        // exactMatch() needs the whole name to fit: "eth0" returns at once, even after another
        // candidate was found, while "eth10" competes like the rest.
        if (ethernet.exactMatch(i.name))
            return i.hardwareAddress;
        // With preferPlainNames a later interface replaces the candidate only while the held name
        // is not plain: after "enp3s0" a "Bridge" takes over, and then only an "eth" match can
        // beat it.
        if (candidate.isEmpty()) {
            candidate = i.hardwareAddress;
            candidateName = i.humanReadableName;
        } else if (preferPlainNames && !hasOnlyLettersAndBlanks(candidateName)
                   && hasOnlyLettersAndBlanks(i.humanReadableName)) {
            candidate = i.hardwareAddress;
            candidateName = i.humanReadableName;
        }
    }
    if (!candidate.isEmpty())
        return candidate;
    if (!fallback.isEmpty())
        return fallback;
    return QString::fromLatin1(kPlaceholderMacAddress);
}

QString unixVersionIn(const QString& root, const QString& systemName, const QString& unameLine)
{
    // The family picks the file to read. A system other than Linux with none of the three
    // distribution files has no file here, so the uname text is its answer.
    const QString name = family(root, systemName);
    QString file;
    if (name == QLatin1String("Red Hat Linux"))
        file = QStringLiteral("/etc/redhat-release");
    else if (name == QLatin1String("SuSE Linux"))
        file = QStringLiteral("/etc/SuSE-release");
    else if (name == QLatin1String("Slackware Linux"))
        file = QStringLiteral("/etc/slackware-version");
    else if (name == QLatin1String("Linux"))
        file = QStringLiteral("/etc/lsb-release");
    else
        return unameLine.left(254);

    QFile release(root + file);
    // A file that is missing, unreadable or empty is no error: the family name alone is the
    // answer.
    if (!release.open(QIODevice::ReadOnly))
        return name;
    const QByteArray content = release.readAll();
    if (content.isEmpty())
        return name;
    QString result = name;
    // "DISTRIB_DESCRIPTION=" is 20 characters long, so mid(20) leaves the value of a line that
    // starts with it, including any quotes around it. The last such line wins; without one the
    // family name stands.
    for (const QByteArray& line : content.split('\n')) {
        const QString text = QString::fromLocal8Bit(line);
        if (text.contains(QLatin1String("DISTRIB_DESCRIPTION=")))
            result = text.mid(20);
    }
    return result;
}

QString unixVersion()
{
    static const QString version = [] {
        QString systemName;
        QString line;
        kernelFacts(systemName, line);
        return unixVersionIn(QString(), systemName, line);
    }();
    return version;
}

QString osInfo()
{
    return unixVersion();
}

QString localDomainName()
{
    return QHostInfo::localDomainName();
}

QString GetSubfolder(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return QString();
    return folder + QDir::separator() + name;
}

bool file_exists(const QString& name)
{
    return QFileInfo::exists(fileInAppPath(name));
}

QByteArray readAllFileDataIn(const QString& folder, const QString& name, bool text)
{
    const QString path = folder + QDir::separator() + name;
    // A missing, an unopenable and an empty file give the same empty answer, so a caller cannot
    // tell them apart.
    if (!QFileInfo::exists(path))
        return QByteArray();
    QFile file(path);
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    if (text)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return QByteArray();
    return file.readAll();
}

QByteArray readAllFileData(const QString& name, bool text)
{
    return readAllFileDataIn(QFileInfo(fileInAppPath(name)).absolutePath(), name, text);
}

QByteArray readBinaryFile(const QString& name)
{
    return readAllFileData(name, false);
}

QString getLangsPath()
{
    static const QString path = fileInAppPath(QStringLiteral("lang.txt"));
    return path;
}

QPair<QString, QString> splitLangLine(const QString& line)
{
    const int comma = line.indexOf(QLatin1Char(','));
    if (comma < 0)
        return qMakePair(QString(), QString());
    // The two characters left out are the quotes: in "German", 0407 the comma is at 8 and mid(1,
    // 6) gives German. A comma at 1 would ask for length -1, which mid() takes as the whole rest
    // of the line, hence the test.
    const QString name = comma >= 2 ? line.mid(1, comma - 2).trimmed() : QString();
    // The search starts behind the comma, so a slash inside the name does not cut the value.
    const int slash = line.indexOf(QLatin1Char('/'), comma + 1);
    const QString value = (slash < 0 ? line.mid(comma + 1) : line.mid(comma + 1, slash - comma - 1)).trimmed();
    return qMakePair(name, value);
}

unsigned processLangLine(const QString& language, const QString& line)
{
    const QPair<QString, QString> parts = splitLangLine(line);
    if (parts.first != language)
        return 0;
    bool ok = false;
    // Base 16 reads "0407" as 1031. An empty value fails the conversion and gives 0, just as a
    // different name does.
    const unsigned value = parts.second.toUInt(&ok, 16);
    return ok ? value : 0;
}
