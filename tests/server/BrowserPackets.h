#pragma once

// What a browser does with the packets the server sends it, shared by the
// tests that play the browser against a browser session.

#include "gateway/session/PortavoSession.h"

#include <QByteArray>

namespace browserpackets {

// A browser acknowledges every packet as it arrives ("PacketSize"), or the
// flow control holds the display back once its limit is out: a packet's
// text (["C","PS",[number,...]]) is answered with its number; any other
// text is left alone.
inline void acknowledge(PortavoSession& browser, const QByteArray& text)
{
    static const char kPacket[] = "[\"C\",\"PS\",[";
    if (!text.startsWith(kPacket))
        return;
    const int start = int(sizeof kPacket) - 1;
    const int end = text.indexOf(',', start);
    bool ok = false;
    const uint number = text.mid(start, end - start).toUInt(&ok);
    if (ok && end > start)
        browser.processJSON("[\"c\",\"s\",[" + QByteArray::number(number) + ",0,0,0]]");
}

} // namespace browserpackets
