#pragma once

// The one null behaviour of each contract the browser session declares:
// what a session without a host connection, a drawing surface or sound
// coders does. The real implementations live in the layers above and
// implement their contracts whole; a null object stands only where its
// layer is absent (each is final: nothing inherits its answers).

#include "gateway/session/ChannelContract.h"
#include "gateway/session/DisplayContract.h"
#include "gateway/session/SessionContract.h"

// Switches with their starting values whose statistics count nothing.
class UnconnectedDebugSwitches final : public DebugSwitches {
public:
    void calcFrameDetectionStatistics(long long) override {}
    void setShowFps(int) override { showFrameDetectionStatistics = true; }
    bool newFrameDetected(long long) override { return false; }
};

// A frame detector that defers nothing: it completes no frame, never
// collapses and draws no regions.
class UnconnectedFrameDetection final : public FrameDetection {
public:
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    bool isInRdpFrame() override { return false; }
    void forceSendCurrentAfterEof() override {}
    void afterScreenSizeChanged() override {}
    bool supportsCollapseMode() override { return false; }
    void setCollapseFrameMode(bool) override {}
    bool getCollapseFrameMode() override { return false; }
    void sendCollapsedFrames() override {}
    bool hasDeferredData() override { return false; }
    bool framesPending() const override { return false; }
    void showCompressionRegions(std::shared_ptr<RdpSide>, const QImage&) override {}
    bool first() const override { return true; }
};

// The RDP side before anything connects it to a host: it holds the
// session's debug switches, has no parts, sends nothing and answers every
// query with "none".
class UnconnectedRdpSide final : public RdpSide {
public:
    HostLink* hostLink() override { return nullptr; }
    DebugSwitches& debugFlags() override { return m_flags; }
    FrameDetection* frameDetector() override { return nullptr; }
    std::shared_ptr<DrawingSurface> drawingSurface() const override { return nullptr; }
    std::shared_ptr<SeamlessAgent> velisseProtocol() const override { return nullptr; }
    std::shared_ptr<KeyboardMapper> localeMapper() const override { return nullptr; }
    std::weak_ptr<RdpApi> rdpApiReference() const override { return {}; }
    std::weak_ptr<PortavoSession> browserSessionReference() const override { return {}; }

    bool hasConnectionContext() const override { return false; }
    int engineConnectionState() const override { return -1; }
    void SetConnectionState(int) override {}
    bool isConnected() const override { return false; }
    void clearConnected() override {}
    RdpSetupView setupView() const override { return RdpSetupView(); }
    bool connectionImageSettings(int&, int&) const override { return false; }
    bool fileUploadAllowed() const override { return false; }
    bool fileDownloadAllowed() const override { return false; }

    void parse() override {}
    void TouchRefresh(unsigned long long, bool) override {}
    void HeartbeatReceived() override {}
    void HeartbeatCheck(unsigned long long) override {}
    void mark_logged_in() override {}
    void SetResizeDesktop(unsigned int, unsigned int) override {}
    bool canResizeRemoteDesktop() const override { return false; }
    void setDisplayState(int, int, int) override {}
    bool rdp_send_pdu(unsigned short, const ByteArray&) override { return false; }
    bool rdp_send_data_pdu(unsigned short, const ByteArray&) override { return false; }
    bool rdp_send_channel_data(int, const unsigned char*, int) override { return false; }
    bool rdp_send_channel_data(const char*, const unsigned char*, int) override { return false; }
    bool drdynvc_write_data(unsigned int, const unsigned char*, unsigned int) override { return false; }
    void SurfaceFrameAcknowledge(unsigned int) override {}

    void markXorCursor() override {}
    int turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                            std::string& error) override
    {
        error = "no JPEG compressor";
        return -1;
    }

    void rdpMouseMoveEvent(const QPoint&, const QPoint&) override {}
    void rdpMouseEvent(unsigned short, const QPoint&, const QPoint&, unsigned short) override {}
    void rdp_send_scancode(unsigned short, unsigned char) override {}
    void rdp_send_unicode(unsigned short) override {}
    void rdpSynchronizeEvent(unsigned int) override {}
    void rdpFocusInEvent(short, unsigned short, unsigned short) override {}
    void rdpTouchBeginEvent(short, short, short) override {}
    void rdpTouchUpdateEvent(short, short, short) override {}
    void rdpTouchEndEvent(short, short, short) override {}
    void AutoDetectLocale(unsigned short) override {}
    QList<unsigned short> unicodesToIgnore() const override { return {}; }
    QList<unsigned short> scancodesToIgnore() const override { return {}; }

    void setAudioMode(int) override {}
    bool sendTrainingConfirm(unsigned short, unsigned short) override { return false; }
    bool sendWaveConfirm(unsigned short, unsigned char) override { return false; }
    bool hasClipboardChannel() const override { return false; }
    void cliprdr_send_text_format_list() override {}
    void setClipboardRequestedFormat(unsigned int) override {}
    void cliprdr_send_format_data_request(unsigned int) override {}
    void cliprdr_send_format_data_response(const void*, unsigned int) override {}
    bool audin_receive_wave_data(int, const QByteArray&) override { return false; }

private:
    UnconnectedDebugSwitches m_flags;
};

// The life cycle of a server without the session lifecycle wired in: a
// configure is not taken, a cancel is only recorded, and its RDP side is
// an unconnected one.
class UnconnectedLifecycle final : public SessionLifecycle {
public:
    UnconnectedLifecycle();
    void Cancel(SessionMessageType, const QString&, int) override {}
    void SetStateMessage(SessionMessageType, const QString&, int) override {}
    void ClearStateMessage() override {}
    bool Configure(std::shared_ptr<PortavoSession>, const QByteArray&) override { return false; }
    void Resize() override {}
    std::shared_ptr<RdpSide> rdpSession() const override { return m_rdp; }
    bool isCancelled() const override { return false; }

private:
    std::shared_ptr<RdpSide> m_rdp;
};

// The flow control that paces nothing.
class UnpacedOutput : public OutputPacing {
public:
    void PacketSent(const PacketCreationInfo&) override {}
    void PacketAcknowledged(int) override {}
    void PacketTimerInterrupt() override {}
};

// Sound coders that make nothing and convert nothing.
class UnconnectedSoundCoding final : public SoundCoding {
public:
    std::unique_ptr<OpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings&) override { return nullptr; }
    std::unique_ptr<OpusSoundDecoder> makeOpusDecoder(int, int) override { return nullptr; }
    bool encodeWav(const QByteArray&, QByteArray& out, int, int, int, int) override
    {
        out.clear();
        return false;
    }
};
