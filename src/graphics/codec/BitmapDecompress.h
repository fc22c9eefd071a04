#pragma once

// The decompression entry of bitmap updates and cache bitmap orders: the
// decoder chosen by codec id and compression flag, into the image the
// caller made for the bitmap.

#include "graphics/IRdpGdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CLRCONV;
class QImage;
struct NSC_CONTEXT;

// Bitmap codec ids of bitmap updates and cache bitmap orders; other values
// are RDP's own encodings like 0.
enum RDP_CODEC_ID : uint32_t {
    RDP_CODEC_ID_NONE = 0,
    RDP_CODEC_ID_NSCODEC = 1,
    RDP_CODEC_ID_JPEG = 2,
    RDP_CODEC_ID_REMOTEFX = 3,
};

// What the entry uses of the connection.
struct BitmapDecoders {
    // The connection's colour converter; null makes raw and RDP-encoded
    // bitmaps undecodable.
    CLRCONV* clrconv = nullptr;
    // The codec set's NSCodec slot, filled on first use; null makes NSCodec
    // bitmaps undecodable.
    std::shared_ptr<NSC_CONTEXT>* nsc = nullptr;
    // The drawing surface a new NSCodec context reports its use to.
    std::weak_ptr<IRdpGdi> surface;
};

enum class BitmapDecodeResult {
    Decoded,    // every pixel came from the data
    Failed,     // the data did not decode exactly; pixels it did not give are 0
    NotDecoded, // nothing was decoded (JPEG, RemoteFX, no decoder, or an image
                // that does not fit the bitmap): paint nothing
};

// Decodes `length` bytes of one bitmap of width x height at `bpp` into
// `image`, which the caller made with exactly that size and 32 bits a pixel
// (rows of width x 4 bytes). Codec id 1 goes to NSCodec, ids 2 and 3 decode
// nothing, any other id to the colour converter: its decompression when
// `compressed`, else its raw conversion. After the call the image holds no
// byte it held before, unless the result is NotDecoded because the image
// itself does not fit, in which case it is left alone.
BitmapDecodeResult Bitmap_Decompress(BitmapDecoders& decoders, QImage* image, const uint8_t* data, int width,
                                     int height, int bpp, size_t length, bool compressed, RDP_CODEC_ID codecId);
