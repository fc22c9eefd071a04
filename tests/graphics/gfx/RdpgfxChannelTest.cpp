// The graphics pipeline channel as the dynamic channel manager drives it:
// what the client sends (capabilities, frame acknowledgements), how one
// message is split into PDUs and where that walk stops, and the plugin's
// life cycle.
#include "GfxTestSupport.h"
#include "runtime/MessageCapture.h"

#include <gtest/gtest.h>

using namespace gfx_test;

namespace {

// Drives the graphics channel with whole messages and compares what comes out: the bytes the
// client writes back, the number the message walk returns, the surfaces and counters left in the
// plugin, and the captured log lines. Pipeline joins the manager, the channel, the plugin and the
// drawing surface double. Its send takes bare PDUs, while sendMessage takes bytes already in their
// ZGFX wrapping, which the decompression tests need. Opening the channel already writes one
// capabilities PDU, so indexes into channel.written count from there unless a test clears the list
// first.
Bytes capsAdvertise(uint32_t flags8, uint32_t flags81)
{
    Bytes b;
    put16(b, 0x0012);
    put16(b, 0);
    // The length counts the whole PDU: 8 bytes of header, 2 of set count and two sets of 12
    // (version, data length, flags). The flags of the second set therefore start at byte 30.
    put32(b, 34);
    put16(b, 2);
    put32(b, 0x00080004);
    put32(b, 4);
    put32(b, flags8);
    put32(b, 0x00080105);
    put32(b, 4);
    put32(b, flags81);
    return b;
}

Bytes frameAck(uint32_t frameId, uint32_t total)
{
    Bytes b;
    put16(b, 0x000D);
    put16(b, 0);
    // 8 bytes of header and three 32-bit fields make 20.
    put32(b, 20);
    // The queue depth comes before the frame id and is expected to be 0 in each acknowledgement.
    put32(b, 0);
    put32(b, frameId);
    put32(b, total);
    return b;
}

// An empty list gives false, so expecting true also fails when nothing was logged at all.
bool anyContains(const QStringList& lines, const char* text)
{
    for (const QString& line : lines)
        if (line.contains(QLatin1String(text)))
            return true;
    return false;
}

TEST(RdpgfxChannel, CapabilitiesFollowTheSettingsFlags)
{
    struct Case {
        Flags flags;
        uint32_t flags8, flags81;
    };
    // All eight combinations. The thin client flag gives 0x01 and wins over the small cache's
    // 0x02; H.264 leaves the first set alone and ORs 0x12 into the second, so thin with H.264 is
    // 0x01 | 0x12 = 0x13. Without H.264 both sets carry the same flags.
    const Case cases[] = {
        {{true, true, true}, 0x01, 0x13},   {{true, false, true}, 0x01, 0x13}, {{true, true, false}, 0x01, 0x01},
        {{true, false, false}, 0x01, 0x01}, {{false, true, true}, 0x02, 0x12}, {{false, false, true}, 0x00, 0x12},
        {{false, true, false}, 0x02, 0x02}, {{false, false, false}, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thin " << c.flags.thinClient << " small " << c.flags.smallCache
                                        << " h264 " << c.flags.h264);
        Pipeline p(64, 64, c.flags);
        ASSERT_EQ(p.channel.written.size(), 1u);
        EXPECT_EQ(p.channel.written[0], capsAdvertise(c.flags8, c.flags81));
    }
}

TEST(RdpgfxChannel, EachOpenAdvertisesAgainAndStateCarriesOver)
{
    Pipeline p;
    ASSERT_EQ(p.send(createSurface(1, 8, 8) + endFrame(1)), 1);
    p.close();
    p.open();
    // The three writes are the first capabilities, the acknowledgement of frame 1 and the
    // capabilities of the second open, hence index 2 below.
    ASSERT_EQ(p.channel.written.size(), 3u);
    EXPECT_EQ(p.channel.written[2], capsAdvertise(0x01, 0x01));
    // Closing the channel does not end the plugin, so a surface made before the close can still be
    // looked up.
    EXPECT_NE(p.client().GetSurfaceData(1), nullptr);
    ASSERT_EQ(p.send(endFrame(2)), 1);
    EXPECT_EQ(p.channel.written.back(), frameAck(2, 2)) << "the frame count carries over";
}

TEST(RdpgfxChannel, EveryEndOfFrameIsAcknowledgedWithTheFramesSoFar)
{
    Pipeline p;
    // Drops the capabilities written on opening, so that the acknowledgements start at index 0.
    p.channel.written.clear();
    // Start frames are not counted; a failed write changes nothing.
    p.channel.answer = 1;
    // Frame 8 is started and never ended: it gets no acknowledgement and does not add to the
    // total, so frame 9 reports 2.
    ASSERT_EQ(p.send(startFrame(7) + endFrame(7) + startFrame(8) + startFrame(9) + endFrame(9)), 1);
    ASSERT_EQ(p.channel.written.size(), 2u);
    EXPECT_EQ(p.channel.written[0], frameAck(7, 1));
    EXPECT_EQ(p.channel.written[1], frameAck(9, 2));
    EXPECT_EQ(p.gdi->names(), (std::vector<std::string>{"set_in_frame", "set_in_frame", "set_in_frame",
                                                         "set_in_frame", "set_in_frame"}));
    std::vector<int64_t> marks;
    for (const gdi_fakes::GdiCall& call : p.gdi->calls)
        marks.push_back(call.values.at(0));
    // Each start frame passes 1 and each end frame 0, in message order: 7 starts and ends, 8
    // starts, 9 starts and ends.
    EXPECT_EQ(marks, (std::vector<int64_t>{1, 0, 1, 1, 0}));

    // Without a drawing surface the frame is still acknowledged.
    p.gdi.reset();
    // The capture begins after the drawing surface is gone, so the count below covers just this
    // start and end pair.
    MessageCapture log;
    ASSERT_EQ(p.send(startFrame(10) + endFrame(10)), 1);
    EXPECT_EQ(p.channel.written.back(), frameAck(10, 3));
    EXPECT_EQ(log.debugs.size(), 1) << "the end frame's lock line only";
    EXPECT_TRUE(anyContains(log.debugs, "lock not acquired: qt_gfx"));
}

// One message through the walk: what it returns, which of the surfaces 1
// and 2 it made, and what it logged.
TEST(RdpgfxChannel, TheWalkStopsAtTheFirstPduItCannotRead)
{
    const Bytes create1 = createSurface(1, 8, 8);
    const Bytes create2 = createSurface(2, 8, 8);
    // The 7 bytes of a create surface body: id, width, height and pixel format. With the 8-byte
    // header the PDU is 15 long, which is the "Actual: 15" in the table.
    Bytes createBody;
    put16(createBody, 1);
    put16(createBody, 8);
    put16(createBody, 8);
    put8(createBody, 0x20);
    Bytes padded = createBody;
    // 12 bytes of body make a PDU of 20. The walk has to continue at the declared length; going on
    // from byte 15 would take the 0xEE filler for a header.
    padded.resize(12, 0xEE);
    // The header is well formed and the body is present, so the id is the sole reason for the walk
    // to stop.
    auto unknown = [](uint16_t id) { return pdu(id, Bytes(4, 0)); };
    struct Case {
        const char* what;
        Bytes message;
        int result;
        bool surface1, surface2;
        const char* warning; // null: no warning at all
    };
    // A result of 1 means the walk reached the end of the message, even past PDUs that make no
    // surface; -1 means it stopped, and surfaces made before that point stay. Reset graphics shows
    // an exact boundary: after its 12 bytes of fields come 320 bytes shared by 20-byte monitors
    // and padding, so 16 monitors just fit, 17 do not, and a body of 12 + 319 is one byte short.
    const Case cases[] = {
        {"two PDUs", create1 + create2, 1, true, true, nullptr},
        {"1 trailing byte", create1 + Bytes(1, 0), -1, true, false, nullptr},
        {"7 trailing bytes", create1 + Bytes(7, 0), -1, true, false, nullptr},
        {"unknown id in the middle", create1 + unknown(0x0016) + create2, -1, true, false,
         "cmdId: 22 RDPGFX_CMDID_UNKNOWN"},
        {"id 0", create1 + unknown(0x0000) + create2, -1, true, false, "RDPGFX_CMDID_UNUSED_0000"},
        {"the client's frame acknowledge", create1 + unknown(0x000D) + create2, -1, true, false,
         "RDPGFX_CMDID_FRAMEACKNOWLEDGE"},
        {"cache import offer", unknown(0x0010) + create2, -1, false, false, "RDPGFX_CMDID_CACHEIMPORTOFFER"},
        {"the client's capabilities", unknown(0x0012) + create2, -1, false, false, "RDPGFX_CMDID_CAPSADVERTISE"},
        {"id 0x14", unknown(0x0014) + create2, -1, false, false, "RDPGFX_CMDID_UNUSED_0014"},
        {"pduLength 20 on a create", pdu(RDPGFX_CMDID_CREATESURFACE, padded, 20) + create2, 1, true, true,
         "Unexpected gfx pdu end: header.cmdId: 9 Actual: 15 Expected: 20"},
        {"pduLength 7", pdu(RDPGFX_CMDID_CREATESURFACE, createBody, 7) + create2, -1, false, false,
         "pduLength: 7"},
        {"pduLength 0", pdu(RDPGFX_CMDID_CREATESURFACE, createBody, 0) + create2, -1, false, false,
         "pduLength: 0"},
        {"pduLength past the message", create2 + pdu(RDPGFX_CMDID_CREATESURFACE, createBody, 16), -1, false, true,
         "pduLength: 16"},
        // The fields are read inside the PDU's own length, never from the
        // next PDU.
        {"fields past pduLength", pdu(RDPGFX_CMDID_CREATESURFACE, createBody, 12) + create2, -1, false, false,
         "cmdId: 9 RDPGFX_CMDID_CREATESURFACE"},
        {"bitmap data past the message", create1 + wireToSurface1(1, 0, {0, 0, 1, 1}, Bytes(4, 0), 0x20, 5), -1,
         true, false, "RDPGFX_CMDID_WIRETOSURFACE_1"},
        {"solid fill of 0 rectangles", create1 + solidFill(1, {1, 2, 3, 0}, {}) + create2, 1, true, true, nullptr},
        {"reset graphics with 16 monitors", resetGraphics(64, 64, 16) + create2, 1, false, true, nullptr},
        {"reset graphics with 17 monitors", resetGraphics(64, 64, 17) + create2, -1, false, false,
         "RDPGFX_CMDID_RESETGRAPHICS"},
        {"reset graphics without its pad", pdu(RDPGFX_CMDID_RESETGRAPHICS, Bytes(12 + 319, 0)) + create2, -1, false,
         false, "RDPGFX_CMDID_RESETGRAPHICS"},
        {"capabilities confirm", pdu(RDPGFX_CMDID_CAPSCONFIRM, Bytes(12, 0)) + create2, 1, false, true, nullptr},
        {"solid fill with its rectangles cut", pdu(RDPGFX_CMDID_SOLIDFILL, Bytes{1, 0, 0, 0, 0, 0, 2, 0} + Bytes(8, 0)),
         -1, false, false, "RDPGFX_CMDID_SOLIDFILL"},
        {"cache import reply cut", pdu(RDPGFX_CMDID_CACHEIMPORTREPLY, Bytes{3, 0, 1, 0, 2, 0}) + create2, -1, false,
         false, "RDPGFX_CMDID_CACHEIMPORTREPLY"},
        {"map to window", pdu(RDPGFX_CMDID_MAPSURFACETOWINDOW, Bytes(18, 0)) + create2, 1, false, true, nullptr},
        {"delete encoding context", pdu(RDPGFX_CMDID_DELETEENCODINGCONTEXT, Bytes(6, 0)) + create2, 1, false, true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pipeline for each case, because surfaces left by an earlier one would satisfy the
        // lookups below.
        Pipeline p;
        MessageCapture log;
        EXPECT_EQ(p.send(c.message), c.result);
        EXPECT_EQ(p.client().GetSurfaceData(1) != nullptr, c.surface1);
        EXPECT_EQ(p.client().GetSurfaceData(2) != nullptr, c.surface2);
        if (!c.warning) {
            EXPECT_TRUE(log.warnings.isEmpty()) << log.warnings.join('\n').toStdString();
        } else {
            // Exactly one line: either the walk ends at the fault, or, for the overlong create,
            // the fault is reported once and the next PDU is read.
            EXPECT_EQ(log.warnings.size(), 1) << log.warnings.join('\n').toStdString();
            EXPECT_TRUE(anyContains(log.warnings, c.warning)) << log.warnings.join('\n').toStdString();
        }
    }
}

TEST(RdpgfxChannel, AMessageThatDoesNotDecompressIsDropped)
{
    Pipeline p;
    MessageCapture log;
    Bytes message = zgfxRaw(createSurface(1, 8, 8));
    // Spoils the first byte of the wrapping, which is 0xE0 for a single segment. The PDU inside
    // stays intact, so the missing surface below shows that it was never reached.
    message[0] = 0xE2;
    // A message that fails to decompress answers 0, unlike an unreadable PDU, which answers -1.
    EXPECT_EQ(p.sendMessage(message), 0);
    EXPECT_EQ(p.client().GetSurfaceData(1), nullptr);
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings[0].contains("zgfx_decompress failure! status: -1"));
    // A message with no PDU answers the decompressor's result.
    EXPECT_EQ(p.sendMessage(Bytes{0xE0, 0x04}), 1);
}

TEST(RdpgfxChannel, CompressedMessagesShareOneHistory)
{
    Pipeline p(64, 64);
    // One compressor serves both messages, so its history after the first is what the second is
    // encoded against.
    bulktest::ZgfxCompressor host(1 << 16);
    const Bytes first = createSurface(3, 16, 16) + solidFill(3, {0x10, 0x20, 0x30, 0}, {{0, 0, 16, 16}});
    const Bytes second = solidFill(3, {0x10, 0x20, 0x30, 0}, {{16, 16, 32, 32}}) + endFrame(5);
    const Bytes m1 = host.compress(first.data(), first.size());
    const Bytes m2 = host.compress(second.data(), second.size());
    // Without a back reference the second message would decode even with an empty history, and the
    // test would prove nothing.
    ASSERT_LT(m2.size(), second.size()) << "the second refers back to the first";
    EXPECT_EQ(p.sendMessage(m1), 1);
    EXPECT_EQ(p.sendMessage(m2), 1);
    EXPECT_EQ(p.pixel(0, 0), 0xFF302010u);
    // This pixel belongs to the second fill, which lies outside the 16 x 16 surface: fills are cut
    // to the image, not to the surface.
    EXPECT_EQ(p.pixel(31, 31), 0xFF302010u);
    EXPECT_EQ(p.pixel(40, 40), 0xFF000000u);
    EXPECT_EQ(p.channel.written.back(), frameAck(5, 1));
}

TEST(RdpgfxChannel, TheEntryRegistersOnePluginThatListensOnTheGraphicsChannel)
{
    Pipeline p;
    EXPECT_EQ(p.entryResult, 0);
    ASSERT_EQ(p.entry.plugins.size(), 1u);
    EXPECT_EQ(p.entry.plugins[0].first, "rdpgfx");
    EXPECT_EQ(p.plugin->name, QByteArray("rdpgfx"));
    ASSERT_EQ(p.manager.listeners.size(), 1u);
    EXPECT_EQ(p.manager.listeners[0].name, "Microsoft::Windows::RDS::Graphics");
    EXPECT_EQ(p.manager.listeners[0].flags, 0u);

    // A second entry call creates nothing.
    EXPECT_EQ(rdpgfx_DVCPluginEntry(&p.entry), 0);
    // The repeated call also answers 0, so only the number of plugins tells it from a first
    // registration.
    EXPECT_EQ(p.entry.plugins.size(), 1u);

    // A manager with no room refuses it; the plugin is released (the leak
    // checker watches) and the refusal is the entry's result.
    FakeEntryPoints full;
    full.room = 0;
    full.settings = p.settings;
    EXPECT_EQ(rdpgfx_DVCPluginEntry(&full), 1);
    EXPECT_TRUE(full.plugins.empty());
}

TEST(RdpgfxChannel, TheCacheSizeFollowsTheSettingsFlags)
{
    struct Case {
        Flags flags;
        uint16_t slotCount;
        uint64_t bytes;
    };
    // The thin client flag lowers both limits, the small cache flag just the bytes; with neither,
    // the plugin gets 25600 slots and 100 MiB.
    const Case cases[] = {
        {{true, false, false}, 4096, 16u << 20},
        {{false, true, false}, 25600, 16u << 20},
        {{false, false, true}, 25600, 100u << 20},
    };
    for (const Case& c : cases) {
        Pipeline p(8, 8, c.flags);
        EXPECT_EQ(p.plugin->MaxCacheSlots, c.slotCount);
        EXPECT_EQ(p.plugin->MaxCacheBytes, c.bytes);
    }
}

TEST(RdpgfxChannel, TerminationReleasesSurfacesAndCacheEntries)
{
    // Held by pointer so that the teardown can be run as the last step of the test body.
    auto p = std::make_unique<Pipeline>(32, 32, Flags{false, false, false});
    // Surface id 0 is as valid as any other, and 25600 is the highest slot without the thin client
    // flag.
    ASSERT_EQ(p->send(createSurface(1, 8, 8) + createSurface(0, 8, 8) + surfaceToCache(1, 1, {0, 0, 4, 4}) +
                      surfaceToCache(1, 25600, {0, 0, 8, 8})),
              1);
    EXPECT_EQ(p->plugin->surfaces.size(), 2u);
    // Entries count 4 bytes a pixel: 64 for the 4 x 4 one and 256 for the 8 x 8 one.
    EXPECT_EQ(p->plugin->CacheBytes, uint64_t(4 * 4 * 4 + 8 * 8 * 4));
    // The manager closes the channel, then terminates the plugin, which
    // deletes itself; the leak checker sees whatever stays behind.
    p.reset();
}

} // namespace
