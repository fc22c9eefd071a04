// Planar bitmaps with fuzzed width, height and length; one context serves
// every input, so its scratch planes carry from bitmap to bitmap.
#include "BitmapFuzzSupport.h"
#include "graphics/codec/Planar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 16))
        return 0;
    static BITMAP_PLANAR_CONTEXT planar;
    const int width = 1 + data[0] % 128, height = 1 + data[1] % 128;
    checkNoStalePixels(size_t(width) * height, [&](uint32_t* dst) {
        return planar.planar_decompress(data + 2, size - 2, dst, width, height);
    });
    return 0;
}
