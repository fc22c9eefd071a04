#pragma once

// What the RDP core needs of the browser session of its connection: the
// peer kind from the browser's hello and the instructions the core sends
// it. The browser gateway sits below the core, so the session layer
// implements this over its browser session and hands it out through the
// session contract (IRdpSession::browserSession()).

#include <QByteArray>
#include <QString>

class IBrowserSession {
public:
    virtual ~IBrowserSession() = default;

    // From the browser's hello: 0 a browser, 1 the accelerated desktop
    // client that speaks RDP itself, with its native protocol version.
    virtual int ClientType() const = 0;
    virtual int NativeRdpProtocol() const = 0;

    // Protocol instruction "R": a raw host PDU for a pass-through client.
    virtual void NativeRdp(const QByteArray& pdu) = 0;
    // Protocol instruction "N": one window order of RemoteApp (MS-RDPERP
    // 2.2.1.3) as the host sent it, from its control flags byte, for a
    // client that speaks RDP itself.
    virtual void NativeRdpOrders(const QByteArray& orders) = 0;
    // Protocol instruction "SDB": the host's data blocks of the Conference
    // Create Response as they arrived, for a client that speaks RDP itself.
    virtual void ServerDataBlocks(const QByteArray& blocks) = 0;
    // Protocol instruction "ARC": the host's auto-reconnect cookie, raw
    // bytes (the encoder sends them as Base64).
    virtual void AutoReconnectCookie(const QByteArray& cookie) = 0;
    // A control message with the error flag set.
    virtual void ControlError(const QString& text) = 0;
};
