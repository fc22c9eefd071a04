#include "graphics/codec/ColorConverter.h"

#include "graphics/codec/BitmapLimits.h"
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

template <typename Convert>
void convertRows(const uint8_t* data, uint32_t* dst, uint32_t width, uint32_t rows, uint32_t height, size_t stride,
                 int bytesPerPixel, Convert convert) {
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* in = data + size_t(r) * stride;
        uint32_t* out = dst + size_t(height - 1 - r) * width;
        for (uint32_t x = 0; x < width; ++x, in += bytesPerPixel)
            out[x] = convert(in);
    }
}

} // namespace

bool CLRCONV::bitmap_convert(const uint8_t* data, size_t length, uint32_t* dst, int width, int height,
                             int bpp) const {
    if (!dst || !bitmap_dimensions_valid(width, height))
        return false;
    if (!data)
        length = 0;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    const int bytesPerPixel = bpp == 8 ? 1 : bpp == 15 || bpp == 16 ? 2 : bpp == 24 ? 3 : 4;
    const size_t rowBytes = size_t(w) * bytesPerPixel;
    // Every row of uncompressed bitmap data is padded to a multiple of four
    // bytes (MS-RDPBCGR 2.2.9.1.1.3.1.2.2); the last one need not carry its
    // padding.
    const size_t stride = (rowBytes + 3) & ~size_t(3);
    const uint32_t rows = length < rowBytes ? 0 : uint32_t(std::min<size_t>(h, (length - rowBytes) / stride + 1));

    switch (bytesPerPixel) {
    case 1:
        convertRows(data, dst, w, rows, h, stride, 1, [this](const uint8_t* p) { return palette[*p]; });
        break;
    case 2:
        if (bpp == 15)
            convertRows(data, dst, w, rows, h, stride, 2,
                        [](const uint8_t* p) { return rgb555_to_argb(uint32_t(p[0]) | (uint32_t(p[1]) << 8)); });
        else
            convertRows(data, dst, w, rows, h, stride, 2,
                        [](const uint8_t* p) { return rgb565_to_argb(uint32_t(p[0]) | (uint32_t(p[1]) << 8)); });
        break;
    case 3:
    case 4:
        // Blue, green, red (and an unused fourth byte): opaque whatever it holds.
        convertRows(data, dst, w, rows, h, stride, bytesPerPixel, [](const uint8_t* p) { return bgr24_to_argb(p); });
        break;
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
        return BITMAP_INTERLEAVED_CONTEXT::rle_decompress(data, length, dst, width, height, RlePixelFormat::Palette8,
                                                          palette);
    case 15:
        return BITMAP_INTERLEAVED_CONTEXT::rle_decompress(data, length, dst, width, height, RlePixelFormat::Rgb555,
                                                          palette);
    case 16:
        return BITMAP_INTERLEAVED_CONTEXT::rle_decompress(
            data, length, dst, width, height, colorDepth() == 15 ? RlePixelFormat::Rgb555 : RlePixelFormat::Rgb565,
            palette);
    case 24:
        return BITMAP_INTERLEAVED_CONTEXT::rle_decompress(data, length, dst, width, height, RlePixelFormat::Bgr24,
                                                          palette);
    default:
        return m_planar.planar_decompress(data, length, dst, width, height);
    }
}

CLRCONV* rdpc_clrconv_new(const int32_t* sessionColorDepth) {
    return new CLRCONV(sessionColorDepth);
}

void rdpc_clrconv_free(CLRCONV*& clrconv) {
    delete clrconv;
    clrconv = nullptr;
}
