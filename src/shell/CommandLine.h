#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

// Named arguments of the server's command line. A named argument is "-" or
// "/" and the name (compared ignoring case); the value form adds ":" or "="
// and a value. Each getter removes what it consumes.
bool GetStringArg(QStringList& args, const QString& name, QString& value);
bool GetIntArg(QStringList& args, const QString& name, int& value);
bool GetBoolArg(QStringList& args, const QString& name);
bool GetLegacyArg(QStringList& args, const QString& name, QString& value);

// The one line of a connection file that contains the name, with the name
// removed; false (and an empty value) unless exactly one line holds it.
bool GetStringArgFromFerrowFile(QStringList& lines, const QString& name, QString& value);

// Splits a command text at white space outside double quotes; quotes are
// removed, and there is no escape character.
QStringList TokenizeCommandLine(QString text);

// Splits a C command line into its first token (quoted or up to the first
// blank) and the rest; false when a part does not fit or the first is empty.
bool ParseCommandLineArgs(const char* line, char* first, int firstCapacity, char* rest,
                          int restCapacity);

// The prefix of launcher URLs whose Base64 tail holds a command line.
extern const char* const kLaunchUrlPrefix;

// Strict Base64 (standard alphabet, "=" padding, length a multiple of four);
// empty for anything else.
QByteArray decodeStrictBase64(const QByteArray& text);

// Expands launcher URLs in place into the arguments that they carry; on a URL
// that does not decode, clears `ok` and stops.
void decodeEncodedUrl(QStringList& args, bool& ok);

// Writes the URL-scheme registration stores (INI files relative to the
// working directory) for the scheme and program path.
void registerUriScheme(const QString& scheme, const QString& programPath, const QString& appName);

namespace SettingLocation {
// A fixed underlying type: any number is a valid value and stands for General.
enum Section : int { General = 0, Server = 1, Client = 2 };
}

int GetSettingLong(SettingLocation::Section section, const wchar_t* key, unsigned int defaultValue);
QString GetSettingString(SettingLocation::Section section, const QString& key, const QString& defaultValue);

// True for a text with two or more ":", the mark of an IPv6 address text.
bool IsIPV6Address(std::string address);
