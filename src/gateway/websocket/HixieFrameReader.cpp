/*
 * Cuts hixie-76 text messages out of a byte stream, one event per call of next(). Bytes move one
 * by one from the input to the message, and both survive between calls, so a frame may arrive in
 * pieces. A close or an oversized message stops the reader for good.
 */
#include "gateway/websocket/HixieFrameReader.h"

#include "gateway/websocket/WebSocketFrame.h"

WsEvent HixieFrameReader::next()
{
    WsEvent event;
    if (m_stopped) {
        // Only the kind is repeated; the reason goes out with the first TooBig alone.
        event.kind = m_stopKind;
        return event;
    }
    while (m_pos < m_input.size()) {
        const unsigned char byte = quint8(m_input[m_pos++]);
        if (!m_inFrame) {
            if (byte == ws6start) {
                m_inFrame = true;
                m_message.clear();
            } else if (byte == ws6end) {
                // The closing handshake of hixie-76: 0xFF 0x00.
                m_stopped = true;
                m_stopKind = WsEvent::Close;
                m_input.clear();
                m_pos = 0;
                event.kind = WsEvent::Close;
                return event;
            }
            // Other bytes between frames carry nothing.
            continue;
        }
        if (byte == ws6end) {
            m_inFrame = false;
            event.kind = WsEvent::Text;
            event.opcode = WsOpcode::Text;
            event.payload = m_message;
            m_message.clear();
            // Otherwise more frames may wait at m_pos for the next call.
            if (m_pos == m_input.size()) {
                m_input.clear();
                m_pos = 0;
            }
            return event;
        }
        // Tested after the end byte, so a message of exactly the limit still passes.
        if (m_message.size() >= m_maxMessageBytes) {
            m_stopped = true;
            m_stopKind = WsEvent::TooBig;
            m_input.clear();
            m_pos = 0;
            m_message.clear();
            event.kind = WsEvent::TooBig;
            event.reason = "message larger than the limit";
            return event;
        }
        m_message.append(char(byte));
    }
    m_input.clear();
    m_pos = 0;
    return event;
}
