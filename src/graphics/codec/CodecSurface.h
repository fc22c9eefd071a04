#pragma once

// What the surface codecs need of the session's drawing surface: the session
// image to paint a rectangle into, bracketed by the announcement and the
// report of that paint, and the notice that NSCodec is in use. The display
// layer implements it; codec contexts hold it through a weak reference and
// lock it per bitmap.

class QImage;
class QRect;

class ICodecSurface {
public:
    virtual ~ICodecSurface() = default;
    // Announces a codec paint of `rect` and answers the session image to
    // write into (32 bits a pixel); null when there is none. Every call is
    // closed by one after_paint_codec for the same rectangle.
    virtual QImage* before_paint_codec(const QRect& rect) = 0;
    // Reports `rect` as painted.
    virtual void after_paint_codec(const QRect& rect) = 0;
    // Records whether NSCodec is in use (true: the browser is told).
    virtual void nsc_used(bool used) = 0;
};
