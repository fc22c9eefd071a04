#pragma once

// The RDP session's stand-ins for the objects of the layers above it, used
// where the session's wiring (session/RdpSessionServices.h) has no factory
// for them: each does the least that keeps a session whole. The real
// objects come from the display pipeline and the virtual channels.

#include "gateway/session/DisplayContract.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/GraphicsContract.h"
#include "session/ChannelContract.h"
#include "session/DisplayContract.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RdpSession;

// A surface that keeps a screen image of the asked size and nothing else:
// no frame detector, nothing is drawn. A resize of the host's desktop is
// handed back to its session, which tells the browser.
class UnconnectedSurface final : public SessionSurface, public DrawingSurface {
public:
    explicit UnconnectedSurface(std::weak_ptr<RdpSession> session = {}) : m_session(std::move(session)) {}

    // The largest screen side it makes an image for: the largest desktop
    // side MS-RDPEDISP 2.2.2.2.1 allows a monitor layout to ask for.
    static constexpr int kMaxScreenSide = 8192;

    ScreenImageResult createScreenImage(const QSize& size) override;
    void initFrameDetection(bool, int) override { ++frameDetections; }
    FrameDetection* frameDetector() override { return nullptr; }
    void afterScreenSizeChanged() override {}
    void rfx_started(bool) override {}
    void nsc_used(bool) override {}
    void ui_resize_window() override;
    void ui_has_xor_cursor() override {}

    void paint_screen() override {}
    QImage* screenImage() override { return m_image.isNull() ? nullptr : &m_image; }

    // How often a frame detector was asked for.
    int frameDetections = 0;

private:
    std::weak_ptr<RdpSession> m_session;
    QImage m_image;
};

// A compressor that is not there: every compression fails with -1.
class UnconnectedJpegCompressor final : public SessionJpegCompressor {
public:
    int turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                            std::string& error) override;
};

class UnconnectedPaintScheduler final : public SessionPaintScheduler {};

// The seamless protocol without an agent: it stores what it is told.
class UnconnectedSeamless final : public SessionSeamless {
public:
    void SaveScreenCount(int count) override { screenCount = count; }
    void SaveClientMonitorMetrics(const QRect& rectangle, int flags) override;
    void SetLocale(uint32_t localeId) override { locale = localeId; }
    // Without an agent there is nobody to answer, and nothing arrives.
    int SendLvVar(const QString&, const QString&) override { return 0; }
    void ProcessChannelData(wStreamView*) override {}

    int screenCount = 0;
    QList<QPair<QRect, int>> monitors;
    uint32_t locale = 0;
};

// A channel manager without channel add-ins: the static channel list holds
// the channels the settings chose (so the host sees the client it will see
// once the channels are there), and what the host sends on them is taken
// and dropped.
class UnconnectedChannels final : public IRdpChannels {
public:
    // The largest static channel count (MS-RDPBCGR 2.2.1.3.4).
    static constexpr int kMaxChannels = 31;

    void rdpc_channels_attach(std::weak_ptr<rdpContext>) override {}
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    QVector<rdpChannelDef>& staticChannels() override { return m_channels; }
    bool rdpc_channel_process(wStreamView*, uint16_t) override { return true; }
    uint64_t rdpc_channels_refused_pdus() const override { return 0; }
    void setSession(std::weak_ptr<IRdpSession>) override {}
    // Adds the channel named by the description's first element (its
    // first 7 bytes, MS-RDPBCGR 2.2.1.3.4.1 CHANNEL_DEF) once.
    bool rdpc_client_load_static_channel_addin(const QStringList& description) override;
    void rdpc_channels_post_connect(int) override {}
    void rdpc_channels_on_disconnect() override {}
    void rdpc_channels_close() override {}
    bool rdpc_channels_check_fds() override { return true; }
    void rdpc_channels_free() override {}
    // Nothing the browser sends reaches a channel: there is none.
    bool browser_send_channel_data(int, const uint8_t*, size_t) override { return false; }
    bool browser_send_channel_data(const QByteArray&, const uint8_t*, size_t) override { return false; }
    bool browser_write_dvc_data(uint32_t, const uint8_t*, size_t) override { return false; }
    IRdpClipboardChannel* clipboardChannel() override { return nullptr; }
    IRdpDisplayControl* GetDispContext() override { return nullptr; }
    bool audin_receive_wave_data(uint32_t, const QByteArray&) override { return false; }

private:
    QVector<rdpChannelDef> m_channels;
};

// Graphics decoding that is not there: every update and pointer PDU is
// taken without drawing, and the host's desktop size reaches the session's
// drawing surface. The bulk decompressor comes from `bulk` (none when
// empty: compressed PDUs then fail).
class UnconnectedGraphics final : public IRdpGraphicsFactory {
public:
    UnconnectedGraphics(std::weak_ptr<RdpSession> session,
                        std::function<std::shared_ptr<IRdpBulkDecompressor>()> bulk)
        : m_session(std::move(session)), m_bulk(std::move(bulk))
    {
    }
    std::shared_ptr<IRdpUpdate> update_new(rdpRdp& rdp) override;
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) override;
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override { return m_bulk ? m_bulk() : nullptr; }
    std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int) override { return nullptr; }
    std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings>) override { return nullptr; }
    std::shared_ptr<rdpGraphics> graphics_new(rdpContext&) override { return nullptr; }

private:
    std::weak_ptr<RdpSession> m_session;
    std::function<std::shared_ptr<IRdpBulkDecompressor>()> m_bulk;
};
