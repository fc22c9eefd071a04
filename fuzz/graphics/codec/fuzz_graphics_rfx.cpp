// RemoteFX decoding of hostile input: two messages through one context (the
// channel, entropy mode, regions and quantisation carry over) onto a small
// session image, with the command rectangle, the image size and the
// processor level taken from the input. Invariants: nothing is written
// outside the image (the sanitizer watches), every announced paint is
// closed once, and every clip set inside a message is reset.
#include "RecordingSurface.h"

#include "graphics/codec/RfxContext.h"

#include <QtGlobal>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkBalanced(const RecordingSurface& s, const QRect& rect)
{
    int open = 0, clips = 0;
    for (const RecordingSurface::Event& e : s.events) {
        switch (e.kind) {
        case RecordingSurface::Before:
            check(open == 0 && e.rect == rect);
            ++open;
            break;
        case RecordingSurface::After:
            check(open == 1 && e.rect == rect);
            --open;
            break;
        case RecordingSurface::SetClip:
            ++clips;
            break;
        case RecordingSurface::ResetClip:
            check(clips > 0);
            --clips;
            break;
        default:
            check(open == 1);
            break;
        }
    }
    check(open == 0 && clips == 0);
}

// The entropy decoder once more, one bit at a time and without any of the
// fast paths, to hold the real one to on hostile bytes.
class SlowBits {
public:
    SlowBits(const uint8_t* d, size_t n) : m_d(d), m_bits(n * 8) {}
    bool get(int n, uint32_t& v)
    {
        if (m_pos + size_t(n) > m_bits)
            return false;
        v = 0;
        for (int i = 0; i < n; ++i, ++m_pos)
            v = (v << 1) | ((m_d[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
        return true;
    }
    size_t pos() const { return m_pos; }

private:
    const uint8_t* m_d;
    size_t m_bits, m_pos = 0;
};

int slowRlgr(RLGR_MODE mode, const uint8_t* d, size_t n, int16_t* out, uint32_t count, size_t* used)
{
    SlowBits bits(d, n);
    int kp = 8, krp = 8, k = 1, kr = 1;
    uint32_t w = 0;
    auto clampKp = [](int v) { return v < 0 ? 0 : v > 80 ? 80 : v; };
    auto gr = [&](uint32_t& code) {
        uint32_t vk = 0, b = 1;
        for (;;) {
            if (!bits.get(1, b))
                return false;
            if (!b)
                break;
            ++vk;
        }
        uint32_t low = 0;
        if (!bits.get(kr, low))
            return false;
        code = (vk << kr) | low;
        if (vk == 0)
            krp = clampKp(krp - 2);
        else if (vk > 1)
            krp = int(std::min<uint32_t>(uint32_t(krp) + vk, 80));
        kr = krp >> 3;
        return true;
    };
    auto unmap = [](uint32_t v) {
        const uint32_t m = (v >> 1) + (v & 1);
        return int16_t(uint16_t((v & 1) ? 0u - m : m));
    };
    while (w < count) {
        uint32_t b = 0, code = 0;
        if (k) {
            if (!bits.get(1, b))
                break;
            if (b == 0) {
                for (uint32_t i = 0; i < (1u << k) && w < count; ++i)
                    out[w++] = 0;
                kp = clampKp(kp + 4);
                k = kp >> 3;
                continue;
            }
            uint32_t run = 0, sign = 0;
            if (!bits.get(k, run))
                break;
            for (uint32_t i = 0; i < run && w < count; ++i)
                out[w++] = 0;
            if (w >= count || !bits.get(1, sign) || !gr(code))
                break;
            out[w++] = int16_t(uint16_t(sign ? 0u - (code + 1) : code + 1));
            kp = clampKp(kp - 6);
        } else {
            if (!gr(code))
                break;
            if (mode == RLGR1) {
                out[w++] = unmap(code);
                kp = clampKp(code ? kp - 3 : kp + 3);
            } else {
                int width = 0;
                while (width < 32 && (code >> width))
                    ++width;
                uint32_t first = 0;
                if (!bits.get(width, first))
                    break;
                const uint32_t second = code - first;
                kp = clampKp(first && second ? kp - 6 : !first && !second ? kp + 6 : kp);
                out[w++] = unmap(first);
                if (w < count)
                    out[w++] = unmap(second);
            }
        }
        k = kp >> 3;
    }
    *used = bits.pos();
    return int(w);
}

void checkRlgr(const uint8_t* d, size_t n, RLGR_MODE mode, uint32_t count)
{
    n = std::min<size_t>(n, 65535);
    std::vector<int16_t> fast(count + 1, 0x2222), slow(count + 1, 0x2222);
    size_t fastBits = 0, slowBits = 0;
    const int a = rfx_rlgr_decode_bits(mode, d, uint32_t(n), fast.data(), count, &fastBits);
    const int b = slowRlgr(mode, d, n, slow.data(), count, &slowBits);
    check(a == b && fast == slow && fastBits == slowBits);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < 8 || size > (1 << 18))
        return 0;
    // 0-1: image size; 2-5: command rectangle (signed offsets, sizes);
    // 6: processor level and the length split; 7: first message length / 8.
    const int width = 1 + data[0] % 160, height = 1 + data[1] % 160;
    const QRect rect(int8_t(data[2]) * 8, int8_t(data[3]) * 8, data[4] * 2, data[5] * 2);
    const bool plain = data[6] & 1;
    size_t first = size_t(data[7]) * 8 + (data[6] >> 1);
    const uint8_t* body = data + 8;
    const size_t left = size - 8;
    if (first > left)
        first = left;

    auto surface = std::make_shared<RecordingSurface>(width, height);
    RFX_CONTEXT rfx(nullptr, surface);
    primitives_t table{};
    primitives_fill(&table, plain ? PrimitivesCpu{} : primitives_cpu_detect());
    rfx.primitives = &table;
    if (plain) {
        rfx.quantization_decode = rfx_quantization_decode;
        rfx.dwt_2d_decode = rfx_dwt_2d_decode;
    }
    // The entropy decoder against the slow one on the raw bytes, both modes,
    // with a full tile's output and a short one.
    checkRlgr(body, left, RLGR3, kRfxTileValues);
    checkRlgr(body, left, RLGR1, 1 + data[0] * 16u);

    for (auto [bytes, n] : {std::make_pair(body, first), std::make_pair(body + first, left - first)}) {
        surface->events.clear();
        rfx.rfx_process_message(bytes, uint32_t(n), rect);
        checkBalanced(*surface, rect);
    }
    return 0;
}
