#pragma once

// The session's connection to the RDP host as the layers below the session
// reach it: the main socket layer, which has already received and buffered
// the host's bytes, and the TCP socket under it. The session layer
// implements it; the RDP core reads and writes PDUs through it and the
// browser gateway uses it for the pass-through client's raw bytes. Neither
// ever touches a socket itself.

#include <QByteArray>
#include <QtGlobal>

#include <exception>

class IHostLink {
public:
    virtual ~IHostLink() = default;

    // Copies up to `count` buffered host bytes into `data`; answers how many
    // (0 when nothing is buffered, -1 when the connection is closed).
    virtual int read_bytes(char* data, int count) = 0;
    // How many received host bytes wait in the buffer, not yet read.
    virtual int bytes_available() const = 0;

    // Sends a PDU down the session's layer chain (recording, then TCP);
    // answers that chain's result, negative on failure.
    virtual qint64 Send(const QByteArray& data) = 0;
    // Writes the bytes unchanged straight to the TCP socket, past the layer
    // chain and the RDP stack: the count written or -1.
    virtual int writeUpstream(const char* bytes, int length) = 0;

    // Closes the main socket layer, which ends the connection to the host.
    virtual void close() = 0;

    // The browser session's pass (its 20 ms tick, or one that did not come
    // from the socket) finds host bytes waiting: the session layer's driver
    // of the host's bytes parses them, inside a pass of the browser session
    // it runs around the parse (gateway/session/IHostPduPass.h). False when
    // it runs none (the caller's pass then parses nothing). `fromHost`
    // tells the pass whether the bytes just arrived.
    virtual bool runHostPass(bool /*fromHost*/) { return false; }

    // A pass of the browser session over the host's bytes that did not come
    // from the socket (the 20 ms tick) ended by this exception: the session
    // layer deals with it as with one on its own receive path (a failed
    // re-activation reaches the session's state). Nothing by default.
    virtual void turnFailed(std::exception_ptr) {}
};
