#pragma once

#include <QString>

// One option name, usable wherever a QString is expected. Options take a
// value ("/name:value"); flags (RdpCmdLineFlag) are written bare ("/name").
class RdpCmdLineOption {
public:
    explicit RdpCmdLineOption(const QString& name) : m_name(name) {}
    operator const QString&() const { return m_name; }
    const QString& name() const { return m_name; }

private:
    QString m_name;
};
