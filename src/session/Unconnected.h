#pragma once

// The RDP session's stand-ins for the objects of the layers above it, used
// where the session's wiring (session/RdpSessionServices.h) has no factory
// for them: each does the least that keeps a session whole. The real
// objects come from the display pipeline and the virtual channels.

#include "gateway/session/DisplayContract.h"
#include "rdp/core/ChannelContract.h"
#include "session/ChannelContract.h"
#include "session/DisplayContract.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QVector>

#include <cstdint>
#include <memory>
#include <string>

// A surface that keeps a screen image of the asked size and nothing else:
// no frame detector, nothing reaches the browser.
class UnconnectedSurface : public SessionSurface, public DrawingSurface {
public:
    // The largest screen side it makes an image for: the largest desktop
    // side MS-RDPEDISP 2.2.2.2.1 allows a monitor layout to ask for.
    static constexpr int kMaxScreenSide = 8192;

    ScreenImageResult createScreenImage(const QSize& size) override;
    void initFrameDetection(bool, int) override { ++frameDetections; }
    FrameDetection* frameDetector() override { return nullptr; }
    void afterScreenSizeChanged() override {}
    void rfx_started(bool) override {}
    void nsc_used(bool) override {}
    void ui_resize_window() override {}

    void paint_screen() override {}
    QImage* screenImage() override { return m_image.isNull() ? nullptr : &m_image; }

    // How often a frame detector was asked for.
    int frameDetections = 0;

private:
    QImage m_image;
};

// A compressor that is not there: every compression fails with -1.
class UnconnectedJpegCompressor : public SessionJpegCompressor {
public:
    int turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                            std::string& error) override;
};

class UnconnectedPaintScheduler : public SessionPaintScheduler {};

// The seamless protocol without an agent: it stores what it is told.
class UnconnectedSeamless : public SessionSeamless {
public:
    void SaveScreenCount(int count) override { screenCount = count; }
    void SaveClientMonitorMetrics(const QRect& rectangle, int flags) override;
    void SetLocale(uint32_t localeId) override { locale = localeId; }

    int screenCount = 0;
    QList<QPair<QRect, int>> monitors;
    uint32_t locale = 0;
};

// A channel manager without channels: the static channel list is empty, no
// add-in is loaded and no channel PDU is handled.
class UnconnectedChannels : public IRdpChannels {
public:
    void rdpc_channels_pre_connect() override {}
    void setPassThroughChannelId(int) override {}
    QVector<rdpChannelDef>& staticChannels() override { return m_channels; }
    bool rdpc_channel_process(wStreamView*, uint16_t) override { return false; }
    void setSession(std::weak_ptr<IRdpSession>) override {}
    void rdpc_client_load_static_channel_addin(const QStringList&) override {}

private:
    QVector<rdpChannelDef> m_channels;
};
