#pragma once

// Who the client is and what the server machine is: the product display
// name (also the RDP client name when the setup names none), the device
// ids and user text of the stored-password key, the operating system
// description, the per-user data folders, files beside the executable and
// the language table. Facts that cannot change while the process runs are
// made once, on first use.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// ---- product
// "Corvan Nimbrel Client", made once.
QString _CorvanFerrowClient();
// "Corvan Portavo".
QString CorvanPortavo();

// ---- the stored-password key's machine identity
// The fixed texts come from the server configuration's "Setup Secrets"
// settings ("DeviceId", "SysUser"), with built-in defaults; never logged.
QString deviceId();
QString sysUser();
// The first network adapter's MAC address (firstMacAddress(false)), made
// on the first call and kept.
QString oldDeviceId();
// Always false in the server.
bool is_mobile();

// One network interface as the MAC address choice sees it.
struct NetworkInterfaceFacts {
    QString name;              // "eth0"
    QString humanReadableName;
    QString hardwareAddress;   // "52:54:00:12:34:56"
    bool loopback = false;
    bool hasAddressEntries = true;
};

// The placeholder answered when no interface has a usable address.
inline constexpr char kPlaceholderMacAddress[] = "00:00:00:00:00:00";

// The MAC address of the machine's interfaces (in their system order): an
// "eth" interface with one digit wins at once; otherwise the first usable
// one, or, with preferPlainNames, the first whose human-readable name has
// only letters and blanks when the first has not; addresses starting
// "00:FF" only when nothing else is there; else the placeholder.
QString firstMacAddress(bool preferPlainNames);
QString firstMacAddress(const QList<NetworkInterfaceFacts>& interfaces, bool preferPlainNames);

// ---- host facts
// The operating system description, made once: the distribution's release
// file, else the kernel's name and release.
QString unixVersion();
QString osInfo();
// The same, read below `root` ("/" for the machine) with the kernel facts
// given: systemName is what uname(2) calls sysname; unameLine the text that
// stands for "uname -a" on other systems.
QString unixVersionIn(const QString& root, const QString& systemName, const QString& unameLine);
// The local DNS domain name of the server machine.
QString localDomainName();

// ---- folders and files (appDirPath and fileInAppPath: shell/ProcessHelpers.h)
// Empty when either is empty; else folder, separator, name.
QString GetSubfolder(const QString& folder, const QString& name);
bool file_exists(const QString& name);
// All bytes of the file beside the executable (text mode with `text`);
// empty when it is missing or cannot be opened.
QByteArray readAllFileData(const QString& name, bool text);
QByteArray readBinaryFile(const QString& name);
// The same for a file in `folder`.
QByteArray readAllFileDataIn(const QString& folder, const QString& name, bool text);

// ---- the language table beside the executable ("lang.txt")
QString getLangsPath();
// A line "\"Name\", hex-id / comment": the name without its quotes and the
// value text, both trimmed.
QPair<QString, QString> splitLangLine(const QString& line);
// The line's layout id when its name is `language` exactly; 0 when the
// name differs or the value is not hexadecimal.
unsigned processLangLine(const QString& language, const QString& line);
