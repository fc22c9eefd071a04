// Whole graphics pipeline channel messages through the plugin, over one
// ZGFX history, onto the shared drawing surface double: surface ids, cache
// slots, rectangles and points anywhere, codec data of every kind (H.264
// through a stand-in decoder whose picture size and strides are fuzzed).
// Besides staying inside every buffer, every fill, copy and cache paint
// must lie inside the session image (its source too), every codec bracket
// must be closed, and the cache must stay within its budget.
//
// Input: 4 bytes of settings, then messages, each a 16-bit length and its
// bytes.
//   0 bit 0 thin client, bit 1 small cache, bit 2 H.264; bits 3-4 the image
//     size; bit 5 the messages are whole ZGFX messages (else each is sent
//     as one raw segment)
//   1 the stand-in's release call (bits 0-1), another format (bit 2), a
//     plane missing (bit 3), stride changes (bits 4-5 luma, 6-7 chroma)
//   2, 3 the stand-in's picture width and height (0 to 255)
#include "GfxTestSupport.h"

#include "graphics/codec/H264.h"
#include "graphics/codec/H264StandIn.h"

#include <QtGlobal>

#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The channel as a new plugin has it: no surfaces, empty slots, a
// zero-filled history, no frames counted; a fresh image and codec record.
void fresh(gfx_test::Pipeline& p)
{
    p.plugin->surfaces.clear();
    for (auto& entry : p.plugin->CacheSlots)
        entry.reset();
    p.plugin->CacheBytes = 0;
    p.plugin->TotalDecodedFrames = 0;
    p.plugin->zgfx->reset(true);
    rdpCodecs& codecs = p.state->codecs;
    codecs.h264.reset();
    codecs.clear.reset();
    codecs.nsc.reset();
    codecs.rfx.reset();
    p.gdi->image.fill(0xFF000000u);
    p.gdi->calls.clear();
    p.gdi->openCodecPaints = 0;
    p.gdi->mismatchedBrackets = 0;
    p.channel.written.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < 4 || size > (1 << 18))
        return 0;

    static const QSize sizes[] = {{16, 16}, {64, 48}, {200, 100}, {1, 1}};
    const QSize image = sizes[(data[0] >> 3) & 3];
    gfx_test::Flags flags;
    flags.thinClient = data[0] & 1;
    flags.smallCache = data[0] & 2;
    flags.h264 = data[0] & 4;
    const bool zgfxMessages = data[0] & 0x20;

    h264_test::StandInDecoder decoder;
    static const h264_test::StandInDecoder::Release releases[] = {
        h264_test::StandInDecoder::Release::WithData, h264_test::StandInDecoder::Release::WithoutData,
        h264_test::StandInDecoder::Release::Never, h264_test::StandInDecoder::Release::WithData};
    decoder.release = releases[data[1] & 3];
    decoder.format = (data[1] & 4) ? videoFormatNV12 : videoFormatI420;
    decoder.dropChromaPlane = data[1] & 8;
    decoder.width = data[2];
    decoder.height = data[3];
    decoder.lumaStride = decoder.width + ((data[1] >> 4) & 3) - 1;
    decoder.chromaStride = (decoder.width + 1) / 2 + ((data[1] >> 6) & 3) - 1;

    // A new channel for every input, as a new connection makes one; the
    // plugins of each size and flag set are kept and emptied, since making
    // a 2.5 MB history per input would slow the search down tenfold.
    static std::unique_ptr<gfx_test::Pipeline> pipelines[4][8];
    std::unique_ptr<gfx_test::Pipeline>& kept = pipelines[(data[0] >> 3) & 3][data[0] & 7];
    if (!kept)
        kept = std::make_unique<gfx_test::Pipeline>(image.width(), image.height(), flags);
    gfx_test::Pipeline& p = *kept;
    check(p.plugin != nullptr);
    fresh(p);
    rdpCodecs& codecs = p.state->codecs;
    h264_test::StandInTable::next() = &decoder;
    codecs.h264 =
        std::make_shared<H264_CONTEXT>(&codecs, std::weak_ptr<IRdpGdi>(p.gdi), h264_test::StandInTable::table());
    h264_test::StandInTable::next() = nullptr;

    size_t at = 4;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(size - at - 2, size_t(data[at] | data[at + 1] << 8));
        const gfx_test::Bytes message(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        const int result = zgfxMessages ? p.sendMessage(message) : p.send(message);
        check(result == 1 || result == 0 || result == -1);
    }

    const QRect bounds = p.gdi->image.rect();
    check(p.gdi->image.size() == image);
    for (const gdi_fakes::GdiCall& call : p.gdi->calls) {
        if (call.name == "patblt_solid_color" || call.name == "ui_paint_bitmap")
            check(bounds.contains(call.rect));
        if (call.name == "ui_scrblt") {
            check(bounds.contains(call.rect));
            check(bounds.contains(QRect(QPoint(int(call.values[0]), int(call.values[1])), call.rect.size())));
        }
    }
    check(p.gdi->openCodecPaints == 0 && p.gdi->mismatchedBrackets == 0);
    check(p.plugin->CacheBytes <= p.plugin->MaxCacheBytes);
    uint64_t held = 0;
    for (const auto& entry : p.plugin->CacheSlots)
        if (entry) {
            held += entry->bytes();
            check(entry->width <= image.width() && entry->height <= image.height());
        }
    check(held == p.plugin->CacheBytes);
    // The stand-in lives only for this input.
    codecs.h264.reset();
    return 0;
}
