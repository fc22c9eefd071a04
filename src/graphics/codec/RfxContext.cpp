// The RemoteFX context: the message walk and its block readers (MS-RDPRFX
// 2.2.2), and the decoding of one tile's three components into pixels.
#include "graphics/codec/RfxContext.h"

#include "runtime/HexText.h"

#include <QDebug>
#include <QString>

#include <cstring>

// A macro and not a function, so that Q_FUNC_INFO names the method that warns.
#define RFX_WARN() qWarning().noquote() << Q_FUNC_INFO

namespace {

// MS-RDPRFX 2.2.2.1.1 block types.
enum : uint16_t {
    WBT_SYNC = 0xCCC0,
    WBT_CODEC_VERSIONS = 0xCCC1,
    WBT_CHANNELS = 0xCCC2,
    WBT_CONTEXT = 0xCCC3,
    WBT_FRAME_BEGIN = 0xCCC4,
    WBT_FRAME_END = 0xCCC5,
    WBT_REGION = 0xCCC6,
    WBT_EXTENSION = 0xCCC7,  // TS_RFX_TILESET
};

// MS-RDPRFX 2.2.2.2.4: the entropy algorithm of the context properties.
constexpr uint16_t CLW_ENTROPY_RLGR1 = 0x01;
constexpr uint16_t CLW_ENTROPY_RLGR3 = 0x04;

// The session image can take direct writes: 32 bits a pixel.
QRect writableArea(const QImage* target)
{
    // Tiles are written at four bytes a pixel, so another depth must not be written directly. The
    // empty rectangle contains no tile, which sends each tile through the surface's draw_image
    // instead.
    if (!target || target->isNull() || target->depth() != 32)
        return QRect();
    return target->rect();
}

} // namespace

// The surface is held weakly, so the context does not keep it alive and has to lock it for each
// message. The decoding routines are picked once here, the dequantiser and the transform from the
// kernel table, and then called through pointers for each component.
RFX_CONTEXT::RFX_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface)
    : codecs(codecs),
      surface(std::move(surface)),
      primitives(primitives_get()),
      rlgr_decode(rfx_rlgr_decode),
      quantization_decode(codec_kernels_get()->rfx_dequantise),
      dwt_2d_decode(codec_kernels_get()->rfx_inverse_dwt)
{
}

RFX_CONTEXT::~RFX_CONTEXT() = default;

// Without a budget every request is granted. After a refusal warn() answers true once per episode,
// so a run of overspending messages logs one line although each refused request comes through
// here.
bool RFX_CONTEXT::spend(uint64_t pixels, uint64_t steps)
{
    if (!m_budget || m_budget->spend(pixels, steps))
        return true;
    if (m_budget->warn())
        RFX_WARN() << "a message decodes more than one message may:" << m_budget->pixelLimit() << "pixels or"
                   << PaintBudget::kMaxStepsPerMessage << "steps; its other tiles are not decoded";
    return false;
}

// Walks the blocks of one message between before_paint_codec and after_paint_codec, which must
// stay paired on each way out once painting has begun. The answers of the block readers are
// dropped: a malformed block loses its own content and the walk goes on with the next. m_budget
// may point at the caller's object, so it is cleared before returning.
bool RFX_CONTEXT::rfx_process_message(const uint8_t* data, uint32_t length, const QRect& rect, PaintBudget* budget)
{
    std::shared_ptr<IRdpGdi> paint = surface.lock();
    if (!paint) {
        qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, "rfx_process_message");
        return false;
    }
    QImage* target = paint->before_paint_codec(rect);
    if (budget) {
        m_budget = budget;
    } else {
        // A caller's budget is taken as it stands, while the context's own is begun afresh for
        // each message. With no writable image the size is 0 x 0, and the budget falls back to its
        // floor of 8 x 786,432 = 6,291,456 pixels.
        const QRect screen = writableArea(target);
        m_ownBudget.begin(screen.width(), screen.height());
        m_budget = &m_ownBudget;
    }
    wStreamView s(data, data ? length : 0);

    // Six bytes or fewer could hold at most a header without a body, so they end the walk.
    while (Stream_Left(&s) > kRfxBlockHeaderLength) {
        uint8_t* blockStart = Stream_Pointer(&s);
        const size_t left = Stream_Left(&s);
        uint16_t blockType = 0;
        uint32_t blockLen = 0;
        Stream_Read_U16(&s, blockType);
        Stream_Read_U32(&s, blockLen);
        // A length below the header would never advance the walk; one past
        // the message would read beyond it. Either way the rest of the
        // message cannot be framed.
        if (blockLen < kRfxBlockHeaderLength || blockLen > left) {
            RFX_WARN() << "blockType:" << hexValue(blockType, 4) << "blockLen:" << blockLen << "left:" << left;
            break;
        }
        // The view confines a reader to its own block; a blockLen of 6 gives it nothing to read.
        wStreamView block = Stream_SubView(&s, blockLen - kRfxBlockHeaderLength);

        // The range test relies on the block types from WBT_CONTEXT to WBT_EXTENSION being
        // consecutive. Sync, versions and channels blocks lie below it and keep their first two
        // bytes.
        if (blockType >= WBT_CONTEXT && blockType <= WBT_EXTENSION) {
            // MS-RDPRFX 2.2.2.1.2 TS_RFX_CODEC_CHANNELT: codecId, channelId.
            if (!Stream_SafeSkip(&block, 2)) {
                RFX_WARN() << "unable to skip RFX_CODEC_CHANNELT";
                paint->after_paint_codec(rect);
                m_budget = nullptr;
                return false;
            }
        }

        switch (blockType) {
        case WBT_SYNC:
            rfx_process_message_sync(&block, *paint);
            break;
        case WBT_CODEC_VERSIONS:
            rfx_process_message_codec_versions(&block);
            break;
        case WBT_CHANNELS:
            rfx_process_message_channels(&block);
            break;
        case WBT_CONTEXT:
            rfx_process_message_context(&block);
            break;
        case WBT_FRAME_BEGIN:
            rfx_process_message_frame_begin(&block);
            break;
        case WBT_FRAME_END:
            rfx_process_message_frame_end(&block);
            break;
        case WBT_REGION:
            // The tile set reader takes its rectangles from message, so a region block has to come
            // ahead of the tile set it clips.
            message.rfx_process_message_region(&block);
            break;
        case WBT_EXTENSION:
            rfx_process_message_tileset(&block, target, rect);
            break;
        default:
            RFX_WARN() << "unknown" << "blockType:" << hexValue(blockType, 4);
            break;
        }
        // The next block is found from blockLen alone, however much the reader consumed: a block
        // at offset 12 with blockLen 10 is followed by one at 22.
        Stream_SetOffset(&s, size_t(blockStart - Stream_Buffer(&s)) + blockLen);
    }

    paint->after_paint_codec(rect);
    m_budget = nullptr;
    return true;
}

// Work planes are made ready before the surface hears that RemoteFX has started; a short block
// does neither.
bool RFX_CONTEXT::rfx_process_message_sync(wStreamView* s, IRdpGdi& paint)
{
    // magic and version (MS-RDPRFX 2.2.2.2.1) are not compared.
    if (!Stream_SafeSkip(s, 6)) {
        RFX_WARN() << "short block";
        return false;
    }
    m_work.ensurePlanes();
    paint.rfx_started(true);
    return true;
}

bool RFX_CONTEXT::rfx_process_message_codec_versions(wStreamView* s)
{
    // numCodecs, codecId and version (MS-RDPRFX 2.2.2.2.2) carry nothing
    // the decoder chooses by.
    return Stream_SafeSkip(s, 4);
}

bool RFX_CONTEXT::rfx_process_message_channels(wStreamView* s)
{
    uint8_t numChannels = 0;
    if (!Stream_Read_U8(s, numChannels))
        return false;
    // With no channel the earlier channelRect stays in force; with several, only the first is
    // read.
    if (numChannels == 0) {
        RFX_WARN() << "numChannels:" << 0 << "expected: 1";
        return true;
    }
    uint16_t width = 0, height = 0;
    // The single results are not looked at; one Stream_ReadFailed test covers the group before the
    // values are used.
    Stream_SafeSkip(s, 1);  // channelId
    Stream_Read_U16(s, width);
    Stream_Read_U16(s, height);
    if (Stream_ReadFailed(s)) {
        RFX_WARN() << "short block";
        return false;
    }
    // This QRect constructor takes inclusive corners, hence the - 1: 1024 x 768 ends at (1023,
    // 767), and a width or height of 0 gives an empty rectangle.
    channelRect = QRect(QPoint(0, 0), QPoint(int(width) - 1, int(height) - 1));
    return true;
}

bool RFX_CONTEXT::rfx_process_message_context(wStreamView* s)
{
    uint16_t properties = 0;
    Stream_SafeSkip(s, 3);  // ctxId, tileSize
    Stream_Read_U16(s, properties);
    if (Stream_ReadFailed(s)) {
        RFX_WARN() << "short block";
        return false;
    }
    // MS-RDPRFX 2.2.2.2.4: et, bits 9 to 12 of the properties.
    const uint16_t entropy = (properties >> 9) & 0x0F;
    // Properties of 0x0200 give 1 and so RLGR1, 0x0800 gives 4 and so RLGR3. An unknown value
    // leaves the mode of the context before it.
    if (entropy == CLW_ENTROPY_RLGR1)
        mode = RLGR1;
    else if (entropy == CLW_ENTROPY_RLGR3)
        mode = RLGR3;
    else
        RFX_WARN() << "unknown RLGR algorithm:" << entropy;
    return true;
}

bool RFX_CONTEXT::rfx_process_message_frame_begin(wStreamView* s)
{
    // frameIdx and numRegions (MS-RDPRFX 2.2.2.3.1).
    return Stream_SafeSkip(s, 6);
}

bool RFX_CONTEXT::rfx_process_message_frame_end(wStreamView*) { return true; }

// Reads the quantisation sets, weighs the work against its bounds, then decodes tile by tile. A
// tile goes straight into the image, through the surface as a whole, or in clipped pieces when
// several rectangles cut it. A broken tile header or a spent budget ends the loop but still
// answers true, and tiles already painted stay.
bool RFX_CONTEXT::rfx_process_message_tileset(wStreamView* s, QImage* target, const QRect& rect)
{
    uint8_t quantCount = 0;
    Stream_SafeSkip(s, 6);  // subtype, idx, properties
    if (!Stream_Read_U8(s, quantCount))
        return false;
    if (quantCount == 0) {
        RFX_WARN() << "no quantization value.";
        return true;
    }
    uint16_t tileCount = 0;
    Stream_SafeSkip(s, 1);  // tileSize
    Stream_Read_U16(s, tileCount);
    if (Stream_ReadFailed(s))
        return false;
    message.numTiles = tileCount;
    if (tileCount == 0) {
        RFX_WARN() << "no tiles.";
        return true;
    }
    Stream_SafeSkip(s, 4);  // tilesDataSize
    // Five bytes per set are checked up front, three sets needing 15, because the reads in the
    // loop below have no check of their own.
    if (Stream_ReadFailed(s) || !Stream_CheckAndLogRequiredLengthOfSize("TS_RFX_CODEC_QUANT", s, quantCount, 5))
        return false;

    // TS_RFX_CODEC_QUANT: two values a byte, low nibble first.
    numQuant = quantCount;
    quantTable.assign(size_t(quantCount) * kRfxQuantValuesPerSet, 0);
    quantValid.assign(quantCount, true);
    for (size_t q = 0; q < quantCount; ++q) {
        for (int b = 0; b < 5; ++b) {
            const uint8_t v = Stream_Get_U8(s);
            // A byte of 0x86 gives 6 and then 8.
            quantTable[q * kRfxQuantValuesPerSet + 2 * b] = v & 0x0F;
            quantTable[q * kRfxQuantValuesPerSet + 2 * b + 1] = v >> 4;
        }
        for (int i = 0; i < kRfxQuantValuesPerSet; ++i) {
            const uint32_t v = quantTable[q * kRfxQuantValuesPerSet + i];
            // A bad value only marks its set; tiles that use other sets are still decoded.
            if (v < kRfxQuantMin || v > kRfxQuantMax)
                quantValid[q] = false;
        }
    }

    // The work planes come with the first sync block.
    if (!hasPlanes()) {
        RFX_WARN() << "tile set before sync";
        return false;
    }

    std::shared_ptr<IRdpGdi> paint = surface.lock();
    if (!paint) {
        qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, "rfx_process_message_tileset");
        return false;
    }

    // The product is taken in 64 bits, since 65535 x 65535 = 4,294,836,225 does not fit an int.
    if (uint64_t(message.numRects) * tileCount > kMaxRegionTileTests) {
        if (!m_workWarned) {
            m_workWarned = true;
            RFX_WARN() << "tile set of" << tileCount << "tiles under" << message.numRects
                       << "rectangles, more work than the" << kMaxRegionTileTests << "tests a message may take: skipped";
        }
        return false;
    }
    // A tile set within the bound ends a run of skipped ones, so that the
    // next run is told again.
    m_workWarned = false;

    // The tests below cost the message's budget whether or not a tile
    // paints.
    if (!spend(0, uint64_t(message.numRects) * tileCount / kTileTestsPerStep + 1))
        return false;

    // Region rectangles are relative to the message's rectangle: with rect at (100, 50), one at
    // (64, 0) lands at (164, 50).
    auto placed = [&rect](const RFX_RECT& r) { return QRect(rect.left() + r.x, rect.top() + r.y, r.width, r.height); };
    QRect bound = channelRect;
    bool clipped = false;
    // A single rectangle needs one clip for the whole set, lifted after the loop. The loop is
    // therefore left by break and not by return, or the clip would outlive the tile set.
    if (message.numRects == 1 && placed(message.rects[0]) != channelRect) {
        bound = placed(message.rects[0]);
        paint->ui_set_clip(bound);
        clipped = true;
    }
    const QRect writable = writableArea(target);
    uint32_t skipped = 0;
    const char* firstRefusal = nullptr;

    for (uint32_t i = 0; i < tileCount; ++i) {
        uint16_t blockType = 0;
        uint32_t blockLen = 0;
        // Taken before the header is read, because blockLen counts the header too. A length that
        // fails the test leaves no way to find the next tile, so the loop ends there.
        const size_t left = Stream_Left(s);
        Stream_Read_U16(s, blockType);
        Stream_Read_U32(s, blockLen);
        if (Stream_ReadFailed(s) || blockLen < kRfxTileHeaderLength || blockLen > left) {
            RFX_WARN() << "tile" << i << "blockLen:" << blockLen << "left:" << left;
            break;
        }
        // Nothing else in the loop moves s past the tile's body, so this view has to be taken
        // before any continue.
        wStreamView body = Stream_SubView(s, blockLen - kRfxBlockHeaderLength);
        // Each tile decoded costs its pixels, weighed, wherever it lands.
        if (!spend(uint64_t(kRfxTileSize) * kRfxTileSize * kTileDecodeWeight, 1))
            break;
        const char* refused = nullptr;
        // The order matters: the indexes are compared with numQuant before they are used to look
        // into quantValid.
        if (!tile.read(&body))
            refused = "data past its block";
        else if (tile.quantIdxY >= numQuant || tile.quantIdxCb >= numQuant || tile.quantIdxCr >= numQuant)
            refused = "quantization index beyond numQuant";
        else if (!quantValid[tile.quantIdxY] || !quantValid[tile.quantIdxCb] || !quantValid[tile.quantIdxCr])
            refused = "quantization value outside 6-15";
        if (refused) {
            // One line per tile set: a hostile set can hold 65535 tiles.
            if (skipped++ == 0)
                firstRefusal = refused;
            continue;
        }
        // Computed in 64 bits because the index can add 65535 x 64 = 4,194,240 to an origin that
        // is already large. The upper limit keeps 64 in reserve so that the tile's far edge fits
        // an int as well.
        const int64_t tx = int64_t(rect.left()) + int64_t(tile.xIdx) * kRfxTileSize;
        const int64_t ty = int64_t(rect.top()) + int64_t(tile.yIdx) * kRfxTileSize;
        if (tx < INT32_MIN || ty < INT32_MIN || tx > INT32_MAX - kRfxTileSize || ty > INT32_MAX - kRfxTileSize)
            continue;
        const QRect tileRect(int(tx), int(ty), kRfxTileSize, kRfxTileSize);

        // Straight into the session image only where the tile lies wholly
        // inside both the bounding rectangle and the image; every other
        // tile is painted, and so clipped, by the surface.
        if (message.numRects <= 1 && bound.contains(tileRect) && writable.contains(tileRect)) {
            // This writes 64 rows of 256 bytes with no clipping of its own, which is why both
            // contains() tests come first.
            rfx_decode_rgb(*target, tileRect.topLeft());
            continue;
        }
        if (message.numRects <= 1) {
            rfx_decode_rgb(m_work.tilePixels(), kRfxTileSize * 4);
            paint->draw_image(tileRect, m_work.tileImage());
            continue;
        }
        // Several rectangles: the part of the tile inside any of them, as
        // one bit per pixel of each row, is painted once, however the
        // rectangles overlap.
        uint64_t rows[kRfxTileSize] = {};
        // Once one rectangle covers the whole tile the others can add nothing, so the search
        // stops.
        bool any = false, whole = false;
        for (uint16_t r = 0; r < message.numRects && !whole; ++r) {
            const QRect part = placed(message.rects[r]).intersected(tileRect);
            if (part.isEmpty())
                continue;
            any = true;
            whole = part == tileRect;
            const int x0 = part.left() - tileRect.left();
            // Bit 0 is the leftmost pixel: a part 10 wide from x0 = 4 gives 0x3FF << 4 = 0x3FF0.
            // The full width is handled apart because shifting a 64-bit value by 64 is undefined.
            const uint64_t bits = part.width() == kRfxTileSize ? ~uint64_t(0)
                                                               : ((uint64_t(1) << part.width()) - 1) << x0;
            for (int y = part.top() - tileRect.top(); y <= part.bottom() - tileRect.top(); ++y)
                rows[y] |= bits;
        }
        // A tile outside all rectangles is not decoded, though its cost is already spent.
        if (!any)
            continue;
        rfx_decode_rgb(m_work.tilePixels(), kRfxTileSize * 4);
        if (whole) {
            paint->draw_image(tileRect, m_work.tileImage());
            continue;
        }
        // Rows with the same bits make one band; each run of bits in a
        // band is one clip, and one step of the budget.
        bool within = true;
        // end is the first row whose bits differ, so the band covers rows y to end - 1. Rows
        // without bits form a band that paints nothing.
        for (int y = 0; within && y < kRfxTileSize;) {
            const uint64_t band = rows[y];
            int end = y + 1;
            while (end < kRfxTileSize && rows[end] == band)
                ++end;
            for (uint64_t left = band; left != 0;) {
                // Takes the lowest run of set bits. For a band of 0x76 the first run starts at 1
                // and is 2 long; clearing it leaves 0x70, whose run starts at 4 and is 3 long.
                // left is not 0 here, as __builtin_ctzll requires.
                const int x0 = __builtin_ctzll(left);
                const uint64_t from = left >> x0;
                // ~from is 0 only for a full row, where x0 is 0 and the length 64; __builtin_ctzll
                // of 0 would be undefined.
                const int length = ~from == 0 ? kRfxTileSize - x0 : __builtin_ctzll(~from);
                // The step is paid before the clip is set, so a refusal leaves no clip behind.
                // within then ends the band loop and the tile loop too.
                if (!(within = spend(0, 1)))
                    break;
                paint->ui_set_clip(QRect(tileRect.left() + x0, tileRect.top() + y, length, end - y));
                // The whole tile is drawn for each run and the clip picks the pixels, so the image
                // needs no cutting.
                paint->draw_image(tileRect, m_work.tileImage());
                paint->ui_reset_clip();
                // A run of 64 clears everything directly, again to avoid a shift by 64.
                left &= length == kRfxTileSize ? 0 : ~(((uint64_t(1) << length) - 1) << x0);
            }
            y = end;
        }
        if (!within)
            break;
    }

    if (clipped)
        paint->ui_reset_clip();
    if (skipped)
        RFX_WARN() << "tiles skipped:" << skipped << "first:" << firstRefusal;
    return true;
}

// ---------------------------------------------------------------------------
// Tile decoding

void RFX_CONTEXT::rfx_decode_component(const uint32_t* quant, const uint8_t* data, uint32_t length, int16_t* plane)
{
    rlgr_decode(mode, data, length, plane, kRfxTileValues);
    // LL3 is the last 8 x 8 band, so it starts at 4096 - 64 = 4032. Its values arrive as
    // differences, 5, 2, -1 standing for 5, 7, 6, and must be summed before dequantisation scales
    // them.
    rfx_differential_decode(plane + 4032, 64);
    quantization_decode(plane, quant);
    // The transform expects dequantised bands and leaves the samples in the same plane.
    dwt_2d_decode(plane, m_work.scratch());
}

// Decodes the tile last read into `tile`, whose quantisation indexes must already have been
// checked, since they are used here unchecked. The three components run one after another because
// they share one scratch buffer.
void RFX_CONTEXT::rfx_decode_rgb(uint8_t* dst, int32_t stride)
{
    int16_t* planes[3] = {plane(0), plane(1), plane(2)};
    rfx_decode_component(&quantTable[size_t(tile.quantIdxY) * kRfxQuantValuesPerSet], tile.YData, tile.YLen, planes[0]);
    rfx_decode_component(&quantTable[size_t(tile.quantIdxCb) * kRfxQuantValuesPerSet], tile.CbData, tile.CbLen, planes[1]);
    rfx_decode_component(&quantTable[size_t(tile.quantIdxCr) * kRfxQuantValuesPerSet], tile.CrData, tile.CrLen, planes[2]);

    const prim_size_t roi = {kRfxTileSize, kRfxTileSize};
    const int16_t* const in[3] = {planes[0], planes[1], planes[2]};
    // Input and output are the same buffers: the planes hold Y, Cb, Cr before this call and red,
    // green, blue after it. Strides are in bytes, 64 values of 2 bytes making 128.
    primitives->yCbCrToRGB_16s16s_P3P3(in, kRfxTileSize * 2, planes, kRfxTileSize * 2, &roi);
    primitives->RGBToRGB_16s8u_P3AC4R(in, kRfxTileSize * 2, dst, stride, &roi);
}

void RFX_CONTEXT::rfx_decode_rgb(QImage& target, QPoint topLeft)
{
    // With 4096 bytes a line, a tile at (128, 64) starts at 64 x 4096 + 128 x 4 = 262,656. The row
    // offset is widened first so that a large image cannot overflow an int. The caller has made
    // sure that the tile lies inside the image.
    uint8_t* dst = target.bits() + static_cast<intptr_t>(topLeft.y()) * target.bytesPerLine() + topLeft.x() * 4;
    rfx_decode_rgb(dst, static_cast<int32_t>(target.bytesPerLine()));
}
