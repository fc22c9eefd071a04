#pragma once

#include "gateway/session/RdpSetupView.h"
#include "runtime/ByteArray.h"

#include <QByteArray>
#include <QList>
#include <QPoint>

#include <memory>

class IDebugSwitches;
class IDrawingSurface;
class IFrameDetection;
class IHostLink;
class IKeyboardMapper;
class PortavoSession;
class RdpApi;
class ISeamlessAgent;

// The RDP client side of one browser session.
class IRdpSide {
public:
    // How far the protocol engine of the connection context has come: no
    // context or no engine, inside the connection sequence, or active (the
    // sequence has finished).
    enum class EngineState { None, Connecting, Active };

    virtual ~IRdpSide() = default;

    // ---- its parts
    // The main socket layer of the host connection; null while there is none.
    virtual IHostLink* hostLink() = 0;
    // The session's debug and tuning switches (display's debug flags).
    virtual IDebugSwitches& debugFlags() = 0;
    // Null until the drawing surface has made one.
    virtual IFrameDetection* frameDetector() = 0;
    // The drawing surface; null while there is none.
    virtual std::shared_ptr<IDrawingSurface> drawingSurface() const = 0;
    // The seamless-window agent inside the remote session; null without one.
    virtual std::shared_ptr<ISeamlessAgent> seamlessAgent() const = 0;
    // The session's keyboard locale mapper; null while it has none.
    virtual std::shared_ptr<IKeyboardMapper> keyboardMapper() const = 0;
    // The RDP session's references to the browser session's RdpApi object
    // and to the browser session itself, set when the RDP session is made.
    virtual std::weak_ptr<RdpApi> rdpApiReference() const = 0;
    virtual std::weak_ptr<PortavoSession> browserSessionReference() const = 0;

    // ---- connection state
    // The connection context can be locked (there is a connection); the
    // channels are reached through it.
    virtual bool hasConnectionContext() const = 0;
    virtual EngineState engineState() const = 0;
    // Makes the context's protocol engine active: a client that runs the
    // connection sequence itself reports its end.
    virtual void setEngineActive() = 0;
    // The browser was told that the session is connected (the RDP session's
    // browser-reported flag); cleared when the host connection is lost.
    virtual bool isBrowserReported() const = 0;
    virtual void clearBrowserReported() = 0;
    virtual RdpSetupView setupView() const = 0;
    // The image quality and lossless type of the connection's settings;
    // false while there is no connection context.
    virtual bool connectionImageSettings(int& quality, int& losslessType) const = 0;
    // The file-transfer switches, set from the redirected device options;
    // off until the connection settings turn them on.
    virtual bool fileUploadAllowed() const = 0;
    virtual bool fileDownloadAllowed() const = 0;

    // ---- the data pump and the session operations
    // Runs the RDP stack over the bytes waiting in the receive buffer.
    virtual void parse() = 0;
    // The periodic step of the touch input channel, when the context has one.
    virtual void TouchRefresh(unsigned long long now, bool debugTouch) = 0;
    virtual void HeartbeatReceived() = 0;
    virtual void HeartbeatCheck(unsigned long long now) = 0;
    virtual void mark_logged_in() = 0;
    virtual void SetResizeDesktop(unsigned int width, unsigned int height) = 0;
    virtual bool canResizeRemoteDesktop() const = 0;
    // The display state: colour depth, width and height.
    virtual void setDisplayState(int depth, int width, int height) = 0;
    // Share control and share data PDUs with the bytes as body; true when
    // the write succeeded.
    virtual bool rdp_send_pdu(unsigned short type, const ByteArray& data) = 0;
    virtual bool rdp_send_data_pdu(unsigned short type, const ByteArray& data) = 0;
    // Static virtual channel data by channel id or by channel name.
    virtual bool rdp_send_channel_data(int channelId, const unsigned char* data, int length) = 0;
    virtual bool rdp_send_channel_data(const char* channelName, const unsigned char* data, int length) = 0;
    // Dynamic virtual channel data through the channel manager plugin.
    virtual bool drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length) = 0;
    virtual void SurfaceFrameAcknowledge(unsigned int frameId) = 0;

    // ---- images
    // The drawing surface's client can show XOR pointers.
    virtual void markXorCursor() = 0;

    // ---- input
    // Pointer events. Flags and kinds as MS-RDPBCGR 2.2.8.1.1.3.1.1.3
    // (TS_POINTER_EVENT) and 2.2.8.1.1.3.1.1.4 (TS_POINTERX_EVENT): kind
    // 0x8002 sends an extended event, every other kind a standard one.
    virtual void rdpMouseMoveEvent(const QPoint& pos, const QPoint& offset) = 0;
    virtual void rdpMouseEvent(unsigned short flags, const QPoint& pos, const QPoint& offset,
                               unsigned short kind) = 0;
    // Keyboard events (MS-RDPBCGR 2.2.8.1.1.3.1.1.1 and .2), flags unchanged.
    virtual void rdp_send_scancode(unsigned short flags, unsigned char scanCode) = 0;
    virtual void rdp_send_unicode(unsigned short code) = 0;
    // Lock keys (MS-RDPBCGR 2.2.8.1.1.3.1.1.5): 0x01 scroll, 0x02 num,
    // 0x04 caps, 0x08 kana lock.
    virtual void rdpSynchronizeEvent(unsigned int flags) = 0;
    virtual void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y) = 0;
    // One contact of the touch input channel; nothing without that channel.
    virtual void rdpTouchBeginEvent(short id, short x, short y) = 0;
    virtual void rdpTouchUpdateEvent(short id, short x, short y) = 0;
    virtual void rdpTouchEndEvent(short id, short x, short y) = 0;
    // May switch the session's keyboard layout by the character typed.
    virtual void AutoDetectLocale(unsigned short character) = 0;
    // The connection's own lists of codes to ignore (its settings' options
    // "unicodes-to-ignore" and "scancodes-to-ignore"); empty while there is
    // no connection context.
    virtual QList<unsigned short> unicodesToIgnore() const = 0;
    virtual QList<unsigned short> scancodesToIgnore() const = 0;

    // ---- sound, microphone and clipboard channels of the connection
    // The sound redirection mode the browser asked for.
    virtual void setAudioMode(int mode) = 0;
    // The sound channel's confirmations (MS-RDPEA 2.2.3.2, 2.2.3.8); false
    // when the connection has no sound channel.
    virtual bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) = 0;
    virtual bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) = 0;
    // The clipboard channel of the connection context (MS-RDPECLIP).
    virtual bool hasClipboardChannel() const = 0;
    // Format List PDU announcing CF_UNICODETEXT (13) alone.
    virtual void cliprdr_send_text_format_list() = 0;
    // The format the channel expects in the host's Format Data Response.
    virtual void setClipboardRequestedFormat(unsigned int format) = 0;
    virtual void cliprdr_send_format_data_request(unsigned int format) = 0;
    // CB_RESPONSE_OK with the data when length is 1 .. 0x1FFFFFF, else
    // CB_RESPONSE_FAIL without data.
    virtual void cliprdr_send_format_data_response(const void* data, unsigned int length) = 0;
    // One piece of microphone PCM for the host's audio input channel
    // (MS-RDPEAI Data Incoming and Data PDUs), on the dynamic channel the
    // browser named; false when nothing could be written.
    virtual bool audin_receive_wave_data(int channelId, const QByteArray& wave) = 0;
};
