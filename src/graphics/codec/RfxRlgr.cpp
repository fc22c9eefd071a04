// RLGR1 and RLGR3 entropy decoding of one RemoteFX component
// (MS-RDPRFX 3.1.8.1.7): adaptive run-length / Golomb-Rice codes read most
// significant bit first.
#include "graphics/codec/Rfx.h"
#include "graphics/primitives/VectorState.h"

#include <algorithm>
#include <cstring>

namespace {

// The reader's steps and the Golomb-Rice read run once or more per
// coefficient: inlined into the decoding loop, whatever the compiler's
// estimate of their size.
#define RLGR_INLINE inline __attribute__((always_inline))

// MS-RDPRFX 3.1.8.1.7.1: the adaptation constants.
constexpr int kKpMax = 80;  // kp and krp stay within 0..80, so k and kr within 0..10
constexpr int kLsGr = 3;    // k = kp >> 3
constexpr int kUpGr = 4;    // kp after a full zero run
constexpr int kDnGr = 6;    // kp after a run ended by a value
constexpr int kUqGr = 3;    // kp after a zero in Golomb-Rice mode
constexpr int kDqGr = 3;    // kp after a non-zero in Golomb-Rice mode

// Most significant bit first over the component's bytes. Reads are checked
// against the bits left by the caller; nothing is read beyond the data.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t length)
        : m_p(data), m_end(data + length), m_left(size_t(length) * 8)
    {
    }

    size_t left() const { return m_left; }
    size_t used(uint32_t length) const { return size_t(length) * 8 - m_left; }

    // n <= 32 and n <= left().
    RLGR_INLINE uint32_t get(int n)
    {
        if (n == 0)
            return 0;
        if (m_count < n)
            refill();
        const uint32_t v = static_cast<uint32_t>(m_acc >> (64 - n));
        consume(n);
        return v;
    }

    // Counts the 1 bits before the next 0 bit and consumes them with the 0.
    // False when the data ends first.
    RLGR_INLINE bool ones(uint32_t& count)
    {
        count = 0;
        for (;;) {
            if (m_left == 0)
                return false;
            if (m_count < 32)
                refill();
            const uint64_t inverted = ~m_acc;
            const int lead = inverted ? __builtin_clzll(inverted) : 64;
            if (lead < m_count) {
                count += static_cast<uint32_t>(lead);
                consume(lead + 1);
                return true;
            }
            count += static_cast<uint32_t>(m_count);
            consume(m_count);
        }
    }

    // A whole Golomb-Rice code, its 1 bits, their 0 bit and kr more bits,
    // where it lies among the loaded bits (nearly always): vk the count of
    // 1 bits, code the value (vk << kr | the kr bits). False, with nothing
    // consumed, when it does not.
    RLGR_INLINE bool grCode(int kr, uint32_t& vk, uint32_t& code)
    {
        if (m_count < 32)
            refill();
        const uint64_t inverted = ~m_acc;
        const int lead = inverted ? __builtin_clzll(inverted) : 64;
        const int total = lead + 1 + kr;
        if (total > m_count)
            return false;
        vk = static_cast<uint32_t>(lead);
        // With kr > 0 the code ends inside the word, so the shift is below 64.
        code = (vk << kr) | (kr ? static_cast<uint32_t>((m_acc << (lead + 1)) >> (64 - kr)) : 0u);
        consume(total);
        return true;
    }

    // The number of 0 bits before the next 1 bit among the loaded bits (at
    // most 32 of them when that many are left); consumes nothing.
    RLGR_INLINE int peekZeros()
    {
        if (m_count < 32)
            refill();
        const int lead = m_acc ? __builtin_clzll(m_acc) : 64;
        return lead < m_count ? lead : m_count;
    }
    RLGR_INLINE void skip(int n) { consume(n); }

private:
    RLGR_INLINE void refill()
    {
        if (m_end - m_p >= 8) {
            // Eight bytes at once, as many as fit below the valid bits.
            uint64_t v;
            std::memcpy(&v, m_p, 8);
            v = __builtin_bswap64(v);
            m_acc |= v >> m_count;
            const int bytes = (63 - m_count) >> 3;
            m_p += bytes;
            m_count += bytes * 8;
            // The bits of a partly taken byte beyond m_count are cleared so
            // that the zero count sees only valid bits.
            m_acc &= m_count >= 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> m_count);
            return;
        }
        while (m_count <= 56 && m_p < m_end) {
            m_acc |= uint64_t(*m_p++) << (56 - m_count);
            m_count += 8;
        }
    }
    RLGR_INLINE void consume(int n)
    {
        m_acc = n >= 64 ? 0 : m_acc << n;
        m_count -= n;
        m_left -= static_cast<size_t>(n);
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
    uint64_t m_acc = 0;  // valid bits left-aligned, zeros below them
    int m_count = 0;     // valid bits in m_acc
    size_t m_left;       // bits not yet consumed
};

// The Golomb-Rice code with the adaptive kr (MS-RDPRFX 3.1.8.1.7.2).
RLGR_INLINE bool readGR(BitReader& bits, int& kr, int& krp, uint32_t& code)
{
    uint32_t vk = 0;
    if (!bits.grCode(kr, vk, code)) {
        if (!bits.ones(vk) || bits.left() < size_t(kr))
            return false;
        // vk is below 2^20 (at most 8 * 65535 bits of data), kr at most 10.
        code = (vk << kr) | bits.get(kr);
    }
    if (vk == 0)
        krp = std::max(krp - 2, 0);
    else if (vk != 1)
        krp = int(std::min<uint32_t>(uint32_t(krp) + vk, kKpMax));
    kr = krp >> kLsGr;
    return true;
}

// Golomb-Rice mode values: 2 * magnitude - sign.
inline int16_t unmap(uint32_t v)
{
    const uint32_t m = (v >> 1) + (v & 1);
    return static_cast<int16_t>(static_cast<uint16_t>((v & 1) ? 0u - m : m));
}

} // namespace

int rfx_rlgr_decode_bits(RLGR_MODE mode, const uint8_t* data, uint32_t dataLength, int16_t* output,
                         uint32_t outputCount, size_t* bitsUsed)
{
    // The compiler's own vector code in here (zero runs, copies) pays for
    // dirty AVX state like the hand-written routines do.
    prims_detail::clearUpperVectorState();
    BitReader bits(data, dataLength);
    int kp = 1 << kLsGr, krp = 1 << kLsGr;
    int k = kp >> kLsGr, kr = krp >> kLsGr;
    uint32_t n = 0;
    auto zeros = [&](uint32_t count) {
        const uint32_t c = std::min(count, outputCount - n);
        if (c <= 8) {
            for (uint32_t i = 0; i < c; ++i)
                output[n + i] = 0;
        } else {
            std::memset(output + n, 0, size_t(c) * sizeof(int16_t));
        }
        n += c;
    };
    auto put = [&](int16_t v) {
        if (n < outputCount)
            output[n++] = v;
    };

    while (n < outputCount && bits.left() > 0) {
        if (k) {
            // Run-length mode: each 0 bit is a full run of 2^k zeros.
            bool ended = false;
            while (n < outputCount) {
                if (bits.left() == 0)
                    goto done;
                int z = bits.peekZeros();
                if (z == 0) {
                    bits.skip(1);
                    ended = true;
                    break;
                }
                int used = 0;
                while (used < z && n < outputCount) {
                    zeros(1u << k);
                    kp = std::min(kp + kUpGr, kKpMax);
                    k = kp >> kLsGr;
                    ++used;
                }
                bits.skip(used);
            }
            if (!ended || bits.left() < size_t(k))
                goto done;
            zeros(bits.get(k));
            if (n >= outputCount || bits.left() < 1)
                goto done;
            const uint32_t sign = bits.get(1);
            uint32_t code = 0;
            if (!readGR(bits, kr, krp, code))
                goto done;
            const uint32_t magnitude = code + 1;
            put(static_cast<int16_t>(static_cast<uint16_t>(sign ? 0u - magnitude : magnitude)));
            kp = std::max(kp - kDnGr, 0);
            k = kp >> kLsGr;
        } else {
            uint32_t code = 0;
            if (!readGR(bits, kr, krp, code))
                goto done;
            if (mode == RLGR1) {
                put(unmap(code));
                kp = code == 0 ? std::min(kp + kUqGr, kKpMax) : std::max(kp - kDqGr, 0);
            } else {
                // RLGR3: the code holds two values; the first takes as many
                // bits as the code has significant bits.
                const int width = code ? 32 - __builtin_clz(code) : 0;
                if (bits.left() < size_t(width))
                    goto done;
                const uint32_t first = bits.get(width);
                const uint32_t second = code - first;
                if (first && second)
                    kp = std::max(kp - 2 * kDqGr, 0);
                else if (!first && !second)
                    kp = std::min(kp + 2 * kUqGr, kKpMax);
                put(unmap(first));
                put(unmap(second));
            }
            k = kp >> kLsGr;
        }
    }
done:
    if (bitsUsed)
        *bitsUsed = bits.used(dataLength);
    return static_cast<int>(n);
}

int rfx_rlgr_decode(RLGR_MODE mode, const uint8_t* data, uint32_t dataLength, int16_t* output, uint32_t outputCount)
{
    return rfx_rlgr_decode_bits(mode, data, dataLength, output, outputCount, nullptr);
}
