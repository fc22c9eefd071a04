#pragma once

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

// One event out of the RFC 6455 reader.
struct WsEvent {
    enum Kind {
        NeedMore,       // nothing complete yet
        Text,           // a whole text message
        Binary,         // a whole binary message
        Ping,
        Pong,
        Close,          // the peer's close frame; closeCode 1005 when it had none
        UnmaskedFrame,  // notice only: the frame is read as usual
        UnknownOpcode,  // a reserved opcode; the connection cannot go on
        ProtocolError,  // framing broken; the connection cannot go on
        TooBig,         // the announced message exceeds the limit
    };
    Kind kind = NeedMore;
    QByteArray payload;
    int opcode = 0;
    quint16 closeCode = 0;
    const char* reason = "";
};

// RFC 6455 frame reader of the server side: bytes in, events out. It keeps
// its state between calls, so frames may arrive in pieces of any size.
// Fragmented messages are reassembled, each fragment unmasked with its own
// key; control frames may come between the fragments (RFC 6455 5.4). A
// message's announced size is checked against the limit before any of its
// payload is buffered. After a Close, UnknownOpcode, ProtocolError or TooBig
// event the reader stops and reports that event again.
class Rfc6455FrameReader {
public:
    explicit Rfc6455FrameReader(qint64 maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

    void append(const QByteArray& bytes) { m_input.append(bytes); }
    void append(const char* data, int length) { m_input.append(data, length); }
    WsEvent next();

    bool failed() const { return m_stopped.kind != WsEvent::NeedMore; }
    // Bytes received but not yet taken into a frame.
    qint64 bufferedBytes() const { return m_input.size() - m_pos; }
    // What the reader holds (input and the fragments of a message) plus what
    // the frame being read still announces: the memory the peer has claimed,
    // known as soon as a frame's header is read.
    qint64 committedBytes() const;

private:
    WsEvent stop(WsEvent::Kind kind, const char* reason, int opcode = 0, quint16 code = 0);
    void compact();

    const qint64 m_maxMessageBytes;
    QByteArray m_input;
    int m_pos = 0;
    // Frame whose header was read and whose payload is awaited.
    bool m_haveHeader = false;
    bool m_fin = false;
    int m_opcode = 0;
    qint64 m_length = 0;
    unsigned char m_key[4] = {0, 0, 0, 0};
    // Message being reassembled from fragments.
    int m_messageOpcode = -1;
    QByteArray m_message;
    WsEvent m_stopped;
};

// hixie-76 text framing: 0x00, UTF-8 text, 0xFF. The closing handshake is
// 0xFF 0x00 outside a frame.
class HixieFrameReader {
public:
    static constexpr unsigned char ws6start = 0x00;
    static constexpr unsigned char ws6end = 0xFF;

    explicit HixieFrameReader(qint64 maxMessageBytes) : m_maxMessageBytes(maxMessageBytes) {}

    void append(const QByteArray& bytes) { m_input.append(bytes); }
    // NeedMore, Text, Close or TooBig.
    WsEvent next();
    // What the reader holds: input not yet read and the message so far.
    qint64 committedBytes() const { return qint64(m_input.size()) + m_message.size(); }

private:
    const qint64 m_maxMessageBytes;
    QByteArray m_input;
    int m_pos = 0;
    bool m_inFrame = false;
    bool m_stopped = false;
    WsEvent::Kind m_stopKind = WsEvent::NeedMore;
    QByteArray m_message;
};
