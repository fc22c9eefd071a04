// The codecs' kernel table and the plain versions of its rows.
#include "graphics/codec/CodecKernels.h"

#include "graphics/codec/PixelConversion.h"
#include "graphics/codec/Rfx.h"

#include <cstring>

namespace codec_detail {

namespace {

inline uint8_t clampByte(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One pixel of the YCoCg transform (MS-RDPNSC 3.1.9.1): the chroma bytes
// shifted left by `shift` and read as signed.
inline uint32_t nscPixel(int luma, uint8_t orangeByte, uint8_t greenByte, int shift) {
    const int orange = int8_t(uint8_t(orangeByte << shift));
    const int green = int8_t(uint8_t(greenByte << shift));
    const int t = luma - green;
    return 0xFF000000u | uint32_t(clampByte(t + orange)) << 16 | uint32_t(clampByte(luma + green)) << 8 |
           clampByte(t - orange);
}

template <bool Subsampled>
void nscRow(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width, int shift) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t c = Subsampled ? x >> 1 : x;
        const uint32_t v = nscPixel(y[x], co[c], cg[c], shift);
        std::memcpy(out + 4 * x, &v, 4);
    }
}

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

} // namespace

void general_nsc_row(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width,
                     int shift) {
    nscRow<false>(y, co, cg, out, width, shift);
}

void general_nsc_row_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out,
                                uint32_t width, int shift) {
    nscRow<true>(y, co, cg, out, width, shift);
}

void general_rgb555_row(const uint8_t* in, uint32_t* out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x)
        out[x] = rgb555_to_argb(load16(in + 2 * x));
}

void general_rgb565_row(const uint8_t* in, uint32_t* out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x)
        out[x] = rgb565_to_argb(load16(in + 2 * x));
}

} // namespace codec_detail

using namespace codec_detail;

void codec_kernels_fill(codec_kernels_t* table, PrimitivesCpu cpu) {
    cpu = primitives_cpu_limit(cpu);
    table->rfx_dequantise = rfx_quantization_decode;
    table->rfx_inverse_dwt = rfx_dwt_2d_decode;
    table->nsc_row = general_nsc_row;
    table->nsc_row_subsampled = general_nsc_row_subsampled;
    table->rgb555_row = general_rgb555_row;
    table->rgb565_row = general_rgb565_row;
    if (kHaveX86Vectors && cpu.sse2) {
        table->rfx_dequantise = dequantise_tile_sse2;
        table->rfx_inverse_dwt = inverse_wavelet_decode_sse2;
        table->nsc_row = sse2_nsc_row;
        table->nsc_row_subsampled = sse2_nsc_row_subsampled;
        table->rgb555_row = sse2_rgb555_row;
        table->rgb565_row = sse2_rgb565_row;
    }
}

const codec_kernels_t* codec_kernels_get() {
    static const codec_kernels_t table = [] {
        codec_kernels_t t{};
        codec_kernels_fill(&t, primitives_cpu_detect());
        return t;
    }();
    return &table;
}
