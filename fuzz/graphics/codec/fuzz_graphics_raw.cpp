// Uncompressed bitmaps with fuzzed width, height, depth and length.
#include "BitmapFuzzSupport.h"
#include "graphics/codec/ColorConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1 << 16))
        return 0;
    static const int depths[] = {8, 15, 16, 24, 32, 0};
    static CLRCONV clrconv(nullptr);
    // Each side is 1 to 128, so the pixel buffers are never empty: a byte of 130 gives 1 + 130 %
    // 128 = 3. The third byte picks one of the six depths.
    const int width = 1 + data[0] % 128, height = 1 + data[1] % 128, bpp = depths[data[2] % 6];
    checkNoStalePixels(size_t(width) * height, [&](uint32_t* dst) {
        return clrconv.bitmap_convert(data + 3, size - 3, dst, width, height, bpp);
    });
    return 0;
}
