/*
 * Builds outgoing WebSocket frames by appending header and payload to the caller's buffer, so that
 * several frames can follow each other in it. The integer helpers convert lengths and close codes
 * to and from big-endian bytes.
 */
#include "gateway/websocket/WebSocketFrame.h"

#include <cstring>

QByteArray toNetworkInt16(unsigned short value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value & 0xFF);
    return out;
}

QByteArray toNetworkInt64(quint64 value)
{
    QByteArray out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

unsigned short fromNetworkInt16(const QByteArray& bytes)
{
    if (bytes.size() < 2)
        return 0;
    // The quint8 casts stop sign extension where char is signed: bytes 03 E8 give 1000.
    return (unsigned short)((quint8(bytes[0]) << 8) | quint8(bytes[1]));
}

quint64 fromNetworkInt64(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return 0;
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

QByteArray buildFrameHeader(qint64 payloadLength, int opcode)
{
    QByteArray header;
    header.append(char(0x80 | (opcode & 0x0F)));
    // The shortest length form is chosen: 125 fits the second byte, 126 becomes 126, 0, 126, and
    // 65536 takes the eight-byte form.
    if (payloadLength <= 125) {
        header.append(char(payloadLength));
    } else if (payloadLength <= 0xFFFF) {
        header.append(char(126));
        header.append(toNetworkInt16((unsigned short)payloadLength));
    } else {
        header.append(char(127));
        header.append(toNetworkInt64(quint64(payloadLength)));
    }
    return header;
}

int frameHeaderSize(qint64 payloadLength)
{
    // These limits must match the branches of buildFrameHeader.
    return payloadLength <= 125 ? 2 : payloadLength <= 0xFFFF ? 4 : 10;
}

void appendFrame(QByteArray& target, const char* payload, int length, int opcode)
{
    target.append(buildFrameHeader(length, opcode));
    target.append(payload, length);
}

void appendFrame(QByteArray& target, const QByteArray& payload, int opcode)
{
    appendFrame(target, payload.constData(), payload.size(), opcode);
}

QByteArray closeFramePayload(quint16 code)
{
    return toNetworkInt16(code);
}
