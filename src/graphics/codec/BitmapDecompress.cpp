/*
 * Routes one bitmap to the decoder its codec id and compression flag call for, and reports whether
 * the image may be painted. The image's shape is checked first, because the decoders write by the
 * given width and height. NSCodec has its own branch, JPEG and RemoteFX just clear the image, and
 * the rest falls through to the colour converter.
 */
#include "graphics/codec/BitmapDecompress.h"

#include "graphics/codec/BitmapLimits.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/codec/NSCodec.h"

#include <QDebug>
#include <QImage>
#include <QRect>

#include <cstring>

namespace {

const char* const kSignature =
    "void rdpContext::Bitmap_Decompress(pRemoteImage, RawImageInput, int, int, int, int, BOOL, RDP_CODEC_ID)";

// Covers the whole buffer, which after the shape check is width x height x 4 bytes with no row
// padding.
void clear(QImage* image) {
    std::memset(image->bits(), 0, size_t(image->sizeInBytes()));
}

} // namespace

BitmapDecodeResult Bitmap_Decompress(BitmapDecoders& decoders, QImage* image, const uint8_t* data, int width,
                                     int height, int bpp, size_t length, bool compressed, RDP_CODEC_ID codecId) {
    if (!image || !bitmap_dimensions_valid(width, height) || image->width() != width || image->height() != height
        || image->depth() != 32 || image->bytesPerLine() != qsizetype(width) * 4)
        return BitmapDecodeResult::NotDecoded;

    switch (codecId) {
    case RDP_CODEC_ID_JPEG:
        qDebug().noquote() << kSignature << "RDP_CODEC_ID_JPEG";
        clear(image);
        return BitmapDecodeResult::NotDecoded;
    case RDP_CODEC_ID_REMOTEFX:
        qDebug().noquote() << kSignature << "RDP_CODEC_ID_REMOTEFX";
        clear(image);
        return BitmapDecodeResult::NotDecoded;
    case RDP_CODEC_ID_NSCODEC: {
        if (!decoders.nsc) {
            clear(image);
            return BitmapDecodeResult::NotDecoded;
        }
        // The context is made once and left in the caller's slot, so later bitmaps share it.
        if (!*decoders.nsc)
            *decoders.nsc = std::make_shared<NSC_CONTEXT>(decoders.surface);
        if ((*decoders.nsc)->nsc_process_message(true, data, length, *image, QRect(0, 0, width, height)))
            return BitmapDecodeResult::Decoded;
        // NSCodec writes nothing when it fails.
        clear(image);
        return BitmapDecodeResult::Failed;
    }
    default:
        break;
    }

    // Reached for any codec id without a case above, not just RDP_CODEC_ID_NONE.
    if (!decoders.clrconv) {
        clear(image);
        return BitmapDecodeResult::NotDecoded;
    }
    uint32_t* pixels = reinterpret_cast<uint32_t*>(image->bits());
    // Nothing is cleared on this path, so zeroing the pixels that bad data leaves out is up to the
    // converter.
    const bool exact = compressed ? decoders.clrconv->bitmap_decompress(data, length, pixels, width, height, bpp)
                                  : decoders.clrconv->bitmap_convert(data, length, pixels, width, height, bpp);
    return exact ? BitmapDecodeResult::Decoded : BitmapDecodeResult::Failed;
}
