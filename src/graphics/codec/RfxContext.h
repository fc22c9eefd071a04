#pragma once

// The RemoteFX context of a connection: the message walk over the
// encode-header and encode-data blocks, the tile sets with their
// quantisation values, and the decoding of each tile through the routines
// of Rfx.h into the drawing surface. Used on its connection's thread only.

#include "graphics/IRdpGdi.h"
#include "graphics/codec/PaintBudget.h"
#include "graphics/codec/Rfx.h"
#include "graphics/codec/RfxMessage.h"
#include "graphics/codec/RfxTile.h"
#include "graphics/codec/RfxWorkBuffers.h"
#include "runtime/Stream.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

struct rdpCodecs;

struct RFX_CONTEXT {
    // A tile set's region rectangles times its tiles: each tile is tested
    // against every rectangle, so this bounds one message's work (a 4K
    // screen's 2040 tiles under 2048 rectangles). A larger tile set is
    // skipped with a warning.
    static constexpr uint64_t kMaxRegionTileTests = uint64_t(1) << 22;
    // Rectangle x tile tests that make one step of a message's work budget
    // (PaintBudget): a test is a few instructions, a step a paint call.
    static constexpr uint64_t kTileTestsPerStep = 64;
    // A tile decoded (entropy, wavelet and colour conversion of 4096
    // pixels) costs about as much as painting this many times its pixels:
    // the budget takes it so, which leaves two screens of tiles a message.
    static constexpr uint64_t kTileDecodeWeight = 4;

    // codecs is the owning codec record (may be null where there is none);
    // surface is locked for each message and each tile set.
    RFX_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface);
    ~RFX_CONTEXT();
    RFX_CONTEXT(const RFX_CONTEXT&) = delete;
    RFX_CONTEXT& operator=(const RFX_CONTEXT&) = delete;

    // Decodes one RemoteFX message whose tiles and rectangles are placed
    // relative to rect's top-left; the whole of rect is announced to and
    // reported by the drawing surface. False when the surface is gone or a
    // codec channel block lacks its channel header; true otherwise, also
    // when blocks were refused (they are logged). Every tile set of the
    // message spends `budget` (the host message's, which may carry other
    // paints; null: a budget of this message alone): each tile decoded its
    // 64 x 64 pixels kTileDecodeWeight times and a step, each clipped paint a step, the rectangle x
    // tile tests a step per kTileTestsPerStep. Tiles past it are not decoded,
    // with one warning per episode.
    bool rfx_process_message(const uint8_t* data, uint32_t length, const QRect& rect,
                             PaintBudget* budget = nullptr);

    // Block readers, each given exactly the block's bytes behind its header
    // (and behind codecId and channelId for the codec channel blocks).
    bool rfx_process_message_sync(wStreamView* s, IRdpGdi& surface);
    bool rfx_process_message_codec_versions(wStreamView* s);
    bool rfx_process_message_channels(wStreamView* s);
    bool rfx_process_message_context(wStreamView* s);
    bool rfx_process_message_frame_begin(wStreamView* s);
    bool rfx_process_message_frame_end(wStreamView* s);
    bool rfx_process_message_tileset(wStreamView* s, QImage* target, const QRect& rect);

    // Decodes the current tile's three components and writes its 64 x 64
    // pixels at dst (rows stride bytes apart), opaque.
    void rfx_decode_rgb(uint8_t* dst, int32_t stride);
    // The same into an image at topLeft; the caller has checked that the
    // tile lies within it.
    void rfx_decode_rgb(QImage& target, QPoint topLeft);
    // Entropy, differential, dequantisation and inverse wavelet transform of
    // one component into plane (4096 values).
    void rfx_decode_component(const uint32_t* quant, const uint8_t* data, uint32_t length, int16_t* plane);

    // The work planes exist (a sync block was seen).
    bool hasPlanes() const { return m_work.hasPlanes(); }
    int16_t* plane(int component) const { return m_work.plane(component); }

    rdpCodecs* codecs;
    std::weak_ptr<IRdpGdi> surface;
    // Starts null (0, 0, -1, -1); the channels block sets the first
    // channel's (0, 0, width - 1, height - 1).
    QRect channelRect;
    RLGR_MODE mode = RLGR1;
    // Ten values per set; setValid says which sets hold only values of 6-15.
    std::vector<uint32_t> quantTable;
    std::vector<bool> quantValid;
    uint8_t numQuant = 0;
    RFX_MESSAGE message;
    RFX_TILE tile;

    // The table the colour conversion goes through, and the decoding
    // routines; tests swap them for the plain versions.
    const primitives_t* primitives;
    rfx_rlgr_decode_t rlgr_decode;
    rfx_quantization_decode_t quantization_decode;
    rfx_dwt_2d_decode_t dwt_2d_decode;

    // The 64 x 64 image of tiles that need clipping, over the work buffers'
    // tile pixels.
    const QImage& tileImage() const { return m_work.tileImage(); }

private:
    // False, with the episode's one warning, when the message's budget
    // cannot take `pixels` and `steps` more.
    bool spend(uint64_t pixels, uint64_t steps);

    RfxWorkBuffers m_work;
    // In a run of tile sets skipped for their rectangle x tile tests.
    bool m_workWarned = false;
    // The budget of the message being decoded, and the one used when the
    // caller hands in none.
    PaintBudget* m_budget = nullptr;
    PaintBudget m_ownBudget;
};
