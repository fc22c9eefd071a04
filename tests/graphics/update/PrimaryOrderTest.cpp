// Primary drawing orders through the update dispatcher: the published
// samples of MS-RDPEGDI 4.1 to their records and drawing calls, the kept
// state between orders, the field encodings, and the orders that fail.

#include "OrderTestSupport.h"

#include "ShellFakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace update_test;

// Returns a reference into the connection's live state, not a snapshot. Tests seed the writable
// records through it before feeding bytes, and read the decoded values back through it afterwards.
rdpPrimaryUpdate& primary(Connection& c)
{
    return c.update->primary();
}

// Each sample gets a fresh connection and a two-byte tail behind it. Three results are then
// compared: the decoded record, the number of bytes left over and the exact sequence of drawing
// calls.
TEST(PrimaryOrders, PublishedSamplesTable)
{
    struct Case {
        // Also the key handed to sample() below, so renaming a case changes which sample is looked
        // up, not just the failure message.
        const char* name;
        // Runs before the bytes are fed, for samples that rely on values kept from earlier orders.
        // Null where the state of a new connection is enough.
        std::function<void(Connection&)> preset;
        std::function<void(rdpPrimaryUpdate&)> check;
        // The full list of expected call names in order. An empty list is a real expectation: the
        // order must decode and draw nothing.
        std::vector<std::string> calls;
        int unread = 0;  // bytes of the sample after the order
    };
    const Case cases[] = {
        {"dstblt", nullptr,
         [](rdpPrimaryUpdate& p) {
             EXPECT_EQ(p.dstblt().nWidth, 72);
             EXPECT_EQ(p.dstblt().nHeight, 311);
         },
         {"ui_dstblt"}},
        {"patblt", nullptr,
         [](rdpPrimaryUpdate& p) {
             const PATBLT_ORDER& o = p.patblt();
             EXPECT_EQ(o.nLeftRect, 26);
             EXPECT_EQ(o.nTopRect, 451);
             EXPECT_EQ(o.nWidth, 13);
             EXPECT_EQ(o.nHeight, 13);
             EXPECT_EQ(o.bRop, 0xF0u);
             EXPECT_EQ(o.rasterOp, RASTEROP_COPYPEN);
             // At depth 24 the three colour bytes are taken as red, green, blue and placed under
             // an opaque 0xFF, so FF FF 00 becomes 0xFFFFFF00.
             EXPECT_EQ(o.backColor, 0xFFFFFF00u);
             EXPECT_EQ(o.foreColor, 0xFF5BEF00u);
             EXPECT_EQ(o.brush.style, 0x81u);
             EXPECT_EQ(o.brush.bpp, 1u);
             EXPECT_EQ(o.brush.index, 0u);
         },
         {"ui_patblt"}},
        {"scrblt", nullptr,
         [](rdpPrimaryUpdate& p) {
             const SCRBLT_ORDER& o = p.scrblt();
             EXPECT_EQ(o.nLeftRect, 7);
             EXPECT_EQ(o.nWidth, 417);
             EXPECT_EQ(o.nHeight, 241);
             EXPECT_EQ(o.rasterOp, RASTEROP_COPYPEN);
             EXPECT_EQ(o.nXSrc, 303);
             EXPECT_EQ(o.nYSrc, 142);
         },
         {"ui_scrblt"}},
        // cacheId 255 is the offscreen cache, which holds nothing: no call.
        {"memblt", nullptr,
         [](rdpPrimaryUpdate& p) {
             const MEMBLT_ORDER& o = p.memblt();
             EXPECT_EQ(o.cacheId, 255u);
             EXPECT_EQ(o.colorIndex, 0u);
             EXPECT_EQ(o.nLeftRect, 2);
             EXPECT_EQ(o.nTopRect, 262);
             EXPECT_EQ(o.nHeight, 21);
             EXPECT_EQ(o.nYSrc, 21);
         },
         {}},
        {"lineto",
         [](Connection& c) {
             // Seeds the earlier bounds as left, top, right, bottom. The expected top 257 is 231 +
             // 26 and the expected bottom 270 is 243 + 27, so wrong seeds would shift the results.
             primary(c).boundsRecord() = {0, 0xE7, 0, 0xF3};
             LINE_TO_ORDER& o = primary(c).lineToRecord();
             // The expected line differs from these start values by small signed steps: 826 + 3 =
             // 829, 350 - 79 = 271, 829 + 14 = 843 and 347 - 90 = 257.
             o.nXStart = 0x33A, o.nYStart = 0x15E, o.nXEnd = 0x33D, o.nYEnd = 0x15B;
             o.bRop2 = 13;
         },
         [](rdpPrimaryUpdate& p) {
             EXPECT_EQ(p.bounds().left, 829);
             EXPECT_EQ(p.bounds().top, 257);
             EXPECT_EQ(p.bounds().right, 842);
             EXPECT_EQ(p.bounds().bottom, 270);
             const LINE_TO_ORDER& o = p.lineTo();
             EXPECT_EQ(o.nXStart, 829);
             EXPECT_EQ(o.nYStart, 271);
             EXPECT_EQ(o.nXEnd, 843);
             EXPECT_EQ(o.nYEnd, 257);
             EXPECT_EQ(o.penColor, 0xFF5BEF00u);
             EXPECT_EQ(o.rasterOp, RASTEROP_COPYPEN);
         },
         {"ui_set_clip", "ui_lineto", "ui_reset_clip"}},
        // The printed sample's field flags 0x3c stop at the green byte; its
        // last byte (annotated as the blue one) is not the order's.
        {"opaquerect", nullptr,
         [](rdpPrimaryUpdate& p) {
             const OPAQUE_RECT_ORDER& o = p.opaqueRect();
             EXPECT_EQ(o.nWidth, 1024);
             EXPECT_EQ(o.nHeight, 768);
             EXPECT_EQ(o.redOrPaletteIndex, 0x73u);
             EXPECT_EQ(o.green, 0x02u);
             // The flags do not cover blue, so it keeps the zero of a new connection, and the
             // combined colour below ends in 00.
             EXPECT_EQ(o.blue, 0u);
             EXPECT_EQ(o.color, 0xFF730200u);
         },
         {"ui_opaque_rect"}, 1},
        {"savebitmap", nullptr,
         [](rdpPrimaryUpdate& p) {
             const SAVE_BITMAP_ORDER& o = p.saveBitmap();
             EXPECT_EQ(o.savedBitmapPosition, 17780u);
             EXPECT_EQ(o.nLeftRect, 121);
             EXPECT_EQ(o.nRightRect, 112);
             EXPECT_EQ(o.nBottomRect, 16);
         },
         {"ui_save_bitmap"}},
        {"polyline", nullptr,
         [](rdpPrimaryUpdate& p) {
             const POLYLINE_ORDER& o = p.polyline();
             EXPECT_EQ(o.points.xStart, 504);
             EXPECT_EQ(o.points.yStart, 696);
             EXPECT_EQ(o.points.numDeltaEntries, 32u);
             EXPECT_EQ(o.points.cbData, 108u);
             // 32 deltas plus the starting point make 33 points. The assertion guards the indexing
             // below; it returns from this lambda only, so the call list is still compared
             // afterwards.
             ASSERT_EQ(o.points.points.size(), 33);
             // Each delta is added to the previous point rather than to the start, so point n is
             // the start plus the first n deltas. The sums below spell that out.
             EXPECT_EQ(o.points.points[1], QPoint(504 - 130, 696 - 10));
             EXPECT_EQ(o.points.points[2], QPoint(504 - 130 - 191, 696 - 10 - 20));
             EXPECT_EQ(o.points.points[8], QPoint(504 - 130 - 191 - 220 - 213 - 171 - 100 - 13 + 77,
                                                  696 - 10 - 20 - 30 - 39 - 47 - 55 - 61 - 66));
         },
         {"ui_set_clip", "ui_polyline", "ui_reset_clip"}},
        {"multiopaquerect", nullptr,
         [](rdpPrimaryUpdate& p) {
             const MULTI_OPAQUE_RECT_ORDER& o = p.multiOpaqueRect();
             EXPECT_EQ(o.nLeftRect, 391);
             EXPECT_EQ(o.redOrPaletteIndex, 0x5Cu);
             EXPECT_EQ(o.green, 0xEFu);
             EXPECT_EQ(o.numRectangles, 4u);
             EXPECT_EQ(o.cbData, 22u);
             // Decoded rectangles start at index 1. The four here form a one-pixel frame: the
             // right side lies at 391 + 241 - 1 = 631 and the bottom at 285 + 16 = 301.
             const DELTA_RECT* r = o.rectangles;
             EXPECT_EQ((std::vector<int>{r[1].left, r[1].top, r[1].width, r[1].height}),
                       (std::vector<int>{391, 284, 241, 1}));
             EXPECT_EQ((std::vector<int>{r[2].left, r[2].top, r[2].width, r[2].height}),
                       (std::vector<int>{391, 285, 1, 16}));
             EXPECT_EQ((std::vector<int>{r[3].left, r[3].top, r[3].width, r[3].height}),
                       (std::vector<int>{631, 285, 1, 16}));
             EXPECT_EQ((std::vector<int>{r[4].left, r[4].top, r[4].width, r[4].height}),
                       (std::vector<int>{391, 301, 241, 1}));
         },
         {"ui_multi_opaque_rect"}},
        // Multi destination blits are read and draw nothing.
        {"multidstblt", nullptr,
         [](rdpPrimaryUpdate& p) {
             const MULTI_DSTBLT_ORDER& o = p.multiDstblt();
             EXPECT_EQ(o.rasterOp, RASTEROP_NOT);
             // With two rectangles and indexes starting at 1, the last one is rectangles[2].
             EXPECT_EQ(o.numRectangles, 2u);
             EXPECT_EQ((std::vector<int>{o.rectangles[2].left, o.rectangles[2].top, o.rectangles[2].width,
                                         o.rectangles[2].height}),
                       (std::vector<int>{370, 301, 64, 12}));
         },
         {}},
        {"fastglyph", nullptr,
         [](rdpPrimaryUpdate& p) {
             const FAST_GLYPH_ORDER& o = p.fastGlyph();
             EXPECT_EQ(p.bounds().right, 1068);
             EXPECT_EQ(o.cacheId, 6u);
             EXPECT_EQ(o.flAccel, 3u);
             EXPECT_EQ(o.ulCharInc, 0u);
             EXPECT_EQ(o.foreColor, 0xFFFFFF00u);
             EXPECT_EQ(o.bkRight, 147);
             // As read, then completed for drawing: opBottom -32768 makes
             // opTop (13) flags taking the bottom, top and left edges from
             // the background; x -32768 is its left. The glyph is cached
             // and the run is then that glyph alone.
             EXPECT_EQ(o.opRight, 32766);
             EXPECT_EQ(o.opBottom, 190);
             EXPECT_EQ(o.opTop, 177);
             EXPECT_EQ(o.opLeft, 139);
             EXPECT_EQ(o.x, 139);
             // The glyph's own offset is relative to this y: 187 - 10 = 177, which is the
             // completed opTop above.
             EXPECT_EQ(o.y, 187);
             EXPECT_EQ(o.cbData, 1u);
             EXPECT_EQ(o.glyphData.x, 1);
             EXPECT_EQ(o.glyphData.y, -10);
             EXPECT_EQ(o.glyphData.cx, 6u);
             EXPECT_EQ(o.glyphData.cy, 10u);
             // Six pixels need one byte per row, so ten rows take 10 bytes, rounded up to a
             // multiple of four: 12.
             EXPECT_EQ(o.glyphData.cb, 12u);
             ASSERT_NE(o.glyphData.aj, nullptr);
             EXPECT_EQ(o.glyphData.aj[3], 0xB8);
         },
         {"ui_set_clip", "before_glyph", "after_glyph", "ui_reset_clip"}},
    };
    // Bytes that belong to no order. If a decoder reads too few or too many bytes, the remaining
    // count changes, even when the fields happen to look right.
    const QByteArray tail = bytes({0xAA, 0xBB});
    for (const Case& k : cases) {
        // Created inside the loop because omitted fields keep their previous values; a shared
        // connection would let one sample's state leak into the next.
        Connection c;
        c.session->state.ColorDepth = 24;
        if (k.preset)
            k.preset(c);
        const QByteArray order = sample(k.name);
        // An assertion in the test body ends the whole test, so a missing sample also stops the
        // cases after it.
        ASSERT_FALSE(order.isEmpty()) << k.name;
        const Fed fed = feedOrders(c, order + tail);
        EXPECT_TRUE(fed.ok) << k.name;
        // Normally the two tail bytes remain. For opaquerect it is 2 + 1 = 3, because the sample's
        // own last byte stays unread too.
        EXPECT_EQ(fed.left, size_t(tail.size() + k.unread)) << k.name << ": the order's bytes exactly";
        k.check(primary(c));
        EXPECT_EQ(c.gdi().names(), k.calls) << k.name;
    }
}

// Feeds one connection several orders in a row, each sending less than the one before, and checks
// what survives. The steps depend on each other and on their order.
TEST(PrimaryOrders, KeptStateCarriesFromOrderToOrder)
{
    Connection c;
    c.session->state.ColorDepth = 24;
    // A PatBlt with everything, then one with field flags 0x0010: only the
    // raster operation changes.
    QByteArray full = bytes({0x09, 0x01, 0xFF, 0x0F});
    for (int v : {10, 20, 30, 40})
        put16(full, uint32_t(v));
    // In field order: raster operation, two colours, brush origin, style 3, hatch 7, then seven
    // extra pattern bytes.
    full += bytes({0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x02, 0x03, 0x07, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(feedOrders(c, full).ok);
    // Must be a copy: the next order changes the live record, which the reference named after
    // follows.
    const PATBLT_ORDER before = primary(c).patblt();
    // The hatch byte becomes pattern row 0, and the seven extra bytes fill the rows from the end
    // backwards: the first sent, 1, lands in row 7 and the last, 7, in row 1.
    EXPECT_EQ(before.brush.p8x8[0], 0x07);
    EXPECT_EQ(before.brush.p8x8[7], 1);
    EXPECT_EQ(before.brush.p8x8[1], 7);
    // Control byte 0x01 carries no type, so the order is again a PatBlt. Flags 0x0010 select the
    // fifth field alone, hence the single value byte.
    ASSERT_TRUE(feedOrders(c, bytes({0x01, 0x10, 0x00, 0x5A})).ok);
    const PATBLT_ORDER& after = primary(c).patblt();
    EXPECT_EQ(after.bRop, 0x5Au);
    EXPECT_EQ(after.rasterOp, rasterop_from_rop3_pattern(0x5A));
    EXPECT_EQ(after.nWidth, before.nWidth);
    EXPECT_EQ(after.backColor, 0xFF112233u);
    EXPECT_EQ(after.foreColor, 0xFF445566u);
    EXPECT_EQ(after.brush.style, before.brush.style);
    EXPECT_EQ(0, std::memcmp(after.brush.p8x8, before.brush.p8x8, 8));

    // 0xC1: no field bytes at all, the kept PatBlt again.
    const size_t calls = c.gdi().calls.size();
    ASSERT_TRUE(feedOrders(c, bytes({0xC1})).ok);
    EXPECT_EQ(c.gdi().calls.size(), calls + 1);
    EXPECT_EQ(c.gdi().calls.back().name, "ui_patblt");

    // A reset clears the records and makes the pattern blit the type again.
    c.update->update_reset_state();
    EXPECT_EQ(primary(c).orderType(), TS_ENC_PATBLT_ORDER);
    EXPECT_EQ(primary(c).patblt().nWidth, 0);
    EXPECT_EQ(primary(c).polyline().rasterOp, RASTEROP_COPYPEN);
}

// Each case changes one thing in the header or in a few fields. Bounds and DstBlt coordinates
// start at 5, so a value that was kept, added to or replaced can be told apart.
TEST(PrimaryOrders, FieldBytesBoundsAndRasterOpsTable)
{
    struct Case {
        const char* name;
        QByteArray order;
        std::function<void(rdpPrimaryUpdate&)> check;
    };
    const Case cases[] = {
        {"MemBlt with 0x40 reads one field byte", bytes({0x49, 0x0D, 0x20, 0xCC}),
         [](rdpPrimaryUpdate& p) {
             EXPECT_EQ(p.fieldFlags(), 0x20u);
             EXPECT_EQ(p.memblt().rasterOp, RASTEROP_COPYPEN);
         }},
        {"MemBlt with 0x80 reads none", bytes({0x89, 0x0D}), [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.fieldFlags(), 0u); }},
        {"DstBlt with 0x40 and 0x80 reads none", bytes({0xC9, 0x00}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.fieldFlags(), 0u); }},
        {"DstBlt rop 0x55 gives 5", bytes({0x09, 0x00, 0x10, 0x55}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.dstblt().rasterOp, RASTEROP_NOT); }},
        {"LineTo rop2 13 gives 12", bytes({0x09, 0x09, 0x40, 0x00, 13}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.lineTo().rasterOp, RASTEROP_COPYPEN); }},
        {"LineTo rop2 0 gives 15", bytes({0x09, 0x09, 0x40, 0x00, 0}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.lineTo().rasterOp, RASTEROP_WHITE); }},
        // Bounds flags 0x11: the absolute left wins over the delta.
        {"bounds 0x11 reads the left as a value", bytes({0x0D, 0x00, 0x00, 0x11, 0x34, 0x12}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.bounds().left, 0x1234); }},
        {"zero bounds deltas keep the bounds", bytes({0x2D, 0x00, 0x00}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.bounds().left, 5); }},
        {"delta coordinates add signed bytes", bytes({0x19, 0x00, 0x03, 0xFE, 0x05}),
         [](rdpPrimaryUpdate& p) {
             EXPECT_EQ(p.dstblt().nLeftRect, 5 - 2);
             EXPECT_EQ(p.dstblt().nTopRect, 5 + 5);
         }},
        {"cached brush 0x83 has 8 bits and its hatch as index",
         bytes({0x09, 0x01, 0x00, 0x06, 0x83, 0x21}),
         [](rdpPrimaryUpdate& p) {
             EXPECT_EQ(p.patblt().brush.bpp, 8u);
             EXPECT_EQ(p.patblt().brush.index, 0x21u);
         }},
        {"cached brush 0x80 has 1 bit", bytes({0x09, 0x01, 0x00, 0x02, 0x80}),
         [](rdpPrimaryUpdate& p) { EXPECT_EQ(p.patblt().brush.bpp, 1u); }},
    };
    for (const Case& k : cases) {
        Connection c;
        primary(c).boundsRecord() = {5, 5, 5, 5};
        // Both coordinates need a nonzero start, or an added delta would look the same as an
        // absolute value.
        primary(c).dstbltRecord().nLeftRect = primary(c).dstbltRecord().nTopRect = 5;
        EXPECT_TRUE(feedOrders(c, k.order).ok) << k.name;
        k.check(primary(c));
    }
}

TEST(PrimaryOrders, OrdersThatFailTable)
{
    struct Case {
        const char* name;
        QByteArray orders;
        int count;
    };
    const Case cases[] = {
        // MS-RDPEGDI defines no primary orders 3 to 6, 12 and 23: their
        // length is unknown, so they cannot be passed over.
        {"type 3", bytes({0x09, 0x03, 0x00}), 1},
        {"type 6", bytes({0x09, 0x06}), 1},
        {"type 12", bytes({0x09, 0x0C}), 1},
        {"type 23", bytes({0x09, 0x17}), 1},
        {"type 30", bytes({0x09, 0x1E}), 1},
        {"a field past the stream", bytes({0x09, 0x00, 0x01, 0x00}), 1},
        {"bounds past the stream", bytes({0x0D, 0x00, 0x00, 0x01, 0x00}), 1},
        {"field flags past the stream", bytes({0x09, 0x01, 0x00}), 1},
    };
    for (const Case& k : cases) {
        Connection c;
        LogCapture log;
        EXPECT_FALSE(feedOrders(c, k.orders, k.count).ok) << k.name;
        // A failed order must not reach a drawing call. Setting the clip is tolerated because it
        // is not drawing.
        EXPECT_TRUE(c.gdi().names().empty() || c.gdi().names() == std::vector<std::string>{"ui_set_clip"}) << k.name;
    }
    // The type of 30 is kept: the next order without a type fails too.
    Connection c;
    EXPECT_FALSE(feedOrders(c, bytes({0x09, 0x1E})).ok);
    EXPECT_EQ(primary(c).orderType(), 30u);
    // Control byte 0x01 names no type, so the kept 30 is used again and fails in the same way.
    EXPECT_FALSE(feedOrders(c, bytes({0x01, 0x00})).ok);
}

TEST(PrimaryOrders, MultiOrdersDecodeAtMostFortyFiveRectanglesAndEndWithTheirData)
{
    // A MultiDstBlt announcing 60 rectangles: 45 are decoded from 23 flag
    // bytes (every rectangle given whole: flags 0), the deltas of the other
    // 15 follow and are passed over with the data.
    Connection c;
    QByteArray data;
    // Each rectangle has four flag bits, so 45 of them take 180 bits, rounded up to 23 bytes.
    data += zeros(23);
    for (int i = 0; i < 60; ++i)
        data += bytes({0x01, 0x01, 0x02, 0x03});  // left +1, top +1, width 2, height 3
    // Flags 0x60 select the rectangle count and the data field. The length that follows is 23 + 60
    // * 4 = 263, so it needs the 16-bit form.
    QByteArray order = bytes({0x09, 0x0F, 0x60, 60});
    put16(order, uint32_t(data.size()));
    order += data;
    const QByteArray next = bytes({0x09, 0x01, 0x00, 0x00});  // a PatBlt of the kept fields
    // The second order proves the skip: if the first ended anywhere but at its announced length,
    // the PatBlt would start in the middle of the deltas.
    const Fed fed = feedOrders(c, order + next, 2);
    EXPECT_TRUE(fed.ok);
    EXPECT_EQ(fed.left, 0u);
    const MULTI_DSTBLT_ORDER& o = primary(c).multiDstblt();
    EXPECT_EQ(o.numRectangles, 60u);
    // Left grows by 1 per rectangle, giving 45 at the last decoded one. Width and height do not
    // accumulate, so height stays 3.
    EXPECT_EQ(o.rectangles[45].left, 45);
    EXPECT_EQ(o.rectangles[45].height, 3);
    EXPECT_EQ(c.gdi().names(), std::vector<std::string>{"ui_patblt"});

    // Deltas that need more than the data's length fail the order.
    Connection d;
    // Two whole rectangles need one flag byte and eight deltas, but the length says 3. The zeros
    // appended below would satisfy the reads, so only respecting the length makes this fail.
    QByteArray shortOrder = bytes({0x09, 0x0F, 0x60, 2, 0x03, 0x00, 0x00, 0x01, 0x01});
    EXPECT_FALSE(feedOrders(d, shortOrder + zeros(8)).ok);
}

TEST(PrimaryOrders, FieldEncodingsTable)
{
    struct Delta {
        std::vector<int> in;
        int32_t value;
    };
    // The top bit selects the two-byte form and 0x40 is the sign. So 0x7F is -1 in one byte, 0x3F
    // is the largest one-byte value, and C0 00 is -64 * 256 = -16384.
    const Delta deltas[] = {{{0x7F}, -1}, {{0x3F}, 63}, {{0x80, 0x05}, 5}, {{0xC0, 0x00}, -16384}, {{0xFF, 0xFF}, -1}};
    for (const Delta& d : deltas) {
        QByteArray b;
        for (int v : d.in)
            b.append(char(v));
        wStreamView s(reinterpret_cast<const uint8_t*>(b.constData()), uint32_t(b.size()));
        int32_t value = 0;
        EXPECT_TRUE(read_order_delta_value(&s, value));
        EXPECT_EQ(value, d.value) << std::hex << d.in[0];
        // An empty stream shows that the one-byte and two-byte forms were told apart correctly.
        EXPECT_EQ(Stream_Left(&s), 0u);
    }

    struct Colour {
        int depth;
        std::vector<int> in;
        uint32_t colour;
    };
    // A colour takes three bytes at every depth here. At 16 bits, 00 F8 is 0xF800, full red; at 15
    // bits red tops out at 0x7C00; at 8 bits the first byte indexes the palette.
    const Colour colours[] = {
        {16, {0x1F, 0x00, 0x00}, 0xFF0000FFu},
        {16, {0x00, 0xF8, 0x00}, 0xFFFF0000u},
        {15, {0x00, 0x7C, 0x00}, 0xFFFF0000u},
        {24, {0x11, 0x22, 0x33}, 0xFF112233u},
        {8, {0x02, 0x00, 0x00}, 0xFF0A0B0Cu},
    };
    for (const Colour& k : colours) {
        Connection c;
        c.session->state.ColorDepth = k.depth;
        // Set for every case, but it matters only at depth 8, where colour byte 2 must come back
        // as this entry.
        c.clrconv().palette[2] = 0xFF0A0B0Cu;
        // An EllipseSC with only its colour (field 7).
        QByteArray order = bytes({0x09, 0x19, 0x40});
        for (int v : k.in)
            order.append(char(v));
        ASSERT_TRUE(feedOrders(c, order).ok);
        EXPECT_EQ(primary(c).ellipseSC().color, k.colour) << k.depth;
    }
}

TEST(PrimaryOrders, FastGlyphDataStaysInItsField)
{
    // Data length 1: a glyph from the cache only.
    Connection c;
    // Flags 0x4000 select the fifteenth field, the glyph data: a length byte of 1, then the cache
    // index 5 with no bitmap.
    ASSERT_TRUE(feedOrders(c, bytes({0x09, 0x18, 0x00, 0x40, 0x01, 0x05})).ok);
    EXPECT_EQ(primary(c).fastGlyph().cbData, 1u);

    // Data length 25 with a 9 x 9 glyph: 2 x 9 = 18 bytes, 20 rounded.
    QByteArray data = bytes({0x07, 0x01, 0x02, 0x09, 0x09}) + zeros(20);
    ASSERT_EQ(data.size(), 25);
    Connection d;
    ASSERT_TRUE(feedOrders(d, bytes({0x09, 0x18, 0x00, 0x40, 25}) + data).ok);
    EXPECT_EQ(primary(d).fastGlyph().glyphData.cacheIndex, 7u);
    EXPECT_EQ(primary(d).fastGlyph().glyphData.cb, 20u);

    // A glyph whose bitmap runs past the data field fails, whatever follows.
    QByteArray longer = bytes({0x07, 0x01, 0x02, 0x09, 0x09}) + zeros(10);
    Connection e;
    // The field holds 15 bytes, 10 of them bitmap, where 20 are needed. The 40 zeros behind it
    // would cover the gap if the glyph were checked against the stream instead of its field.
    EXPECT_FALSE(feedOrders(e, bytes({0x09, 0x18, 0x00, 0x40, uint8_t(longer.size())}) + longer + zeros(40)).ok);
}

} // namespace
