// Surface commands of the update dispatcher: the command walk over an
// update's size, surface bits placed at their exclusive right and bottom,
// the RemoteFX and NSCodec decoders of the connection's codec set reached
// from them (pictures made by the test encoders), frame markers, and the
// recording of every command into a capture file.

#include "UpdateTestSupport.h"

#include "NscEncoder.h"
#include "RfxTestEncoder.h"
#include "ShellFakes.h"

#include "graphics/codec/NSCodec.h"
#include "graphics/codec/RfxContext.h"
#include "runtime/Pcap.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace update_test;

// TS_SURFCMD_SET_SURF_BITS (MS-RDPBCGR 2.2.9.2.1) with its type field.
QByteArray surfaceBits(int left, int top, int right, int bottom, int codecId, const QByteArray& data,
                       int type = 1, int bpp = 32)
{
    // The header is 22 bytes with its type field: 10 for the type and rectangle, 4 for depth and
    // codec id, 4 for width and height, 4 for the data length. The size cases below count on this.
    QByteArray out;
    for (int v : {type, left, top, right, bottom})
        put16(out, uint32_t(v));
    out += bytes({bpp, 0, 0, codecId});
    // Width and height are plain differences because right and bottom lie one past the last pixel:
    // 10 to 100 is 90 wide.
    put16(out, uint32_t(right - left));
    put16(out, uint32_t(bottom - top));
    put32(out, uint32_t(data.size()));
    return out + data;
}

// TS_FRAME_MARKER (2.2.9.2.3).
QByteArray frameMarker(int action, uint32_t frameId)
{
    // Eight bytes in all: type 4, the action and a four-byte frame id. Two markers in a row
    // therefore make 16 bytes.
    return le16(4) + le16(uint32_t(action)) + le32(frameId);
}

QByteArray toBytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// Runs bytes through the surface command walk and returns the walk's own result. The one-argument
// form announces exactly the bytes it feeds; the other lets a test announce a different size.
struct SurfaceConnection : Connection {
    using Connection::Connection;
    int commands(const QByteArray& update) { return commands(update, uint32_t(update.size())); }
    int commands(const QByteArray& update, uint32_t size)
    {
        // The parameter hides the member of the same name, so the dispatcher has to be reached
        // through this.
        return feed(update, [&](wStreamView* s) { return this->update->update_recv_surfcmds(size, s); });
    }
};

TEST(SurfaceCommands, CommandWalkTable)
{
    struct Case {
        const char* name;
        QByteArray update;
        int result;
        std::vector<std::string> calls;
    };
    // The shortest whole command, 22 bytes with no data. Cut to 21 it lacks one byte of its
    // header.
    const QByteArray nothing = surfaceBits(0, 0, 8, 8, 0, {});
    // A remainder too short to hold a command ends the walk with 0, while a command that starts
    // and breaks off gives -1. Calls made before the failure stay made: the type 5 case still
    // expects the first marker's call. The marker after the type 6 command shows that its 22 + 4
    // bytes were consumed exactly.
    const Case cases[] = {
        {"empty", {}, 0, {}},
        {"two bytes: too short for a command", bytes({0x01, 0x00}), 0, {}},
        {"a frame begins and ends", frameMarker(0, 1) + frameMarker(1, 1), 0, {"set_in_frame", "set_in_frame"}},
        {"frame marker short", frameMarker(0, 1).chopped(1), -1, {}},
        {"surface bits header short", nothing.left(21), -1, {}},
        {"surface bits data past the update", surfaceBits(0, 0, 8, 8, 0, zeros(4)).chopped(1), -1, {}},
        {"stream surface bits read alike", surfaceBits(0, 0, 8, 8, 0, zeros(4), 6) + frameMarker(1, 2), 0,
         {"set_in_frame"}},
        {"second command of type 5", frameMarker(0, 1) + le16(5) + zeros(6), -1, {"set_in_frame"}},
        {"unknown type first", le16(2) + frameMarker(0, 1), -1, {}},
    };
    for (const Case& c : cases) {
        SurfaceConnection connection;
        LogCapture log;
        EXPECT_EQ(connection.commands(c.update), c.result) << c.name;
        EXPECT_EQ(connection.gdi().names(), c.calls) << c.name;
        // The log checks are picked by the case's name, so renaming that case would silently drop
        // them.
        if (std::string(c.name).find("type 5") != std::string::npos) {
            EXPECT_TRUE(log.contains(QStringLiteral("unknown cmdType 5"))) << log.all().toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("rdpUpdate::update_recv_surfcmds(UINT32, wStream*)")));
        }
    }
}

TEST(SurfaceCommands, TheAnnouncedSizeBoundsTheWalk)
{
    // Commands beyond the size are not run; a size of 2 runs none.
    const QByteArray two = frameMarker(0, 1) + frameMarker(1, 1);
    for (uint32_t size : {0u, 2u}) {
        SurfaceConnection connection;
        EXPECT_EQ(connection.commands(two, size), 0) << size;
        EXPECT_TRUE(connection.gdi().calls.empty()) << size;
    }
    SurfaceConnection connection;
    // Of the 16 bytes, 10 are announced: the first marker takes 8 and the 2 left are too few for a
    // command, so the walk ends with 0 after one call.
    EXPECT_EQ(connection.commands(two, 10), 0);
    EXPECT_EQ(connection.gdi().count("set_in_frame"), 1);
}

TEST(SurfaceCommands, CodecIdsTable)
{
    struct Case {
        int codecId;
        bool logged;
    };
    // Ids 1 and 3 are absent because they reach the decoders tested below. Id 0 is passed over
    // without a message, the others with one.
    const Case cases[] = {{0, false}, {2, true}, {4, true}, {255, true}};
    for (const Case& c : cases) {
        SurfaceConnection connection;
        LogCapture log;
        // The next command still runs.
        EXPECT_EQ(connection.commands(surfaceBits(0, 0, 16, 16, c.codecId, zeros(12)) + frameMarker(0, 1)), 0)
            << c.codecId;
        // The list is compared whole, so it also shows that the surface bits made no drawing call
        // of their own.
        EXPECT_EQ(connection.gdi().names(), std::vector<std::string>{"set_in_frame"}) << c.codecId;
        EXPECT_EQ(log.contains(QStringLiteral("Unsupported codecID: %1").arg(c.codecId)), c.logged) << c.codecId;
        // Neither decoder may exist afterwards: an id that needs none must not create one.
        EXPECT_FALSE(connection.state->codecs.rfx) << c.codecId;
        EXPECT_FALSE(connection.state->codecs.nsc) << c.codecId;
    }
}

TEST(SurfaceCommands, RightAndBottomAreExclusive)
{
    SurfaceConnection connection(128, 64);
    // An empty RemoteFX message still announces its rectangle.
    ASSERT_EQ(connection.commands(surfaceBits(10, 20, 100, 50, 3, {})), 0);
    // QRect built from two points takes both corners as inclusive, so the exclusive 100 and 50
    // become 99 and 49.
    EXPECT_EQ(connection.gdi().rects("before_paint_codec"),
              std::vector<QRect>{QRect(QPoint(10, 20), QPoint(99, 49))});
    // Zero means that the paint which was begun was also ended, even with no data to decode.
    EXPECT_EQ(connection.gdi().openCodecPaints, 0);
    const SURFACE_BITS_COMMAND& bits = connection.update->surfaceBits();
    EXPECT_EQ(bits.destRight, 100u);
    EXPECT_EQ(bits.destBottom, 50u);
    EXPECT_EQ(bits.codecID, 3u);
    EXPECT_EQ(bits.bitmapDataLength, 0u);
}

TEST(SurfaceCommands, RemoteFxPaintsAtTheDestinationWithOneContextPerConnection)
{
    // The surface is larger than the destination, which leaves untouched pixels on each side to
    // compare against.
    SurfaceConnection connection(96, 80);
    std::vector<uint32_t> picture(64 * 64, 0xFF3060C0u);
    const QByteArray frame = toBytes(rfx_test::encodeFrame(picture.data(), 64, 64, 64, RLGR3));
    ASSERT_EQ(connection.commands(frameMarker(0, 1) + surfaceBits(8, 4, 72, 68, 3, frame) + frameMarker(1, 1)), 0);
    // Holding this pointer keeps the first context alive, so the later comparison cannot be fooled
    // by a new context at the same address.
    const std::shared_ptr<RFX_CONTEXT> rfx = connection.state->codecs.rfx;
    ASSERT_TRUE(rfx);
    EXPECT_EQ(connection.gdi().count("rfx_started"), 1);
    const gdi_fakes::FakeGdi& gdi = connection.gdi();
    // The first pixel, the last one inside the exclusive corner (72, 68), and one in between. The
    // codec is lossy, so each channel may be off by 2.
    for (const QPoint at : {QPoint(8, 4), QPoint(71, 67), QPoint(40, 30)}) {
        const uint32_t p = gdi.pixel(at.x(), at.y());
        EXPECT_NEAR(int(p >> 16 & 0xFF), 0x30, 2) << at.x() << "," << at.y();
        EXPECT_NEAR(int(p >> 8 & 0xFF), 0x60, 2);
        EXPECT_NEAR(int(p & 0xFF), 0xC0, 2);
    }
    // One pixel beyond the left, top, right and bottom edges in turn; each must keep the surface's
    // opaque black.
    for (const QPoint at : {QPoint(7, 4), QPoint(8, 3), QPoint(72, 67), QPoint(71, 68)})
        EXPECT_EQ(gdi.pixel(at.x(), at.y()), 0xFF000000u) << at.x() << "," << at.y();
    // A second update goes on with the same decoder state.
    ASSERT_EQ(connection.commands(surfaceBits(0, 0, 64, 64, 3, frame)), 0);
    EXPECT_EQ(connection.state->codecs.rfx, rfx);
    EXPECT_EQ(connection.gdi().count("before_paint_codec"), 2);
    EXPECT_EQ(connection.gdi().openCodecPaints, 0);
}

TEST(SurfaceCommands, NSCodecPaintsBottomUpAtTheDestination)
{
    SurfaceConnection connection(64, 48);
    // Width and height differ and neither is a multiple of 8, so swapped sizes or unhandled row
    // padding would show up.
    const uint32_t width = 13, height = 6;
    std::vector<uint32_t> picture(width * height);
    // Neighbouring pixels differ, so a shifted or flipped row is noticed. The mask keeps the
    // growing product out of the alpha byte.
    for (uint32_t i = 0; i < picture.size(); ++i)
        picture[i] = 0xFF000000u | ((i * 0x0F1D2B) & 0xFFFFFFu);
    nsc_test::Options options;
    options.colorLoss = 1;
    options.subsample = false;
    nsc_test::Planes planes;
    const QByteArray stream = toBytes(nsc_test::encode(picture.data(), width, height, options, &planes));
    // Computed from the planes that encode filled in, not from the picture, so the loss of
    // encoding is already included. The last two arguments must match the options above.
    const std::vector<uint32_t> expected = nsc_test::expectedPixels(planes, width, height, 1, false);
    ASSERT_EQ(connection.commands(surfaceBits(5, 7, 5 + width, 7 + height, 1, stream)), 0);
    // With a height of 6 at top 7, stream row 0 is expected at y = 12 and row 5 at y = 7.
    ASSERT_TRUE(connection.state->codecs.nsc);
    EXPECT_EQ(connection.gdi().rects("before_paint_codec"),
              std::vector<QRect>{QRect(5, 7, int(width), int(height))});
    // The stream's first row is the bitmap's bottom row.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(connection.gdi().pixel(int(5 + x), int(7 + height - 1 - y)), expected[y * width + x])
                << x << "," << y;
    EXPECT_EQ(connection.gdi().pixel(4, 7), 0xFF000000u);
    // The columns painted are 5 to 17, so 18 is the first one outside.
    EXPECT_EQ(connection.gdi().pixel(5 + width, 7), 0xFF000000u);
}

TEST(SurfaceCommands, RecordingWritesEachCommandWithItsTypeField)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("commands.pcap"));
    SurfaceConnection connection;
    const std::shared_ptr<rdpSettings> settings = connection.rdp->settings();
    // Both settings have to be in place before the post-connect step, which is where recording
    // starts.
    settings->DumpToCaptureFile = true;
    settings->CaptureFileToWrite = path;
    connection.update->update_post_connect();
    ASSERT_TRUE(connection.update->recording());

    // Codec 0 here and codec 2 in the third command draw nothing, yet both must be recorded:
    // recording does not depend on decoding.
    const QByteArray first = surfaceBits(0, 0, 4, 4, 0, bytes({1, 2, 3, 4, 5}));
    const QByteArray second = frameMarker(1, 0x0A0B0C0D);
    const QByteArray third = surfaceBits(1, 1, 2, 2, 2, {}, 6);
    // Two commands in one update must still give two records.
    ASSERT_EQ(connection.commands(first + second), 0);
    ASSERT_EQ(connection.commands(third), 0);
    // A command that fails is not recorded.
    ASSERT_EQ(connection.commands(frameMarker(0, 1).chopped(1)), -1);

    // The connection is still alive and recording here, so the records must be readable before it
    // closes the file.
    rdpPcap* pcap = pcap_open(path, 0);
    ASSERT_NE(pcap, nullptr);
    std::vector<QByteArray> records;
    pcap_record record{};
    while (pcap_has_next_record(pcap) && pcap_get_next_record(pcap, &record)) {
        // The bytes are copied before the record's buffer is released; the caller owns that buffer
        // and frees it for each record.
        records.emplace_back(static_cast<const char*>(record.data), int(record.length));
        std::free(record.data);
    }
    pcap_close(pcap);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], first);
    // The 22-byte header is counted as 20 plus the 2-byte type field, with 5 bytes of data.
    EXPECT_EQ(records[0].size(), 20 + 5 + 2);
    EXPECT_EQ(records[1], second);
    EXPECT_EQ(records[1].size(), 6 + 2);
    EXPECT_EQ(records[2], third);
}

TEST(SurfaceCommands, NoRecordingUnlessTheSettingsAskForIt)
{
    SurfaceConnection connection;
    connection.update->update_post_connect();
    EXPECT_FALSE(connection.update->recording());
    // The subdirectory named below is never created in here, which is what makes the open fail.
    QTemporaryDir dir;
    // A file that cannot be made leaves the connection unrecorded.
    EXPECT_FALSE(connection.update->update_open_recording(dir.filePath(QStringLiteral("missing/commands.pcap"))));
    EXPECT_FALSE(connection.update->recording());
    EXPECT_EQ(connection.commands(frameMarker(0, 1)), 0);
}

TEST(SurfaceCommands, FastPathCodeFourReachesTheWalk)
{
    SurfaceConnection connection;
    const QByteArray update = frameMarker(0, 3) + frameMarker(1, 3);
    EXPECT_EQ(connection.fastPathUpdate(4, update), 0);
    EXPECT_EQ(connection.gdi().count("set_in_frame"), 2);
    // The dispatcher keeps the last marker read: both carry id 3, and action 1 has replaced the
    // first one's 0.
    EXPECT_EQ(connection.update->frameMarker().frameId, 3u);
    EXPECT_EQ(connection.update->frameMarker().frameAction, 1u);
}

} // namespace
