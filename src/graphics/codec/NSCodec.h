#pragma once

// NSCodec decoding (the NSCODEC_BITMAP_STREAM of MS-RDPNSC 2.2) into 32-bit
// pixels: run-length coded luma and chroma planes, chroma subsampling, colour
// loss and the YCoCg to RGB transform. Used by surface bits and bitmap updates
// of codec id 1 and by ClearCodec's NSCodec subcodec.

#include "graphics/IRdpGdi.h"
#include "graphics/codec/NscStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class QImage;
class QRect;

struct NSC_CONTEXT {
    explicit NSC_CONTEXT(std::weak_ptr<IRdpGdi> surface);
    NSC_CONTEXT(const NSC_CONTEXT&) = delete;
    NSC_CONTEXT& operator=(const NSC_CONTEXT&) = delete;

    // Decodes one bitmap of `length` bytes into `target` over `rect` (the
    // bitmap's size), its first row at the rectangle's top row, or at the
    // bottom row when bottomUp. The first bitmap decoded tells the drawing
    // surface that NSCodec is in use. False, with the target untouched, when
    // the data is malformed, the rectangle does not lie inside the target or
    // the target is not 32 bits a pixel.
    bool nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, QImage& target, const QRect& rect);
    // The same onto the session image, between the drawing surface's
    // before_paint_codec and after_paint_codec; false at once when the
    // surface is gone.
    bool nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, const QRect& rect);
    // The colour conversion of the decoded planes into the target.
    void nsc_decode(bool bottomUp, QImage& target, const QRect& rect);

    std::weak_ptr<IRdpGdi> surface;
    NSC_STREAM stream;
    bool useReported = false;
};
