/*
 * Lets session code call a complete RdpSide while there is no host. UnconnectedRdpSide makes one
 * object per family when it is constructed, and side() bundles those same nine objects at each
 * call. Apart from the debug switches inside UnconnectedSessionParts, the classes here declare no
 * state: setters discard their values and queries return fixed answers, so calls may come in any
 * order.
 */
#pragma once

// The RDP side before anything connects it to a host, one final null object
// per family: it holds the session's debug switches, has no parts, sends
// nothing and answers every query with "none".

#include "gateway/session/RdpSide.h"
#include "gateway/session/UnconnectedDebugSwitches.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <memory>

// Keys are dropped, not queued, so input typed before a host exists is not replayed from here
// later.
class UnconnectedHostKeyboard final : public IHostKeyboard {
public:
    void rdp_send_scancode(unsigned short, unsigned char) override {}
    void rdp_send_unicode(unsigned short) override {}
    void rdpSynchronizeEvent(unsigned int) override {}
    void rdpFocusInEvent(short, unsigned short, unsigned short) override {}
    void AutoDetectLocale(unsigned short) override {}
    // Null, so a caller has to test the mapper before using it.
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override { return nullptr; }
    // Empty lists mean that no key is singled out to be ignored.
    QList<unsigned short> unicodesToIgnore() const override { return {}; }
    QList<unsigned short> scancodesToIgnore() const override { return {}; }
};

// Pointer and touch events are discarded without remembering a position or which touches are down.
class UnconnectedHostPointer final : public IHostPointer {
public:
    void rdpMouseMoveEvent(const QPoint&, const QPoint&) override {}
    void rdpMouseEvent(unsigned short, const QPoint&, const QPoint&, unsigned short) override {}
    void rdpTouchBeginEvent(short, short, short) override {}
    void rdpTouchUpdateEvent(short, short, short) override {}
    void rdpTouchEndEvent(short, short, short) override {}
    void TouchRefresh(unsigned long long, bool) override {}
};

// A false from the send calls tells the caller that nothing went out; the bytes are not kept for a
// later connection.
class UnconnectedHostTraffic final : public IHostTraffic {
public:
    bool rdp_send_pdu(unsigned short, const ByteArray&) override { return false; }
    bool rdp_send_data_pdu(unsigned short, const ByteArray&) override { return false; }
    bool rdp_send_channel_data(int, const unsigned char*, int) override { return false; }
    bool rdp_send_channel_data(const char*, const unsigned char*, int) override { return false; }
    bool drdynvc_write_data(unsigned int, const unsigned char*, unsigned int) override { return false; }
    void SurfaceFrameAcknowledge(unsigned int) override {}
    // There is no link object to stand in for, so callers must check for null before following it.
    IHostLink* hostLink() override { return nullptr; }
};

// The audio mode is forgotten, and both confirmations and microphone data report false because no
// channel carries them.
class UnconnectedHostSound final : public IHostSound {
public:
    void setAudioMode(int) override {}
    bool sendTrainingConfirm(unsigned short, unsigned short) override { return false; }
    bool sendWaveConfirm(unsigned short, unsigned char) override { return false; }
    bool audin_receive_wave_data(int, const QByteArray&) override { return false; }
};

class UnconnectedHostClipboard final : public IHostClipboard {
public:
    // Agrees with the empty calls below: without a channel, no format list, request or response
    // leaves.
    bool hasClipboardChannel() const override { return false; }
    void cliprdr_send_text_format_list() override {}
    void setClipboardRequestedFormat(unsigned int) override {}
    void cliprdr_send_format_data_request(unsigned int) override {}
    void cliprdr_send_format_data_response(const void*, unsigned int) override {}
};

// The answers are constants, so a setter does not change what the matching query returns.
class UnconnectedConnectionState final : public IConnectionState {
public:
    bool hasConnectionContext() const override { return false; }
    // Remains None after setEngineActive(); code that waits for an active engine will not see one
    // through this object.
    EngineState engineState() const override { return EngineState::None; }
    void setEngineActive() override {}
    bool isBrowserReported() const override { return false; }
    void clearBrowserReported() override {}
    // A default-constructed view, made anew for each call and returned by value.
    RdpSetupView setupView() const override { return RdpSetupView(); }
    // Leaves both output arguments untouched, so a caller must look at the false result before
    // reading them, or set them beforehand.
    bool connectionImageSettings(int&, int&) const override { return false; }
    // Both file directions are refused while no connection is there to permit them.
    bool fileUploadAllowed() const override { return false; }
    bool fileDownloadAllowed() const override { return false; }
    void mark_logged_in() override {}
};

// A requested size is dropped rather than remembered, so it cannot be read back from here once a
// host is present.
class UnconnectedHostDesktop final : public IHostDesktop {
public:
    void SetResizeDesktop(unsigned int, unsigned int) override {}
    void setDisplayState(int, int, int) override {}
};

// No arrival time is recorded and the check does nothing, so a silent browser is not timed out
// from here, whatever time is passed in.
class UnconnectedBrowserHeartbeat final : public IBrowserHeartbeat {
public:
    void HeartbeatReceived() override {}
    void HeartbeatCheck(unsigned long long) override {}
};

// Unlike the other families, this one carries state: the debug switches, which keep their changes
// between calls.
class UnconnectedSessionParts final : public ISessionParts {
public:
    // The reference points into this object and is valid only as long as it lives.
    IDebugSwitches& debugFlags() override { return m_flags; }
    // Gives null rather than an UnconnectedFrameDetection, so callers need a null check here as
    // for the surface and the agent.
    IFrameDetection* frameDetector() override { return nullptr; }
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return nullptr; }
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override { return nullptr; }
    void markXorCursor() override {}

private:
    UnconnectedDebugSwitches m_flags;
};

// The null families together, owned by whoever stands for an absent RDP
// side; side() hands them out for as long as the holder lives.
class UnconnectedRdpSide final {
public:
    // Each call hands out the same objects, not new ones, so a debug switch changed through one
    // RdpSide shows in the next.
    RdpSide side() const
    {
        // The braces fill RdpSide by position, so a new family must be added here in the place
        // RdpSide expects it.
        return RdpSide{m_keyboard, m_pointer, m_traffic, m_sound, m_clipboard,
                       m_connection, m_desktop, m_heartbeat, m_parts};
    }

private:
    // The initialisers create every family with the holder, so side() has no null family to pass
    // on.
    std::shared_ptr<UnconnectedHostKeyboard> m_keyboard = std::make_shared<UnconnectedHostKeyboard>();
    std::shared_ptr<UnconnectedHostPointer> m_pointer = std::make_shared<UnconnectedHostPointer>();
    std::shared_ptr<UnconnectedHostTraffic> m_traffic = std::make_shared<UnconnectedHostTraffic>();
    std::shared_ptr<UnconnectedHostSound> m_sound = std::make_shared<UnconnectedHostSound>();
    std::shared_ptr<UnconnectedHostClipboard> m_clipboard = std::make_shared<UnconnectedHostClipboard>();
    std::shared_ptr<UnconnectedConnectionState> m_connection = std::make_shared<UnconnectedConnectionState>();
    std::shared_ptr<UnconnectedHostDesktop> m_desktop = std::make_shared<UnconnectedHostDesktop>();
    std::shared_ptr<UnconnectedBrowserHeartbeat> m_heartbeat = std::make_shared<UnconnectedBrowserHeartbeat>();
    std::shared_ptr<UnconnectedSessionParts> m_parts = std::make_shared<UnconnectedSessionParts>();
};
