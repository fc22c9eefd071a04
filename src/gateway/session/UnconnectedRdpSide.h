#pragma once

#include "gateway/session/IRdpSide.h"
#include "gateway/session/UnconnectedDebugSwitches.h"

#include <QList>
#include <QPoint>
#include <memory>

// The RDP side before anything connects it to a host: it holds the
// session's debug switches, has no parts, sends nothing and answers every
// query with "none".
class UnconnectedRdpSide final : public IRdpSide {
public:
    IHostLink* hostLink() override { return nullptr; }
    IDebugSwitches& debugFlags() override { return m_flags; }
    IFrameDetection* frameDetector() override { return nullptr; }
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return nullptr; }
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override { return nullptr; }
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override { return nullptr; }
    std::weak_ptr<RdpApi> rdpApiReference() const override { return {}; }
    std::weak_ptr<PortavoSession> browserSessionReference() const override { return {}; }

    bool hasConnectionContext() const override { return false; }
    EngineState engineState() const override { return EngineState::None; }
    void setEngineActive() override {}
    bool isBrowserReported() const override { return false; }
    void clearBrowserReported() override {}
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
