#pragma once

#include "gateway/websocket/HixieFrameReader.h"
#include "gateway/websocket/Rfc6455FrameReader.h"
#include "gateway/websocket/WsEvent.h"

#include <QByteArray>
#include <QtGlobal>

// RFC 6455 5.2 opcodes.
namespace WsOpcode {
constexpr int Continuation = 0x0;
constexpr int Text = 0x1;
constexpr int Binary = 0x2;
constexpr int Close = 0x8;
constexpr int Ping = 0x9;
constexpr int Pong = 0xA;
} // namespace WsOpcode

// RFC 6455 7.4.1 status codes the server sends in its close frames.
namespace WsCloseCode {
constexpr quint16 Normal = 1000;
constexpr quint16 ProtocolError = 1002;
constexpr quint16 TooBig = 1009;
constexpr quint16 InternalError = 1011;
} // namespace WsCloseCode

QByteArray toNetworkInt16(unsigned short value);
QByteArray toNetworkInt64(quint64 value);
// The first 2 or 8 bytes read most significant first; 0 when fewer are there.
unsigned short fromNetworkInt16(const QByteArray& bytes);
quint64 fromNetworkInt64(const QByteArray& bytes);

// The header of an unmasked, unfragmented server frame (RFC 6455 5.2).
QByteArray buildFrameHeader(qint64 payloadLength, int opcode);
// The size of that header: 2, 4 or 10 bytes by the payload length's form.
int frameHeaderSize(qint64 payloadLength);
void appendFrame(QByteArray& target, const QByteArray& payload, int opcode);
void appendFrame(QByteArray& target, const char* payload, int length, int opcode);

// A close frame body: the status code, big-endian (RFC 6455 5.5.1).
QByteArray closeFramePayload(quint16 code);
