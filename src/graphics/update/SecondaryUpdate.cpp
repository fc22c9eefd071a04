/*
 * Reads one secondary drawing order from the stream and hands what it carries to the cache it is
 * meant for. The entry point cuts the order's body out by its length and picks a reader by type;
 * the reader fills a member record, and a matching store step runs only when the reader succeeded.
 * Glyphs and colour tables go to the connection's cache, brushes to the drawing surface, and
 * bitmaps through a shared helper that takes the connection. Bitmap and glyph records point into
 * the stream's own bytes, so each store step must follow its read while those bytes are still
 * there.
 */
#include "graphics/update/SecondaryUpdate.h"

#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/BitmapOrders.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/GdiRoute.h"
#include "graphics/update/Graphics.h"
#include "graphics/update/OrderEncodings.h"
#include "graphics/update/PrimaryUpdate.h"
#include "rdp/core/Context.h"
#include "runtime/Stream.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {

// extraFlags of a cache bitmap order (2.2.2.2.1.2.1.1).
constexpr uint16_t kNoBitmapCompressionHeader = 0x0400;

// Revision 2 and 3 extraFlags (2.2.2.2.1.2.3): cacheId in bits 0-2, the
// bitsPerPixelId in bits 3-6, the flags in bits 7-15.
constexpr uint16_t kCbr2CacheIdMask = 0x0007;
// The shift comes before the mask: extraFlags 0x0432 gives cacheId 2, bitsPerPixelId 6 (0x0432 >>
// 3 is 0x86, masked to 6) and flags 0x08.
constexpr int kCbr2BppShift = 3;
constexpr uint16_t kCbr2BppMask = 0x0F;
constexpr int kCbr2FlagsShift = 7;
constexpr uint32_t CBR2_HEIGHT_SAME_AS_WIDTH = 0x01;
constexpr uint32_t CBR2_PERSISTENT_KEY_PRESENT = 0x02;
// Seven bits up in extraFlags this is 0x0400, the same bit that kNoBitmapCompressionHeader tests
// unshifted for revision 1.
constexpr uint32_t CBR2_NO_BITMAP_COMPRESSION_HDR = 0x08;
constexpr uint32_t CBR2_DO_NOT_CACHE = 0x10;
constexpr uint32_t kWaitingListIndex = 0x7FFF;

// The depth of a bitsPerPixelId (CBR2_8BPP 3 ... CBR2_32BPP 6); 0 for the
// others.
uint32_t cbr2_bpp(uint32_t code)
{
    // The id comes from a four-bit field and can be as high as 15, so it is checked against the
    // table's seven entries before indexing.
    static const uint32_t depths[] = {0, 0, 0, 8, 16, 24, 32};
    return code < 7 ? depths[code] : 0;
}

// FOUR_BYTE_UNSIGNED_ENCODING (2.2.2.2.1.2.1.4): the top two bits of the
// first byte count the bytes that follow.
bool read_four_byte_unsigned(wStreamView* s, uint32_t& value)
{
    uint8_t first = 0;
    if (!Stream_Read_U8(s, first))
        return false;
    // The low six bits are the most significant part of the value and each following byte shifts
    // them up by eight. Bytes 0x41 0x2C announce one more byte and give 1 << 8 | 0x2C = 300. At
    // most three bytes follow, so the result has 30 bits at most and cannot overflow.
    value = first & 0x3F;
    for (int i = 0; i < (first >> 6); ++i) {
        uint8_t next = 0;
        if (!Stream_Read_U8(s, next))
            return false;
        value = value << 8 | next;
    }
    return true;
}

// The bitmap bytes, referenced in place; false when they are not all there.
bool read_bitmap_bytes(wStreamView* s, uint32_t length, const uint8_t*& data)
{
    // The pointer must be taken before the skip moves the stream on. It is set even when the skip
    // fails, so it means something only after a true result, and it lives no longer than the
    // stream's buffer.
    data = Stream_Pointer(s);
    return Stream_SafeSkip(s, length);
}

} // namespace

// The surface is taken once, here; the cache and graphics objects are looked up on the connection
// for each order, and their users check them for null.
rdpSecondaryUpdate::rdpSecondaryUpdate(rdpConnectionGraphics& connection)
    : m_connection(connection), m_context(connection.context()), m_surface(connection.surface())
{
}

// False means an order cut short or malformed, in which case nothing is stored. The control flags
// argument is not needed, because the type and length come from the header read here.
bool rdpSecondaryUpdate::update_recv_secondary_order(wStreamView* s, uint8_t)
{
    // SECONDARY_DRAWING_ORDER_HEADER (2.2.2.2.1.2.1.1): orderLength counts
    // the order from its control flags byte, less 13.
    uint16_t orderLength = 0, extraFlags = 0;
    uint8_t orderType = 0;
    if (!Stream_Read_U16(s, orderLength) || !Stream_Read_U16(s, extraFlags) || !Stream_Read_U8(s, orderType))
        return false;
    // The full order is orderLength + 13 bytes, and 6 are already gone: the control flags byte,
    // two 16-bit fields and the type. With orderLength 10 the order has 23 bytes and the body 17.
    // The readers get only this view, so a wrong count inside an order cannot run into the next
    // one.
    wStreamView body = Stream_SubView(s, size_t(orderLength) + 13 - 6);
    if (Stream_ReadFailed(&body))
        return false;
    switch (orderType) {
    case TS_CACHE_BITMAP_UNCOMPRESSED:
    case TS_CACHE_BITMAP_COMPRESSED:
        if (!update_read_cache_bitmap_order(&body, orderType == TS_CACHE_BITMAP_COMPRESSED, extraFlags))
            return false;
        CacheBitmap();
        return true;
    case TS_CACHE_BITMAP_UNCOMPRESSED_REV2:
    case TS_CACHE_BITMAP_COMPRESSED_REV2:
        if (!update_read_cache_bitmap_v2_order(&body, orderType == TS_CACHE_BITMAP_COMPRESSED_REV2, extraFlags))
            return false;
        CacheBitmapV2();
        return true;
    case TS_CACHE_BITMAP_COMPRESSED_REV3:
        if (!update_read_cache_bitmap_v3_order(&body, extraFlags))
            return false;
        CacheBitmapV3();
        return true;
    case TS_CACHE_COLOR_TABLE:
        if (!update_read_cache_color_table_order(&body, extraFlags))
            return false;
        CacheColorTable();
        return true;
    case TS_CACHE_BRUSH:
        if (!update_read_cache_brush_order(&body, extraFlags))
            return false;
        CacheBrush();
        return true;
    // Both revisions fill the same record, so a single store step serves them.
    case TS_CACHE_GLYPH:
        // The revision the host announced glyph support for.
        if (!(m_glyphV2 ? update_read_cache_glyph_v2_order(&body, extraFlags)
                        : update_read_cache_glyph_order(&body, extraFlags)))
            return false;
        CacheGlyph();
        return true;
    // Unlike a primary order, this one states its length, so an unknown type need not fail the
    // read.
    default:
        // Types 6 and above 8: nothing to read.
        return true;
    }
}

bool rdpSecondaryUpdate::update_read_cache_bitmap_order(wStreamView* s, bool compressed, uint16_t extraFlags)
{
    // CACHE_BITMAP_ORDER (2.2.2.2.1.2.2).
    CACHE_BITMAP_ORDER& o = m_cacheBitmap;
    uint8_t cacheId = 0, pad = 0, width = 0, height = 0, bpp = 0;
    uint16_t length = 0, index = 0;
    // The reads are not checked one by one; the single failure test after them covers the whole
    // run. They go to locals, so a short header leaves the kept record unchanged.
    Stream_Read_U8(s, cacheId);
    Stream_Read_U8(s, pad);
    Stream_Read_U8(s, width);
    Stream_Read_U8(s, height);
    Stream_Read_U8(s, bpp);
    Stream_Read_U16(s, length);
    Stream_Read_U16(s, index);
    if (Stream_ReadFailed(s))
        return false;
    o.cacheId = cacheId;
    o.bitmapWidth = width;
    o.bitmapHeight = height;
    o.bitmapBpp = bpp;
    o.bitmapLength = length;
    o.cacheIndex = index;
    o.compressed = compressed;
    if (compressed && !(extraFlags & kNoBitmapCompressionHeader)) {
        // TS_CD_HEADER, counted in bitmapLength.
        if (o.bitmapLength < 8 || !Stream_SafeSkip(s, 8))
            return false;
        // The length must cover the 8 header bytes or this would go below zero. A bitmapLength of
        // 100 leaves 92 bytes of bitmap data.
        o.bitmapLength -= 8;
    }
    return read_bitmap_bytes(s, o.bitmapLength, o.bitmapDataStream);
}

// Fields are written straight into the kept record, so a failed read leaves it partly changed; the
// caller then skips the store step.
bool rdpSecondaryUpdate::update_read_cache_bitmap_v2_order(wStreamView* s, bool compressed, uint16_t extraFlags)
{
    // CACHE_BITMAP_REV2_ORDER (2.2.2.2.1.2.3).
    CACHE_BITMAP_V2_ORDER& o = m_cacheBitmapV2;
    o.cacheId = extraFlags & kCbr2CacheIdMask;
    o.bitsPerPixel = cbr2_bpp((extraFlags >> kCbr2BppShift) & kCbr2BppMask);
    o.flags = extraFlags >> kCbr2FlagsShift;
    o.compressed = compressed;
    // The record outlives the order, so without this an order that carries no key would keep the
    // key of an earlier one.
    o.key1 = o.key2 = 0;
    if (o.flags & CBR2_PERSISTENT_KEY_PRESENT) {
        if (!Stream_Read_U32(s, o.key1) || !Stream_Read_U32(s, o.key2))
            return false;
    }
    if (!read_two_byte_unsigned(s, o.bitmapWidth))
        return false;
    if (o.flags & CBR2_HEIGHT_SAME_AS_WIDTH)
        o.bitmapHeight = o.bitmapWidth;
    else if (!read_two_byte_unsigned(s, o.bitmapHeight))
        return false;
    // The index is on the wire even for a bitmap that is not to be cached, so it is read first and
    // replaced afterwards.
    if (!read_four_byte_unsigned(s, o.bitmapLength) || !read_two_byte_unsigned(s, o.cacheIndex))
        return false;
    if (o.flags & CBR2_DO_NOT_CACHE)
        o.cacheIndex = kWaitingListIndex;
    if (compressed && !(o.flags & CBR2_NO_BITMAP_COMPRESSION_HDR)) {
        // TS_CD_HEADER: the body's length replaces bitmapLength.
        uint16_t header[4] = {};
        for (uint16_t& v : header)
            Stream_Read_U16(s, v);
        if (Stream_ReadFailed(s))
            return false;
        // The header's second 16-bit word is the length of the data after it, so nothing is
        // subtracted here as revision 1 does.
        o.bitmapLength = header[1];
    }
    return read_bitmap_bytes(s, o.bitmapLength, o.bitmapDataStream);
}

bool rdpSecondaryUpdate::update_read_cache_bitmap_v3_order(wStreamView* s, uint16_t extraFlags)
{
    // CACHE_BITMAP_REV3_ORDER (2.2.2.2.1.2.8) with its TS_BITMAP_DATA_EX.
    CACHE_BITMAP_V3_ORDER& o = m_cacheBitmapV3;
    o.cacheId = extraFlags & kCbr2CacheIdMask;
    // This depth comes from extraFlags; the body has a depth byte of its own, kept apart in
    // bitmapData.bpp.
    o.bpp = cbr2_bpp((extraFlags >> kCbr2BppShift) & kCbr2BppMask);
    o.flags = extraFlags >> kCbr2FlagsShift;
    uint16_t index = 0, width = 0, height = 0;
    uint8_t bpp = 0, reserved1 = 0, reserved2 = 0, codecId = 0;
    Stream_Read_U16(s, index);
    Stream_Read_U32(s, o.key1);
    Stream_Read_U32(s, o.key2);
    Stream_Read_U8(s, bpp);
    Stream_Read_U8(s, reserved1);
    // The reserved bytes are read only to bring the stream to codecId.
    Stream_Read_U8(s, reserved2);
    Stream_Read_U8(s, codecId);
    Stream_Read_U16(s, width);
    Stream_Read_U16(s, height);
    Stream_Read_U32(s, o.bitmapData.length);
    if (Stream_ReadFailed(s))
        return false;
    o.cacheIndex = index;
    o.bitmapData.bpp = bpp;
    o.bitmapData.flags = 0;
    o.bitmapData.codecID = codecId;
    o.bitmapData.width = width;
    o.bitmapData.height = height;
    return read_bitmap_bytes(s, o.bitmapData.length, o.bitmapData.data);
}

bool rdpSecondaryUpdate::update_read_cache_color_table_order(wStreamView* s, uint16_t)
{
    // CACHE_COLOR_TABLE_ORDER (2.2.2.2.1.2.4): always 256 TS_COLOR_QUADs.
    CACHE_COLOR_TABLE_ORDER& o = m_colorTable;
    uint8_t index = 0;
    uint16_t count = 0;
    if (!Stream_Read_U8(s, index) || !Stream_Read_U16(s, count))
        return false;
    // All 1024 bytes are checked for up front, because the reads in the loop report no failure.
    if (count != 256 || Stream_Left(s) < size_t(count) * 4)
        return false;
    o.cacheIndex = index;
    o.numberColors = count;
    for (uint32_t& colour : o.colorTable) {
        const uint32_t blue = Stream_Get_U8(s);
        const uint32_t green = Stream_Get_U8(s);
        const uint32_t red = Stream_Get_U8(s);
        Stream_Skip(s, 1);
        // The wire order is blue, green, red, then a byte that is passed over; alpha is set to
        // opaque. Bytes 10 20 30 00 (hex) become 0xFF302010.
        colour = 0xFF000000u | red << 16 | green << 8 | blue;
    }
    return true;
}

// One-bit patterns end up in data and deeper ones in colorPattern. A brush that is not 8 x 8 or
// has an unknown format still succeeds, with only its header fields read.
bool rdpSecondaryUpdate::update_read_cache_brush_order(wStreamView* s, uint16_t)
{
    // CACHE_BRUSH_ORDER (2.2.2.2.1.2.7).
    CACHE_BRUSH_ORDER& o = m_cacheBrush;
    uint8_t header[6] = {};
    if (!Stream_Read(s, header, sizeof header))
        return false;
    o.index = header[0];
    o.iBitmapFormat = header[1];
    o.cx = header[2];
    o.cy = header[3];
    o.style = header[4];
    o.length = header[5];
    // BMF_1BPP 1, BMF_8BPP 3, BMF_16BPP 4, BMF_24BPP 5, BMF_32BPP 6.
    static const uint32_t depths[] = {0, 1, 0, 8, 16, 24, 32};
    o.bpp = o.iBitmapFormat < 7 ? depths[o.iBitmapFormat] : 0;
    // Only 8 x 8 brushes carry a pattern.
    if (o.cx != 8 || o.cy != 8 || o.bpp == 0)
        return true;
    if (o.bpp == 1) {
        if (o.length != 8)
            return true;
        uint8_t rows[8] = {};
        if (!Stream_Read(s, rows, sizeof rows))
            return false;
        // The first row on the wire is the bottom one.
        for (int i = 0; i < 8; ++i)
            o.data[7 - i] = rows[i];
        return true;
    }
    const std::shared_ptr<rdpGraphics> graphics = m_connection.graphics;
    const CLRCONV* clrconv = graphics ? graphics->clrconv() : nullptr;
    const uint32_t bytesPerPixel = o.bpp / 8;
    // Without a converter the pattern stays zero, but its bytes are still consumed and the order
    // succeeds.
    uint32_t pattern[64] = {};
    // The sum is 16 index bytes plus four colours: format 3 (8 bpp) gives 20 = 16 + 4, format 6
    // (32 bpp) gives 32 = 16 + 16. Any other length is taken as uncompressed, and the size then
    // follows from the depth.
    if (o.length == 4 * o.iBitmapFormat + 8) {
        // Compressed (2.2.2.2.1.2.7.1): sixteen bytes of 2-bit indexes, two
        // a row, the most significant pair first, then a palette of four
        // colours of the brush's own depth (its length says so: 4 bytes at
        // 8 bpp up to 16 at 32).
        uint8_t indexes[16] = {};
        // Sixteen bytes hold the largest palette, four colours of four bytes. It is converted
        // below as a bitmap four pixels wide and one high.
        uint8_t colours[16] = {};
        if (!Stream_Read(s, indexes, sizeof indexes) || !Stream_Read(s, colours, 4 * bytesPerPixel))
            return false;
        uint32_t palette[4] = {};
        if (clrconv)
            clrconv->bitmap_convert(colours, 4 * bytesPerPixel, palette, 4, 1, int(o.bpp));
        for (int row = 0; row < 8; ++row)
            for (int x = 0; x < 8; ++x) {
                // For row 1, x 5 this is indexes[3]; the shift is 6 - 2 * 1 = 4, so bits 5-4
                // choose the colour, and it lands in pattern[6 * 8 + 5], as wire row 1 is the
                // second from the bottom.
                const uint8_t byte = indexes[row * 2 + x / 4];
                const uint32_t index = (byte >> (6 - 2 * (x % 4))) & 3;
                pattern[(7 - row) * 8 + x] = palette[index];
            }
    } else {
        // Uncompressed: eight rows of eight pixels, bottom row first.
        const size_t bytes = 64 * size_t(bytesPerPixel);
        // The converter reads through a raw pointer, so the whole pattern must be known to be
        // there first.
        if (Stream_Left(s) < bytes)
            return false;
        if (clrconv)
            clrconv->bitmap_convert(Stream_Pointer(s), bytes, pattern, 8, 8, int(o.bpp));
        Stream_Skip(s, bytes);
    }
    // Copied only once complete, so a short order leaves the previous colorPattern whole.
    std::memcpy(o.colorPattern, pattern, sizeof pattern);
    return true;
}

namespace {

// A glyph's mask: rows of (cx + 7) / 8 bytes, the whole rounded up to a
// multiple of four (2.2.2.2.1.2.5.1: aj), referenced in place.
bool read_glyph_mask(wStreamView* s, GLYPH_DATA& glyph)
{
    // A glyph 9 wide and 5 high takes 2 bytes a row, 10 in all, rounded up to 12. The sum is done
    // in 64 bits and compared with what is left before it is narrowed. A zero width or height
    // gives an empty mask, which is accepted.
    const uint64_t cb = ((uint64_t(glyph.cx) + 7) / 8 * glyph.cy + 3) & ~uint64_t(3);
    if (cb > Stream_Left(s))
        return false;
    glyph.cb = uint32_t(cb);
    glyph.aj = Stream_Pointer(s);
    Stream_Skip(s, size_t(cb));
    return true;
}

// CG_GLYPH_UNICODE_PRESENT (2.2.2.2.1.2.5, and bit 0 of revision 2's
// flags, 2.2.2.2.1.2.6): a 2-byte character per glyph after them.
constexpr uint16_t kGlyphUnicodePresent = 0x0010;

} // namespace

// The glyphs are packed one after another, and a mask's size is known only from its own cx and cy,
// so one bad glyph fails the whole order. The count is a single byte, which limits the loop to 255
// entries.
bool rdpSecondaryUpdate::update_read_cache_glyph_order(wStreamView* s, uint16_t extraFlags)
{
    CACHE_GLYPH_ORDER& o = m_cacheGlyph;
    uint8_t cacheId = 0, count = 0;
    if (!Stream_Read_U8(s, cacheId) || !Stream_Read_U8(s, count))
        return false;
    o.cacheId = cacheId;
    o.flags = 0;
    o.cGlyphs = count;
    for (uint32_t i = 0; i < count; ++i) {
        GLYPH_DATA& g = o.glyphData[i];
        uint16_t index = 0, cx = 0, cy = 0;
        int16_t x = 0, y = 0;
        Stream_Read_U16(s, index);
        Stream_Read_I16(s, x);
        Stream_Read_I16(s, y);
        Stream_Read_U16(s, cx);
        Stream_Read_U16(s, cy);
        if (Stream_ReadFailed(s))
            return false;
        g.cacheIndex = index;
        g.x = x;
        g.y = y;
        g.cx = cx;
        g.cy = cy;
        if (!read_glyph_mask(s, g))
            return false;
    }
    // The characters are not used. Hosts set the flag without sending them
    // (the order's length then ends at the last mask): only characters the
    // order holds are passed over.
    if ((extraFlags & kGlyphUnicodePresent) && Stream_Left(s) >= size_t(count) * 2)
        Stream_Skip(s, size_t(count) * 2);
    return true;
}

bool rdpSecondaryUpdate::update_read_cache_glyph_v2_order(wStreamView* s, uint16_t extraFlags)
{
    // CACHE_GLYPH_REV2_ORDER: cacheId, flags and cGlyphs in extraFlags.
    CACHE_GLYPH_ORDER& o = m_cacheGlyph;
    // An extraFlags of 0x0317 means cache 7, flags 1 and three glyphs; that flag is the same bit
    // as kGlyphUnicodePresent.
    o.cacheId = extraFlags & 0x0F;
    o.flags = (extraFlags >> 4) & 0x0F;
    o.cGlyphs = extraFlags >> 8;
    for (uint32_t i = 0; i < o.cGlyphs; ++i) {
        GLYPH_DATA& g = o.glyphData[i];
        uint8_t index = 0;
        // These fields vary in length, so each must be read in turn to find the next; the first
        // failure stops the chain.
        if (!Stream_Read_U8(s, index) || !read_order_signed_value(s, g.x) || !read_order_signed_value(s, g.y) ||
            !read_two_byte_unsigned(s, g.cx) || !read_two_byte_unsigned(s, g.cy))
            return false;
        g.cacheIndex = index;
        if (!read_glyph_mask(s, g))
            return false;
    }
    // As for revision 1: only characters the order holds are passed over.
    if ((extraFlags & kGlyphUnicodePresent) && Stream_Left(s) >= size_t(o.cGlyphs) * 2)
        Stream_Skip(s, size_t(o.cGlyphs) * 2);
    return true;
}

// Without a glyph cache the glyphs are dropped and the order still counts as read. The masks
// passed on still point into the order's bytes.
void rdpSecondaryUpdate::CacheGlyph()
{
    const std::shared_ptr<rdpCache> cache = m_connection.cache;
    if (!cache || !cache->glyph)
        return;
    for (uint32_t i = 0; i < m_cacheGlyph.cGlyphs; ++i)
        cache->glyph->glyph_cache_put(m_cacheGlyph.cacheId, m_cacheGlyph.glyphData[i]);
}

void rdpSecondaryUpdate::CacheBrush()
{
    gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_cache_brush(m_cacheBrush); });
}

// The three bitmap store steps call the same name, and the record's type selects the variant. The
// bitmap data is still as it came in the order, undecoded.
void rdpSecondaryUpdate::CacheBitmap()
{
    cache_bitmap_order(m_connection, m_cacheBitmap);
}

void rdpSecondaryUpdate::CacheBitmapV2()
{
    cache_bitmap_order(m_connection, m_cacheBitmapV2);
}

void rdpSecondaryUpdate::CacheBitmapV3()
{
    cache_bitmap_order(m_connection, m_cacheBitmapV3);
}

// The table takes effect at once for 8-bit pixels, so its order relative to later 8 bpp brushes
// matters: they are converted through the palette set here. The two steps are independent, and
// either is skipped when its target is missing.
void rdpSecondaryUpdate::CacheColorTable()
{
    const std::shared_ptr<rdpCache> cache = m_connection.cache;
    if (cache && cache->palette)
        cache->palette->palette_cache_put(m_colorTable.cacheIndex, m_colorTable.colorTable);
    // Whatever the index: like a palette update, the table becomes the
    // palette of 8-bit pixels.
    const std::shared_ptr<rdpGraphics> graphics = m_connection.graphics;
    if (CLRCONV* clrconv = graphics ? graphics->clrconv() : nullptr)
        std::memcpy(clrconv->palette, m_colorTable.colorTable.data(), sizeof clrconv->palette);
}
