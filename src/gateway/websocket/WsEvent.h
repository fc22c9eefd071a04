#pragma once

#include <QByteArray>
#include <QtGlobal>

// One event out of a WebSocket frame reader (RFC 6455 or hixie-76).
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
