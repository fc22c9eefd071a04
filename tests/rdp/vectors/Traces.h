#pragma once

// The published PDUs of MS-RDPBCGR section 4 kept in this folder (see
// README.md): '#' lines are comments, the rest hexadecimal.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray publishedPdu(const char* name) {
    QFile f(QStringLiteral(RDP_VECTORS_DIR "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray hex;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith('#'))
            hex += line;
    }
    return QByteArray::fromHex(hex.replace(' ', QByteArray()).trimmed());
}
