#include "graphics/codec/ColorConverter.h"

#include "graphics/codec/BitmapLimits.h"
#include "graphics/codec/CodecKernels.h"
#include "graphics/codec/PixelConversion.h"

#include <algorithm>
#include <cstring>

CLRCONV::CLRCONV(const int32_t* sessionColorDepth) : m_colorDepth(sessionColorDepth) {}

int CLRCONV::fix_color_depth(unsigned bpp) const {
    if (bpp == 0)
        return colorDepth();
    if (bpp == 16 && colorDepth() == 15)
        return 15;
    return int(bpp);
}

namespace {

// One row per depth, written as plain loops over whole words so that the
// compiler can vectorise them; loads go through memcpy because rows need
// not be aligned.
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void row8(const uint8_t* in, uint32_t* out, uint32_t width, const uint32_t* palette) {
    for (uint32_t x = 0; x < width; ++x)
        out[x] = palette[in[x]];
}
void row24(const uint8_t* in, uint32_t* out, uint32_t width) {
    // Four pixels from three words: b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3.
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, in += 12) {
        const uint32_t w0 = load32(in), w1 = load32(in + 4), w2 = load32(in + 8);
        out[x] = 0xFF000000u | w0;
        out[x + 1] = 0xFF000000u | (w0 >> 24) | (w1 << 8);
        out[x + 2] = 0xFF000000u | (w1 >> 16) | (w2 << 16);
        out[x + 3] = 0xFF000000u | (w2 >> 8);
    }
    for (; x < width; ++x, in += 3)
        out[x] = bgr24_to_argb(in);
}
void row32(const uint8_t* in, uint32_t* out, uint32_t width) {
    // Blue, green, red and an unused byte: opaque whatever it holds.
    for (uint32_t x = 0; x < width; ++x)
        out[x] = 0xFF000000u | load32(in + 4 * x);
}

} // namespace

bool bitmap_depth_valid(int bpp) {
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

bool CLRCONV::bitmap_convert(const uint8_t* data, size_t length, uint32_t* dst, int width, int height,
                             int bpp) const {
    if (!dst || !bitmap_dimensions_valid(width, height))
        return false;
    if (!data)
        length = 0;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    // A depth no connection uses has no pixel layout to read the data with.
    if (!bitmap_depth_valid(bpp)) {
        std::memset(dst, 0, size_t(h) * w * 4);
        return false;
    }
    const int bytesPerPixel = bpp == 8 ? 1 : bpp == 15 || bpp == 16 ? 2 : bpp == 24 ? 3 : 4;
    const size_t rowBytes = size_t(w) * bytesPerPixel;
    // Every row of uncompressed bitmap data is padded to a multiple of four
    // bytes (MS-RDPBCGR 2.2.9.1.1.3.1.2.2); the last one need not carry its
    // padding.
    const size_t stride = (rowBytes + 3) & ~size_t(3);
    const uint32_t rows = length < rowBytes ? 0 : uint32_t(std::min<size_t>(h, (length - rowBytes) / stride + 1));

    // The data's first row is the picture's bottom one.
    if (bytesPerPixel == 2) {
        const codec_kernels_t* kernels = codec_kernels_get();
        (bpp == 15 ? kernels->rgb555_rows : kernels->rgb565_rows)(data, stride, dst + size_t(h - 1) * w,
                                                                  -ptrdiff_t(w), w, rows);
    }
    for (uint32_t r = 0; r < rows && bytesPerPixel != 2; ++r) {
        const uint8_t* in = data + size_t(r) * stride;
        uint32_t* out = dst + size_t(h - 1 - r) * w;
        switch (bytesPerPixel) {
        case 1: row8(in, out, w, palette); break;
        case 3: row24(in, out, w); break;
        default: row32(in, out, w); break;
        }
    }
    if (rows == h)
        return true;
    // The rows the data lacks are the top ones.
    std::memset(dst, 0, size_t(h - rows) * w * 4);
    return false;
}

bool CLRCONV::bitmap_decompress(const uint8_t* data, size_t length, uint32_t* dst, int width, int height, int bpp) {
    switch (bpp) {
    case 8:
        return m_interleaved.rle_decompress(data, length, dst, width, height, RlePixelFormat::Palette8,
                                                          palette);
    case 15:
        return m_interleaved.rle_decompress(data, length, dst, width, height, RlePixelFormat::Rgb555,
                                                          palette);
    case 16:
        return m_interleaved.rle_decompress(
            data, length, dst, width, height, colorDepth() == 15 ? RlePixelFormat::Rgb555 : RlePixelFormat::Rgb565,
            palette);
    case 24:
        return m_interleaved.rle_decompress(data, length, dst, width, height, RlePixelFormat::Bgr24,
                                                          palette);
    case 32:
        return m_planar.planar_decompress(data, length, dst, width, height);
    default:
        // No encoding exists for another depth (MS-RDPBCGR 2.2.9.1.1.3.1.2.2).
        if (bitmap_dimensions_valid(width, height) && dst)
            std::memset(dst, 0, size_t(width) * size_t(height) * 4);
        return false;
    }
}

CLRCONV* rdpc_clrconv_new(const int32_t* sessionColorDepth) {
    return new CLRCONV(sessionColorDepth);
}

void rdpc_clrconv_free(CLRCONV*& clrconv) {
    delete clrconv;
    clrconv = nullptr;
}
