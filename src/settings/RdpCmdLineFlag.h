#pragma once

#include <QString>

// One flag name, usable wherever a QString is expected; flags are written
// bare ("/name").
class RdpCmdLineFlag {
public:
    explicit RdpCmdLineFlag(const QString& name) : m_name(name) {}
    operator const QString&() const { return m_name; }
    const QString& name() const { return m_name; }

private:
    QString m_name;
};
