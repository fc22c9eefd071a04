// RemoteFX decoding of hostile input: two messages through one context (the
// channel, entropy mode, regions and quantisation carry over) onto a small
// session image, with the command rectangle, the image size and the
// processor level taken from the input. Invariants: nothing is written
// outside the image (the sanitizer watches), every announced paint is
// closed once, and every clip set inside a message is reset.
#include "RecordingSurface.h"

#include "graphics/codec/Rfx.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <memory>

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
    for (auto [bytes, n] : {std::make_pair(body, first), std::make_pair(body + first, left - first)}) {
        surface->events.clear();
        rfx.rfx_process_message(bytes, uint32_t(n), rect);
        checkBalanced(*surface, rect);
    }
    return 0;
}
