/*
 * Turns a byte stream into WebSocket events by RFC 6455. Each round of next() either decodes a
 * frame header into members or, once the whole payload is there, unmasks and delivers it. Control
 * frames are returned at once, while data fragments gather in m_message until the final one. The
 * read position, the pending header and the gathered message survive between calls, so input may
 * be split anywhere. Protocol errors, oversized messages and a peer's Close end in stop().
 */
#include "gateway/websocket/Rfc6455FrameReader.h"

#include "gateway/websocket/WebSocketFrame.h"

#include <cstring>

// Records the final event and drops the input and any half-gathered message, as nothing after this
// point is to be framed.
WsEvent Rfc6455FrameReader::stop(WsEvent::Kind kind, const char* reason, int opcode, quint16 code)
{
    m_stopped.kind = kind;
    m_stopped.reason = reason;
    m_stopped.opcode = opcode;
    m_stopped.closeCode = code;
    m_input.clear();
    m_pos = 0;
    m_message.clear();
    return m_stopped;
}

// Removing from the front moves all the bytes behind it, so it is done only when more than 64 KiB
// and over half of the buffer are read: at 70000 of 100000 the front is cut, at 70000 of 200000 it
// stays.
void Rfc6455FrameReader::compact()
{
    if (m_pos == m_input.size()) {
        m_input.clear();
        m_pos = 0;
    } else if (m_pos > 65536 && m_pos > m_input.size() / 2) {
        m_input.remove(0, m_pos);
        m_pos = 0;
    }
}

// Counts an announced payload in full: with a header for 1000 bytes and 300 of them here, the
// missing 700 are added.
qint64 Rfc6455FrameReader::committedBytes() const
{
    qint64 held = qint64(m_input.size()) + m_message.size();
    if (m_haveHeader) {
        const qint64 arrived = m_input.size() - m_pos;
        if (m_length > arrived)
            held += m_length - arrived;
    }
    return held;
}

WsEvent Rfc6455FrameReader::next()
{
    if (failed())
        return m_stopped;

    for (;;) {
        // Taken anew each round, since m_pos moves and compact() may shift the buffer.
        const int available = m_input.size() - m_pos;
        const auto* p = reinterpret_cast<const unsigned char*>(m_input.constData()) + m_pos;

        if (!m_haveHeader) {
            // Nothing is consumed yet, so the header is simply decoded again when more bytes are
            // there.
            if (available < 2)
                return WsEvent{};
            const bool fin = (p[0] & 0x80) != 0;
            const int opcode = p[0] & 0x0F;
            const bool masked = (p[1] & 0x80) != 0;
            const int len7 = p[1] & 0x7F;
            const int lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
            // A second byte of 0xFE means masked with length code 126: 2 + 2 + 4 = 8 header bytes.
            const int headerSize = 2 + lengthBytes + (masked ? 4 : 0);

            // RFC 6455 5.2: the reserved opcodes have no meaning the server
            // knows; the bytes after them cannot be framed any more.
            const bool isControl = (opcode & 0x08) != 0;
            // Tested before the rest of the header is awaited, so two bytes are enough to refuse
            // it.
            if (opcode != WsOpcode::Continuation && opcode != WsOpcode::Text && opcode != WsOpcode::Binary
                && opcode != WsOpcode::Close && opcode != WsOpcode::Ping && opcode != WsOpcode::Pong)
                return stop(WsEvent::UnknownOpcode, "reserved opcode", opcode, WsCloseCode::ProtocolError);
            if (available < headerSize)
                return WsEvent{};

            // Longer lengths come in network byte order: 0x01 0x2C is 300.
            quint64 length = quint64(len7);
            if (lengthBytes == 2)
                length = (quint64(p[2]) << 8) | p[3];
            else if (lengthBytes == 8) {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | p[2 + i];
                // RFC 6455 5.2: the most significant bit must be 0.
                if (length >> 63)
                    return stop(WsEvent::ProtocolError, "64-bit length with the top bit set", opcode,
                                WsCloseCode::ProtocolError);
            }
            // RFC 6455 5.5: control frames are short and never fragmented.
            if (isControl && (!fin || length > 125))
                return stop(WsEvent::ProtocolError, "fragmented or long control frame", opcode,
                            WsCloseCode::ProtocolError);
            // m_messageOpcode is -1 while no message is open. Control frames skip these checks, so
            // a Ping may come between two fragments. The limit holds for the whole message: with a
            // limit of 1000 and 800 bytes gathered, a fragment of 300 is refused.
            if (!isControl) {
                if (opcode == WsOpcode::Continuation && m_messageOpcode < 0)
                    return stop(WsEvent::ProtocolError, "continuation without a message", opcode,
                                 WsCloseCode::ProtocolError);
                if (opcode != WsOpcode::Continuation && m_messageOpcode >= 0)
                    return stop(WsEvent::ProtocolError, "new message inside a fragmented one", opcode,
                                 WsCloseCode::ProtocolError);
                // Refuse what the peer announces before buffering any of it.
                if (length > quint64(m_maxMessageBytes)
                    || qint64(length) + m_message.size() > m_maxMessageBytes)
                    return stop(WsEvent::TooBig, "message larger than the limit", opcode, WsCloseCode::TooBig);
            }

            // Kept in members, because the payload may take many more calls to arrive.
            m_fin = fin;
            m_opcode = opcode;
            m_length = qint64(length);
            if (masked)
                std::memcpy(m_key, p + 2 + lengthBytes, 4);
            else
                std::memset(m_key, 0, 4);
            m_haveHeader = true;
            m_pos += headerSize;
            if (!masked) {
                // RFC 6455 5.1: clients mask every frame; the frame is still read.
                WsEvent notice;
                // Goes out before the payload; the header is already stored, so the next call
                // carries on with this frame's payload.
                notice.kind = WsEvent::UnmaskedFrame;
                notice.opcode = opcode;
                return notice;
            }
            continue;
        }

        if (available < m_length)
            return WsEvent{};

        // A copy of its own, as unmasking writes into it and compact() may move the input.
        QByteArray payload(reinterpret_cast<const char*>(p), int(m_length));
        // XOR with an all-zero key changes nothing, so the loop is skipped. The key repeats every
        // four bytes: byte 5 uses m_key[1].
        if (m_key[0] | m_key[1] | m_key[2] | m_key[3]) {
            char* d = payload.data();
            for (int i = 0; i < payload.size(); ++i)
                d[i] = char(d[i] ^ m_key[i & 3]);
        }
        m_pos += int(m_length);
        m_haveHeader = false;
        compact();

        WsEvent event;
        event.opcode = m_opcode;
        // Control frames return from here without touching the gathered message, which goes on
        // afterwards.
        switch (m_opcode) {
        case WsOpcode::Ping:
            event.kind = WsEvent::Ping;
            event.payload = payload;
            return event;
        case WsOpcode::Pong:
            event.kind = WsEvent::Pong;
            event.payload = payload;
            return event;
        case WsOpcode::Close:
            // RFC 6455 5.5.1: an optional 2-byte status code, then a reason.
            if (payload.size() == 1)
                return stop(WsEvent::ProtocolError, "close frame with a 1-byte body", m_opcode,
                            WsCloseCode::ProtocolError);
            // Without a status code in the body the event carries 1005, which RFC 6455 reserves
            // for that case.
            event = stop(WsEvent::Close, "closed by the peer", m_opcode,
                         payload.size() >= 2 ? fromNetworkInt16(payload) : quint16(1005));
            event.payload = payload;
            // The event is a separate copy, so the stored one needs the payload too.
            m_stopped.payload = payload;
            return event;
        default:
            break;
        }

        // A continuation keeps the first frame's type: Text "Hel" without FIN, then a final
        // Continuation "lo", give one Text "Hello".
        if (m_opcode != WsOpcode::Continuation)
            m_messageOpcode = m_opcode;
        m_message.append(payload);
        if (!m_fin)
            continue;
        event.kind = m_messageOpcode == WsOpcode::Text ? WsEvent::Text : WsEvent::Binary;
        // Replaces the last frame's opcode, which may be Continuation.
        event.opcode = m_messageOpcode;
        event.payload = m_message;
        m_message.clear();
        // Left set, it would make the next Text or Binary frame a protocol error.
        m_messageOpcode = -1;
        return event;
    }
}
