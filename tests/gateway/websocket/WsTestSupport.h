#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// A client frame as a browser writes it (RFC 6455 5.2): masked unless the
// key is empty, with the shortest, or a forced, length form.
inline QByteArray clientFrame(int opcode, const QByteArray& payload, bool fin = true,
                              QByteArray key = QByteArray("\x11\x22\x33\x44", 4), int forceLengthForm = 0)
{
    QByteArray frame;
    frame.append(char((fin ? 0x80 : 0) | opcode));
    const char mask = key.isEmpty() ? 0 : char(0x80);
    const qint64 n = payload.size();
    const int form = forceLengthForm ? forceLengthForm : (n <= 125 ? 7 : n <= 0xFFFF ? 16 : 64);
    if (form == 7) {
        frame.append(char(mask | char(n)));
    } else if (form == 16) {
        frame.append(char(mask | 126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    } else {
        frame.append(char(mask | 127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((quint64(n) >> (8 * i)) & 0xFF));
    }
    frame.append(key);
    QByteArray body = payload;
    if (!key.isEmpty()) {
        // Through plain pointers: test code is built without optimisation,
        // and indexing a QByteArray checks for sharing on every byte, which
        // made masking a 60 MiB message take over a minute.
        char* out = body.data();
        const char* k = key.constData();
        const qint64 size = body.size();
        for (qint64 i = 0; i < size; ++i)
            out[i] = char(out[i] ^ k[i % 4]);
    }
    return frame + body;
}

// A header that announces a payload without the payload.
inline QByteArray announcedHeader(int opcode, quint64 length)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    frame.append(char(0x80 | 127));
    for (int i = 7; i >= 0; --i)
        frame.append(char((length >> (8 * i)) & 0xFF));
    frame.append("\x01\x02\x03\x04", 4);
    return frame;
}
