#pragma once

// What the browser client said it is in its hello, as the RDP session and
// the layers it serves read it. ClientProfile implements it.

#include <QString>

class IBrowserClient {
public:
    virtual ~IBrowserClient() = default;

    // 0 a web browser, 1 the accelerated desktop client.
    virtual int clientType() const = 0;
    // The native RDP level the client runs (0: none).
    virtual int nativeRdpProtocol() const = 0;
    // The user agent the client named in its hello.
    virtual QString userAgent() const = 0;
    // The value of the named cookie of the hello; empty when there is none.
    virtual QString cookie(const QString& name) const = 0;
    // The client shows the remote caret at the position it is sent.
    virtual bool caretPos() const = 0;
};
