#pragma once

// One of the RDP session's stand-ins for the objects of the layers above it
// (session/Unconnected.h tells when they are used).

#include "gateway/session/DisplayContract.h"
#include "session/ISessionSurface.h"

#include <QImage>
#include <QSize>

#include <functional>

// A surface that keeps a screen image of the asked size and nothing else:
// no frame detector, nothing is drawn. A resize of the host's desktop goes
// to `resizeWindow` (the session's window, which tells the browser).
class UnconnectedSurface final : public ISessionSurface, public IDrawingSurface {
public:
    explicit UnconnectedSurface(std::function<void()> resizeWindow = {}) : m_resizeWindow(std::move(resizeWindow)) {}

    // The largest screen side it makes an image for: the largest desktop
    // side MS-RDPEDISP 2.2.2.2.1 allows a monitor layout to ask for.
    static constexpr int kMaxScreenSide = 8192;

    ScreenImageResult createScreenImage(const QSize& size) override;
    void initFrameDetection(bool, int) override { ++frameDetections; }
    IFrameDetection* frameDetector() override { return nullptr; }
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
    std::function<void()> m_resizeWindow;
    QImage m_image;
};
