// Interleaved RLE with fuzzed width, height, depth and length.
#include "BitmapFuzzSupport.h"
#include "graphics/codec/Interleaved.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1 << 16))
        return 0;
    const int width = 1 + data[0] % 128, height = 1 + data[1] % 128;
    static const RlePixelFormat formats[] = {RlePixelFormat::Palette8, RlePixelFormat::Rgb555,
                                             RlePixelFormat::Rgb565, RlePixelFormat::Bgr24};
    const RlePixelFormat format = formats[data[2] & 3];
    // One decoder for every input: its scratch rows carry from bitmap to
    // bitmap and must never show.
    static BITMAP_INTERLEAVED_CONTEXT interleaved;
    static uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | i * 0x010101u;
    checkNoStalePixels(size_t(width) * height, [&](uint32_t* dst) {
        return interleaved.rle_decompress(data + 3, size - 3, dst, width, height, format, palette);
    });
    return 0;
}
