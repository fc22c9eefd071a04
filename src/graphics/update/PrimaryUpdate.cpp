/*
 * Decodes the primary drawing orders of an RDP session and passes them to the drawing surface. An
 * order goes through update_recv_primary_order in a fixed sequence: type, field flags, bounds,
 * fields, budget check, drawing. The stream sends only what changed, so one record per order type
 * is kept between orders and a reader overwrites just the fields whose flag bits are set. Orders
 * must therefore be decoded in arrival order, and one that is not painted must still be read in
 * full. Glyph orders also read and fill the glyph cache, which is why they do part of their work
 * even when nothing may be painted.
 */
#include "graphics/update/PrimaryUpdate.h"

#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/codec/PaintBudget.h"
#include "graphics/update/BitmapOrders.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/GdiRoute.h"
#include "graphics/update/Graphics.h"
#include "rdp/core/Context.h"
#include "graphics/update/OrderEncodings.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"

#include <QColor>
#include <QDebug>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Control flags of a primary order (MS-RDPEGDI 2.2.2.2.1.1.2).
enum : uint8_t {
    TS_BOUNDS = 0x04,
    TS_TYPE_CHANGE = 0x08,
    TS_DELTA_COORDINATES = 0x10,
    TS_ZERO_BOUNDS_DELTAS = 0x20,
    TS_ZERO_FIELD_BYTE_BIT0 = 0x40,
    TS_ZERO_FIELD_BYTE_BIT1 = 0x80,
};

// The field flag bytes of each order type (MS-RDPEGDI 2.2.2.2.1.1.2); 0
// for the types it does not define.
constexpr uint8_t PRIMARY_DRAWING_ORDER_FIELD_BYTES[] = {1, 2, 1, 0, 0, 0, 0, 1, 1, 2, 1, 1, 0, 2,
                                                         3, 1, 2, 2, 2, 2, 1, 2, 1, 0, 2, 1, 2, 3};
// The table's elements are single bytes, so its size in bytes is also its number of entries, 28.
constexpr uint32_t kOrderTypes = sizeof PRIMARY_DRAWING_ORDER_FIELD_BYTES;

// The range test has to stand first: the type comes from a stream byte and can be as high as 255,
// well past the end of the table.
bool defined_order_type(uint32_t type)
{
    return type < kOrderTypes && PRIMARY_DRAWING_ORDER_FIELD_BYTES[type] != 0;
}

// The depth of a cached brush by its style's low bits (BMF_1BPP 1 ...
// BMF_32BPP 5, MS-RDPEGDI 2.2.2.2.1.2.7); others count as 1.
uint32_t cached_brush_bpp(uint32_t style)
{
    // Indexed by the low four bits of the style. A style of 0x83 gives code 3 and so 8 bits; codes
    // 0 and 2 hold 0 and, like codes from 7 up, end as 1.
    static const uint32_t depths[] = {0, 1, 0, 8, 16, 24, 32};
    const uint32_t code = style & 0x0F;
    const uint32_t bpp = code < 7 ? depths[code] : 0;
    return bpp ? bpp : 1;
}

uint32_t widen5(uint32_t c)
{
    // Repeating the top bits at the bottom stretches the range fully: 31 becomes 248 + 7 = 255,
    // where a plain shift would stop at 248. 0 stays 0 and 16 becomes 132.
    return c << 3 | c >> 2;
}

uint32_t widen6(uint32_t c)
{
    // The six-bit counterpart of widen5: 63 becomes 252 + 3 = 255 and 32 becomes 130.
    return c << 2 | c >> 4;
}

// A TS_COLOR at the session's colour depth (MS-RDPEGDI 2.2.2.2.1.1.1.8).
uint32_t order_colour(const CLRCONV* clrconv, uint32_t b0, uint32_t b1, uint32_t b2)
{
    // With no converter the depth is unknown, and the result is 0, whose alpha is 0 as well; the
    // direct-colour cases below set alpha to 255.
    if (!clrconv)
        return 0;
    // At 15 and 16 bits the colour sits in the first two bytes, low byte first. At 16 bits the
    // bytes 0x00 0xF8 make 0xF800, so red is 31 and the result is 0xFFFF0000.
    const uint32_t v = b0 | b1 << 8;
    switch (clrconv->colorDepth()) {
    case 8:
        // At 8 bits only the first byte counts, as a palette index; the other two have still been
        // taken from the stream.
        return clrconv->palette[b0 & 0xFF];
    case 15:
        return 0xFF000000u | widen5((v >> 10) & 0x1F) << 16 | widen5((v >> 5) & 0x1F) << 8 | widen5(v & 0x1F);
    case 16:
        return 0xFF000000u | widen5((v >> 11) & 0x1F) << 16 | widen6((v >> 5) & 0x3F) << 8 | widen5(v & 0x1F);
    default:
        // Other depths take the bytes directly, red first: 0x10 0x20 0x30 gives 0xFF102030.
        return 0xFF000000u | b0 << 16 | b1 << 8 | b2;
    }
}

} // namespace

// Reads a signed number of one or two bytes: bit 7 of the first announces a second, bit 6 is the
// sign. One byte covers -64 to 63, two cover -16384 to 16383. If a byte is missing it returns
// false and leaves value as it was.
bool read_order_delta_value(wStreamView* s, int32_t& value)
{
    uint8_t first = 0;
    if (!Stream_Read_U8(s, first))
        return false;
    // Setting all bits from bit 6 upward extends the sign: 0x7F becomes -1 and 0x40 becomes -64.
    int32_t v = (first & 0x40) ? int32_t(uint32_t(first) | ~uint32_t(0x3F)) : int32_t(first & 0x3F);
    if (first & 0x80) {
        uint8_t second = 0;
        if (!Stream_Read_U8(s, second))
            return false;
        // The shift is done on an unsigned value because v may be negative here. 0x81 0x02 gives 1
        // * 256 + 2 = 258, and 0xFF 0xFE gives -2.
        v = int32_t(uint32_t(v) << 8 | second);
    }
    value = v;
    return true;
}

// Uses the same two marker bits as read_order_delta_value, but as sign and magnitude instead of
// two's complement. 0x45 is -5, and 0x7F is -63 here where the other function gives -1, so the two
// cannot be swapped.
bool read_order_signed_value(wStreamView* s, int32_t& value)
{
    uint8_t first = 0;
    if (!Stream_Read_U8(s, first))
        return false;
    int32_t v = first & 0x3F;
    if (first & 0x80) {
        uint8_t second = 0;
        if (!Stream_Read_U8(s, second))
            return false;
        v = v << 8 | second;
    }
    // The sign is applied after the second byte has joined the magnitude: 0xC1 0x02 is -(256 + 2)
    // = -258.
    value = (first & 0x40) ? -v : v;
    return true;
}

// Turns the flag bits and packed deltas of a list into absolute points, with the start point
// first, so n entries give n + 1 points. When a delta cannot be read it returns false, and the
// points decoded up to there stay in the list.
bool calcDeltaListPoints(RdpDeltaList& list)
{
    list.points.clear();
    QPoint point(list.xStart, list.yStart);
    list.points.append(point);
    const uint32_t entries = list.numDeltaEntries;
    // Four entries share a flag byte, rounded up: 5 entries need 2 bytes. The deltas begin right
    // after these.
    const uint32_t flagBytes = (entries + 3) / 4;
    // Data too short for its own flag bytes leaves just the start point in the list.
    if (flagBytes > list.cbData)
        return entries == 0;
    wStreamView s(list.data + flagBytes, list.cbData - flagBytes);
    for (uint32_t i = 0; i < entries; ++i) {
        // Two bits a point, the highest pair first: a set bit means no delta.
        const uint8_t flags = uint8_t(list.data[i / 4] << (2 * (i % 4)));
        // A delta left out counts as zero, so that coordinate repeats the previous point's. For i
        // = 5 the flags are byte 1 shifted left by 2, which brings its second pair to bits 7 (x)
        // and 6 (y).
        int32_t dx = 0, dy = 0;
        if (!(flags & 0x80) && !read_order_delta_value(&s, dx))
            return false;
        if (!(flags & 0x40) && !read_order_delta_value(&s, dy))
            return false;
        // Deltas are relative to the previous point, not to the start: from (10, 10), deltas (5,
        // 0) and (0, 3) give (15, 10) and (15, 13).
        point += QPoint(dx, dy);
        list.points.append(point);
    }
    return true;
}

// The fields of one order: present by the field flags, read from the
// order's stream with sticky errors, coordinates by the order's mode,
// colours at the session depth.
class rdpPrimaryUpdate::Fields {
public:
    Fields(wStreamView* s, uint32_t flags, bool delta, const CLRCONV* clrconv)
        : m_s(s), m_flags(flags), m_delta(delta), m_clrconv(clrconv)
    {
    }

    wStreamView* stream() const { return m_s; }
    // Fields are numbered from 1, so field 1 is bit 0 and field 9 is the lowest bit of the second
    // flag byte.
    bool has(int field) const { return (m_flags >> (field - 1)) & 1; }
    // Joins two sources of failure: reads on the order's own stream, and fail(), which reports
    // trouble found in a separate view over the order's data. The read methods test it first, so
    // after a failure the remaining fields keep their old values and a reader need check only
    // once, at its end.
    bool ok() const { return m_ok && !Stream_ReadFailed(m_s); }
    void fail() { m_ok = false; }

    // Reads a coordinate as a signed byte added to the kept value, or as a full signed 16-bit
    // value. In delta mode a kept 100 and the byte 0xF6 give 90. Both forms are cut to 16 bits, so
    // 32767 plus 1 wraps to -32768. An absent field leaves v alone in either mode.
    void coord(int field, int32_t& v)
    {
        if (!has(field) || !ok())
            return;
        if (m_delta) {
            uint8_t d = 0;
            if (Stream_Read_U8(m_s, d))
                v = int16_t(v + int8_t(d));
        } else {
            uint16_t w = 0;
            if (Stream_Read_U16(m_s, w))
                v = int16_t(w);
        }
    }
    void byte(int field, uint32_t& v)
    {
        uint8_t b = 0;
        if (has(field) && ok() && Stream_Read_U8(m_s, b))
            v = b;
    }
    void word(int field, uint32_t& v)
    {
        uint16_t w = 0;
        if (has(field) && ok() && Stream_Read_U16(m_s, w))
            v = w;
    }
    // Signed 16 bits whatever the coordinate mode is, for orders whose coordinates do not shrink
    // to byte deltas.
    void sword(int field, int32_t& v)
    {
        uint16_t w = 0;
        if (has(field) && ok() && Stream_Read_U16(m_s, w))
            v = int16_t(w);
    }
    void dword(int field, uint32_t& v)
    {
        uint32_t d = 0;
        if (has(field) && ok() && Stream_Read_U32(m_s, d))
            v = d;
    }
    // Takes three bytes at any colour depth. v changes only when all three have arrived, so a
    // cut-off colour never mixes with the kept one.
    void colour(int field, uint32_t& v)
    {
        uint8_t b[3] = {};
        if (has(field) && ok() && Stream_Read_U8(m_s, b[0]) && Stream_Read_U8(m_s, b[1]) &&
            Stream_Read_U8(m_s, b[2]))
            v = convert(b[0], b[1], b[2]);
    }
    uint32_t convert(uint32_t b0, uint32_t b1, uint32_t b2) const { return order_colour(m_clrconv, b0, b1, b2); }
    // TS_BRUSH (MS-RDPEGDI 2.2.2.2.1.1.2.8), five consecutive fields from
    // `field`: x, y, style, hatch, the seven extra pattern bytes.
    void brush(int field, rdpBrush& b)
    {
        // The fields have separate flag bits, so one order may change the hatch alone and inherit
        // the style, or the reverse. The steps after the reads must therefore work from the kept
        // values, not just from what arrived now.
        byte(field, b.x);
        byte(field + 1, b.y);
        byte(field + 2, b.style);
        byte(field + 3, b.hatch);
        // The seven bytes are stored backwards: the first goes to p8x8[7], the last to p8x8[1].
        // Slot 0 is left for the hatch byte.
        if (has(field + 4) && ok()) {
            uint8_t extra[7] = {};
            if (Stream_Read(m_s, extra, sizeof extra)) {
                for (int i = 0; i < 7; ++i)
                    b.p8x8[7 - i] = extra[i];
                // Points into the brush's own array and marks that a pattern has been received.
                // The readers never clear it, so later orders of the type go on using the pattern
                // until the record is reset.
                b.data = b.p8x8;
            }
        }
        // Done whether or not pattern bytes came with this order, since a new hatch byte alone
        // also changes slot 0 of a kept pattern.
        if (b.data)
            b.p8x8[0] = uint8_t(b.hatch);
        // For a cached brush the hatch byte is not a hatch but the cache index, and the depth
        // comes from the style.
        if (b.style & CACHED_BRUSH) {
            b.index = b.hatch;
            b.bpp = cached_brush_bpp(b.style);
        }
    }
    // The data field of a polyline or polygon: its length byte and bytes;
    // then the points, always, from the record's entry count.
    void deltaList(int field, RdpDeltaList& list)
    {
        // The length is a single byte, so up to 255 bytes are written to list.data. cbData changes
        // only after the bytes have been read.
        if (has(field) && ok()) {
            uint8_t length = 0;
            if (Stream_Read_U8(m_s, length) && Stream_Read(m_s, list.data, length))
                list.cbData = length;
        }
        // Recomputed even when no new data came, because a changed start point or entry count
        // moves the points too. The result is not checked: a list whose deltas run out keeps its
        // leading points and does not fail the order.
        if (ok())
            calcDeltaListPoints(list);
    }
    // The rectangle count and data fields of a multi order: the data (its
    // 16-bit length and bytes) is read within its length, and the stream
    // continues after it. At most 45 rectangles are decoded; the deltas of
    // further ones are passed over with the rest of the data.
    void deltaRectangles(int countField, uint32_t& count, uint32_t& cbData, DELTA_RECT* rects)
    {
        // The count and the data have separate flag bits. If the data field is absent, only count
        // changes and the rectangles decoded earlier stay.
        byte(countField, count);
        if (!has(countField + 1) || !ok())
            return;
        uint16_t length = 0;
        if (!Stream_Read_U16(m_s, length))
            return;
        cbData = length;
        wStreamView data = Stream_SubView(m_s, length);
        if (Stream_ReadFailed(&data))
            return;
        // Only the loops are limited. count keeps the number that was sent, so it can be larger
        // than the number of rectangles decoded here.
        const uint32_t n = std::min<uint32_t>(count, kMaxDeltaRectangles);
        // The decoded rectangles start at index 1. Slot 0 is the base from which the first one
        // takes its deltas and sizes, so the array needs n + 1 slots.
        for (uint32_t i = 0; i <= n; ++i)
            rects[i] = DELTA_RECT();
        // The zero bits of every rectangle first (DELTA_RECTS_FIELD), one
        // byte for two rectangles, the high half for the first.
        uint8_t zeroBits[(kMaxDeltaRectangles + 1) / 2] = {};
        // Three rectangles need 2 bytes of zero bits. The count for the read follows the limited
        // n, as does the array's size.
        if (!Stream_Read(&data, zeroBits, (n + 1) / 2)) {
            fail();
            return;
        }
        for (uint32_t i = 1; i <= n; ++i) {
            // Moves the rectangle's four bits to the top half. Rectangle 4 uses byte 1 shifted
            // left by 4, rectangle 3 the same byte unshifted.
            const uint8_t f = uint8_t(zeroBits[(i - 1) / 2] << ((i - 1) % 2 ? 4 : 0));
            DELTA_RECT& r = rects[i];
            int32_t left = 0, top = 0;
            // Width and height are inherited and then replaced by a value read below, whereas left
            // and top are differences added to the previous rectangle's.
            r.width = rects[i - 1].width;
            r.height = rects[i - 1].height;
            bool read = true;
            // The running read flag stops later reads after the first failure, so no value is
            // taken from the wrong place.
            if (!(f & 0x80))
                read = read && read_order_delta_value(&data, left);
            if (!(f & 0x40))
                read = read && read_order_delta_value(&data, top);
            if (!(f & 0x20))
                read = read && read_order_delta_value(&data, r.width);
            if (!(f & 0x10))
                read = read && read_order_delta_value(&data, r.height);
            if (!read) {
                fail();
                return;
            }
            // Positions accumulate: left deltas of 10 and 5 put the rectangles at 10 and 15.
            r.left = rects[i - 1].left + left;
            r.top = rects[i - 1].top + top;
        }
    }

private:
    wStreamView* m_s;
    uint32_t m_flags;
    bool m_delta;
    const CLRCONV* m_clrconv;
    // Cleared by fail() and not set again, so a failure holds for the rest of the order.
    bool m_ok = true;
};

// ---- glyph runs (MS-RDPEGDI 2.2.2.2.1.1.2.13 - .15) -----------------------

namespace {

// flAccel (2.2.2.2.1.1.2.13).
constexpr uint32_t SO_VERTICAL = 0x04;
constexpr uint32_t SO_REVERSED = 0x08;
constexpr uint32_t SO_CHAR_INC_EQUAL_BM_BASE = 0x20;

// What a run needs of its order.
struct GlyphRun {
    // The two colours work against what their names suggest: glyphs are drawn in backColor, and
    // the opaque rectangle is filled with foreColor.
    uint32_t cacheId, flAccel, ulCharInc, backColor, foreColor;
    int32_t bkLeft, bkTop, bkRight, bkBottom, opLeft, opTop, opRight, opBottom, x, y;
    // Not owned. It points into an order record or a caller's local array, which must stay in
    // place until the run has been walked.
    const uint8_t* data;
    uint32_t cbData;
};

// Works for the three glyph records because they use the same member names. The values are matched
// to GlyphRun by position, so a change to the struct's member order must be repeated here. The
// data comes separately because FastGlyph supplies a small array of its own.
template <class Order>
GlyphRun glyph_run(const Order& o, const uint8_t* data, uint32_t cbData)
{
    return {o.cacheId, o.flAccel, o.ulCharInc, o.backColor, o.foreColor, o.bkLeft,  o.bkTop,  o.bkRight,
            o.bkBottom, o.opLeft, o.opTop,     o.opRight,   o.opBottom,  o.x,       o.y,      data, cbData};
}

// The opaque rectangle of FastIndex and FastGlyph, completed from the
// background one (2.2.2.2.1.1.2.14: opBottom -32768 makes opTop a set of
// flags), and the origin where it is left out.
template <class Order>
void fix_glyph_rectangles(Order& o)
{
    if (o.opBottom == -32768) {
        // The flags are copied first because opTop, which carries them, may itself be overwritten
        // below. With opTop 0x0F all four sides come from the background rectangle.
        const int32_t f = o.opTop;
        if (f & 1)
            o.opBottom = o.bkBottom;
        if (f & 2)
            o.opRight = o.bkRight;
        if (f & 4)
            o.opTop = o.bkTop;
        if (f & 8)
            o.opLeft = o.bkLeft;
    }
    // Apart from the flags, a zero left or right side also counts as left out and takes the
    // background's.
    if (o.opLeft == 0)
        o.opLeft = o.bkLeft;
    if (o.opRight == 0)
        o.opRight = o.bkRight;
    if (o.x == -32768)
        o.x = o.bkLeft;
    if (o.y == -32768)
        o.y = o.bkTop;
}

// One delta of the glyph data: a byte, or 0x80 and a signed 16-bit value;
// false when its bytes lie beyond the data.
bool read_offset(const uint8_t* data, uint32_t length, uint32_t& pos, int32_t& delta)
{
    // pos moves past the bytes consumed, so the caller continues at the next reference.
    if (pos >= length)
        return false;
    const uint8_t b = data[pos++];
    // 0x80 is purely a marker, so the one-byte form covers 0 to 255 except 128 and is never
    // negative. A move of 128 needs the long form, 0x80 0x80 0x00.
    if (b != 0x80) {
        delta = b;
        return true;
    }
    // pos is at most length here, so the subtraction cannot wrap. The value is low byte first:
    // 0x80 0xFE 0xFF means -2.
    if (length - pos < 2)
        return false;
    delta = int16_t(uint16_t(data[pos] | data[pos + 1] << 8));
    pos += 2;
    return true;
}

void update_xy(int32_t delta, uint32_t flAccel, int32_t& x, int32_t& y)
{
    // A run moves along one axis only; reversed runs subtract. From x = 50 a delta of 8 gives 58,
    // or 42 when reversed, and a vertical run changes y instead.
    int32_t& v = (flAccel & SO_VERTICAL) ? y : x;
    v = (flAccel & SO_REVERSED) ? v - delta : v + delta;
}

// Whether a glyph reference carries its own delta: not when glyphs
// advance by their width, nor in fixed-pitch runs (ulCharInc not 0), which
// advance by ulCharInc (MS-RDPEGDI 2.2.2.2.1.1.2.13).
bool has_delta(const GlyphRun& run)
{
    // The walk and process_glyph must share this test: if one expected a delta byte where the
    // other did not, the bytes after it would be misread as glyph indexes.
    return !(run.flAccel & SO_CHAR_INC_EQUAL_BM_BASE) && run.ulCharInc == 0;
}

// One glyph reference at data[pos]; false when its delta lies beyond the
// data, which ends the run.
bool process_glyph(QPainter* painter, const rdpGlyphCache& cache, const GlyphRun& run, const uint8_t* data,
                   uint32_t length, uint32_t& pos, int32_t& x, int32_t& y)
{
    // Reads data[pos] without a check, so callers must ensure pos < length.
    rdpGlyph* glyph = cache.glyph_cache_get(run.cacheId, data[pos]);
    ++pos;
    // The delta is consumed and applied even when the glyph is not in the cache, which keeps the
    // following references aligned. It comes before the drawing because it says where this glyph
    // goes.
    if (has_delta(run)) {
        int32_t delta = 0;
        if (!read_offset(data, length, pos, delta))
            return false;
        update_xy(delta, run.flAccel, x, y);
    }
    if (glyph && painter) {
        // In a reversed run x is the glyph's right edge, so its width is taken off first: x = 100
        // with cx = 8 draws from 92. The glyph's own offsets are added after that.
        const int32_t left = (run.flAccel & SO_REVERSED) ? x - int32_t(glyph->cx) : x;
        glyph->Draw(*painter, left + glyph->x, y + glyph->y, run.backColor);
    }
    // These advances follow the drawing, as they place the next glyph. In width mode a missing
    // glyph has no known width and causes no move.
    if (run.flAccel & SO_CHAR_INC_EQUAL_BM_BASE) {
        if (glyph)
            update_xy(int32_t(glyph->cx), run.flAccel, x, y);
    } else if (run.ulCharInc != 0) {
        update_xy(int32_t(run.ulCharInc), run.flAccel, x, y);
    }
    return true;
}

// A run with its fragment operations (2.2.2.2.1.1.1.5: 0xFE uses a
// fragment, 0xFF adds one), between before_glyph and after_glyph. Every
// byte it reads lies in the run's data or in a stored fragment. With
// `paint` false nothing is drawn, but the fragments the run adds are
// stored as drawing it would.
void draw_glyph_run(rdpConnectionGraphics& connection, const std::weak_ptr<IRdpGdi>& surface, const GlyphRun& run,
                    bool opaqueRedundant, bool paint = true)
{
    // The local shared pointer keeps the cache alive for the whole run. Without a glyph cache
    // nothing is drawn or stored.
    const std::shared_ptr<rdpCache> cache = connection.cache;
    if (!cache || !cache->glyph)
        return;
    rdpGlyphCache& glyphs = *cache->glyph;
    // spend() uses the same opRight > 1 test to pick the rectangle it charges for; the two must
    // stay in step.
    const bool opaque = run.opRight > 1;
    // A QRect built from two points includes both corners, so 10 to 19 is 10 pixels wide.
    const QRect rect = opaque ? QRect(QPoint(run.opLeft, run.opTop), QPoint(run.opRight, run.opBottom))
                              : QRect(QPoint(run.bkLeft, run.bkTop), QPoint(run.bkRight, run.bkBottom));
    // One walk serves painting and not painting, so the fragments stored cannot differ between the
    // two. The position starts afresh inside the lambda.
    auto walk = [&](QPainter* painter) {
        int32_t x = run.x, y = run.y;
        // A reversed run measures its origin from the background's right side: bkRight 200 and x
        // 10 start at 190.
        if (run.flAccel & SO_REVERSED)
            x = run.bkRight - x;
        const uint8_t* data = run.data;
        const uint32_t length = run.cbData;
        uint32_t i = 0;
        bool going = true;
        while (going && i < length) {
            const uint8_t b = data[i];
            if (b == 0xFE) {
                if (i + 1 >= length)
                    break;
                const std::vector<uint8_t>* fragment = glyphs.glyph_cache_fragment_get(data[i + 1]);
                // Both bytes are passed before the lookup result is tested; otherwise an unknown
                // fragment would make the loop meet the same 0xFE for ever.
                i += 2;
                if (!fragment)
                    continue;
                uint32_t pos = 0;
                // Bytes within a fragment are taken as plain glyph references. 0xFE and 0xFF have
                // no special meaning there, so fragments cannot nest and the cache is not changed
                // while one is walked.
                while (going && pos < fragment->size())
                    going = process_glyph(painter, glyphs, run, fragment->data(), uint32_t(fragment->size()), pos, x,
                                          y);
                if (going && has_delta(run)) {
                    // The delta after a fragment operation lies in the run's own data. It is
                    // consumed in any case, but moves the position only if the fragment's second
                    // byte, its first glyph's delta, is 0.
                    int32_t delta = 0;
                    if (!read_offset(data, length, i, delta))
                        break;
                    if (fragment->size() > 1 && (*fragment)[1] == 0)
                        update_xy(delta, run.flAccel, x, y);
                }
            } else if (b == 0xFF) {
                if (i + 2 >= length)
                    break;
                // The fragment is the bytes right before the 0xFF; a size
                // beyond them stores nothing.
                const uint32_t size = data[i + 2];
                // Keeps the start of the copy inside the data: at i = 5 a size of 3 stores bytes 2
                // to 4, while a size of 6 would begin before the run.
                if (size <= i)
                    glyphs.glyph_cache_fragment_put(data[i + 1], size, data + i - size);
                i += 3;
            } else {
                going = process_glyph(painter, glyphs, run, data, length, i, x, y);
            }
        }
    };
    // With a null painter process_glyph still consumes references and moves along, but draws
    // nothing.
    if (!paint) {
        walk(nullptr);
        return;
    }
    gdi_call(surface, [&](IRdpGdi& gdi) {
        // If before_glyph gives no painter, the walk still runs for the fragments, and after_glyph
        // is still called to pair with it.
        QPainter* painter = gdi.before_glyph(rect);
        // Filled before the walk so that the glyphs land on top. The alpha bits are forced on,
        // making the fill opaque whatever the stored colour's alpha.
        if (painter && opaque && !opaqueRedundant)
            painter->fillRect(rect, QColor::fromRgb(run.foreColor | 0xFF000000u));
        walk(painter);
        gdi.after_glyph(rect);
    });
}

} // namespace

rdpPrimaryUpdate::rdpPrimaryUpdate(rdpConnectionGraphics& connection)
    : m_connection(connection), m_context(connection.context()), m_surface(connection.surface())
{
    // Construction and a later reset share this code, so a fresh object and a reset one start from
    // the same records.
    update_reset_state();
}

// Puts the remembered type, the bounds and the order records back to their starting values.
// Because absent fields are inherited, a record missed here would let values from before the reset
// leak into later orders.
void rdpPrimaryUpdate::update_reset_state()
{
    // The type assumed when the first order after a reset arrives without a type change.
    m_orderType = TS_ENC_PATBLT_ORDER;
    m_fieldFlags = 0;
    m_bounds = RECT_LTRB();
    m_deltaCoordinates = false;
    m_dstblt = DSTBLT_ORDER();
    m_patblt = PATBLT_ORDER();
    m_scrblt = SCRBLT_ORDER();
    m_opaqueRect = OPAQUE_RECT_ORDER();
    m_drawNineGrid = DRAW_NINE_GRID_ORDER();
    m_multiDstblt = MULTI_DSTBLT_ORDER();
    m_multiPatblt = MULTI_PATBLT_ORDER();
    m_multiScrblt = MULTI_SCRBLT_ORDER();
    m_multiOpaqueRect = MULTI_OPAQUE_RECT_ORDER();
    m_multiDrawNineGrid = MULTI_DRAW_NINE_GRID_ORDER();
    m_lineTo = LINE_TO_ORDER();
    m_polyline = POLYLINE_ORDER();
    m_memblt = MEMBLT_ORDER();
    m_mem3blt = MEM3BLT_ORDER();
    m_saveBitmap = SAVE_BITMAP_ORDER();
    m_glyphIndex = GLYPH_INDEX_ORDER();
    m_fastIndex = FAST_INDEX_ORDER();
    m_fastGlyph = FAST_GLYPH_ORDER();
    m_polygonSC = POLYGON_SC_ORDER();
    m_polygonCB = POLYGON_CB_ORDER();
    m_ellipseSC = ELLIPSE_SC_ORDER();
    m_ellipseCB = ELLIPSE_CB_ORDER();
    m_polyline.rasterOp = m_polygonSC.rasterOp = m_polygonCB.rasterOp = RASTEROP_COPYPEN;
    // Glyph runs start with black text on a white opaque rectangle.
    m_glyphIndex.backColor = m_fastIndex.backColor = m_fastGlyph.backColor = 0xFF000000u;
    m_glyphIndex.foreColor = m_fastIndex.foreColor = m_fastGlyph.foreColor = 0xFFFFFFFFu;
}

// Decodes one order and draws it if the budget allows. True means its bytes were consumed, painted
// or not. False means decoding stopped partway, so s need not stand at the start of another order,
// and the kept records may be partly updated.
bool rdpPrimaryUpdate::update_recv_primary_order(wStreamView* s, uint8_t controlFlags, ReadFault* fault)
{
    if (controlFlags & TS_TYPE_CHANGE) {
        uint8_t type = 0;
        if (!Stream_Read_U8(s, type))
            return false;
        // Remembered beyond this call: orders without the type-change flag use it again.
        m_orderType = type;
    }
    // MS-RDPEGDI defines no other types, and an order of an unknown type
    // cannot be passed over: its length is unknown.
    if (!defined_order_type(m_orderType)) {
        Stream_RefusalLine(fault, QStringLiteral("the primary drawing order type %1 is not defined").arg(m_orderType))
            << "bool rdpPrimaryUpdate::update_recv_primary_order(wStream*, BYTE)"
            << "Invalid Primary Drawing Order" << m_orderType;
        return false;
    }

    // The field flags (2.2.2.2.1.1.2: fieldFlags), fewer bytes with the
    // zero-field-byte flags.
    int fieldBytes = PRIMARY_DRAWING_ORDER_FIELD_BYTES[m_orderType];
    // The two flags together remove up to three bytes, always the last ones, and the fields those
    // would cover count as absent. For a type with one byte the count can reach -2, and the loop
    // then simply does not run.
    if (controlFlags & TS_ZERO_FIELD_BYTE_BIT0)
        --fieldBytes;
    if (controlFlags & TS_ZERO_FIELD_BYTE_BIT1)
        fieldBytes -= 2;
    // The first byte holds the lowest fields: byte 0 covers fields 1 to 8, byte 1 fields 9 to 16,
    // byte 2 fields 17 to 24.
    uint32_t fieldFlags = 0;
    for (int i = 0; i < fieldBytes; ++i) {
        uint8_t b = 0;
        if (!Stream_Read_U8(s, b))
            return false;
        fieldFlags |= uint32_t(b) << (8 * i);
    }
    m_fieldFlags = fieldFlags;

    // m_bounds outlives the order. With the zero-deltas flag the previous bounds apply unchanged;
    // without TS_BOUNDS the order sets no clip and the bounds wait for a later one.
    const bool bounded = controlFlags & TS_BOUNDS;
    if (bounded) {
        if (!(controlFlags & TS_ZERO_BOUNDS_DELTAS)) {
            // TS_BOUNDS (2.2.2.2.1.1.1.1): per side an absolute value, a
            // delta, or nothing.
            uint8_t flags = 0;
            if (!Stream_Read_U8(s, flags))
                return false;
            // The order of the sides matches the flag bits: bits 0 to 3 announce absolute values
            // and bits 4 to 7 deltas for left, top, right and bottom. If both bits of a side are
            // set, the absolute value is read and the delta bit ignored.
            int32_t* sides[] = {&m_bounds.left, &m_bounds.top, &m_bounds.right, &m_bounds.bottom};
            for (int i = 0; i < 4; ++i) {
                if (flags & (0x01 << i)) {
                    uint16_t v = 0;
                    if (!Stream_Read_U16(s, v))
                        return false;
                    *sides[i] = int16_t(v);
                } else if (flags & (0x10 << i)) {
                    uint8_t d = 0;
                    if (!Stream_Read_U8(s, d))
                        return false;
                    *sides[i] = int16_t(*sides[i] + int8_t(d));
                }
            }
        }
    }
    // Has to be set before read_order, which hands the mode to the field reader.
    m_deltaCoordinates = controlFlags & TS_DELTA_COORDINATES;

    // Reading comes before the budget check because the area to charge is known only from the
    // fields, and because the stream must move past the order even if it is not painted.
    if (!read_order(s, m_orderType))
        return false;
    // An order over budget is not an error. It still updates the state that later orders rely on
    // and returns true, so decoding goes on with the next one.
    if (!spend(m_orderType)) {
        draw(m_orderType, false);
        return true;
    }
    if (bounded) {
        // The bounds are inclusive corners: left 0 and right 99 make a clip 100 pixels wide.
        const QRect clip(QPoint(m_bounds.left, m_bounds.top), QPoint(m_bounds.right, m_bounds.bottom));
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_set_clip(clip); });
    }
    try {
        draw(m_orderType, true);
    } catch (...) {
        // An offscreen lookup with the exit-session switch set ends the
        // update here; later orders must not be drawn under this one's clip.
        if (bounded)
            gdi_call(m_surface, [](IRdpGdi& gdi) { gdi.ui_reset_clip(); });
        throw;
    }
    if (bounded)
        gdi_call(m_surface, [](IRdpGdi& gdi) { gdi.ui_reset_clip(); });
    return true;
}

bool rdpPrimaryUpdate::read_order(wStreamView* s, uint32_t type)
{
    // Held locally so that the converter, which the field reader keeps only as a raw pointer,
    // stays alive until the order has been read.
    const std::shared_ptr<rdpGraphics> graphics = m_connection.graphics;
    Fields f(s, m_fieldFlags, m_deltaCoordinates, graphics ? graphics->clrconv() : nullptr);
    switch (type) {
    case TS_ENC_DSTBLT_ORDER: return update_read_dstblt_order(f);
    case TS_ENC_PATBLT_ORDER: return update_read_patblt_order(f);
    case TS_ENC_SCRBLT_ORDER: return update_read_scrblt_order(f);
    case TS_ENC_DRAWNINEGRID_ORDER: return update_read_draw_nine_grid_order(f);
    case TS_ENC_MULTI_DRAWNINEGRID_ORDER: return update_read_multi_draw_nine_grid_order(f);
    case TS_ENC_LINETO_ORDER: return update_read_line_to_order(f);
    case TS_ENC_OPAQUERECT_ORDER: return update_read_opaque_rect_order(f);
    case TS_ENC_SAVEBITMAP_ORDER: return update_read_save_bitmap_order(f);
    case TS_ENC_MEMBLT_ORDER: return update_read_memblt_order(f);
    case TS_ENC_MEM3BLT_ORDER: return update_read_mem3blt_order(f);
    case TS_ENC_MULTIDSTBLT_ORDER: return update_read_multi_dstblt_order(f);
    case TS_ENC_MULTIPATBLT_ORDER: return update_read_multi_patblt_order(f);
    case TS_ENC_MULTISCRBLT_ORDER: return update_read_multi_scrblt_order(f);
    case TS_ENC_MULTIOPAQUERECT_ORDER: return update_read_multi_opaque_rect_order(f);
    case TS_ENC_FAST_INDEX_ORDER: return update_read_fast_index_order(f);
    case TS_ENC_POLYGON_SC_ORDER: return update_read_polygon_sc_order(f);
    case TS_ENC_POLYGON_CB_ORDER: return update_read_polygon_cb_order(f);
    case TS_ENC_POLYLINE_ORDER: return update_read_polyline_order(f);
    case TS_ENC_FAST_GLYPH_ORDER: return update_read_fast_glyph_order(f);
    case TS_ENC_ELLIPSE_SC_ORDER: return update_read_ellipse_sc_order(f);
    case TS_ENC_ELLIPSE_CB_ORDER: return update_read_ellipse_cb_order(f);
    case TS_ENC_INDEX_ORDER: return update_read_glyph_index_order(f);
    default: return false;
    }
}

// Charges the decoded order's area and steps to the budget and returns false if it may not be
// painted. It must run after read_order, and must use the rectangles draw() will use. With no
// budget set, painting is unlimited.
bool rdpPrimaryUpdate::spend(uint32_t type)
{
    if (!m_budget)
        return true;
    PaintBudget& budget = *m_budget;
    // Rectangles with a width and a height, inclusive corners, the
    // bounding box of a point list.
    auto wh = [&](int64_t x, int64_t y, int64_t w, int64_t h, uint64_t steps = 1) {
        return budget.spendRect(x, y, w, h, steps);
    };
    auto ltrb = [&](int64_t l, int64_t t, int64_t r, int64_t b, uint64_t steps = 1) {
        // Corners may come in either order and both belong to the shape: left 10 and right 4 give
        // x = 4 and a width of 7.
        return wh(std::min(l, r), std::min(t, b), std::abs(r - l) + 1, std::abs(b - t) + 1, steps);
    };
    auto points = [&](const RdpDeltaList& list) {
        int64_t l = list.xStart, t = list.yStart, r = l, b = t;
        for (const QPoint& p : list.points) {
            l = std::min<int64_t>(l, p.x());
            t = std::min<int64_t>(t, p.y());
            r = std::max<int64_t>(r, p.x());
            b = std::max<int64_t>(b, p.y());
        }
        // The list already contains the start point, so three deltas make four points and cost 5
        // steps.
        return ltrb(l, t, r, b, 1 + uint64_t(list.points.size()));
    };
    // A glyph run paints within its opaque or background rectangle, one
    // step a glyph byte.
    auto run = [&](int32_t opLeft, int32_t opTop, int32_t opRight, int32_t opBottom, int32_t bkLeft, int32_t bkTop,
                   int32_t bkRight, int32_t bkBottom, uint32_t cbData) {
        if (opRight > 1)
            return ltrb(opLeft, opTop, opRight, opBottom, 1 + cbData);
        return ltrb(bkLeft, bkTop, bkRight, bkBottom, 1 + cbData);
    };
    bool ok = true;
    switch (type) {
    case TS_ENC_DSTBLT_ORDER: ok = wh(m_dstblt.nLeftRect, m_dstblt.nTopRect, m_dstblt.nWidth, m_dstblt.nHeight); break;
    case TS_ENC_PATBLT_ORDER: ok = wh(m_patblt.nLeftRect, m_patblt.nTopRect, m_patblt.nWidth, m_patblt.nHeight); break;
    case TS_ENC_SCRBLT_ORDER: ok = wh(m_scrblt.nLeftRect, m_scrblt.nTopRect, m_scrblt.nWidth, m_scrblt.nHeight); break;
    case TS_ENC_OPAQUERECT_ORDER:
        ok = wh(m_opaqueRect.nLeftRect, m_opaqueRect.nTopRect, m_opaqueRect.nWidth, m_opaqueRect.nHeight);
        break;
    case TS_ENC_MULTIOPAQUERECT_ORDER:
        // The outer rectangle gives the area, and the number of rectangles as sent gives the extra
        // steps.
        ok = wh(m_multiOpaqueRect.nLeftRect, m_multiOpaqueRect.nTopRect, m_multiOpaqueRect.nWidth,
                m_multiOpaqueRect.nHeight, 1 + m_multiOpaqueRect.numRectangles);
        break;
    case TS_ENC_LINETO_ORDER:
        ok = ltrb(m_lineTo.nXStart, m_lineTo.nYStart, m_lineTo.nXEnd, m_lineTo.nYEnd);
        break;
    case TS_ENC_POLYLINE_ORDER: ok = points(m_polyline.points); break;
    case TS_ENC_POLYGON_SC_ORDER: ok = points(m_polygonSC.points); break;
    case TS_ENC_POLYGON_CB_ORDER: ok = points(m_polygonCB.points); break;
    case TS_ENC_SAVEBITMAP_ORDER:
        ok = ltrb(m_saveBitmap.nLeftRect, m_saveBitmap.nTopRect, m_saveBitmap.nRightRect, m_saveBitmap.nBottomRect);
        break;
    case TS_ENC_ELLIPSE_SC_ORDER:
        ok = ltrb(m_ellipseSC.leftRect, m_ellipseSC.topRect, m_ellipseSC.rightRect, m_ellipseSC.bottomRect);
        break;
    case TS_ENC_ELLIPSE_CB_ORDER:
        ok = ltrb(m_ellipseCB.leftRect, m_ellipseCB.topRect, m_ellipseCB.rightRect, m_ellipseCB.bottomRect);
        break;
    case TS_ENC_MEMBLT_ORDER: ok = wh(m_memblt.nLeftRect, m_memblt.nTopRect, m_memblt.nWidth, m_memblt.nHeight); break;
    case TS_ENC_MEM3BLT_ORDER:
        ok = wh(m_mem3blt.nLeftRect, m_mem3blt.nTopRect, m_mem3blt.nWidth, m_mem3blt.nHeight);
        break;
    case TS_ENC_INDEX_ORDER: {
        // This order's rectangles are used as decoded, without fix_glyph_rectangles, just as
        // draw() uses them.
        const GLYPH_INDEX_ORDER& o = m_glyphIndex;
        ok = run(o.opLeft, o.opTop, o.opRight, o.opBottom, o.bkLeft, o.bkTop, o.bkRight, o.bkBottom, o.cbData);
        break;
    }
    case TS_ENC_FAST_INDEX_ORDER: {
        // Works on a copy, so the check leaves the kept record alone; draw() fixes the record
        // itself.
        FAST_INDEX_ORDER o = m_fastIndex;
        fix_glyph_rectangles(o);
        ok = run(o.opLeft, o.opTop, o.opRight, o.opBottom, o.bkLeft, o.bkTop, o.bkRight, o.bkBottom, o.cbData);
        break;
    }
    case TS_ENC_FAST_GLYPH_ORDER: {
        FAST_GLYPH_ORDER o = m_fastGlyph;
        fix_glyph_rectangles(o);
        // One step, since the order draws a single glyph however many bytes its bitmap took.
        ok = run(o.opLeft, o.opTop, o.opRight, o.opBottom, o.bkLeft, o.bkTop, o.bkRight, o.bkBottom, 1);
        break;
    }
    default:
        // The multi blits and the nine-grid orders draw nothing.
        break;
    }
    // warn() is consulted only after a refusal, and it decides whether this one is logged.
    if (!ok && budget.warn())
        qWarning().noquote() << "bool rdpPrimaryUpdate::update_recv_primary_order(wStream*, BYTE)"
                             << "an update draws more than one message may:" << budget.pixelLimit() << "pixels or"
                             << PaintBudget::kMaxStepsPerMessage << "orders; the rest of it is not drawn";
    return ok;
}

void rdpPrimaryUpdate::draw(uint32_t type, bool paint)
{
    // An order that is not painted still leaves the kept state as drawing
    // it would: the glyph orders store the fragments their runs add, and
    // the fast ones fix their rectangles and store the glyph they carry.
    if (!paint && type != TS_ENC_INDEX_ORDER && type != TS_ENC_FAST_INDEX_ORDER && type != TS_ENC_FAST_GLYPH_ORDER)
        return;
    // The drawing calls get the kept records themselves, filled by the latest read_order.
    switch (type) {
    case TS_ENC_DSTBLT_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_dstblt(m_dstblt); });
        break;
    case TS_ENC_PATBLT_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_patblt(m_patblt); });
        break;
    case TS_ENC_SCRBLT_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_scrblt(m_scrblt); });
        break;
    case TS_ENC_OPAQUERECT_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_opaque_rect(m_opaqueRect); });
        break;
    case TS_ENC_MULTIOPAQUERECT_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_multi_opaque_rect(m_multiOpaqueRect); });
        break;
    case TS_ENC_LINETO_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_lineto(m_lineTo); });
        break;
    case TS_ENC_POLYLINE_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_polyline(m_polyline); });
        break;
    case TS_ENC_SAVEBITMAP_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_save_bitmap(m_saveBitmap); });
        break;
    case TS_ENC_POLYGON_SC_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_polygon_sc(m_polygonSC); });
        break;
    case TS_ENC_POLYGON_CB_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_polygon_cb(m_polygonCB); });
        break;
    case TS_ENC_ELLIPSE_SC_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_ellipse_sc(m_ellipseSC); });
        break;
    case TS_ENC_ELLIPSE_CB_ORDER:
        gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_ellipse_cb(m_ellipseCB); });
        break;
    case TS_ENC_MEMBLT_ORDER:
        memblt_order(m_connection, m_surface, m_memblt);
        break;
    case TS_ENC_MEM3BLT_ORDER:
        mem3blt_order(m_surface, m_mem3blt);
        break;
    case TS_ENC_INDEX_ORDER:
        draw_glyph_run(m_connection, m_surface, glyph_run(m_glyphIndex, m_glyphIndex.data, m_glyphIndex.cbData),
                       m_glyphIndex.fOpRedundant == 1, paint);
        break;
    case TS_ENC_FAST_INDEX_ORDER:
        // Fixed in the record itself, so the next order inherits the completed rectangle and
        // origin for the fields it leaves out, and its coordinate deltas count from them.
        fix_glyph_rectangles(m_fastIndex);
        draw_glyph_run(m_connection, m_surface, glyph_run(m_fastIndex, m_fastIndex.data, m_fastIndex.cbData), false,
                       paint);
        break;
    case TS_ENC_FAST_GLYPH_ORDER: {
        FAST_GLYPH_ORDER& o = m_fastGlyph;
        fix_glyph_rectangles(o);
        // The glyph the order carries goes into the cache first; the run is
        // then that one glyph with no move.
        if (o.cbData > 1) {
            // The index is the first data byte, ahead of the glyph's offsets, size and bitmap.
            o.glyphData.cacheIndex = o.data[0];
            const std::shared_ptr<rdpCache> cache = m_connection.cache;
            if (cache && cache->glyph)
                cache->glyph->glyph_cache_put(o.cacheId, o.glyphData);
            // Once stored, the record shrinks to a bare reference to the cached glyph. A following
            // order without a data field then draws the same glyph without putting it into the
            // cache again.
            o.data[1] = 0;
            o.cbData = 1;
        }
        // Comes only after the cache update, so later orders can refer to this glyph although it
        // was not painted.
        if (!paint)
            break;
        // With cbData 0 the run has length 0 and no glyph is looked up.
        const uint8_t one[2] = {o.data[0], 0};
        draw_glyph_run(m_connection, m_surface, glyph_run(o, one, o.cbData ? 2 : 0), false);
        break;
    }
    default:
        // The multi blits and the nine-grid orders draw nothing.
        break;
    }
}

// ---- readers (MS-RDPEGDI 2.2.2.2.1.1.2.x), fields by number --------------

bool rdpPrimaryUpdate::update_read_dstblt_order(Fields& f)
{
    // The reference is to the kept record, so a field absent from this order keeps the value the
    // last one of its type left there. The other readers follow the same pattern.
    DSTBLT_ORDER& o = m_dstblt;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.bRop);
    // Derived from the kept bRop on each order, so it is right whether or not field 5 was sent.
    o.rasterOp = rasterop_from_rop3_source(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_patblt_order(Fields& f)
{
    PATBLT_ORDER& o = m_patblt;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.bRop);
    f.colour(6, o.backColor);
    f.colour(7, o.foreColor);
    // The brush takes five field numbers, here 8 to 12.
    f.brush(8, o.brush);
    // Pattern orders use a different mapping from the source blits, so the same bRop byte is
    // looked up through another function here.
    o.rasterOp = rasterop_from_rop3_pattern(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_scrblt_order(Fields& f)
{
    SCRBLT_ORDER& o = m_scrblt;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.bRop);
    f.coord(6, o.nXSrc);
    f.coord(7, o.nYSrc);
    o.rasterOp = rasterop_from_rop3_source(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_draw_nine_grid_order(Fields& f)
{
    DRAW_NINE_GRID_ORDER& o = m_drawNineGrid;
    f.coord(1, o.srcLeft);
    f.coord(2, o.srcTop);
    f.coord(3, o.srcRight);
    f.coord(4, o.srcBottom);
    f.word(5, o.bitmapId);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_multi_draw_nine_grid_order(Fields& f)
{
    MULTI_DRAW_NINE_GRID_ORDER& o = m_multiDrawNineGrid;
    f.coord(1, o.srcLeft);
    f.coord(2, o.srcTop);
    f.coord(3, o.srcRight);
    f.coord(4, o.srcBottom);
    f.word(5, o.bitmapId);
    f.byte(6, o.nDeltaEntries);
    // The rectangle data is skipped rather than decoded, as the order draws nothing. The skip is
    // still needed to bring the stream to the next order.
    if (f.has(7) && f.ok()) {
        uint16_t length = 0;
        if (Stream_Read_U16(f.stream(), length) && Stream_SafeSkip(f.stream(), length))
            o.cbData = length;
    }
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_line_to_order(Fields& f)
{
    LINE_TO_ORDER& o = m_lineTo;
    f.word(1, o.backMode);
    f.coord(2, o.nXStart);
    f.coord(3, o.nYStart);
    f.coord(4, o.nXEnd);
    f.coord(5, o.nYEnd);
    f.colour(6, o.backColor);
    f.byte(7, o.bRop2);
    f.byte(8, o.penStyle);
    f.byte(9, o.penWidth);
    f.colour(10, o.penColor);
    o.rasterOp = rasterop_from_rop2(o.bRop2);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_opaque_rect_order(Fields& f)
{
    OPAQUE_RECT_ORDER& o = m_opaqueRect;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.redOrPaletteIndex);
    f.byte(6, o.green);
    f.byte(7, o.blue);
    // The components have separate flag bits, so the colour is rebuilt from the kept values. With
    // red 255 and blue 0 kept, a new green of 128 alone gives 0xFFFF8000 at 24 bits.
    o.color = f.convert(o.redOrPaletteIndex, o.green, o.blue);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_save_bitmap_order(Fields& f)
{
    SAVE_BITMAP_ORDER& o = m_saveBitmap;
    f.dword(1, o.savedBitmapPosition);
    f.coord(2, o.nLeftRect);
    f.coord(3, o.nTopRect);
    f.coord(4, o.nRightRect);
    f.coord(5, o.nBottomRect);
    f.byte(6, o.operation);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_memblt_order(Fields& f)
{
    MEMBLT_ORDER& o = m_memblt;
    // One 16-bit field holds both values, so they are joined before the read; if the field is
    // absent, splitting them again restores both. 0x0302 gives cacheId 2 and colorIndex 3.
    uint32_t cacheId = o.cacheId | o.colorIndex << 8;
    f.word(1, cacheId);
    o.cacheId = cacheId & 0xFF;
    o.colorIndex = cacheId >> 8;
    f.coord(2, o.nLeftRect);
    f.coord(3, o.nTopRect);
    f.coord(4, o.nWidth);
    f.coord(5, o.nHeight);
    f.byte(6, o.bRop);
    f.coord(7, o.nXSrc);
    f.coord(8, o.nYSrc);
    f.word(9, o.cacheIndex);
    o.rasterOp = rasterop_from_rop3_source(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_mem3blt_order(Fields& f)
{
    MEM3BLT_ORDER& o = m_mem3blt;
    // Joined and split as in the MemBlt reader, for the same reason.
    uint32_t cacheId = o.cacheId | o.colorIndex << 8;
    f.word(1, cacheId);
    o.cacheId = cacheId & 0xFF;
    o.colorIndex = cacheId >> 8;
    f.coord(2, o.nLeftRect);
    f.coord(3, o.nTopRect);
    f.coord(4, o.nWidth);
    f.coord(5, o.nHeight);
    f.byte(6, o.bRop);
    f.coord(7, o.nXSrc);
    f.coord(8, o.nYSrc);
    f.colour(9, o.backColor);
    f.colour(10, o.foreColor);
    // Covers fields 11 to 15, which is why the cache index follows as 16.
    f.brush(11, o.brush);
    f.word(16, o.cacheIndex);
    o.rasterOp = rasterop_from_rop3_source(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_multi_dstblt_order(Fields& f)
{
    MULTI_DSTBLT_ORDER& o = m_multiDstblt;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.bRop);
    // Covers two field numbers, 6 for the count and 7 for the data.
    f.deltaRectangles(6, o.numRectangles, o.cbData, o.rectangles);
    o.rasterOp = rasterop_from_rop3_source(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_multi_patblt_order(Fields& f)
{
    MULTI_PATBLT_ORDER& o = m_multiPatblt;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.bRop);
    f.colour(6, o.backColor);
    f.colour(7, o.foreColor);
    f.brush(8, o.brush);
    // The brush ends at field 12, so the count is 13 and the data 14.
    f.deltaRectangles(13, o.numRectangles, o.cbData, o.rectangles);
    o.rasterOp = rasterop_from_rop3_pattern(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_multi_scrblt_order(Fields& f)
{
    MULTI_SCRBLT_ORDER& o = m_multiScrblt;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.bRop);
    f.coord(6, o.nXSrc);
    f.coord(7, o.nYSrc);
    f.deltaRectangles(8, o.numRectangles, o.cbData, o.rectangles);
    o.rasterOp = rasterop_from_rop3_source(o.bRop);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_multi_opaque_rect_order(Fields& f)
{
    MULTI_OPAQUE_RECT_ORDER& o = m_multiOpaqueRect;
    f.coord(1, o.nLeftRect);
    f.coord(2, o.nTopRect);
    f.coord(3, o.nWidth);
    f.coord(4, o.nHeight);
    f.byte(5, o.redOrPaletteIndex);
    f.byte(6, o.green);
    f.byte(7, o.blue);
    f.deltaRectangles(8, o.numRectangles, o.cbData, o.rectangles);
    return f.ok();
}

namespace {

// The glyph bytes of a glyph order's data field: its length byte and up to
// 255 bytes, copied into the record.
bool read_glyph_bytes(wStreamView* s, uint32_t& cbData, uint8_t* data)
{
    // cbData is set only after the bytes have arrived. The length is one byte, so data must have
    // room for 255.
    uint8_t length = 0;
    if (!Stream_Read_U8(s, length) || !Stream_Read(s, data, length))
        return false;
    cbData = length;
    return true;
}

} // namespace

bool rdpPrimaryUpdate::update_read_fast_index_order(Fields& f)
{
    FAST_INDEX_ORDER& o = m_fastIndex;
    f.byte(1, o.cacheId);
    // One flag bit covers two bytes. Both are read before either is stored, so the pair never
    // mixes old and new values.
    if (f.has(2) && f.ok()) {
        uint8_t charInc = 0, accel = 0;
        if (Stream_Read_U8(f.stream(), charInc) && Stream_Read_U8(f.stream(), accel)) {
            o.ulCharInc = charInc;
            o.flAccel = accel;
        }
    }
    f.colour(3, o.backColor);
    f.colour(4, o.foreColor);
    f.coord(5, o.bkLeft);
    f.coord(6, o.bkTop);
    f.coord(7, o.bkRight);
    f.coord(8, o.bkBottom);
    // In delta mode these add to what the previous order left, which is the completed rectangle,
    // because draw() fixes the record in place.
    f.coord(9, o.opLeft);
    f.coord(10, o.opTop);
    f.coord(11, o.opRight);
    f.coord(12, o.opBottom);
    f.coord(13, o.x);
    f.coord(14, o.y);
    if (f.has(15) && f.ok() && !read_glyph_bytes(f.stream(), o.cbData, o.data))
        f.fail();
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_fast_glyph_order(Fields& f)
{
    FAST_GLYPH_ORDER& o = m_fastGlyph;
    f.byte(1, o.cacheId);
    if (f.has(2) && f.ok()) {
        uint8_t charInc = 0, accel = 0;
        if (Stream_Read_U8(f.stream(), charInc) && Stream_Read_U8(f.stream(), accel)) {
            o.ulCharInc = charInc;
            o.flAccel = accel;
        }
    }
    f.colour(3, o.backColor);
    f.colour(4, o.foreColor);
    f.coord(5, o.bkLeft);
    f.coord(6, o.bkTop);
    f.coord(7, o.bkRight);
    f.coord(8, o.bkBottom);
    f.coord(9, o.opLeft);
    f.coord(10, o.opTop);
    f.coord(11, o.opRight);
    f.coord(12, o.opBottom);
    f.coord(13, o.x);
    f.coord(14, o.y);
    if (f.has(15) && f.ok()) {
        if (!read_glyph_bytes(f.stream(), o.cbData, o.data)) {
            f.fail();
            return false;
        }
        // A single byte is just the index of a glyph already in the cache; more than one means
        // that the order carries the glyph itself.
        if (o.cbData > 1) {
            // FastGlyph's unicode-less glyph (2.2.2.2.1.1.2.15): read within
            // the data field only; its bitmap stays there.
            wStreamView g(o.data, o.cbData);
            GLYPH_DATA& glyph = o.glyphData;
            uint8_t index = 0;
            // The order of these calls is the order in the data. The offsets use the
            // sign-and-magnitude form, not the delta form used for points and rectangles.
            if (!Stream_Read_U8(&g, index) || !read_order_signed_value(&g, glyph.x) ||
                !read_order_signed_value(&g, glyph.y) || !read_two_byte_unsigned(&g, glyph.cx) ||
                !read_two_byte_unsigned(&g, glyph.cy)) {
                f.fail();
                return false;
            }
            glyph.cacheIndex = index;
            // One bit per pixel, rows padded to whole bytes and the total rounded up to a multiple
            // of 4: 10 by 5 pixels take 2 * 5 = 10 bytes, stored as 12. The arithmetic is 64-bit
            // so that a large size cannot wrap and pass the test below.
            const uint64_t cb = ((uint64_t(glyph.cx) + 7) / 8 * glyph.cy + 3) & ~uint64_t(3);
            if (cb > Stream_Left(&g)) {
                f.fail();
                return false;
            }
            glyph.cb = uint32_t(cb);
            // Points into o.data, so it holds only until the next data field overwrites those
            // bytes. draw() passes the glyph to the cache before another order is read.
            glyph.aj = Stream_Pointer(&g);
        }
    }
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_glyph_index_order(Fields& f)
{
    GLYPH_INDEX_ORDER& o = m_glyphIndex;
    f.byte(1, o.cacheId);
    f.byte(2, o.flAccel);
    f.byte(3, o.ulCharInc);
    f.byte(4, o.fOpRedundant);
    f.colour(5, o.backColor);
    f.colour(6, o.foreColor);
    // These coordinates are full 16-bit values even when the order has the delta flag set, hence
    // sword instead of coord.
    f.sword(7, o.bkLeft);
    f.sword(8, o.bkTop);
    f.sword(9, o.bkRight);
    f.sword(10, o.bkBottom);
    f.sword(11, o.opLeft);
    f.sword(12, o.opTop);
    f.sword(13, o.opRight);
    f.sword(14, o.opBottom);
    // Glyph drawing does not use this brush, but its bytes must be read to reach the fields after
    // it.
    f.brush(15, o.brush);
    f.sword(20, o.x);
    f.sword(21, o.y);
    if (f.has(22) && f.ok() && !read_glyph_bytes(f.stream(), o.cbData, o.data))
        f.fail();
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_polygon_sc_order(Fields& f)
{
    POLYGON_SC_ORDER& o = m_polygonSC;
    f.coord(1, o.points.xStart);
    f.coord(2, o.points.yStart);
    f.byte(3, o.bRop2);
    f.byte(4, o.fillMode);
    f.colour(5, o.brushColor);
    // Must be read before deltaList, which uses the entry count to tell flag bytes from deltas.
    f.byte(6, o.points.numDeltaEntries);
    f.deltaList(7, o.points);
    o.rasterOp = rasterop_from_rop2(o.bRop2);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_polygon_cb_order(Fields& f)
{
    POLYGON_CB_ORDER& o = m_polygonCB;
    f.coord(1, o.points.xStart);
    f.coord(2, o.points.yStart);
    f.byte(3, o.bRop2);
    f.byte(4, o.fillMode);
    f.colour(5, o.backColor);
    f.colour(6, o.foreColor);
    f.brush(7, o.brush);
    f.byte(12, o.points.numDeltaEntries);
    f.deltaList(13, o.points);
    // Bit 7 of the kept bRop2 selects the mode: 0x8D gives 1, 0x0D gives 2.
    o.backMode = (o.bRop2 & 0x80) ? 1 : 2;
    o.rasterOp = rasterop_from_rop2(o.bRop2);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_polyline_order(Fields& f)
{
    POLYLINE_ORDER& o = m_polyline;
    f.coord(1, o.points.xStart);
    f.coord(2, o.points.yStart);
    f.byte(3, o.bRop2);
    f.word(4, o.brushCacheEntry);
    f.colour(5, o.penColor);
    f.byte(6, o.points.numDeltaEntries);
    // Runs even if field 7 is absent, so a polyline that only moves its start point is shifted as
    // a whole.
    f.deltaList(7, o.points);
    o.rasterOp = rasterop_from_rop2(o.bRop2);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_ellipse_sc_order(Fields& f)
{
    ELLIPSE_SC_ORDER& o = m_ellipseSC;
    f.coord(1, o.leftRect);
    f.coord(2, o.topRect);
    f.coord(3, o.rightRect);
    f.coord(4, o.bottomRect);
    f.byte(5, o.bRop2);
    f.byte(6, o.fillMode);
    f.colour(7, o.color);
    o.rasterOp = rasterop_from_rop2(o.bRop2);
    return f.ok();
}

bool rdpPrimaryUpdate::update_read_ellipse_cb_order(Fields& f)
{
    ELLIPSE_CB_ORDER& o = m_ellipseCB;
    f.coord(1, o.leftRect);
    f.coord(2, o.topRect);
    f.coord(3, o.rightRect);
    f.coord(4, o.bottomRect);
    f.byte(5, o.bRop2);
    f.byte(6, o.fillMode);
    f.colour(7, o.backColor);
    f.colour(8, o.foreColor);
    // Fields 9 to 13, the last ones of this order.
    f.brush(9, o.brush);
    o.rasterOp = rasterop_from_rop2(o.bRop2);
    return f.ok();
}
