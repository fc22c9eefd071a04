#pragma once

// The protocol family of the browser instructions: the hello, the goodbye,
// native RDP and the channels' data the browser speaks itself.
// It holds the browser session weakly and locks it for each call; RdpApi
// owns one of it as RdpApi::Protocol.

#include <QByteArray>
#include <QString>

#include <memory>

class PortavoSession;

class RdpApiProtocol {
public:
    using ClientType = int;
    using NativeRdpProtocol = int;
    static constexpr ClientType kWebBrowser = 0;
    static constexpr ClientType kNativeClient = 1;

    explicit RdpApiProtocol(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

    // Inbound, where the family checks or converts before it acts; the
    // session binds the protocol's other inbound operations straight
    // to the parts that act on them (InboundOperations).
    void OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                 unsigned long revision, const QString& userAgent, ClientType type, NativeRdpProtocol level,
                 const QString& features);
    void OnGoodbye(const QString& text);
    void OnNativeRdp(const QByteArray& bytes);

    // Encoders.
    void NativeRdp(const QByteArray& pdu);
    void NativeRdpOrders(const QByteArray& orders);
    void SvcData(int channelId, const QByteArray& data);
    void DvcCaps(unsigned int version, unsigned int charge0, unsigned int charge1, unsigned int charge2,
                 unsigned int charge3);
    void DvcCreate(int channelId, const QByteArray& name);
    void DvcData(int channelId, const QByteArray& data);
    void DvcClose(int channelId);
    void MultiTouchSupported();
    void MultiTouchSuspend();
    void MultiTouchResume();
    void ServerDataBlocks(const QByteArray& blocks);
    void AutoReconnectCookie(const QByteArray& cookie);
    void Hello(ClientType type, NativeRdpProtocol level);
    void FramesPerSecond(int fps);
    // A frame marker of the host's surface commands: its action (begin or
    // end of the frame) and the frame's number.
    void SurfaceFrameMarker(unsigned int frameAction, unsigned int frameId);
    void Close(const QString& reason);
    void Keepalive();
    void Redirect(unsigned int sessionId, const QString& host, const QString& loadBalanceInfo,
                  const QString& user, const QString& domain, const QString& password);

    // The version check of a browser's hello.
    static bool isClientVersionSupported(unsigned long major, unsigned long minor, unsigned long build,
                                         unsigned long revision);

private:
    void binaryOnly(const char* longName, const char* shortName, const QByteArray& data);
    void noArguments(const char* longName, const char* shortName);
    std::weak_ptr<PortavoSession> m_session;
};
