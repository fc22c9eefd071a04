#pragma once

// The browser session as the RDP session drives it: the operations the
// browser session carries out itself, over its parts, and the facts it
// holds. Whether its browser side still runs; its close, at the session's
// end or for the host's drop, and its reopening after the drop; the flush
// of everything the display holds; the connection's image settings it
// takes; its clock and the secure-file settings it read when it began.
// PortavoSession implements it.

#include <QString>
#include <QtGlobal>

class IBrowserLink {
public:
    virtual ~IBrowserLink() = default;

    // Closed: nothing more is driven or drawn for the browser (its tick is
    // stopped).
    virtual bool isClosed() const = 0;
    // The browser's WebSocket has gone.
    virtual bool isEnded() const = 0;
    // The protocol's Close with the reason as its text; nothing when closed
    // already.
    virtual void Close(const QString& reason) = 0;
    // The host connection dropped: Close as for any end, remembered as the
    // drop's, so that a reconnect that reaches the host again can reopen.
    virtual void HostDropped() = 0;
    // After HostDropped, once the session is connected to its host again:
    // the browser is driven and drawn again. False when the browser side
    // was closed for another reason or has ended; nothing changes then.
    virtual bool Reopen() = 0;
    // Every frame the display holds is flushed and what the output holds
    // is sent; false without the RDP side's parts.
    virtual bool SendAllData() = 0;
    // Takes the connection's image settings and setup (the image quality,
    // the LZ4 stream).
    virtual void SetInfo() = 0;

    // Milliseconds of the session clock.
    virtual qint64 ElapsedTime() const = 0;
    // "TimeOutForSecureFerrowFileDownload" (at least 5) and
    // "LogSecureFerrowFile" as the configuration held them when the session
    // began.
    virtual int secureFileTimeout() const = 0;
    virtual int secureFileLog() const = 0;
};
