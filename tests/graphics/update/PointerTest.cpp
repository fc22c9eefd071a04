// Pointer updates of a connection, slow path and fast path, onto a drawing
// surface double that builds nothing but reads every mask byte it is
// promised (so a record promising more than the parser holds is an
// over-read the sanitizer reports): message types, system pointers, the
// hot spot and size rules, and the mask sizes MS-RDPBCGR 2.2.9.1.1.4.4
// gives each XOR depth.

#include "UpdateTestSupport.h"

#include "ShellFakes.h"

#include "graphics/update/Pointer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace update_test;

// Keeps a copy of the masks of every pointer it is handed, read over the
// lengths the record announces.
class CursorSurface : public gdi_fakes::FakeGdi {
public:
    void ui_create_cursor(const POINTER_NEW_UPDATE& pointer) override
    {
        FakeGdi::ui_create_cursor(pointer);
        const POINTER_COLOR_UPDATE& p = pointer.colorPtrAttr;
        xorMasks.push_back(QByteArray(reinterpret_cast<const char*>(p.xorMaskData), int(p.lengthXorMask)));
        andMasks.push_back(QByteArray(reinterpret_cast<const char*>(p.andMaskData), int(p.lengthAndMask)));
    }
    std::vector<QByteArray> xorMasks, andMasks;
};

struct PointerConnection : Connection {
    PointerConnection()
    {
        useSurface(surface);
        pointer = static_cast<rdpPointerUpdate*>(rdp->pointer());
    }
    bool slow(const QByteArray& pdu)
    {
        return feed(pdu, [&](wStreamView* s) { return pointer->update_recv_pointer(s); });
    }
    int fast(int code, const QByteArray& data) { return fastPathUpdate(code, data); }
    std::shared_ptr<CursorSurface> surface = std::make_shared<CursorSurface>();
    rdpPointerUpdate* pointer = nullptr;
};

// TS_COLORPOINTERATTRIBUTE (MS-RDPBCGR 2.2.9.1.1.4.4).
QByteArray colorAttribute(int cacheIndex, int hotX, int hotY, int width, int height, const QByteArray& xorMask,
                          const QByteArray& andMask, bool pad = true)
{
    QByteArray out;
    for (int v : {cacheIndex, hotX, hotY, width, height, int(andMask.size()), int(xorMask.size())})
        put16(out, uint32_t(v));
    out += xorMask + andMask;
    if (pad)
        out += u8(0);
    return out;
}

// TS_POINTERATTRIBUTE (2.2.9.1.1.4.5): the XOR depth, then the colour record.
QByteArray newAttribute(int xorBpp, const QByteArray& color)
{
    return le16(uint32_t(xorBpp)) + color;
}

// TS_POINTER_PDU: message type, padding, the record.
QByteArray pointerPdu(int type, const QByteArray& record)
{
    return le16(uint32_t(type)) + zeros(2) + record;
}

QByteArray filled(int n, int value) { return QByteArray(n, char(value)); }

// A 32 x 32 colour pointer with masks of exactly their sizes.
QByteArray color32(int cacheIndex = 3, int hotX = 5, int hotY = 6)
{
    return colorAttribute(cacheIndex, hotX, hotY, 32, 32, filled(96 * 32, 0x11), filled(4 * 32, 0x22));
}

TEST(PointerUpdates, SlowPathMessagesTable)
{
    struct Case {
        const char* name;
        QByteArray pdu;
        bool result;
        std::vector<std::string> calls;
        std::vector<int64_t> values;  // of the last call
    };
    const Case cases[] = {
        {"three bytes", bytes({0x03, 0x00, 0x00}), false, {}, {}},
        {"large pointer, not handled", pointerPdu(9, zeros(40)), true, {}, {}},
        {"unknown type", pointerPdu(2, {}), true, {}, {}},
        {"system: null", pointerPdu(1, le32(0)), true, {"ui_set_null_cursor"}, {}},
        {"system: default", pointerPdu(1, le32(0x7F00)), true, {"ui_set_default_cursor"}, {}},
        {"system: another type shows the default", pointerPdu(1, le32(5)), true, {"ui_set_default_cursor"}, {}},
        {"system: short", pointerPdu(1, le16(0)), false, {}, {}},
        {"position", pointerPdu(3, le16(1000) + le16(700)), true, {"ui_move_pointer"}, {1000, 700}},
        {"position: short", pointerPdu(3, le16(1000)), false, {}, {}},
        {"cached", pointerPdu(7, le16(17)), true, {"ui_set_cursor"}, {17}},
        {"cached: short", pointerPdu(7, u8(1)), false, {}, {}},
        {"colour: XOR depth 24", pointerPdu(6, color32()), true, {"ui_create_cursor"}, {3, 5, 6, 24, 128, 3072}},
        {"colour: without the pad byte", pointerPdu(6, color32().chopped(1)), true, {"ui_create_cursor"},
         {3, 5, 6, 24, 128, 3072}},
        // Masks past the PDU: refused (logged), the PDU read on.
        {"colour: AND mask cut short", pointerPdu(6, color32().chopped(2)), true, {}, {}},
        {"colour: header short", pointerPdu(6, zeros(13)), false, {}, {}},
        {"new: the announced depth",
         pointerPdu(8, newAttribute(32, colorAttribute(9, 0, 0, 32, 32, filled(4096, 1), filled(128, 2)))), true,
         {"ui_create_cursor"}, {9, 0, 0, 32, 128, 4096}},
        {"new: depth missing", pointerPdu(8, u8(32)), false, {}, {}},
    };
    for (const Case& c : cases) {
        PointerConnection connection;
        EXPECT_EQ(connection.slow(c.pdu), c.result) << c.name;
        EXPECT_EQ(connection.gdi().names(), c.calls) << c.name;
        if (!c.values.empty() && !connection.gdi().calls.empty())
            EXPECT_EQ(connection.gdi().calls.back().values, c.values) << c.name;
    }
}

TEST(PointerUpdates, FastPathCodesReachTheSurface)
{
    struct Case {
        int code;
        QByteArray data;
        int result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {5, {}, 0, {"ui_set_null_cursor"}},
        {6, {}, 0, {"ui_set_default_cursor"}},
        {8, le16(4) + le16(9), 0, {"ui_move_pointer"}},
        {8, le16(4), -1, {}},
        {9, color32(), 0, {"ui_create_cursor"}},
        {9, color32().left(20), 0, {}},  // masks past the update: refused
        {10, le16(2), 0, {"ui_set_cursor"}},
        {10, {}, -1, {}},
        {11, newAttribute(8, colorAttribute(1, 0, 0, 8, 2, filled(16, 1), filled(4, 0))), 0, {"ui_create_cursor"}},
        {11, newAttribute(8, {}), -1, {}},
        // A large pointer is not handled: logged as unknown, ignored.
        {12, zeros(20), 0, {}},
    };
    for (const Case& c : cases) {
        PointerConnection connection;
        const QString name = QStringLiteral("code %1, %2 bytes").arg(c.code).arg(c.data.size());
        EXPECT_EQ(connection.fast(c.code, c.data), c.result) << qPrintable(name);
        EXPECT_EQ(connection.gdi().names(), c.calls) << qPrintable(name);
    }
}

TEST(PointerUpdates, ColourAndNewPointerRecords)
{
    PointerConnection connection;
    // A colour pointer is stored at XOR depth 24 even after a new pointer of
    // another depth; the hot spot must lie inside the pointer.
    ASSERT_TRUE(connection.slow(
        pointerPdu(8, newAttribute(1, colorAttribute(0, 0, 0, 16, 16, filled(32, 0xFF), filled(32, 0))))));
    EXPECT_EQ(connection.pointer->pointer().xorBpp, 1u);
    ASSERT_TRUE(connection.slow(pointerPdu(6, color32(4, 40, 5))));
    const POINTER_NEW_UPDATE& p = connection.pointer->pointer();
    EXPECT_EQ(p.xorBpp, 24u);
    EXPECT_EQ(p.colorPtrAttr.cacheIndex, 4u);
    EXPECT_EQ(p.colorPtrAttr.xPos, 0u);
    EXPECT_EQ(p.colorPtrAttr.yPos, 5u);
    ASSERT_TRUE(connection.slow(pointerPdu(6, color32(4, 31, 32))));
    EXPECT_EQ(connection.gdi().calls.back().values, (std::vector<int64_t>{4, 31, 0, 24, 128, 3072}));
    EXPECT_EQ(connection.surface->xorMasks.back(), filled(3072, 0x11));
    EXPECT_EQ(connection.surface->andMasks.back(), filled(128, 0x22));
}

// Pointers no cursor can be made of: larger than 96 x 96, masks whose
// lengths run past the update, or a mask there whose length says 0. Each is refused with one warning, slow path
// and fast path, and the PDU it came in is still read to its end. A run of
// them on one connection is one warning (see the host-end tests).
TEST(PointerUpdates, UnusablePointersAreRefusedWithOneWarningTable)
{
    struct Case {
        const char* name;
        QByteArray record;
        const char* warning;
    };
    QByteArray hugeXor = colorAttribute(0, 0, 0, 32, 32, filled(3072, 0x11), filled(128, 0x22));
    hugeXor[12] = char(0xFF), hugeXor[13] = char(0xFF);  // lengthXorMask 65535
    QByteArray hugeAnd = colorAttribute(0, 0, 0, 32, 32, filled(3072, 0x11), filled(128, 0x22));
    hugeAnd[10] = char(0xFF), hugeAnd[11] = char(0xFF);  // lengthAndMask 65535
    QByteArray xorUncounted = colorAttribute(0, 0, 0, 32, 32, filled(3072, 0x11), filled(128, 0x22));
    xorUncounted[12] = 0, xorUncounted[13] = 0;  // lengthXorMask 0
    QByteArray andUncounted = colorAttribute(0, 0, 0, 32, 32, filled(3072, 0x11), filled(128, 0x22));
    andUncounted[10] = 0, andUncounted[11] = 0;  // lengthAndMask 0
    const Case cases[] = {
        {"97 wide", colorAttribute(0, 0, 0, 97, 32, {}, {}), "97 x 32 is larger than 96 x 96"},
        {"97 high", colorAttribute(0, 0, 0, 32, 97, {}, {}), "32 x 97 is larger than 96 x 96"},
        {"65535 wide", colorAttribute(0, 0, 0, 65535, 1, {}, {}), "65535 x 1 is larger"},
        {"XOR mask length huge", hugeXor, "masks of 65535 (XOR) and 128 (AND) bytes run past the update"},
        {"AND mask length huge", hugeAnd, "masks of 3072 (XOR) and 65535 (AND) bytes run past the update"},
        // A length of 0 for a mask that is there: the other mask would be
        // read from its bytes, or its bytes left over.
        {"XOR mask length 0, the mask there", xorUncounted,
         "masks of 0 (XOR) and 128 (AND) bytes leave 3072 bytes of the update unread"},
        {"AND mask length 0, the mask there", andUncounted,
         "masks of 3072 (XOR) and 0 (AND) bytes leave 128 bytes of the update unread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One connection a path: a run of refused pointers on one
        // connection is one warning.
        PointerConnection slowPath, fastPath;
        LogCapture log;
        EXPECT_TRUE(slowPath.slow(pointerPdu(6, c.record)));
        EXPECT_EQ(fastPath.fast(11, newAttribute(32, c.record)), 0);
        EXPECT_TRUE(slowPath.gdi().calls.empty());
        EXPECT_TRUE(fastPath.gdi().calls.empty());
        const QStringList warnings = log.warnings();
        ASSERT_EQ(warnings.size(), 2) << log.all().toStdString();
        EXPECT_TRUE(warnings[0].contains(QLatin1String(c.warning))) << warnings[0].toStdString();
        EXPECT_EQ(warnings[0], warnings[1]) << "the same warning on both paths";
    }
    PointerConnection connection;
    EXPECT_TRUE(connection.slow(pointerPdu(6, colorAttribute(0, 0, 0, 96, 96, {}, {}))));
    EXPECT_EQ(connection.gdi().count("ui_create_cursor"), 1);
}

// Row lengths worked out by hand from MS-RDPBCGR 2.2.9.1.1.4.4: width x bpp
// bits rounded up to a multiple of 16.
TEST(PointerMasks, SizesPerXorDepthWithOddWidths)
{
    struct Case {
        int bpp, width;
        int xorRow, andRow;
    };
    const Case cases[] = {
        {1, 1, 2, 2},    {1, 17, 4, 4},   {1, 96, 12, 12}, {4, 3, 2, 2},    {4, 5, 4, 2},
        {8, 7, 8, 2},    {8, 16, 16, 2},  {16, 7, 14, 2},  {24, 7, 22, 2},  {24, 33, 100, 6},
        {32, 9, 36, 2},  {32, 95, 380, 12},
    };
    const int height = 3;
    for (const Case& c : cases) {
        const int xorNeeded = c.xorRow * height, andNeeded = c.andRow * height;
        const QString name = QStringLiteral("%1 bpp, %2 wide").arg(c.bpp).arg(c.width);
        EXPECT_EQ(pointer_mask_length(uint32_t(c.width), height, uint32_t(c.bpp)), uint64_t(xorNeeded))
            << qPrintable(name);
        struct Lengths {
            int xorLength, andLength;
            bool accepted;
        };
        const Lengths lengths[] = {
            {xorNeeded, andNeeded, true},
            // Longer: bytes behind the mask would be taken as its own.
            {xorNeeded + 2, andNeeded + 6, false},
            {xorNeeded + 1, andNeeded, false},
            {xorNeeded, andNeeded + 1, false},
            {xorNeeded - 1, andNeeded, false},
            {xorNeeded, andNeeded - 1, false},
        };
        for (const Lengths& l : lengths) {
            PointerConnection connection;
            gdi_fakes::FakeGdi& gdi = connection.gdi();
            const QByteArray xorMask = filled(l.xorLength, 0x5A), andMask = filled(l.andLength, 0xA5);
            LogCapture log;
            // The new pointer through the fast path, and as a colour pointer
            // when its depth is 24.
            EXPECT_EQ(connection.fast(11, newAttribute(c.bpp, colorAttribute(2, 0, 0, c.width, height, xorMask,
                                                                               andMask))),
                      0)
                << qPrintable(name);
            if (c.bpp == 24)
                EXPECT_TRUE(connection.slow(pointerPdu(6, colorAttribute(2, 0, 0, c.width, height, xorMask,
                                                                           andMask))))
                    << qPrintable(name);
            const int expected = l.accepted ? (c.bpp == 24 ? 2 : 1) : 0;
            EXPECT_EQ(gdi.count("ui_create_cursor"), expected) << qPrintable(name) << " " << l.xorLength << " "
                                                                << l.andLength;
            EXPECT_EQ(connection.pointer->pointerUsable(), l.accepted) << qPrintable(name);
            EXPECT_EQ(log.contains(QStringLiteral("pointer refused")), !l.accepted) << qPrintable(name);
            if (l.accepted) {
                EXPECT_EQ(connection.surface->xorMasks.back(), xorMask) << qPrintable(name);
                EXPECT_EQ(connection.surface->andMasks.back(), andMask) << qPrintable(name);
            }
        }
    }
}

TEST(PointerMasks, DepthsOutsideTheProtocolAreRefused)
{
    for (int bpp : {0, 2, 15, 33, 64, 0xFFFF}) {
        PointerConnection connection;
        LogCapture log;
        EXPECT_EQ(connection.fast(11, newAttribute(bpp, colorAttribute(0, 0, 0, 4, 4, filled(64, 1), filled(8, 0)))),
                  0)
            << bpp;
        EXPECT_EQ(connection.gdi().count("ui_create_cursor"), 0) << bpp;
        EXPECT_TRUE(log.contains(QStringLiteral("pointer refused"))) << bpp;
    }
}

TEST(PointerMasks, AbsentMasksAreEmptyOnesOfTheNeededSize)
{
    PointerConnection connection;
    CursorSurface& surface = *connection.surface;
    // A first pointer leaves its masks in the parser's buffers.
    ASSERT_TRUE(connection.slow(pointerPdu(6, color32())));
    struct Case {
        const char* name;
        QByteArray pdu;
        QByteArray xorMask, andMask;
    };
    const Case cases[] = {
        {"both absent, same size", pointerPdu(6, colorAttribute(1, 0, 0, 32, 32, {}, {})), zeros(3072), zeros(128)},
        {"both absent, larger", pointerPdu(8, newAttribute(32, colorAttribute(1, 0, 0, 40, 33, {}, {}))),
         zeros(40 * 4 * 33), zeros(6 * 33)},
        {"AND mask absent", pointerPdu(6, colorAttribute(1, 0, 0, 7, 2, filled(44, 7), {})), filled(44, 7),
         zeros(4)},
        {"XOR mask absent", pointerPdu(6, colorAttribute(1, 0, 0, 7, 2, {}, filled(4, 9))), zeros(44), filled(4, 9)},
        {"empty pointer", pointerPdu(6, colorAttribute(1, 0, 0, 0, 0, {}, {})), {}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(connection.slow(pointerPdu(6, color32())));
        ASSERT_TRUE(connection.slow(c.pdu)) << c.name;
        EXPECT_EQ(surface.xorMasks.back(), c.xorMask) << c.name;
        EXPECT_EQ(surface.andMasks.back(), c.andMask) << c.name;
        const POINTER_COLOR_UPDATE& p = connection.pointer->pointer().colorPtrAttr;
        EXPECT_EQ(p.lengthXorMask, uint32_t(c.xorMask.size())) << c.name;
        EXPECT_EQ(p.lengthAndMask, uint32_t(c.andMask.size())) << c.name;
    }
}

TEST(PointerMasks, ARefusedPointerLeavesTheConnectionAndTheNextPointerWorking)
{
    PointerConnection connection;
    // Masks one byte short of a 32 x 32 pointer's: read past, refused.
    const QByteArray shortMasks = colorAttribute(5, 0, 0, 32, 32, filled(3071, 1), filled(128, 2));
    EXPECT_TRUE(connection.slow(pointerPdu(6, shortMasks)));
    EXPECT_EQ(connection.fast(9, shortMasks), 0);
    EXPECT_FALSE(connection.pointer->pointerUsable());
    EXPECT_EQ(connection.gdi().count("ui_create_cursor"), 0);
    // The handler alone does not bring the refused record back.
    connection.pointer->PointerNew();
    EXPECT_EQ(connection.gdi().count("ui_create_cursor"), 0);
    EXPECT_TRUE(connection.slow(pointerPdu(6, color32(6))));
    EXPECT_EQ(connection.gdi().count("ui_create_cursor"), 1);
    EXPECT_TRUE(connection.slow(pointerPdu(7, le16(5))));
    EXPECT_EQ(connection.gdi().names().back(), "ui_set_cursor");
}

TEST(PointerUpdates, NothingIsDrawnOnceTheSurfaceIsGone)
{
    PointerConnection connection;
    std::weak_ptr<CursorSurface> surface = connection.surface;
    connection.dropSurface();
    connection.surface.reset();
    ASSERT_TRUE(surface.expired());
    EXPECT_TRUE(connection.slow(pointerPdu(6, color32())));
    EXPECT_TRUE(connection.slow(pointerPdu(3, le16(1) + le16(2))));
    EXPECT_EQ(connection.fast(5, {}), 0);
}

} // namespace
