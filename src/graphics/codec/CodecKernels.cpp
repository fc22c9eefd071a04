// The codecs' kernel table and the plain versions of its row kernels.
#include "graphics/codec/CodecKernels.h"

#include "graphics/codec/Rfx.h"

namespace codec_detail {

// Converts YCoCg and 15- or 16-bit colours to 32-bit pixels one at a time, and chooses the
// routines that codecs call through a table. Each plain row function hands a shared row walker a
// lambda that converts one row from pixel 0. codec_kernels_get builds the table on first use
// through codec_kernels_fill, which installs the plain set and then overwrites it where SSE2 is
// available.
void general_nsc_rows(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep, size_t chromaStep,
                      uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height, int shift) {
    nscRows<false>(y, co, cg, lumaStep, chromaStep, out, outStep, width, height, shift,
                   [](const uint8_t* yr, const uint8_t* cor, const uint8_t* cgr, uint8_t* o, uint32_t w, int sh) {
                       nscRowFrom<false>(0, yr, cor, cgr, o, w, sh);
                   });
}

void general_nsc_rows_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep,
                                 size_t chromaStep, uint8_t* out, ptrdiff_t outStep, uint32_t width,
                                 uint32_t height, int shift) {
    // The walker halves the row number and the row routine halves the column, both rounding down:
    // a row 5 pixels wide reads chroma bytes 0, 0, 1, 1, 2, so odd sizes need chroma planes
    // rounded up.
    nscRows<true>(y, co, cg, lumaStep, chromaStep, out, outStep, width, height, shift,
                  [](const uint8_t* yr, const uint8_t* cor, const uint8_t* cgr, uint8_t* o, uint32_t w, int sh) {
                      nscRowFrom<true>(0, yr, cor, cgr, o, w, sh);
                  });
}

void general_rgb555_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                         uint32_t rows) {
    // inStep counts bytes but outStep counts pixels, since out is a uint32_t pointer.
    rgb16Rows(in, inStep, out, outStep, width, rows,
              [](const uint8_t* i, uint32_t* o, uint32_t w) { rgb16RowFrom<false>(0, i, o, w); });
}

void general_rgb565_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                         uint32_t rows) {
    rgb16Rows(in, inStep, out, outStep, width, rows,
              [](const uint8_t* i, uint32_t* o, uint32_t w) { rgb16RowFrom<true>(0, i, o, w); });
}

void general_rgb555_held(const uint32_t* in, uint32_t* out, size_t count) { rgb16HeldFrom<false>(0, in, out, count); }

void general_rgb565_held(const uint32_t* in, uint32_t* out, size_t count) { rgb16HeldFrom<true>(0, in, out, count); }

} // namespace codec_detail

using namespace codec_detail;

void codec_kernels_fill(codec_kernels_t* table, PrimitivesCpu cpu) {
    // Limiting the by-value copy first means a caller may ask for a lower level, but never gets
    // routines this processor cannot run.
    cpu = primitives_cpu_limit(cpu);
    table->rfx_dequantise = rfx_quantization_decode;
    table->rfx_inverse_dwt = rfx_dwt_2d_decode;
    table->nsc_rows = general_nsc_rows;
    table->nsc_rows_subsampled = general_nsc_rows_subsampled;
    table->rgb555_rows = general_rgb555_rows;
    table->rgb565_rows = general_rgb565_rows;
    table->rgb555_held = general_rgb555_held;
    table->rgb565_held = general_rgb565_held;
    // All eight slots are replaced together; otherwise the plain entries above stay, so no slot is
    // left unset.
    if (kHaveX86Vectors && cpu.sse2) {
        table->rfx_dequantise = dequantise_tile_sse2;
        table->rfx_inverse_dwt = inverse_wavelet_decode_sse2;
        table->nsc_rows = sse2_nsc_rows;
        table->nsc_rows_subsampled = sse2_nsc_rows_subsampled;
        table->rgb555_rows = sse2_rgb555_rows;
        table->rgb565_rows = sse2_rgb565_rows;
        table->rgb555_held = sse2_rgb555_held;
        table->rgb565_held = sse2_rgb565_held;
    }
}

const codec_kernels_t* codec_kernels_get() {
    // Initialisation of a local static runs once even when threads race here, and the returned
    // pointer stays valid until the process exits.
    static const codec_kernels_t table = [] {
        codec_kernels_t t{};
        codec_kernels_fill(&t, primitives_cpu_detect());
        return t;
    }();
    return &table;
}
