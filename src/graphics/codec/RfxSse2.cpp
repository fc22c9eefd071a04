// SSE2 twins of the dequantiser and the inverse wavelet transform, eight
// 16-bit values at a time. Compiled with -msse2.
#include "graphics/codec/Rfx.h"

#include "runtime/Shims.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// floor((a + b + 1) / 2) of signed lanes, exact: the unsigned rounding
// average of the values biased by 32768.
inline __m128i averageUp(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    return _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), bias);
}

// floor((a + b) / 2), exact: one less than the rounding average when the
// sum is odd.
inline __m128i averageDown(__m128i a, __m128i b)
{
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi16(1));
    return _mm_sub_epi16(averageUp(a, b), odd);
}

// The 16-bit wrap of each step equals the plain version's store of its
// 32-bit result, and both averages are exact, so the results match the
// plain transform for every input.
void inverseRow(const int16_t* low, const int16_t* high, int16_t* dst, int n)
{
    alignas(16) int16_t even[40];
    for (int i = 0; i < n; i += 8) {
        const __m128i h = load(high + i);
        const __m128i hPrev = i ? load(high + i - 1) : _mm_insert_epi16(_mm_slli_si128(h, 2), high[0], 0);
        store(even + i, _mm_sub_epi16(load(low + i), averageUp(hPrev, h)));
    }
    even[n] = even[n - 1];
    for (int i = 0; i < n; i += 8) {
        const __m128i e = load(even + i);
        const __m128i h = load(high + i);
        const __m128i odd = _mm_add_epi16(_mm_add_epi16(h, h), averageDown(e, load(even + i + 1)));
        store(dst + 2 * i, _mm_unpacklo_epi16(e, odd));
        store(dst + 2 * i + 8, _mm_unpackhi_epi16(e, odd));
    }
}

void inverseLevel(int16_t* bands, int16_t* scratch, int n)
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
    int16_t* out = bands;
    for (int i = 0; i < n; ++i) {
        const int16_t* l = lowRows + i * w;
        const int16_t* h = highRows + i * w;
        const int16_t* hPrev = highRows + (i ? i - 1 : 0) * w;
        int16_t* o = out + 2 * i * w;
        for (int x = 0; x < w; x += 8)
            store(o + x, _mm_sub_epi16(load(l + x), averageUp(load(hPrev + x), load(h + x))));
    }
    for (int i = 0; i < n; ++i) {
        const int16_t* h = highRows + i * w;
        const int16_t* even = out + 2 * i * w;
        const int16_t* next = i < n - 1 ? even + 2 * w : even;
        int16_t* o = out + (2 * i + 1) * w;
        for (int x = 0; x < w; x += 8) {
            const __m128i hv = load(h + x);
            store(o + x, _mm_add_epi16(_mm_add_epi16(hv, hv), averageDown(load(even + x), load(next + x))));
        }
    }
}

inline void shiftBand(int16_t* values, int count, uint32_t quant)
{
    if (quant == 6)
        return;
    // A value below 6 wraps to a huge count, which clears the band.
    const __m128i c = _mm_cvtsi32_si128(static_cast<int>(quant - 6));
    for (int i = 0; i < count; i += 8)
        store(values + i, _mm_sll_epi16(load(values + i), c));
}

} // namespace

void dequantise_tile_sse2(int16_t* plane, const uint32_t* quant)
{
    const __m128i five = _mm_cvtsi32_si128(5);
    for (int i = 0; i < kRfxTileValues; i += 8)
        store(plane + i, _mm_sll_epi16(load(plane + i), five));
    shiftBand(plane + 0, 1024, quant[8]);     // HL1
    shiftBand(plane + 1024, 1024, quant[7]);  // LH1
    shiftBand(plane + 2048, 1024, quant[9]);  // HH1
    shiftBand(plane + 3072, 256, quant[5]);   // HL2
    shiftBand(plane + 3328, 256, quant[4]);   // LH2
    shiftBand(plane + 3584, 256, quant[6]);   // HH2
    shiftBand(plane + 3840, 64, quant[2]);    // HL3
    shiftBand(plane + 3904, 64, quant[1]);    // LH3
    shiftBand(plane + 3968, 64, quant[3]);    // HH3
    shiftBand(plane + 4032, 64, quant[0]);    // LL3
}

void inverse_wavelet_decode_sse2(int16_t* plane, int16_t* scratch)
{
    inverseLevel(plane + 3840, scratch, 8);
    inverseLevel(plane + 3072, scratch, 16);
    inverseLevel(plane, scratch, 32);
}

void rfx_init_sse2(RFX_CONTEXT* context)
{
    if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE))
        return;
    context->quantization_decode = dequantise_tile_sse2;
    context->dwt_2d_decode = inverse_wavelet_decode_sse2;
}

#else

void dequantise_tile_sse2(int16_t* plane, const uint32_t* quant) { rfx_quantization_decode(plane, quant); }
void inverse_wavelet_decode_sse2(int16_t* plane, int16_t* scratch) { rfx_dwt_2d_decode(plane, scratch); }
void rfx_init_sse2(RFX_CONTEXT*) {}

#endif
