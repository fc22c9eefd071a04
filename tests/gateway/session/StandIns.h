#pragma once

// The bases of the tests' doubles of the browser session's contracts: the
// null answers of the unconnected parts, which a double overrides where it
// records or answers. The production null objects (Unconnected...) are
// final, so that no class of the server can inherit null answers.

#include "gateway/session/IHostPduPass.h"
#include "gateway/session/Unconnected.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

// The host connection's driver as the tests stand it in: the browser
// session's pass around a run over `available` host bytes, which answers
// the bytes it consumed.
inline void drivePass(IHostPduPass& pass, bool fromHost, int available, const std::function<int()>& run)
{
    if (!pass.hostPdusAhead(fromHost, available))
        return;
    int consumed = 0;
    try {
        consumed = run();
    } catch (...) {
        if (pass.hostPdusFailed(std::current_exception()))
            return;
        throw;
    }
    pass.hostPdusParsed(consumed);
}

// A frame detector that defers nothing.
class FrameDetectionStandIn : public IFrameDetection {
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
    void showCompressionRegions(std::shared_ptr<ISessionParts>, const QImage&) override {}
    bool first() const override { return true; }
};

// The RDP side's families before anything connects them to a host, one
// stand-in per family; a double overrides what it records or answers.
class HostKeyboardStandIn : public IHostKeyboard {
public:
    void rdp_send_scancode(unsigned short, unsigned char) override {}
    void rdp_send_unicode(unsigned short) override {}
    void rdpSynchronizeEvent(unsigned int) override {}
    void rdpFocusInEvent(short, unsigned short, unsigned short) override {}
    void AutoDetectLocale(unsigned short) override {}
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override { return nullptr; }
    QList<unsigned short> unicodesToIgnore() const override { return {}; }
    QList<unsigned short> scancodesToIgnore() const override { return {}; }
};

class HostPointerStandIn : public IHostPointer {
public:
    void rdpMouseMoveEvent(const QPoint&, const QPoint&) override {}
    void rdpMouseEvent(unsigned short, const QPoint&, const QPoint&, unsigned short) override {}
    void rdpTouchBeginEvent(short, short, short) override {}
    void rdpTouchUpdateEvent(short, short, short) override {}
    void rdpTouchEndEvent(short, short, short) override {}
    void TouchRefresh(unsigned long long, bool) override {}
};

class HostTrafficStandIn : public IHostTraffic {
public:
    bool rdp_send_pdu(unsigned short, const ByteArray&) override { return false; }
    bool rdp_send_data_pdu(unsigned short, const ByteArray&) override { return false; }
    bool rdp_send_channel_data(int, const unsigned char*, int) override { return false; }
    bool rdp_send_channel_data(const char*, const unsigned char*, int) override { return false; }
    bool drdynvc_write_data(unsigned int, const unsigned char*, unsigned int) override { return false; }
    void SurfaceFrameAcknowledge(unsigned int) override {}
    IHostLink* hostLink() override { return nullptr; }
};

class HostSoundStandIn : public IHostSound {
public:
    void setAudioMode(int) override {}
    bool sendTrainingConfirm(unsigned short, unsigned short) override { return false; }
    bool sendWaveConfirm(unsigned short, unsigned char) override { return false; }
    bool audin_receive_wave_data(int, const QByteArray&) override { return false; }
};

class HostClipboardStandIn : public IHostClipboard {
public:
    bool hasClipboardChannel() const override { return false; }
    void cliprdr_send_text_format_list() override {}
    void setClipboardRequestedFormat(unsigned int) override {}
    void cliprdr_send_format_data_request(unsigned int) override {}
    void cliprdr_send_format_data_response(const void*, unsigned int) override {}
};

class ConnectionStateStandIn : public IConnectionState {
public:
    bool hasConnectionContext() const override { return false; }
    EngineState engineState() const override { return EngineState::None; }
    void setEngineActive() override {}
    bool isBrowserReported() const override { return false; }
    void clearBrowserReported() override {}
    RdpSetupView setupView() const override { return RdpSetupView(); }
    bool connectionImageSettings(int&, int&) const override { return false; }
    bool fileUploadAllowed() const override { return false; }
    bool fileDownloadAllowed() const override { return false; }
    void mark_logged_in() override {}
};

class HostDesktopStandIn : public IHostDesktop {
public:
    void SetResizeDesktop(unsigned int, unsigned int) override {}
    void setDisplayState(int, int, int) override {}
};

class BrowserHeartbeatStandIn : public IBrowserHeartbeat {
public:
    void HeartbeatReceived() override {}
    void HeartbeatCheck(unsigned long long) override {}
};

class SessionPartsStandIn : public ISessionParts {
public:
    IDebugSwitches& debugFlags() override { return m_flags; }
    IFrameDetection* frameDetector() override { return nullptr; }
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return nullptr; }
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override { return nullptr; }
    void markXorCursor() override {}

private:
    UnconnectedDebugSwitches m_flags;
};

// The whole RDP side in one object (its families share its life, as an RDP
// session's do): the tests' doubles derive from it and hand it to the
// browser session with RdpSide::of.
class RdpSideStandIn : public HostKeyboardStandIn,
                       public HostPointerStandIn,
                       public HostTrafficStandIn,
                       public HostSoundStandIn,
                       public HostClipboardStandIn,
                       public ConnectionStateStandIn,
                       public HostDesktopStandIn,
                       public BrowserHeartbeatStandIn,
                       public SessionPartsStandIn {
public:
    // The JPEG compressor of the test's session (wired by compressorOf).
    virtual int turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                                    std::string& error)
    {
        error = "no JPEG compressor";
        return -1;
    }
};

// A life cycle that takes no configure and records nothing; its RDP side
// is a stand-in one.
class LifecycleStandIn : public ISessionLifecycle {
public:
    LifecycleStandIn() : m_rdp(std::make_shared<RdpSideStandIn>()) {}
    void Cancel(SessionMessageType, const QString&, int) override {}
    void SetStateMessage(SessionMessageType, const QString&, int) override {}
    void ClearStateMessage() override {}
    bool Configure(const QByteArray&) override { return false; }
    void Resize() override {}
    RdpSide rdpSide() const override { return RdpSide::of(m_rdp); }
    bool isCancelled() const override { return false; }

private:
    std::shared_ptr<RdpSideStandIn> m_rdp;
};

// The browser session's image compressor in the tests: it passes every image
// to the test's RDP side while that lives, and fails as a missing compressor
// once it is gone (the session does not keep the RDP side).
class StandInCompressor final : public IImageCompressor {
public:
    explicit StandInCompressor(std::weak_ptr<RdpSideStandIn> side) : m_side(std::move(side)) {}
    int turbo_jpeg_compress(unsigned char* destination, int capacity, int width, int height,
                            const unsigned int* pixels, int bytesPerPixel, int bytesPerLine, int quality,
                            std::string& error) override
    {
        if (const std::shared_ptr<RdpSideStandIn> side = m_side.lock())
            return side->turbo_jpeg_compress(destination, capacity, width, height, pixels, bytesPerPixel,
                                             bytesPerLine, quality, error);
        error = "no JPEG compressor";
        return -1;
    }
    unsigned long requiredOutputSize(int width, int height) const override
    {
        if (width <= 0 || height <= 0)
            return 0;
        return static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 4 + 2048;
    }

private:
    std::weak_ptr<RdpSideStandIn> m_side;
};

// SessionServices::makeImageCompressor for a session whose RDP side is side.
inline std::function<std::shared_ptr<IImageCompressor>(std::weak_ptr<ISessionCanceller>)>
compressorOf(std::weak_ptr<RdpSideStandIn> side)
{
    return [side](std::weak_ptr<ISessionCanceller>) -> std::shared_ptr<IImageCompressor> {
        return std::make_shared<StandInCompressor>(side);
    };
}
