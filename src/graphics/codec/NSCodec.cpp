/*
 * Unpacks an NSCodec bitmap into plane buffers held by the stream member, then has a kernel
 * convert them straight into the target's rows. The conversion takes its size and planes from that
 * member, so it needs a successful unpack first.
 */
#include "graphics/codec/NSCodec.h"

#include "graphics/codec/CodecKernels.h"

#include <QImage>
#include <QRect>

NSC_CONTEXT::NSC_CONTEXT(std::weak_ptr<IRdpGdi> surface) : surface(std::move(surface)) {}

void NSC_CONTEXT::nsc_decode(bool bottomUp, QImage& target, const QRect& rect) {
    const uint32_t w = stream.width, h = stream.height;
    // Levels 1 to 7 become shifts 0 to 6.
    const int shift = int(stream.ColorLossLevel) - 1;
    const bool subsampled = stream.ChromaSubsamplingLevel;
    // Rounded up to a multiple of 8: width 13 gives luma rows of 16 bytes and chroma rows of 8.
    const size_t w8 = (size_t(w) + 7) & ~size_t(7);
    const codec_kernels_t* kernels = codec_kernels_get();
    uchar* bits = target.bits();
    const qsizetype step = target.bytesPerLine();
    const int firstRow = bottomUp ? rect.bottom() : rect.top();
    uint8_t* out = bits + qsizetype(firstRow) * step + qsizetype(rect.left()) * 4;
    // A negative step walks up from the rectangle's last row.
    const ptrdiff_t outStep = bottomUp ? -ptrdiff_t(step) : ptrdiff_t(step);
    // With subsampling the luma rows are W8 wide and one chroma row
    // serves two rows (MS-RDPNSC 3.1.8.2.1).
    const uint8_t* y = stream.planes[0].data();
    const uint8_t* co = stream.planes[1].data();
    const uint8_t* cg = stream.planes[2].data();
    if (subsampled)
        kernels->nsc_rows_subsampled(y, co, cg, w8, w8 / 2, out, outStep, w, h, shift);
    else
        kernels->nsc_rows(y, co, cg, w, w, out, outStep, w, h, shift);
}

bool NSC_CONTEXT::nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, QImage& target,
                                      const QRect& rect) {
    // The flag is set only once the surface was reached, so a failed lock is retried with the next
    // bitmap.
    if (!useReported) {
        if (auto drawing = surface.lock()) {
            drawing->nsc_used(true);
            useReported = true;
        }
    }
    // nsc_decode writes through raw pointers at 4 bytes a pixel without bounds checks, so it
    // relies on this test.
    if (target.depth() != 32 || rect.isEmpty() || !target.rect().contains(rect))
        return false;
    if (!stream.nsc_stream_initialize(data, length, rect) || !stream.nsc_rle_decompress_data())
        return false;
    nsc_decode(bottomUp, target, rect);
    return true;
}

bool NSC_CONTEXT::nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, const QRect& rect) {
    const std::shared_ptr<IRdpGdi> drawing = surface.lock();
    if (!drawing)
        return false;
    QImage* image = drawing->before_paint_codec(rect);
    const bool decoded = image && nsc_process_message(bottomUp, data, length, *image, rect);
    // Runs after a null image or failed decode too, since every before_paint_codec must be closed.
    drawing->after_paint_codec(rect);
    return decoded;
}
