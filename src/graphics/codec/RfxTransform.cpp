// The plain decoding steps after entropy decoding: LL3 differential
// decoding, dequantisation and the inverse discrete wavelet transform.
#include "graphics/codec/Rfx.h"

void rfx_differential_decode(int16_t* values, int count)
{
    for (int i = 1; i < count; ++i)
        values[i] = static_cast<int16_t>(values[i] + values[i - 1]);
}

void rfx_quantization_decode_block(const primitives_t* table, int16_t* values, int count, uint32_t shift)
{
    if (shift == 0)
        return;
    table->lShiftC_16s(values, static_cast<int32_t>(shift), values, count);
}

// Band offsets in the plane and their entries in a quantisation set (set
// order LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1; MS-RDPRFX
// 2.2.2.1.5).
void rfx_quantization_decode(int16_t* plane, const uint32_t* quant)
{
    const primitives_t* table = primitives_get();
    rfx_quantization_decode_block(table, plane + 0, 1024, quant[8] - 1);     // HL1
    rfx_quantization_decode_block(table, plane + 1024, 1024, quant[7] - 1);  // LH1
    rfx_quantization_decode_block(table, plane + 2048, 1024, quant[9] - 1);  // HH1
    rfx_quantization_decode_block(table, plane + 3072, 256, quant[5] - 1);   // HL2
    rfx_quantization_decode_block(table, plane + 3328, 256, quant[4] - 1);   // LH2
    rfx_quantization_decode_block(table, plane + 3584, 256, quant[6] - 1);   // HH2
    rfx_quantization_decode_block(table, plane + 3840, 64, quant[2] - 1);    // HL3
    rfx_quantization_decode_block(table, plane + 3904, 64, quant[1] - 1);    // LH3
    rfx_quantization_decode_block(table, plane + 3968, 64, quant[3] - 1);    // HH3
    rfx_quantization_decode_block(table, plane + 4032, 64, quant[0] - 1);    // LL3
}

namespace {
// One row of the horizontal pass: n low and n high values to 2n values.
// 32-bit arithmetic, stored as 16-bit.
inline void inverseRow(const int16_t* low, const int16_t* high, int16_t* dst, int n)
{
    dst[0] = static_cast<int16_t>(low[0] - high[0]);
    for (int i = 1; i < n; ++i)
        dst[2 * i] = static_cast<int16_t>(low[i] - ((high[i - 1] + high[i] + 1) >> 1));
    for (int i = 0; i < n - 1; ++i)
        dst[2 * i + 1] = static_cast<int16_t>(high[i] * 2 + ((dst[2 * i] + dst[2 * i + 2]) >> 1));
    dst[2 * n - 1] = static_cast<int16_t>(high[n - 1] * 2 + dst[2 * n - 2]);
}
} // namespace

void inverse_wavelet_level_decode(int16_t* bands, int16_t* scratch, int n)
{
    const int area = n * n;
    const int16_t* hl = bands;
    const int16_t* lh = bands + area;
    const int16_t* hh = bands + 2 * area;
    const int16_t* ll = bands + 3 * area;
    const int w = 2 * n;
    int16_t* lowRows = scratch;
    int16_t* highRows = scratch + n * w;

    for (int r = 0; r < n; ++r) {
        inverseRow(ll + r * n, hl + r * n, lowRows + r * w, n);
        inverseRow(lh + r * n, hh + r * n, highRows + r * w, n);
    }

    // Vertical pass over the band area: even rows first, then the odd rows
    // between them.
    int16_t* out = bands;
    for (int i = 0; i < n; ++i) {
        const int16_t* l = lowRows + i * w;
        const int16_t* h = highRows + i * w;
        const int16_t* hPrev = highRows + (i ? i - 1 : 0) * w;
        int16_t* o = out + (2 * i) * w;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<int16_t>(l[x] - ((hPrev[x] + h[x] + 1) >> 1));
    }
    for (int i = 0; i < n; ++i) {
        const int16_t* h = highRows + i * w;
        const int16_t* even = out + (2 * i) * w;
        const int16_t* next = i < n - 1 ? even + 2 * w : even;
        int16_t* o = out + (2 * i + 1) * w;
        for (int x = 0; x < w; ++x)
            o[x] = static_cast<int16_t>(h[x] * 2 + ((even[x] + next[x]) >> 1));
    }
}

void rfx_dwt_2d_decode(int16_t* plane, int16_t* scratch)
{
    inverse_wavelet_level_decode(plane + 3840, scratch, 8);
    inverse_wavelet_level_decode(plane + 3072, scratch, 16);
    inverse_wavelet_level_decode(plane, scratch, 32);
}
