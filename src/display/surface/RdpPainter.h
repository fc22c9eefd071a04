#pragma once

// The screen image of one session and the painter that draws on it. The
// screen image is a 32-bit RGB QImage over a pixel buffer of this object:
// its rows are contiguous (4 bytes a pixel), it starts on a 16-byte
// boundary so that codecs and classifiers work on it in place, and the
// buffer is allocated once per size and reused while it is large enough.
// Beside it lives the 480 x 480 save image of the desktop save order, and
// the clip of the current drawing order.

#include "display/surface/DesktopSaveStore.h"
#include "display/surface/Painter.h"
#include "rdp/core/DesktopLimits.h"
#include "session/DisplayContract.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>

class RdpPainter : public Painter {
public:
    // The largest screen side, the largest desktop side of a connection
    // (the Demand Active refuses a larger desktop). Requests above it never
    // reach the allocator.
    static constexpr int kMaxScreenSide = kMaxDesktopSide;

    RdpPainter();
    ~RdpPainter() override;

    // (Re)creates the screen image at `size` and begins painting on it:
    // Kept for the current size (the pixels stay), Resized for a new one
    // (opaque black), Failed for a size above the limit or without memory
    // (the old image and painter stay; logged).
    ScreenImageResult createScreenImage(const QSize& size);
    // Ends the painter if it is active.
    void destroyScreenImage();

    // Null until the first screen image exists.
    QImage& screenImage() { return m_screen; }
    const QImage& screenImage() const { return m_screen; }
    // The desktop save order's pixels, made black on first use.
    QImage& desktopSaveImage()
    {
        m_desktopSaves.ensureImage();
        return m_desktopSaves.image();
    }
    DesktopSaveStore& desktopSaves() { return m_desktopSaves; }

    // The clip of the current drawing order; set() also clips the painter.
    bool hasClip() const { return m_clipSet; }
    const QRect& clip() const { return m_clip; }
    void setClip(const QRect& clip);
    void resetClip();

    // The pixel buffer's capacity in bytes, for tests of its reuse.
    size_t bufferCapacity() const { return m_capacity; }

private:
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_capacity = 0;
    QImage m_screen;
    DesktopSaveStore m_desktopSaves;
    QRect m_clip;
    bool m_clipSet = false;
};
