// SSE2 twins of the dequantiser and the inverse wavelet transform, eight
// 16-bit values at a time. Compiled with -msse2.
#include "graphics/codec/Rfx.h"

#include "graphics/primitives/VectorState.h"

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
// plain transform for every input. A row of n values stays in registers:
// the neighbours are shifted in rather than reloaded from memory just
// written.
template <int N>
inline void inverseRow(const int16_t* low, const int16_t* high, int16_t* dst)
{
    constexpr int kBlocks = N / 8;
    const __m128i first = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    const __m128i last = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
    __m128i h[kBlocks], e[kBlocks];
    for (int j = 0; j < kBlocks; ++j)
        h[j] = load(high + 8 * j);
    for (int j = 0; j < kBlocks; ++j) {
        // high[i - 1], with high[-1] taken as high[0].
        const __m128i before = j ? _mm_srli_si128(h[j - 1], 14) : _mm_and_si128(h[0], first);
        const __m128i prev = _mm_or_si128(_mm_slli_si128(h[j], 2), before);
        e[j] = _mm_sub_epi16(load(low + 8 * j), averageUp(prev, h[j]));
    }
    for (int j = 0; j < kBlocks; ++j) {
        // even[i + 1], with even[n] taken as even[n - 1].
        const __m128i after = j + 1 < kBlocks ? _mm_slli_si128(e[j + 1], 14) : _mm_and_si128(e[j], last);
        const __m128i next = _mm_or_si128(_mm_srli_si128(e[j], 2), after);
        const __m128i odd = _mm_add_epi16(_mm_add_epi16(h[j], h[j]), averageDown(e[j], next));
        store(dst + 16 * j, _mm_unpacklo_epi16(e[j], odd));
        store(dst + 16 * j + 8, _mm_unpackhi_epi16(e[j], odd));
    }
}

template <int N>
void inverseLevel(int16_t* bands, int16_t* scratch)
{
    constexpr int kArea = N * N, kWidth = 2 * N;
    const int16_t* hl = bands;
    const int16_t* lh = bands + kArea;
    const int16_t* hh = bands + 2 * kArea;
    const int16_t* ll = bands + 3 * kArea;
    int16_t* lowRows = scratch;
    int16_t* highRows = scratch + N * kWidth;
    for (int r = 0; r < N; ++r) {
        inverseRow<N>(ll + r * N, hl + r * N, lowRows + r * kWidth);
        inverseRow<N>(lh + r * N, hh + r * N, highRows + r * kWidth);
    }
    int16_t* out = bands;
    for (int i = 0; i < N; ++i) {
        const int16_t* l = lowRows + i * kWidth;
        const int16_t* h = highRows + i * kWidth;
        const int16_t* hPrev = highRows + (i ? i - 1 : 0) * kWidth;
        int16_t* even = out + 2 * i * kWidth;
        for (int x = 0; x < kWidth; x += 8)
            store(even + x, _mm_sub_epi16(load(l + x), averageUp(load(hPrev + x), load(h + x))));
        if (i == 0)
            continue;
        // The odd row above this even row now has both neighbours.
        const int16_t* above = even - 2 * kWidth;
        const int16_t* hAbove = highRows + (i - 1) * kWidth;
        int16_t* odd = even - kWidth;
        for (int x = 0; x < kWidth; x += 8) {
            const __m128i hv = load(hAbove + x);
            store(odd + x, _mm_add_epi16(_mm_add_epi16(hv, hv), averageDown(load(above + x), load(even + x))));
        }
    }
    const int16_t* lastEven = out + 2 * (N - 1) * kWidth;
    const int16_t* hLast = highRows + (N - 1) * kWidth;
    int16_t* lastOdd = out + (2 * N - 1) * kWidth;
    for (int x = 0; x < kWidth; x += 8) {
        const __m128i hv = load(hLast + x);
        const __m128i e = load(lastEven + x);
        store(lastOdd + x, _mm_add_epi16(_mm_add_epi16(hv, hv), averageDown(e, e)));
    }
}

inline void shiftBand(int16_t* values, int count, uint32_t quant)
{
    const uint32_t total = quant < 6 ? 16 : quant - 1;
    const __m128i c = _mm_cvtsi32_si128(static_cast<int>(total));
    for (int i = 0; i < count; i += 32) {
        store(values + i, _mm_sll_epi16(load(values + i), c));
        store(values + i + 8, _mm_sll_epi16(load(values + i + 8), c));
        store(values + i + 16, _mm_sll_epi16(load(values + i + 16), c));
        store(values + i + 24, _mm_sll_epi16(load(values + i + 24), c));
    }
}

} // namespace

void dequantise_tile_sse2(int16_t* plane, const uint32_t* quant)
{
    prims_detail::clearUpperVectorState();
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
    prims_detail::clearUpperVectorState();
    inverseLevel<8>(plane + 3840, scratch);
    inverseLevel<16>(plane + 3072, scratch);
    inverseLevel<32>(plane, scratch);
}

#else

void dequantise_tile_sse2(int16_t* plane, const uint32_t* quant) { rfx_quantization_decode(plane, quant); }
void inverse_wavelet_decode_sse2(int16_t* plane, int16_t* scratch) { rfx_dwt_2d_decode(plane, scratch); }

#endif
