#pragma once

// The bases of the tests' doubles of the RDP session's drawing surface and
// channel manager: the answers of the session's own stand-ins (session/
// Unconnected.h), which a double overrides where it records. Those are
// final, so that no class of the server can inherit their answers.

#include "session/RdpSession.h"
#include "session/Unconnected.h"

#include <QImage>
#include <QStringList>
#include <QVector>

#include <memory>

// A surface that keeps a screen image of the asked size and counts the
// frame detectors asked for; a host's resize goes back to its session. The
// image and the resize are the session's own stand-in's.
class SurfaceStandIn : public ISessionSurface, public IDrawingSurface {
public:
    explicit SurfaceStandIn(std::weak_ptr<RdpSession> session = {})
        : m_none([session = std::move(session)] {
              if (const std::shared_ptr<RdpSession> s = session.lock())
                  s->window().ui_resize_window();
          })
    {
    }

    ScreenImageResult createScreenImage(const QSize& size) override { return m_none.createScreenImage(size); }
    void initFrameDetection(bool, int) override { ++frameDetections; }
    IFrameDetection* frameDetector() override { return nullptr; }
    void afterScreenSizeChanged() override {}
    void rfx_started(bool) override {}
    void nsc_used(bool) override {}
    void ui_resize_window() override { m_none.ui_resize_window(); }
    void ui_has_xor_cursor() override {}

    void paint_screen() override {}
    QImage* screenImage() override { return m_none.screenImage(); }

    // How often a frame detector was asked for.
    int frameDetections = 0;

private:
    UnconnectedSurface m_none;
};

// A channel manager with a static channel list and no channels behind it:
// the list is the session's own stand-in's.
class ChannelsStandIn : public IRdpChannels {
public:
    void rdpc_channels_attach(std::weak_ptr<rdpContext>) override {}
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    QVector<rdpChannelDef>& staticChannels() override { return m_none.staticChannels(); }
    bool rdpc_channel_process(wStreamView*, uint16_t) override { return true; }
    uint64_t rdpc_channels_refused_pdus() const override { return 0; }
    void setSession(std::weak_ptr<IRdpSession>) override {}
    bool rdpc_client_load_static_channel_addin(const QStringList& description) override
    {
        return m_none.rdpc_client_load_static_channel_addin(description);
    }
    void rdpc_channels_post_connect(int) override {}
    void rdpc_channels_on_disconnect() override {}
    void rdpc_channels_close() override {}
    bool rdpc_channels_check_fds() override { return true; }
    void rdpc_channels_free() override {}
    bool browser_send_channel_data(int, const uint8_t*, size_t) override { return false; }
    bool browser_send_channel_data(const QByteArray&, const uint8_t*, size_t) override { return false; }
    bool browser_write_dvc_data(uint32_t, const uint8_t*, size_t) override { return false; }
    IRdpClipboardChannel* clipboardChannel() override { return nullptr; }
    IRdpDisplayControl* GetDispContext() override { return nullptr; }
    bool audin_receive_wave_data(uint32_t, const QByteArray&) override { return false; }

private:
    UnconnectedChannels m_none;
};
