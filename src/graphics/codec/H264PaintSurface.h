#pragma once

// What an H.264 surface command needs of the drawing surface it paints on:
// the codec bracket that hands out the session image. The graphics pipeline
// opens the bracket, lets the H.264 context write the decoded regions into
// the image, and closes it; the context keeps the reference for its owner
// and never locks it while decoding. The display layer's drawing surface
// implements it; tests paint into a QImage.

#include <QRect>

class QImage;

class IH264PaintSurface {
public:
    virtual ~IH264PaintSurface() = default;

    // Announces a codec paint of rect and returns the session image (32-bit
    // pixels) to write into, or null while there is none. Every call is
    // closed by one after_paint_codec for the same rectangle.
    virtual QImage* before_paint_codec(const QRect& rect) = 0;
    // Reports rect as painted.
    virtual void after_paint_codec(const QRect& rect) = 0;
};
