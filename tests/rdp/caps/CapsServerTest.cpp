// The host's Demand Active and capability sets: what each set does to the
// settings, the display record and the session, and how malformed input
// fails.

#include "CapsTestSupport.h"

#include "rdp/core/Transport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// ---------------------------------------------------------------- minimum lengths

struct MinimumCase {
    uint16_t type;
    // Length of the whole set as its header states it, so a body of minimum - 4 bytes just reaches
    // it.
    uint16_t minimum;
};

// Every set with a minimum: one byte short fails the whole block; exactly
// the minimum is read, and neither the reader nor the dump of the block
// logs anything (the pointer set's minimum is its 8-byte form, without
// pointerCacheSize).
TEST(CapsServerReaders, EachSetFailsOneByteBelowItsMinimumAndPassesAtIt) {
    // Types 11, 14 and 17 are missing: the reader logs 11 and 17 as unknown, and it accepts a font
    // set, 14, of any length.
    const MinimumCase cases[] = {
        {1, 24},  {2, 28},  {3, 88},  {4, 40},  {5, 12},  {6, 5},   {7, 12},  {8, 8},
        {9, 8},   {10, 8},  {12, 8},  {13, 88}, {15, 8},  {16, 52}, {18, 8},  {19, 40},
        {20, 8},  {21, 12}, {22, 40}, {23, 8},  {24, 11}, {25, 6},  {26, 8},  {27, 6},
        {28, 12}, {29, 5},  {30, 8},
    };
    // A body of zeros, but for the bitmap set's desktop: a side of 0 is
    // refused for itself.
    const auto body = [](uint16_t type, int size) {
        // Width and height are at offsets 8 and 10 of the bitmap set's body. They get a valid
        // desktop in the short case too, so that there only the length can be the reason for the
        // refusal.
        QByteArray bytes = zeros(size);
        if (type == CAPSET_TYPE_BITMAP && size >= 12)
            bytes.replace(8, 4, le16(1024) + le16(768));
        return bytes;
    };
    for (const MinimumCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        {
            // Each half gets a new connection, because a set that was read leaves its mark in the
            // settings.
            CapsConnection conn;
            LogCapture log;
            EXPECT_FALSE(readSets(conn, capset(c.type, body(c.type, c.minimum - 5)), 1));
            // The block must stop at the reader's refusal, before the walk compares the bytes
            // consumed with the declared length.
            EXPECT_FALSE(log.contains("incorrect offset"));
        }
        {
            CapsConnection conn;
            LogCapture log;
            EXPECT_TRUE(readSets(conn, capset(c.type, body(c.type, c.minimum - 4)), 1));
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
            EXPECT_TRUE(conn.settings->ReceivedCapabilities[c.type]);
        }
    }
}

// ---------------------------------------------------------------- effects

struct EffectCase {
    // One set and its effect: before prepares the settings of a new connection, the set is read as
    // a block of one, and check looks at the result. before matters where the expected value could
    // otherwise be just the default.
    const char* name;
    QByteArray set;
    std::function<void(rdpSettings&)> before;
    std::function<void(const rdpSettings&, const CapsSession&)> check;
};

TEST(CapsServerReaders, SetsApplyTheirEffects) {
    const auto none = [](rdpSettings&) {};
    // Several sets work in one direction only, which is why some cases come in pairs. A
    // multifragment size of 0x200000 replaces the smaller setting, while 1000 leaves it at 65535.
    const EffectCase cases[] = {
        {"general without fast-path output or refresh/suppress",
         capset(1, le16(10) + le16(7) + le16(0x200) + zeros(4) + le16(0x0400) + zeros(6) + u8(0) + u8(0)),
         [](rdpSettings& s) { s.RefreshRect = s.SuppressOutput = true; },
         [](const rdpSettings& s, const CapsSession& session) {
             EXPECT_EQ(s.OsMajorType, 10u);
             EXPECT_EQ(s.OsMinorType, 7u);
             // The extraFlags here are 0x0400, without the fast-path output bit 0x0001.
             EXPECT_FALSE(s.FastPathOutput);
             // Refresh and suppress are the last two bytes of the set. A 0 there takes back what
             // before had switched on.
             EXPECT_FALSE(s.RefreshRect);
             EXPECT_FALSE(s.SuppressOutput);
             // Reading a general set also makes the session send its server settings once. A
             // Demand Active without sets, further down, sends none.
             EXPECT_EQ(session.serverSettingsSent, 1);
         }},
        {"general with fast-path output keeps the client's switches",
         capset(1, le16(1) + le16(3) + le16(0x200) + zeros(4) + le16(0x0001) + zeros(6) + u8(1) + u8(1)),
         [](rdpSettings& s) { s.RefreshRect = true; },
         [](const rdpSettings& s, const CapsSession&) {
             EXPECT_TRUE(s.FastPathOutput);
             EXPECT_TRUE(s.RefreshRect);
             EXPECT_FALSE(s.SuppressOutput);  // never switched on by the host
         }},
        {"order set only clears entries",
         [] {
             // The 32 support bytes sit behind 32 other bytes of the body. All are 1 except the
             // two under test, so a reader that looked at the wrong offset would clear other
             // entries.
             QByteArray support(32, '\1');
             support[11] = 0;  // SaveBitmap
             support[3] = 0;   // MemBlt
             return capset(3, zeros(32) + support + zeros(20));
         }(),
         none,
         [](const rdpSettings& s, const CapsSession&) {
             EXPECT_FALSE(s.OrderSupport[11]);
             EXPECT_FALSE(s.OrderSupport[3]);
             EXPECT_TRUE(s.OrderSupport[0]);
             EXPECT_TRUE(s.OrderSupport[22]);
             EXPECT_FALSE(s.OrderSupport[4]);  // offered by the host, never by the client
         }},
        {"pointer without colour pointers",
         capset(8, le16(0) + le16(25) + le16(25)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_FALSE(s.ColorPointer); }},
        // The form without pointerCacheSize, as this client sends it itself.
        {"pointer of 8 bytes without colour pointers",
         capset(8, le16(0) + le16(25)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_FALSE(s.ColorPointer); }},
        {"sound without beeps", capset(12, le16(0) + le16(0)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_FALSE(s.SoundBeepsEnabled); }},
        {"sound with beeps", capset(12, le16(1) + le16(0)),
         [](rdpSettings& s) { s.SoundBeepsEnabled = false; },
         [](const rdpSettings& s, const CapsSession&) { EXPECT_TRUE(s.SoundBeepsEnabled); }},
        {"input without either fast-path flag", capset(13, le16(0x0015) + zeros(82)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_FALSE(s.FastPathInput); }},
        {"input with fast-path input 2 only", capset(13, le16(0x0020) + zeros(82)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_TRUE(s.FastPathInput); }},
        {"glyph cache replaces definitions and level",
         [] {
             // Ten definitions of 4 bytes each with distinct entry counts 100 to 109. The cell
             // sizes repeat as 8, 16, 32, 64, so the last one, i = 9, has 8 << 1 = 16.
             QByteArray body;
             for (int i = 0; i < 10; ++i)
                 body += le16(uint16_t(100 + i)) + le16(uint16_t(8 << (i % 4)));
             // Behind the ten definitions come the fragment cache (128 entries of 512), the
             // support level 2 and a pad, 48 bytes in all.
             return capset(16, body + le16(128) + le16(512) + le16(2) + le16(0));
         }(),
         none,
         [](const rdpSettings& s, const CapsSession&) {
             EXPECT_EQ(s.GlyphCache[0].CacheEntries, 100);
             EXPECT_EQ(s.GlyphCache[9].CacheEntries, 109);
             EXPECT_EQ(s.GlyphCache[9].CacheMaximumCellSize, 16);
             EXPECT_EQ(s.FragCache.CacheEntries, 128);
             EXPECT_EQ(s.FragCache.CacheMaximumCellSize, 512);
             EXPECT_EQ(s.GlyphSupportLevel, 2u);
         }},
        {"bitmap cache host support turns the persistent cache off", capset(18, zeros(4)),
         [](rdpSettings& s) { s.BitmapCachePersistEnabled = true; },
         [](const rdpSettings& s, const CapsSession&) { EXPECT_FALSE(s.BitmapCachePersistEnabled); }},
        {"virtual channel of 8 bytes resets the chunk size", capset(20, le32(0)),
         [](rdpSettings& s) { s.VirtualChannelChunkSize = 9000; },
         [](const rdpSettings& s, const CapsSession&) { EXPECT_EQ(s.VirtualChannelChunkSize, 1600u); }},
        {"virtual channel of 12 bytes takes the host's chunk size", capset(20, le32(0) + le32(16256)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_EQ(s.VirtualChannelChunkSize, 16256u); }},
        {"nine-grid with support", capset(21, le32(2) + le16(4000) + le16(100)), none,
         [](const rdpSettings& s, const CapsSession&) {
             EXPECT_TRUE(s.DrawNineGridEnabled);
             EXPECT_EQ(s.DrawNineGridCacheSize, 4000u);
             EXPECT_EQ(s.DrawNineGridCacheEntries, 100u);
         }},
        {"nine-grid without support takes the sizes only", capset(21, le32(0) + le16(10) + le16(20)), none,
         [](const rdpSettings& s, const CapsSession&) {
             // The support level 0 leaves drawing off, yet the size from the same set is stored.
             EXPECT_FALSE(s.DrawNineGridEnabled);
             EXPECT_EQ(s.DrawNineGridCacheSize, 10u);
         }},
        {"GDI+ support and cache level", capset(22, le32(1) + le32(0x10000) + le32(1) + zeros(24)), none,
         [](const rdpSettings& s, const CapsSession&) {
             // The first integer of the set is the support level and the third the cache level;
             // both are 1 here, and each drives its own setting.
             EXPECT_TRUE(s.DrawGdiPlusEnabled);
             EXPECT_TRUE(s.DrawGdiPlusCacheEnabled);
         }},
        {"multifragment larger than the setting", capset(26, le32(0x200000)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_EQ(s.MultifragMaxRequestSize, 0x200000u); }},
        {"multifragment smaller than the setting", capset(26, le32(1000)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_EQ(s.MultifragMaxRequestSize, 65535u); }},
        {"surface commands", capset(28, le32(0x52) + le32(0)), none,
         [](const rdpSettings& s, const CapsSession&) { EXPECT_TRUE(s.SurfaceCommandsEnabled); }},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        c.before(*conn.settings);
        LogCapture log;
        // ASSERT keeps check from judging settings that a failed read left half changed.
        ASSERT_TRUE(readSets(conn, c.set, 1));
        // An empty log also shows that each reader consumed its set to the last byte, since the
        // walk reports a difference.
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
        c.check(*conn.settings, *conn.session);
    }
}

// The salted MAC goes out only when the client's setting allows it and the
// host's General Capability Set announces ENC_SALTED_CHECKSUM; each Demand
// Active decides afresh, so a re-activation without the flag takes it back.
TEST(CapsServerReaders, GeneralSetDecidesWhichMacGoesOut) {
    // A general set in which only extraFlags varies, so that the MAC can depend on nothing else in
    // it.
    const auto general = [](uint16_t extraFlags) {
        return capset(1, le16(1) + le16(3) + le16(0x200) + zeros(4) + le16(extraFlags) + zeros(6) + u8(1) + u8(1));
    };
    struct Case {
        const char* name;
        bool setting;
        uint16_t extraFlags;
        // The state before the read, 1 standing for an earlier activation that had chosen the
        // salted MAC.
        int before;
        int salted;
    } cases[] = {
        {"host announces it", true, 0x0011, 0, 1},
        {"host does not", true, 0x0001, 0, 0},
        {"re-activation without it", true, 0x0401, 1, 0},
        {"the client's setting is off", false, 0x0011, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        conn.settings->SaltedChecksum = c.setting;
        conn.rdp().security.doCrypt = 1;
        conn.rdp().security.doSecureChecksum = c.before;
        ASSERT_TRUE(readSets(conn, general(c.extraFlags), 1));
        // Only bit 0x0010 counts: 0x0011 has it, 0x0001 and 0x0401 do not. In the re-activation
        // case the 1 must therefore turn to 0, which a reader that only ever set the flag would
        // miss.
        EXPECT_EQ(conn.rdp().security.doSecureChecksum, c.salted);
    }
}

TEST(CapsServerReaders, GeneralSetFailsWhenTheSessionIsGone) {
    CapsConnection conn;
    // 20 bytes of body make the minimum of 24, so the length is not what fails below.
    const QByteArray set = capset(1, zeros(20));
    conn.settings->detachContext();  // the settings outlive their context
    LogCapture log;
    // The general set needs the session behind the settings. When its lock cannot be had, the set,
    // and with it the block, fails with a log line.
    EXPECT_FALSE(readSets(conn, set, 1));
    EXPECT_TRUE(log.contains("lock not acquired: "));
}

TEST(CapsServerReaders, FontSetOfAnyLengthIsAccepted) {
    struct Case {
        QByteArray set;
        bool offsetWarning;
    } cases[] = {
        {capset(14, {}), false},
        {capset(14, le16(1)), false},
        {capset(14, le16(1) + le16(0)), false},
        // Five bytes: the flags field is stepped over, not read, and the
        // walk reports the mismatch; the next set is still found.
        {capset(14, u8(1)), true},
    };
    for (const Case& c : cases) {
        CapsConnection conn;
        LogCapture log;
        // The sound set behind the font set shows whether the walk went on at the right place: it
        // continues at the declared end of a set, wherever the reader stopped.
        EXPECT_TRUE(readSets(conn, c.set + capset(12, le16(0) + le16(0)), 2));
        EXPECT_EQ(log.contains("incorrect offset,"), c.offsetWarning) << c.set.toHex().constData();
        // Turned off by the second set, so it was found and read in each case.
        EXPECT_FALSE(conn.settings->SoundBeepsEnabled);
    }
}

// ---------------------------------------------------------------- bitmap set

QByteArray bitmapSet(uint16_t bpp, uint16_t width, uint16_t height, uint16_t resize) {
    // The fields in wire order: preferred depth, three flags, width, height, a pad, the resize
    // flag and the remaining constants. They make a body of 24 bytes, the set's minimum of 28 with
    // its header.
    return capset(2, le16(bpp) + le16(1) + le16(1) + le16(1) + le16(width) + le16(height) + le16(0) + le16(resize) +
                         le16(1) + u8(0) + u8(0) + le16(1) + le16(0));
}

// The host's desktop is taken whatever its desktopResizeFlag says, as long
// as the local screen may follow it; a local screen that keeps its size
// keeps it and the log says so.
TEST(CapsServerReaders, BitmapSetFollowsDepthAndTheHostsDesktopWhenTheScreenMayResize) {
    struct Case {
        const char* name;
        QByteArray set;
        bool canResize;
        // Expected state after the read, from a start of 1024 x 768 at 32 bits. resizes is 1
        // whenever the size changed and may be followed. titles is 1 for growth to 1280 x 1024 but
        // 0 for the smaller 800 x 600.
        int depth, width, height, titles, resizes;
        // True where the host's desktop differs from a local screen that may not follow; an equal
        // size is no reason for a warning.
        bool keptLogged;
    } cases[] = {
        {"new depth and size, resize flag 1", bitmapSet(16, 1280, 1024, 1), true, 16, 1280, 1024, 1, 1, false},
        {"new size, resize flag 0", bitmapSet(24, 1280, 1024, 0), true, 24, 1280, 1024, 1, 1, false},
        {"smaller size, resize flag 0", bitmapSet(32, 800, 600, 0), true, 32, 800, 600, 0, 1, false},
        {"new size, local resize refused", bitmapSet(32, 1280, 1024, 1), false, 32, 1024, 768, 0, 0, true},
        {"new size, flag 0, local resize refused", bitmapSet(32, 1280, 1024, 0), false, 32, 1024, 768, 0, 0, true},
        {"same depth and size", bitmapSet(32, 1024, 768, 1), true, 32, 1024, 768, 0, 0, false},
        {"same size, local resize refused", bitmapSet(32, 1024, 768, 0), false, 32, 1024, 768, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        conn.session->canResize = c.canResize;
        LogCapture log;
        ASSERT_TRUE(readSets(conn, c.set, 1));
        EXPECT_EQ(conn.session->state.ColorDepth, c.depth);
        EXPECT_EQ(conn.session->state.Width, c.width);
        EXPECT_EQ(conn.session->state.Height, c.height);
        EXPECT_EQ(conn.session->titles, c.titles);
        EXPECT_EQ(conn.session->graphics->update->desktopResizes, c.resizes);
        // The kept size is always the starting one here, so its text picks out the line.
        const QStringList kept = log.warnings().filter(QStringLiteral("keeps 1024 x 768"));
        EXPECT_EQ(kept.size(), c.keptLogged ? 1 : 0) << log.all().toStdString();
        // No warning other than the one about the kept size may appear.
        EXPECT_EQ(log.warnings().size(), kept.size()) << log.all().toStdString();
    }
}

// A local screen that keeps its size is logged once for each difference on
// a connection: re-activations that announce the same desktop say nothing
// more, one that announces another desktop says it.
TEST(CapsServerReaders, AKeptDesktopIsLoggedOncePerDifference) {
    CapsConnection conn;
    conn.session->canResize = false;
    LogCapture log;
    // Three activations with the same difference must give one line, not three.
    for (int activation = 0; activation < 3; ++activation)
        ASSERT_TRUE(readSets(conn, bitmapSet(32, 1280, 1024, 0), 1));
    // The host's desktop now equals the local one. This says nothing, and it must not make the
    // connection forget what it has already logged.
    ASSERT_TRUE(readSets(conn, bitmapSet(32, 1024, 768, 0), 1));
    // The difference from before, with the other resize flag. It is not logged again, so the flag
    // does not count as a new difference.
    ASSERT_TRUE(readSets(conn, bitmapSet(32, 1280, 1024, 1), 1));
    // A desktop not seen before gives the second line; its repetition on the next activation gives
    // none.
    ASSERT_TRUE(readSets(conn, bitmapSet(32, 1600, 900, 0), 1));
    ASSERT_TRUE(readSets(conn, bitmapSet(32, 1600, 900, 0), 1));
    EXPECT_EQ(log.warnings(),
              QStringList({QStringLiteral("bool rdpRdp::rdp_recv_demand_active(wStream*) the Bitmap Capability Set "
                                          "announces a desktop of 1280 x 1024 pixels; the local screen, which does "
                                          "not follow the host's size, keeps 1024 x 768"),
                           QStringLiteral("bool rdpRdp::rdp_recv_demand_active(wStream*) the Bitmap Capability Set "
                                          "announces a desktop of 1600 x 900 pixels; the local screen, which does "
                                          "not follow the host's size, keeps 1024 x 768")}))
        << log.all().toStdString();
    // Logging is all that happens: after seven activations the screen still has its first size.
    EXPECT_EQ(conn.session->state.Width, 1024);
    EXPECT_EQ(conn.session->state.Height, 768);
    EXPECT_EQ(conn.session->graphics->update->desktopResizes, 0);
}

// A desktop the screen image cannot be (a side of 0 or beyond 8192) is
// refused whatever the resize flag says: the set fails with its size
// named, and neither the depth nor the size is taken. Sides from 1 to
// 8192 are taken, with either flag.
TEST(CapsServerReaders, BitmapSetRefusesADesktopNoScreenCanBe) {
    struct Case {
        uint16_t width, height;
        // Both borders are tested from each side: 0 and 8193 are refused, 1 and 8192 are taken.
        bool accepted;
    } cases[] = {
        {0, 768, false},    {1024, 0, false},     {8193, 768, false}, {1024, 8193, false},
        {29184, 29541, false}, {65535, 65535, false}, {8192, 8192, true}, {1, 1, true},
    };
    for (const Case& c : cases) {
        // The resize flag must make no difference to the refusal or to the acceptance.
        for (const uint16_t resize : {uint16_t(1), uint16_t(0)}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", resize flag " << resize);
            CapsConnection conn;
            conn.session->canResize = true;
            LogCapture log;
            EXPECT_EQ(readSets(conn, bitmapSet(16, c.width, c.height, resize), 1), c.accepted);
            EXPECT_EQ(conn.session->state.Width, c.accepted ? c.width : 1024);
            EXPECT_EQ(conn.session->state.Height, c.accepted ? c.height : 768);
            // The set also asks for 16 bits. On a refusal the depth stays at 32, so the size has
            // to be checked before anything from the set is stored.
            EXPECT_EQ(conn.session->state.ColorDepth, c.accepted ? 16 : 32);
            // Both accepted sizes differ from 1024 x 768, so each leads to exactly one resize.
            EXPECT_EQ(conn.session->graphics->update->desktopResizes, c.accepted ? 1 : 0);
            const QString cause = QStringLiteral("the Bitmap Capability Set announces a desktop of %1 x %2 pixels, "
                                                 "outside 1 to 8192 a side")
                                      .arg(c.width)
                                      .arg(c.height);
            // The transport keeps the reason of a failure for the report on it. After an accepted
            // set it must be empty.
            EXPECT_EQ(conn.rdp().transport()->failureCause(), c.accepted ? QString() : cause);
            EXPECT_EQ(log.contains(cause), !c.accepted) << log.lines.join('\n').toStdString();
        }
    }
}

// ---------------------------------------------------------------- RemoteApp

TEST(CapsServerReaders, HostWithoutRemoteAppEndsARemoteAppSession) {
    // The text the user gets to see, compared as a whole, line break included.
    const QString text = QStringLiteral(
        "The remote computer does not support RemoteApp.\nFor assistance, contact your system administrator.");
    struct Case {
        const char* name;
        QByteArray set;
        bool appMode;
        bool ended;
        // The two refusals differ here: a remote programs set without support also switches the
        // mode off, a window list set without support ends the session but leaves the mode on.
        bool appModeAfter;
        // 0 is expected only when the remote programs set refuses a RemoteApp session; the other
        // cases expect -1.
        int seamlessType;
    } cases[] = {
        {"remote programs without support", capset(23, le32(0)), true, true, false, 0},
        {"remote programs with support", capset(23, le32(1)), true, false, true, -1},
        {"remote programs without support, desktop session", capset(23, le32(0)), false, false, false, -1},
        {"window list not supported", capset(24, le32(0) + u8(3) + le16(12)), true, true, true, -1},
        {"window list supported", capset(24, le32(2) + u8(3) + le16(12)), true, false, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        conn.settings->RemoteApplicationMode = c.appMode;
        // The read succeeds even when the session ends. The end shows in closed and errorText, not
        // in the result, so a caller cannot tell it from the return value.
        EXPECT_TRUE(readSets(conn, c.set, 1));
        EXPECT_EQ(conn.session->closed, c.ended);
        EXPECT_EQ(conn.session->errorText, c.ended ? text : QString());
        EXPECT_EQ(conn.settings->RemoteApplicationMode, c.appModeAfter);
        EXPECT_EQ(conn.session->seamless, c.seamlessType);
    }
}

// ---------------------------------------------------------------- bitmap codecs

TEST(CapsServerReaders, BitmapCodecsSetSwitchesClientCodecsOff) {
    // RemoteFX goes off in all cases, and NSCodec stays only for a quality from 1 to 99. The
    // borders 1 and 99 keep it, 0 and 100 do not. Colour depth varies to show that it has no part
    // in this.
    struct Case {
        uint32_t colorDepth;
        uint32_t imageQuality;
        bool rfxAfter;
        bool nscAfter;
    } cases[] = {
        {32, 0, false, false},   // a browser session
        {32, 80, false, true},   // the accelerated client: RemoteFX off, NSCodec kept
        {24, 50, false, true},
        {32, 100, false, false}, // quality outside 1..99
        {16, 1, false, true},
        {32, 99, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colorDepth << " bpp, quality " << c.imageQuality);
        CapsConnection conn;
        conn.settings->ColorDepth = c.colorDepth;
        conn.settings->ImageQuality = c.imageQuality;
        conn.settings->RemoteFxCodec = true;
        conn.settings->NSCodec = true;
        conn.settings->JpegCodec = true;
        // The host's list is empty, so it is the arrival of the set, not a codec named in it, that
        // switches the client's codecs off.
        ASSERT_TRUE(readSets(conn, capset(29, u8(0)), 1));
        EXPECT_EQ(conn.settings->RemoteFxCodec, c.rfxAfter);
        EXPECT_EQ(conn.settings->NSCodec, c.nscAfter);
        // JPEG is left as the client set it, whatever the quality.
        EXPECT_TRUE(conn.settings->JpegCodec);
    }
}

TEST(CapsServerReaders, BitmapCodecsEntriesAreWalkedWithinTheSet) {
    const QByteArray guid = QByteArray::fromHex("122f7776 72bd 6344 afb3b73c9c6f7886");
    // A full entry is 21 bytes: 16 of GUID, 1 of codec id, 2 of length and the 2 bytes of
    // properties that the length announces. The failing cases claim one entry or one byte more
    // than the set has, or stop before the length field.
    const QByteArray entry = guid + u8(3) + le16(2) + QByteArray("\xAA\xBB", 2);
    struct Case {
        const char* name;
        QByteArray set;
        bool ok;
    } cases[] = {
        {"two entries", capset(29, u8(2) + entry + entry), true},
        {"count larger than the entries", capset(29, u8(3) + entry + entry), false},
        {"properties longer than the set", capset(29, u8(1) + guid + u8(3) + le16(3) + "\xAA\xBB"), false},
        {"entry shorter than its fixed part", capset(29, u8(1) + guid + u8(3)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        // A set behind the codecs set that a runaway walk would read into.
        EXPECT_EQ(readSets(conn, c.set + capset(12, le16(0) + le16(0)), 2), c.ok);
    }
}

// ---------------------------------------------------------------- the block of sets

TEST(CapsServerBlock, MalformedBlocksFailCleanly) {
    struct Case {
        const char* name;
        QByteArray bytes;
        uint16_t count;
        // The line expected from the walk. Null means that the walk adds nothing: the pointer set,
        // 6 bytes long where 8 are needed, is refused by its own reader and the log stays empty.
        const char* logged;
    } cases[] = {
        {"set longer than what is left", capsetLying(9, 40, zeros(4)), 1, "error processing stream"},
        {"count larger than the sets", capset(9, zeros(4)), 2, "error processing stream"},
        {"header cut short", capset(9, zeros(4)) + QByteArray("\x01\x00", 2), 2, "error processing stream"},
        // A lengthCapability below its own header would step backwards.
        {"set length 0", capsetLying(9, 0, zeros(4)), 3, "error processing stream"},
        {"set length 3", capsetLying(9, 3, zeros(4)), 3, "error processing stream"},
        {"a set reader fails", capset(8, le16(1)), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        LogCapture log;
        // A count of 3 in the cases with length 0 and 3 gives a walk that did not check the length
        // the chance to go round again on the same bytes.
        EXPECT_FALSE(readSets(conn, c.bytes, c.count));
        if (c.logged) {
            EXPECT_TRUE(log.contains(QStringLiteral("bool rdpRdp::rdp_read_capability_sets(wStream*, UINT16) ") +
                                     c.logged))
                << log.lines.join('\n').toStdString();
        } else {
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
        }
    }
}

TEST(CapsServerBlock, UnknownTypesAreLoggedAndSkipped) {
    CapsConnection conn;
    // Taken before the read, to show that the offscreen values in the block have no effect on the
    // settings.
    const uint32_t level = conn.settings->OffscreenSupportLevel;
    // Three sets the reader does not know, then one it does. Type 11 consists of its header alone,
    // so it is reported as unknown but gives no offset line.
    const QByteArray bytes = capset(17, le32(1) + le16(100) + le16(100))  // client-only offscreen set
                             + capset(40, le32(0))                        // beyond the known types
                             + capset(11, {})                             // unused number
                             + capset(12, le16(0) + le16(0));
    LogCapture log;
    ASSERT_TRUE(readSets(conn, bytes, 4));
    const QString sig = QStringLiteral("bool rdpRdp::rdp_read_capability_sets(wStream*, UINT16) ");
    EXPECT_TRUE(log.lines.contains(sig + "unknown capability type 17"));
    EXPECT_TRUE(log.lines.contains(sig + "unknown capability type 40"));
    EXPECT_TRUE(log.lines.contains(sig + "unknown capability type 11"));
    // Of an unknown set only the 4-byte header is consumed: 4 of 12 bytes here and 4 of 8 for type
    // 40. The walk then steps to the declared end.
    EXPECT_TRUE(log.lines.contains(sig + "incorrect offset, type: 0x0011 actual: 4 expected: 12"));
    EXPECT_TRUE(log.lines.contains(sig + "incorrect offset, type: 0x0028 actual: 4 expected: 8"));
    EXPECT_EQ(conn.settings->OffscreenSupportLevel, level);
    EXPECT_EQ(conn.settings->OffscreenCacheSize, 7680u);
    // Unknown types are marked as received as well. Type 40 is not asked for, as the array has 32
    // entries.
    EXPECT_TRUE(conn.settings->ReceivedCapabilities[17]);
    EXPECT_TRUE(conn.settings->ReceivedCapabilities[11]);
    EXPECT_FALSE(conn.settings->SoundBeepsEnabled);  // the set behind them was read
}

TEST(CapsServerBlock, LongerKnownSetIsReadAndItsRestStepped) {
    CapsConnection conn;
    LogCapture log;
    // The sound set is 12 bytes long and its reader takes 8. The walk has to skip the other 4, or
    // it would read them as the header of the next set.
    ASSERT_TRUE(readSets(conn, capset(12, le16(0) + le16(0) + zeros(4)) + capset(8, le16(0) + zeros(4)), 2));
    EXPECT_TRUE(log.contains("incorrect offset, type: 0x000c actual: 8 expected: 12"));
    // The pointer set behind the long one switched this off, so it was read from its true start.
    EXPECT_FALSE(conn.settings->ColorPointer);
}

// ---------------------------------------------------------------- the whole PDU

QByteArray typicalSets(uint16_t glyphLevel, uint16_t* count) {
    // Builds seven sets such as a host sends, 142 bytes with their headers: 24, 28, 10, 52, 8, 12
    // and 8. Tests below expect numbers that follow from this size, so a change here changes their
    // texts too. The frame acknowledge set, type 30, comes last, and its received flag therefore
    // tells that the walk reached the end.
    QByteArray glyph;
    for (int i = 0; i < 10; ++i)
        glyph += le16(254) + le16(4);
    glyph += le16(256) + le16(256) + le16(glyphLevel) + le16(0);
    const QByteArray sets =
        capset(1, le16(4) + le16(7) + le16(0x200) + zeros(4) + le16(0x041D) + zeros(6) + u8(1) + u8(0)) +
        capset(2, le16(32) + le16(1) + le16(1) + le16(1) + le16(1024) + le16(768) + le16(0) + le16(1) +
                      le16(1) + u8(0) + u8(0) + le16(1) + le16(0)) +
        capset(8, le16(1) + le16(25) + le16(25)) + capset(16, glyph) + capset(26, le32(0x3F0000)) +
        capset(28, le32(0x52) + le32(0)) + capset(30, le32(2));
    *count = 7;
    return sets;
}

TEST(CapsServerDemandActive, ReadsTheWholePdu) {
    struct Case {
        uint16_t glyphLevel;
        // 1 only for glyph level 3; levels 2 and 0 leave the second glyph order version off.
        int glyphV2;
    } cases[] = {{3, 1}, {2, 0}, {0, 0}};
    for (const Case& c : cases) {
        CapsConnection conn;
        uint16_t count = 0;
        const QByteArray sets = typicalSets(c.glyphLevel, &count);
        LogCapture log;
        // The second argument is the PDU source of the share control header, which must end up in
        // PduSource.
        ASSERT_TRUE(recvDemandActive(conn, demandActivePdu(demandActiveBody(0x103EA, count, sets), 0x03EA)));
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
        EXPECT_EQ(conn.settings->ShareId, 0x103EAu);
        EXPECT_EQ(conn.settings->PduSource, 0x03EAu);
        EXPECT_EQ(conn.settings->OsMajorType, 4u);
        EXPECT_EQ(conn.settings->MultifragMaxRequestSize, 0x3F0000u);
        EXPECT_EQ(conn.session->graphics->update->glyphV2, c.glyphV2);
        for (int type : {1, 2, 8, 16, 26, 28, 30})
            EXPECT_TRUE(conn.settings->ReceivedCapabilities[type]) << type;
        // A type the host did not send stays unmarked; the client's answer depends on these flags.
        EXPECT_FALSE(conn.settings->ReceivedCapabilities[29]);
    }
}

TEST(CapsServerDemandActive, NoSetsChangesOnlyShareIdAndSource) {
    CapsConnection conn;
    // A copy from before the read, since the order support must come through a Demand Active
    // without sets unchanged.
    const std::array<bool, 32> orders = conn.settings->OrderSupport;
    ASSERT_TRUE(recvDemandActive(conn, demandActivePdu(demandActiveBody(77, 0, {}), 1002)));
    EXPECT_EQ(conn.settings->ShareId, 77u);
    EXPECT_EQ(conn.settings->PduSource, 1002u);
    EXPECT_EQ(conn.settings->OrderSupport, orders);
    EXPECT_EQ(conn.settings->ReceivedCapabilities, (std::array<bool, 32>{}));
    // There was no general set, and it is that set that makes the session send its server
    // settings.
    EXPECT_EQ(conn.session->serverSettingsSent, 0);
}

TEST(CapsServerDemandActive, RefusedPdusLogTheirReason) {
    const QByteArray body = demandActiveBody(5, 1, capset(9, zeros(4)));
    // The failure lines begin with the signature of the function that refuses: the active header
    // check for a wrong channel, the Demand Active reader for the other cases.
    const QString demand = QStringLiteral("bool rdpRdp::rdp_recv_demand_active(wStream*) ");
    const QString header = QStringLiteral("bool rdpRdp::rdp_recv_get_active_header(wStream*, UINT16*) ");
    struct Case {
        const char* name;
        QByteArray pdu;
        QString logged;
        // Shows how far the reading got. It is 0 when the PDU is refused before its share control
        // header was accepted, and 7 afterwards, so a refused PDU can still leave its source in
        // the settings.
        uint32_t pduSource;  // what the PDU source setting reads afterwards
    } cases[] = {
        {"wrong channel", demandActivePdu(body, 7, 1, 1004), header + "expected MCS_GLOBAL_CHANNEL_ID 1003 , got 1004", 0},
        {"not a Demand Active", demandActivePdu(body, 7, 7), demand + "expected PDU_TYPE_DEMAND_ACTIVE 0x00000001 , got 0x0007", 7},
        {"share control header longer than the PDU",
         slowPath(le16(400) + le16(0x11) + le16(7) + body), demand + "rdp_read_share_control_header failed", 0},
        {"a set fails", demandActivePdu(demandActiveBody(5, 1, capset(8, le16(0))), 7),
         demand + "rdp_read_capability_sets failed", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        LogCapture log;
        EXPECT_FALSE(recvDemandActive(conn, c.pdu));
        EXPECT_TRUE(log.lines.contains(c.logged)) << log.lines.join('\n').toStdString();
        EXPECT_EQ(conn.settings->PduSource, c.pduSource);
    }
}

// Every cut of a Demand Active body behind consistent outer headers: the
// silent body checks and the set walk refuse it, and nothing is read
// behind the buffer. Once all sets are there, the missing sessionId does
// not matter.
TEST(CapsServerDemandActive, TruncatedBodiesFailWithoutReadingOutside) {
    uint16_t count = 0;
    const QByteArray sets = typicalSets(3, &count);
    // 162 bytes: 8 of fixed fields, the 4-byte source descriptor, 4 for count and pad, 142 of sets
    // and the 4-byte sessionId.
    const QByteArray complete = demandActiveBody(9, count, sets);
    // 158 here. Cuts from 0 to 157 lose part of what is needed and must fail; 158 to 161 lose only
    // sessionId bytes and pass.
    const int setsEnd = complete.size() - 4;  // the sessionId follows the sets
    for (int cut = 0; cut < complete.size(); ++cut) {
        SCOPED_TRACE(cut);
        CapsConnection conn;
        LogCapture log;
        // The outer headers are built around the shortened body, so their lengths are right and
        // the refusal has to come from the checks on the body.
        EXPECT_EQ(recvDemandActive(conn, demandActivePdu(complete.left(cut))), cut >= setsEnd);
    }
}

// The Demand Active ends where its share control totalLength says
// (MS-RDPBCGR 2.2.8.1.1.1.1), however many bytes the MCS data holds behind
// it. Each lying length below leaves bytes behind the PDU from which a
// reader that ignored it would take a plausible Demand Active; each fails.
TEST(CapsServerDemandActive, OuterLengthsHoldTheBody) {
    uint16_t count = 0;
    const QByteArray sets = typicalSets(3, &count);
    const QByteArray body = demandActiveBody(9, count, sets);
    // Takes the PDU by value and rewrites only totalLength, the little-endian first field of the
    // share control header. The bytes themselves all stay, so those beyond the new length lie
    // behind the PDU.
    const auto withTotalLength = [](QByteArray pdu, int totalLength) {
        pdu[0] = static_cast<char>(totalLength & 0xFF);
        pdu[1] = static_cast<char>(totalLength >> 8);
        return pdu;
    };
    // The 6-byte share control header and the 162-byte body, 168 in all. Two less is the 166 named
    // in one of the expected reasons.
    const QByteArray whole = shareControl(1, body);
    // lengthSourceDescriptor running two bytes past the PDU, over the
    // numberCapabilities, the sets and the sessionId; behind the PDU those
    // two bytes, then a count of 0 and a sessionId.
    const int sourcePast = 4 + 4 + sets.size() + 4 + 2;
    QByteArray sourcePastThePdu = body;
    // lengthSourceDescriptor is at offset 4 of the body, behind shareId and the length of the
    // descriptor is the only field changed.
    sourcePastThePdu[4] = static_cast<char>(sourcePast & 0xFF);
    sourcePastThePdu[5] = static_cast<char>(sourcePast >> 8);
    struct Case {
        const char* name;
        QByteArray userData;
        bool accepted;
        const char* reason;  // in the failure report
        // Set for the cases that fail only at the sessionId. There the sets are complete and
        // already read when the PDU is refused, so their effects remain. The same short end is
        // accepted in the test before, where no bytes lie behind the PDU.
        bool setsInside = false;  // the sets lie inside the PDU (and were read)
    } cases[] = {
        {"honest lengths with bytes behind", whole + zeros(16), true, nullptr},
        {"totalLength ends in the sets", withTotalLength(whole, 6 + 12 + 8) + zeros(8), false,
         "lengthCombinedCapabilities"},
        // The sessionId, in part or in whole, behind the PDU.
        {"totalLength short of the sessionId", withTotalLength(whole, whole.size() - 2), false,
         "totalLength 166 is short of its sessionId", true},
        {"totalLength that leaves out the sessionId", withTotalLength(whole, whole.size() - 4), false,
         "is short of its sessionId", true},
        {"totalLength ends in the source descriptor", withTotalLength(whole, 6 + 10) + zeros(8), false,
         "source descriptor"},
        {"totalLength below the share control header", withTotalLength(whole, 5), false, "share control header"},
        {"lengthSourceDescriptor past the PDU", shareControl(1, sourcePastThePdu) + zeros(2) + le16(0) + le16(0) + le32(0),
         false, "source descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        LogCapture log;
        EXPECT_EQ(recvDemandActive(conn, slowPath(c.userData)), c.accepted);
        // Type 30 is the last of the sets, so its flag stands for the whole block having been
        // read.
        EXPECT_EQ(conn.settings->ReceivedCapabilities[30], c.accepted || c.setsInside)
            << "the sets are read only from the PDU";
        if (c.reason) {
            const QString cause = conn.rdp().transport()->failureCause();
            EXPECT_TRUE(cause.contains(QString::fromLatin1(c.reason))) << cause.toStdString();
        }
    }
}

// lengthCombinedCapabilities and numberCapabilities must describe the sets
// that are there; a Demand Active without sets is taken when its length
// declares no set bytes.
TEST(CapsServerDemandActive, CombinedLengthAndCountDescribeTheSets) {
    uint16_t count = 0;
    const QByteArray sets = typicalSets(3, &count);
    // The 142 bytes of sets and 4 for count and pad: 146.
    const int exact = sets.size() + 4;
    // Builds a good body for the given count and then overwrites lengthCombinedCapabilities, at
    // offset 6, so the two can contradict each other and the sets. With one set less counted, the
    // 8 bytes of the last one are not covered, and 146 stands against 138.
    const auto body = [&](int combined, int sets_count) {
        QByteArray b = demandActiveBody(9, static_cast<uint16_t>(sets_count), sets);
        b[6] = static_cast<char>(combined & 0xFF);
        b[7] = static_cast<char>(combined >> 8);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray body;
        const char* reason;  // in the failure report and the reader's line; null: accepted
    } cases[] = {
        {"exact", body(exact, count), nullptr},
        {"combined length 0", body(0, count), "lengthCombinedCapabilities 0 does not match"},
        {"combined length short", body(exact - 2, count), "does not match the 146 bytes"},
        {"combined length past the PDU", body(exact + 10, count), "lengthCombinedCapabilities 156 run past the 154 bytes"},
        {"combined length huge", body(0xFFFF, count), "lengthCombinedCapabilities 65535 run past"},
        // lengthSourceDescriptor 8 bytes past its 12-byte descriptor.
        {"source descriptor into the sets", QByteArray(demandActiveBody(9, count, sets, QByteArray(12, 'R'))).replace(4, 2, le16(20)),
         "lengthSourceDescriptor 20 and lengthCombinedCapabilities 146 run past the 162 bytes"},
        {"no sets counted, combined length past", body(exact + 10, 0), "run past"},
        {"count short of the sets", body(exact, count - 1), "does not match the 138 bytes of its 6 capability sets"},
        {"no sets counted, any combined length", body(0, 0), nullptr},
        {"no sets counted, combined length of the header", body(4, 0), nullptr},
        {"no sets counted, combined length of sets", body(exact, 0),
         "lengthCombinedCapabilities 146 does not match the 4 bytes of its 0 capability sets"},
        // lengthSourceDescriptor one past "RDP\0": the count is read from
        // its high byte and the pad (0).
        {"source descriptor one past its end", QByteArray(demandActiveBody(9, count, sets)).replace(4, 2, le16(5)),
         "lengthCombinedCapabilities 146 does not match the 4 bytes of its 0 capability sets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        LogCapture log;
        // Without sets, a combined length of 0 and one of 4, the count and pad alone, are both
        // taken. A length that declares set bytes is not.
        EXPECT_EQ(recvDemandActive(conn, demandActivePdu(c.body)), c.reason == nullptr);
        if (c.reason) {
            const QString cause = conn.rdp().transport()->failureCause();
            EXPECT_TRUE(cause.contains(QString::fromLatin1(c.reason))) << cause.toStdString();
            // The reader's line is detail: the sequence's failure line
            // names the cause at the default level.
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.reason))) << log.all().toStdString();
            // The line must stay below warning level, or one refused PDU would be reported twice.
            EXPECT_TRUE(log.warnings().isEmpty()) << log.all().toStdString();
        }
    }
}

// A closed session is no error: the receiver answers TRUE and leaves the PDU unread, so that data
// still arriving after the end does not count as a failure. ShareId and PduSource keep their 0.
TEST(CapsServerDemandActive, ClosedSessionReadsNothing) {
    CapsConnection conn;
    conn.session->closed = true;
    EXPECT_TRUE(recvDemandActive(conn, demandActivePdu(demandActiveBody(5, 0, {}), 9)));
    EXPECT_EQ(conn.settings->ShareId, 0u);
    EXPECT_EQ(conn.settings->PduSource, 0u);
}

TEST(CapsServerDemandActive, UnencryptedSecurityHeaderIsSteppedOver) {
    CapsConnection conn;
    // With this setting the reader expects a 4-byte security header in front of the share control
    // header. Its flags are 0 here, so the data behind it is plain.
    conn.settings->Encryption = true;
    const QByteArray userData = le32(0) + shareControl(1, demandActiveBody(6, 0, {}));
    ASSERT_TRUE(recvDemandActive(conn, slowPath(userData)));
    // The share id arrives only if exactly those 4 bytes were skipped; any other step would read
    // the share control header from the wrong place.
    EXPECT_EQ(conn.settings->ShareId, 6u);
}

// Settings carry over from one activation to the next. The ids are replaced by those of the latest
// PDU, the received flags of both add up, and a feature that the first host set took away does not
// come back.
TEST(CapsServerDemandActive, SecondDemandActiveBuildsOnTheFirst) {
    CapsConnection conn;
    QByteArray first = capset(13, le16(0x0001) + zeros(82)) + capset(30, le32(2));
    ASSERT_TRUE(recvDemandActive(conn, demandActivePdu(demandActiveBody(1, 2, first), 1002)));
    // 0x0029 has both fast-path input flags, 0x0008 and 0x0020, while the first PDU's 0x0001 had
    // neither. The reader only switches the feature off, so offering it now changes nothing.
    QByteArray second = capset(13, le16(0x0029) + zeros(82)) + capset(27, le16(1));
    ASSERT_TRUE(recvDemandActive(conn, demandActivePdu(demandActiveBody(2, 2, second), 1003)));
    EXPECT_EQ(conn.settings->ShareId, 2u);
    EXPECT_EQ(conn.settings->PduSource, 1003u);
    EXPECT_FALSE(conn.settings->FastPathInput);  // stays off
    // Known from the first PDU only; the second did not send type 30.
    EXPECT_TRUE(conn.settings->ReceivedCapabilities[30]);
    EXPECT_TRUE(conn.settings->ReceivedCapabilities[27]);
}

}  // namespace
