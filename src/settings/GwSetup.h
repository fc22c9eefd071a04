#pragma once

// The gateway setup of a session: host name, user name and password of the
// gateway, and every other line kept as it came.

#include <QString>
#include <QStringList>

class GwSetup {
public:
    void processLine(const QString& line);
    void init();
    GwSetup& activeSetup() { return *this; }

    QString hostname;
    QString username;
    QString password; // decrypted
    QStringList otherLines;
};
