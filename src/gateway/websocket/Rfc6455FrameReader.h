#pragma once

#include "gateway/websocket/WsEvent.h"

#include <QByteArray>
#include <QtGlobal>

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
