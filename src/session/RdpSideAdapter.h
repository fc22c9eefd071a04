#pragma once

// The session as the browser gateway sees it (the gateway's contract
// IRdpSide): every operation of the contract reaches the session, the owner
// of the state it concerns, or the connection. It lives inside its
// RdpSession and is handed out as a pointer that shares the session's life.

#include "gateway/session/SessionContract.h"

#include <memory>

class IRdpChannels;
class IRdpClipboardChannel;
class RdpSession;

namespace sessionadapters {

class RdpSideAdapter final : public IRdpSide {
public:
    explicit RdpSideAdapter(RdpSession& session) : m_session(session) {}

    IHostLink* hostLink() override;
    IDebugSwitches& debugFlags() override;
    IFrameDetection* frameDetector() override;
    std::shared_ptr<IDrawingSurface> drawingSurface() const override;
    void markXorCursor() override;
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override;
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override;
    std::weak_ptr<RdpApi> rdpApiReference() const override;
    std::weak_ptr<PortavoSession> browserSessionReference() const override;

    bool hasConnectionContext() const override;
    EngineState engineState() const override;
    void setEngineActive() override;
    bool isBrowserReported() const override;
    void clearBrowserReported() override;
    RdpSetupView setupView() const override;
    bool connectionImageSettings(int& quality, int& losslessType) const override;
    bool fileUploadAllowed() const override;
    bool fileDownloadAllowed() const override;

    void parse() override;
    void mark_logged_in() override;
    void HeartbeatReceived() override;
    void HeartbeatCheck(unsigned long long now) override;
    void SetResizeDesktop(unsigned int width, unsigned int height) override;
    bool canResizeRemoteDesktop() const override;
    void setDisplayState(int depth, int width, int height) override;
    // A whole PDU the browser built (a native client): false without a
    // connection or when the bytes do not fit their headers.
    bool rdp_send_pdu(unsigned short type, const ByteArray& data) override;
    bool rdp_send_data_pdu(unsigned short type, const ByteArray& data) override;
    void SurfaceFrameAcknowledge(unsigned int frameId) override;

    // Host input (the session's SessionInput).
    void rdpMouseMoveEvent(const QPoint& position, const QPoint& offset) override;
    void rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                       unsigned short kind) override;
    void rdp_send_scancode(unsigned short flags, unsigned char scancode) override;
    void rdp_send_unicode(unsigned short ch) override;
    void rdpSynchronizeEvent(unsigned int flags) override;
    void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y) override;
    void rdpTouchBeginEvent(short id, short x, short y) override;
    void rdpTouchUpdateEvent(short id, short x, short y) override;
    void rdpTouchEndEvent(short id, short x, short y) override;
    void TouchRefresh(unsigned long long now, bool debugTouch) override;
    void AutoDetectLocale(unsigned short ch) override;
    QList<unsigned short> unicodesToIgnore() const override;
    QList<unsigned short> scancodesToIgnore() const override;

    // The browser's channel data and clipboard go to the connection's
    // channel manager, which lets through only what the browser serves.
    bool rdp_send_channel_data(int channelId, const unsigned char* data, int length) override;
    bool rdp_send_channel_data(const char* channelName, const unsigned char* data, int length) override;
    bool drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length) override;
    bool hasClipboardChannel() const override;
    void cliprdr_send_text_format_list() override;
    void setClipboardRequestedFormat(unsigned int format) override;
    void cliprdr_send_format_data_request(unsigned int format) override;
    void cliprdr_send_format_data_response(const void* data, unsigned int length) override;
    // Sound and microphone (the session's SessionChannelRelay).
    void setAudioMode(int mode) override;
    bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) override;
    bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) override;
    bool audin_receive_wave_data(int channelId, const QByteArray& wave) override;

private:
    IRdpChannels* channels() const;
    IRdpClipboardChannel* clipboard() const;

    RdpSession& m_session;
};

} // namespace sessionadapters
