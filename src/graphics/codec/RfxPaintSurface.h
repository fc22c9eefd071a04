#pragma once

// What the RemoteFX decoder needs of the drawing surface it paints on: the
// codec bracket around one message, painting a decoded tile under a clip,
// and the report that RemoteFX is in use. The display layer's drawing
// surface implements it; tests paint into a QImage.

#include <QRect>

class QImage;

class IRfxPaintSurface {
public:
    virtual ~IRfxPaintSurface() = default;

    // Announces a codec paint of rect and returns the session image for the
    // decoder to write into (null while there is none). Every call is closed
    // by one after_paint_codec for the same rectangle.
    virtual QImage* before_paint_codec(const QRect& rect) = 0;
    // Reports rect as painted.
    virtual void after_paint_codec(const QRect& rect) = 0;
    // Paints image at rect's top-left over rect's size, under the current
    // clip, within the session image.
    virtual void draw_image(const QRect& rect, const QImage& image) = 0;
    // Restricts the following painting to rect, or lifts the restriction.
    virtual void ui_set_clip(const QRect& rect) = 0;
    virtual void ui_reset_clip() = 0;
    // Whether RemoteFX is in use.
    virtual void rfx_started(bool started) = 0;
};
