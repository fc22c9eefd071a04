#pragma once

#include "gateway/websocket/WsEvent.h"

#include <QByteArray>
#include <QtGlobal>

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
