#pragma once

// What the data pump, the debug commands and the browser's session
// operations need of the RDP session: its connection engine, its drawing
// surface and the seamless-window agent. The defaults stand for an RDP
// session without a connection.

#include "runtime/ByteArray.h"

#include <QChar>
#include <QString>

#include <memory>

class QImage;
class RdpSession;

// The drawing surface of an RDP session, as far as the debug commands use it.
class RdpGdi {
public:
    virtual ~RdpGdi() = default;
    // Marks the whole screen as changed.
    virtual void paint_screen() {}
    // Replaces the frame detector, completing the old one's frames first
    // when flushFirst is set.
    virtual void initFrameDetection(bool /*flushFirst*/, int /*algorithm*/) {}
    // The screen image the surface draws into; null while there is none.
    virtual QImage* screenImage() { return nullptr; }
};

// The seamless-window agent inside the remote session. Every request is
// held back by the agent protocol until the agent has said hello.
class VelisseProtocol {
public:
    virtual ~VelisseProtocol() = default;
    virtual void OpenUrls(const QString& /*urls*/) {}
    virtual void StartApp(const QString& /*a*/, const QString& /*b*/, const QString& /*c*/, const QChar& /*d*/,
                          const QString& /*requester*/)
    {
    }
    // The agent message "<FileTransfer>" with this command line.
    virtual void FileTransfer(const QString& /*commandLine*/) {}
};

class RdpSessionOperations {
public:
    // Connection state of the protocol engine once the connection sequence
    // has finished.
    static constexpr int kConnectionStateActive = 10;

    virtual ~RdpSessionOperations() = default;

    // The connection context can be locked (there is a connection).
    virtual bool hasConnectionContext() const { return false; }
    // The connection state of the context's protocol engine; -1 when there
    // is no context or no engine.
    virtual int engineConnectionState() const { return -1; }
    virtual void SetConnectionState(int /*state*/) {}

    // Share control and share data PDUs with the bytes as body; true when
    // the write succeeded.
    virtual bool rdp_send_pdu(unsigned short /*type*/, const ByteArray& /*data*/) { return false; }
    virtual bool rdp_send_data_pdu(unsigned short /*type*/, const ByteArray& /*data*/) { return false; }
    // Static virtual channel data by channel id or by channel name.
    virtual bool rdp_send_channel_data(int /*channelId*/, const unsigned char* /*data*/, int /*length*/)
    {
        return false;
    }
    virtual bool rdp_send_channel_data(const char* /*channelName*/, const unsigned char* /*data*/, int /*length*/)
    {
        return false;
    }
    // Dynamic virtual channel data through the channel manager plugin.
    virtual bool drdynvc_write_data(unsigned int /*channelId*/, const unsigned char* /*data*/,
                                    unsigned int /*length*/)
    {
        return false;
    }
    virtual void SurfaceFrameAcknowledge(unsigned int /*frameId*/) {}

    // Runs the RDP stack over the bytes waiting in the receive buffer.
    virtual void parse() {}
    // The periodic step of the touch input channel, when the context has one.
    virtual void TouchRefresh(unsigned long long /*now*/, bool /*debugTouch*/) {}

    virtual void HeartbeatReceived() {}
    virtual void HeartbeatCheck(unsigned long long /*now*/) {}
    virtual void mark_logged_in() {}

    virtual void SetResizeDesktop(unsigned int /*width*/, unsigned int /*height*/) {}
    virtual bool canResizeRemoteDesktop() const { return false; }
    // The display state: colour depth, width and height.
    virtual void setDisplayState(int /*depth*/, int /*width*/, int /*height*/) {}

    virtual std::shared_ptr<RdpGdi> drawingSurface() const { return nullptr; }
    virtual std::shared_ptr<VelisseProtocol> velisseProtocol() const { return nullptr; }
};
