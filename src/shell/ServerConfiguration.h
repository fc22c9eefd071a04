#pragma once

#include <QMap>
#include <QRecursiveMutex>
#include <QString>
#include <QVector>

// One accepted value line of a configuration text.
struct ConfigurationEntry {
    QString section;
    QString key;
    QString value;
};

// The outcome of parsing a whole configuration text: every value line in
// file order, or the first line that makes the text unusable.
struct ConfigurationParseResult {
    enum class Error { None, InvalidSection, SectionMissing, InvalidFormat };
    Error error = Error::None;
    int errorLine = 0;     // counted from 1
    QString errorText;     // the offending line as read
    QString errorSection;  // the section the offending line stands in
    QVector<ConfigurationEntry> entries;
    bool ok() const { return error == Error::None; }
};

// Parses INI text: "#" in the first column starts a comment, "[name]" names
// the section, "key = value" lines split at the first "=". One bad line makes
// the whole text unusable, so a half-read file never mixes with defaults.
ConfigurationParseResult parseConfigurationText(const QString& text);

// The process-wide, read-only view of the server configuration file
// (<executable>.ini). A key that is read but missing is added with the
// reader's default, so every later reader sees the same value.
class ServerConfiguration {
public:
    using Section = QMap<QString, QString>;
    using Tree = QMap<QString, Section>;

    static Tree& Instance();
    static bool IsReady();
    static QString GetFilename();
    static bool Load();

    static bool CreateValue(const QString& section, const QString& key, QString& value,
                            const QString& defaultValue, bool update);
    static bool GetValue(const QString& section, const QString& key, QString& value,
                         const QString& defaultValue);
    static bool GetValue(const QString& section, const QString& key, int& value,
                         quint32 defaultValue);
    static bool GetValue(const QString& section, const QString& key, bool& value,
                         bool defaultValue);

    // Tests point the configuration at a file of their own and start over
    // from the not-loaded state.
    static void SetFilename(const QString& path);
    static void Reset();

private:
    // Guards the tree and the load; recursive because a load logs, and
    // logging reads the configuration.
    static QRecursiveMutex& loadingMutex();
    static bool m_dataLoaded;
};

// The integer value of a key for the ported Windows-style code; the default
// when the key is missing or not a number.
unsigned long GetRegistryDwordSetting(const wchar_t* section, const wchar_t* key,
                                      unsigned long defaultValue);
unsigned long GetRegistryDwordSetting(const QString& section, const QString& key,
                                      unsigned long defaultValue);

// Converts a decimal integer that fits 32 signed bits: blanks around it and one
// leading sign are allowed, nothing else.
bool parseDecimalInt32(const QString& text, int& value);
