// The update dispatcher over a connection with the real graphics factory:
// slow-path update framing, bitmap, palette and play sound records, the
// orders body, the frame markers and the frame acknowledge PDU.

#include "UpdateTestSupport.h"

#include "ShellFakes.h"

#include <gtest/gtest.h>

namespace {

using namespace update_test;

QByteArray palette(uint32_t announced, int colours, int first = 0)
{
    QByteArray out;
    put16(out, 2);  // updateType
    put16(out, 0);  // pad2Octets
    put32(out, announced);
    for (int i = 0; i < colours; ++i)
        out += bytes({(first + i) & 0xFF, 0x10, 0x20});
    return out;
}

QByteArray ordersBody(int count, const QByteArray& orders = {})
{
    QByteArray out;
    put16(out, 0);  // updateType
    put16(out, 0);
    put16(out, uint32_t(count));
    put16(out, 0);
    return out + orders;
}

TEST(UpdateDispatch, SlowPathUpdateFramingTable)
{
    struct Case {
        const char* name;
        QByteArray body;
        bool result;
    };
    const QByteArray emptyRect = bitmapData(0, 0, 0, 0, 32, {});
    const Case cases[] = {
        {"one byte", bytes({0x01}), false},
        {"synchronize without its padding", bytes({0x03, 0x00}), true},
        {"synchronize with its padding", bytes({0x03, 0x00, 0x00, 0x00}), true},
        {"unknown update type, nothing read", bytes({0x07, 0x00, 0xAA}), true},
        {"orders body shorter than its 6 bytes", bytes({0x00, 0x00, 0x00, 0x00, 0x00}), false},
        {"zero orders", ordersBody(0), true},
        {"one order that is short", ordersBody(1, bytes({0x09, 0x00})), false},
        {"bitmap update without its count", bytes({0x01, 0x00, 0x01}), false},
        {"bitmap rectangle of 17 bytes", bitmapUpdate({emptyRect.left(17)}), false},
        {"bitmap rectangle whose data is missing", bitmapUpdate({bitmapData(0, 0, 1, 1, 32, zeros(4)).left(20)}),
         false},
        {"compression header missing", bitmapUpdate({bitmapData(0, 0, 1, 1, 16, zeros(4), true, true).left(22)}),
         false},
        {"empty bitmap rectangle", bitmapUpdate({emptyRect}), true},
        {"palette without its count", bytes({0x02, 0x00, 0x00, 0x00, 0x01, 0x00}), false},
        {"palette shorter than its colours", palette(2, 1), false},
        {"palette of zero colours", palette(0, 0), true},
    };
    for (const Case& c : cases) {
        Connection connection;
        EXPECT_EQ(connection.recv(c.body), c.result) << c.name;
        EXPECT_TRUE(connection.gdi().calls.empty()) << c.name;
    }
}

// The record grows to the count the update's bytes can hold, and keeps
// its room; a count its bytes cannot hold (18 bytes a rectangle at least)
// is refused before the record grows for it.
TEST(UpdateDispatch, BitmapRecordGrowsToTheCountAndKeepsItsRoom)
{
    Connection connection;
    EXPECT_EQ(connection.update->bitmapRectangles().size(), 64u);
    QList<QByteArray> many;
    for (int i = 0; i < 200; ++i)
        many << bitmapData(i, 0, 0, 0, 32, {});
    ASSERT_TRUE(connection.recv(bitmapUpdate(many)));
    EXPECT_EQ(connection.update->bitmapRectangles().size(), 200u);
    EXPECT_EQ(connection.update->bitmapRectangleCount(), 200u);
    EXPECT_EQ(connection.update->bitmapRectangles()[199].destLeft, 199u);

    ASSERT_TRUE(connection.recv(bitmapUpdate(many.mid(0, 10))));
    EXPECT_EQ(connection.update->bitmapRectangles().size(), 200u);
    EXPECT_EQ(connection.update->bitmapRectangleCount(), 10u);

    QByteArray huge = bitmapUpdate(many);
    huge[2] = char(0xFF);
    huge[3] = char(0xFF);  // 65,535 rectangles in the bytes of 200
    EXPECT_FALSE(connection.recv(huge));
    EXPECT_EQ(connection.update->bitmapRectangles().size(), 200u);
    EXPECT_EQ(connection.update->bitmapRectangleCount(), 0u);
}

TEST(UpdateDispatch, CompressedRectangleTakesItsLengthFromTheMainBody)
{
    Connection connection;
    // bitmapLength counts header and body (12); the body is the 4 bytes of
    // one REGULAR_COLOR_RUN of two 16-bit pixels, then a second rectangle.
    const QByteArray run = bytes({0x62, 0x1F, 0x00, 0xFE});
    const QByteArray body =
        bitmapUpdate({bitmapData(0, 0, 2, 1, 16, run, true, true), bitmapData(4, 0, 0, 0, 32, {})});
    ASSERT_TRUE(connection.recv(body));
    ASSERT_EQ(connection.update->bitmapRectangleCount(), 2u);
    const BITMAP_DATA& first = connection.update->bitmapRectangles()[0];
    EXPECT_TRUE(first.compressed);
    EXPECT_EQ(first.bitmapLength, 4u);
    EXPECT_EQ(first.cbCompMainBodySize, 4u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first.bitmapDataStream), 4), run);
    EXPECT_EQ(connection.update->bitmapRectangles()[1].destLeft, 4u);
}

TEST(UpdateDispatch, PaletteIsClampedAndReplacesTheWholeConverterPalette)
{
    Connection connection;
    // 300 announced: 256 read (768 bytes), the rest of the PDU ignored.
    ASSERT_TRUE(connection.recv(palette(300, 256) + zeros(44 * 3)));
    EXPECT_EQ(connection.update->paletteCount(), 256u);
    EXPECT_EQ(connection.clrconv().palette[255], 0xFFFF1020u);

    // 16 colours change entries 0 to 15 of the record; the converter takes
    // all 256, the last 240 as the record kept them.
    ASSERT_TRUE(connection.recv(palette(16, 16, 0x80)));
    EXPECT_EQ(connection.update->paletteCount(), 16u);
    EXPECT_EQ(connection.clrconv().palette[0], 0xFF801020u);
    EXPECT_EQ(connection.clrconv().palette[15], 0xFF8F1020u);
    EXPECT_EQ(connection.clrconv().palette[16], 0xFF101020u);
    EXPECT_EQ(connection.clrconv().palette[255], 0xFFFF1020u);
}

TEST(UpdateDispatch, PlaySoundRingsTheBellOfTheDrawingSurface)
{
    Connection connection;
    QByteArray sound;
    put32(sound, 440);
    put32(sound, 1000);
    EXPECT_TRUE(connection.feed(sound, [&](wStreamView* s) { return connection.update->update_recv_play_sound(s); }));
    ASSERT_EQ(connection.gdi().count("ui_bell"), 1);
    EXPECT_EQ(connection.gdi().calls[0].values, (std::vector<int64_t>{440, 1000}));
    EXPECT_FALSE(connection.feed(sound.left(7),
                                 [&](wStreamView* s) { return connection.update->update_recv_play_sound(s); }));
    EXPECT_EQ(connection.gdi().count("ui_bell"), 1);
}

TEST(UpdateDispatch, DesktopResizeReachesTheDrawingSurface)
{
    Connection connection;
    connection.update->DesktopResize();
    EXPECT_EQ(connection.gdi().names(), (std::vector<std::string>{"ui_resize_window"}));
}

TEST(UpdateDispatch, TheFirstResetLeavesTheAlternateSecondaryStateToThePostConnectStep)
{
    Connection connection;
    EXPECT_TRUE(connection.update->firstTime());
    connection.update->update_reset_state();
    EXPECT_TRUE(connection.update->firstTime());
    connection.update->update_post_connect();
    EXPECT_FALSE(connection.update->firstTime());
    connection.update->update_set_glyph_v2_support(true);
    EXPECT_TRUE(connection.update->glyphV2());
}

TEST(UpdateDispatch, NothingReachesAGoneSession)
{
    Connection connection;
    std::shared_ptr<gdi_fakes::FakeGdi> surface = connection.session->surface;
    connection.dropSurface();
    connection.update->DesktopResize();
    connection.update->Bell();
    connection.update->SurfaceFrameMarker(0, 1);
    EXPECT_TRUE(surface->calls.empty());
}

// The share data PDUs the connection sent with pduType2 56, as their frame ids.
std::vector<uint32_t> frameAcknowledges(const FakeHostLink& host)
{
    std::vector<uint32_t> ids;
    for (const QByteArray& pdu : host.sent)
        // ... TS_SHAREDATAHEADER's pduType2, compressedType, compressedLength,
        // then the frame id.
        if (pdu.size() >= 8 && uint8_t(pdu[pdu.size() - 8]) == 56)
            ids.push_back(get32(pdu, pdu.size() - 4));
    return ids;
}

TEST(UpdateDispatch, FrameMarkersAndTheirAcknowledgementTable)
{
    struct Case {
        bool hostCapability;
        uint32_t frameAcknowledge;
        uint32_t action;
        bool acknowledged;
        bool begin;
    };
    const Case cases[] = {
        {true, 2, 0, false, true},   // a frame begins: nothing to acknowledge
        {true, 2, 1, true, false},   // it ends
        {true, 2, 2, true, false},   // any other action ends it too
        {true, 0, 1, false, false},  // the client announced no acknowledgement
        {false, 2, 1, false, false}, // the host did not announce the capability
    };
    for (const Case& c : cases) {
        Connection connection;
        auto settings = connection.rdp->settings();
        settings->ReceivedCapabilities[30] = c.hostCapability;
        settings->FrameAcknowledge = c.frameAcknowledge;
        connection.update->SurfaceFrameMarker(c.action, 0x01020304);
        EXPECT_EQ(frameAcknowledges(connection.session->host),
                  c.acknowledged ? std::vector<uint32_t>{0x01020304} : std::vector<uint32_t>{})
            << c.hostCapability << " " << c.frameAcknowledge << " " << c.action;
        ASSERT_EQ(connection.gdi().names(), (std::vector<std::string>{"set_in_frame"}));
        EXPECT_EQ(connection.gdi().calls[0].values[0], c.begin ? 1 : 0);
    }
}

TEST(UpdateDispatch, BrowserFrameAcknowledgeNeedsTheHostsCapability)
{
    Connection connection;
    connection.update->SurfaceFrameAcknowledge(7);
    EXPECT_TRUE(frameAcknowledges(connection.session->host).empty());
    connection.rdp->settings()->ReceivedCapabilities[30] = true;
    connection.update->SurfaceFrameAcknowledge(7);
    EXPECT_EQ(frameAcknowledges(connection.session->host), std::vector<uint32_t>{7});
}

} // namespace

namespace {

// Fast-path updates the core cannot read, arriving through its routing as
// a host sends them: nothing is drawn, and a run of them gives one warning
// naming the update, however long the run; the next update that is read
// ends the run.
TEST(UpdateDispatch, FastPathUpdatesThatCannotBeReadAreDroppedWithOneWarningTable)
{
    const QByteArray tile = bitmapUpdate({bitmapData(0, 0, 4, 1, 16, QByteArray(8, '\x1F'))});
    const auto withSize = [](int header, const QByteArray& flags, int size, const QByteArray& data) {
        return fastPathPdu(bytes({header}) + flags + le16(uint32_t(size)) + data);
    };
    QByteArray noise;
    for (int i = 0; i < 64; ++i)
        noise += char((i * 37 + 11) & 0xFF);
    const struct {
        const char* name;
        QByteArray pdu;
        const char* warning;
    } cases[] = {
        {"size field short", withSize(1, {}, tile.size() - 4, tile), "update code 1 of 26 bytes could not be read"},
        // PACKET_COMPRESSED with the 64K history (MS-RDPBCGR 3.1.8).
        {"bulk-compression garbage", withSize(0x80 | 1, bytes({0x21}), noise.size(), noise),
         "update code 1 of"},
        {"palette cut short", withSize(2, {}, 8, le16(2) + le16(0) + le32(16)), "update code 2 of 8 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(8, 8);
        connection.fastPath();
        connection.rdp->rdp_set_blocking_mode(false);
        connection.rdp->SetConnectionState(CS_ACTIVE);
        connection.session->state.ColorDepth = 16;
        LogCapture log;
        const auto arrive = [&](const QByteArray& pdu) {
            connection.session->host.arrive(pdu);
            connection.rdp->rdp_check_fds();
        };
        for (int i = 0; i < 20; ++i)
            arrive(c.pdu);
        EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 0);
        QStringList named;
        for (const QString& line : log.warnings())
            if (line.contains(QLatin1String(c.warning)))
                named.append(line);
        EXPECT_EQ(named.size(), 1) << log.all().toStdString() << connection.gdi().count("ui_paint_bitmap");
        // A good update ends the run; the next bad one is told again.
        arrive(fastPathPdu(fastPathUpdate(1, 0, tile)));
        EXPECT_EQ(connection.gdi().count("ui_paint_bitmap"), 1);
        arrive(c.pdu);
        int after = 0;
        for (const QString& line : log.warnings())
            after += line.contains(QLatin1String(c.warning)) ? 1 : 0;
        EXPECT_EQ(after, 2);
    }
}

} // namespace
