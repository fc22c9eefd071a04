// The dump of capability blocks: only its warnings reach the log, and its
// walk is as strict as the reader's.

#include "CapsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The signature that starts each log line of the walk. The tests compare whole lines, so a changed
// parameter list of that function has to be followed here.
const QString kWalk = QStringLiteral(
    "BOOL rdp_print_capability_sets(wStream*, UINT16, BOOL, std::shared_ptr<rdpSettings>) ");

// Walks the block with null settings, so the printers have to work from the stream alone.
BOOL dump(const QByteArray& bytes, uint16_t count) {
    ExactBytes exact(bytes);
    wStream s(exact.data.data(), uint32_t(exact.data.size()));
    return rdp_print_capability_sets(&s, count, TRUE, nullptr);
}

// Separates the two outcomes of the walk. A set whose printer read more or less than its length is
// warned about and stepped over, with the result TRUE; a set that does not fit the block ends it
// with FALSE. For type 40 only the 4-byte header is consumed of the 8 bytes declared. For the
// 5-byte font set the dump has moved 6 bytes.
TEST(CapsDiagnostics, WalkWarnings) {
    struct Case {
        const char* name;
        QByteArray bytes;
        uint16_t count;
        BOOL result;
        QStringList logged;
    } cases[] = {
        {"zero count prints nothing", capset(9, zeros(4)), 0, TRUE, {}},
        {"unknown type with a body",
         capset(40, le32(0)) + capset(9, zeros(4)), 2, TRUE,
         {kWalk + "unknown capability type 40", kWalk + "incorrect offset, type: 0x0028 actual: 4 expected: 8"}},
        // Unlike the reader, the dump knows the offscreen cache set.
        {"offscreen cache set", capset(17, le32(1) + le16(7680) + le16(2556)), 1, TRUE, {}},
        {"last set claims more than is left", capset(9, zeros(4)) + capsetLying(10, 12, zeros(4)), 2, FALSE,
         {kWalk + "error processing stream"}},
        {"header cut short", capset(9, zeros(4)) + QByteArray("\x09", 1), 2, FALSE,
         {kWalk + "error processing stream"}},
        {"set length below its header", capsetLying(9, 2, zeros(4)), 1, FALSE, {kWalk + "error processing stream"}},
        {"font set of 5 bytes", capset(14, u8(1)) + capset(9, zeros(4)), 2, TRUE,
         {kWalk + "incorrect offset, type: 0x000e actual: 6 expected: 5"}},
        // pointerCacheSize is optional: both forms are dumped as far as
        // they go, without a word.
        {"pointer set without pointerCacheSize", capset(8, le16(1) + le16(25)) + capset(9, zeros(4)), 2, TRUE, {}},
        {"pointer set with pointerCacheSize", capset(8, le16(1) + le16(25) + le16(25)) + capset(9, zeros(4)), 2,
         TRUE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(dump(c.bytes, c.count), c.result);
        // The full list is compared, so an additional line fails as much as a missing one.
        EXPECT_EQ(log.lines, c.logged);
    }
}

// What differs between the printers. The strings function and name are filled into the expected
// warning; minimum is the length of the whole set, its 4-byte header included.
struct PrinterCase {
    uint16_t type;
    const char* function;
    const char* name;
    uint16_t minimum;
};

// A set one byte below the printer's minimum ends the walk with the
// printer's own warning; the minimum itself dumps silently.
TEST(CapsDiagnostics, EachPrinterNamesItselfWhenTheSetIsShort) {
    // Types 11 and 14 are left out. 11 is an unused number, and a font set, 14, may be shorter
    // than its fields.
    const PrinterCase cases[] = {
        {1, "general", "GeneralCapabilitySet", 24},
        {2, "bitmap", "BitmapCapabilitySet", 28},
        {3, "order", "OrderCapabilitySet", 88},
        {4, "bitmap_cache", "BitmapCacheCapabilitySet", 40},
        {5, "control", "ControlCapabilitySet", 12},
        {6, "bitmap_cache_v3_codec_id", "BitmapCacheV3CodecIdCapabilitySet", 5},
        {7, "window_activation", "WindowActivationCapabilitySet", 12},
        {8, "pointer", "PointerCapabilitySet", 8},
        {9, "share", "ShareCapabilitySet", 8},
        {10, "color_cache", "ColorCacheCapabilitySet", 8},
        {12, "sound", "SoundCapabilitySet", 8},
        {13, "input", "InputCapabilitySet", 88},
        {15, "brush", "BrushCapabilitySet", 8},
        {16, "glyph_cache", "GlyphCacheCapabilitySet", 52},
        {17, "offscreen_bitmap_cache", "OffscreenBitmapCacheCapabilitySet", 12},
        {18, "bitmap_cache_host_support", "BitmapCacheHostSupportCapabilitySet", 8},
        {19, "bitmap_cache_v2", "BitmapCacheV2CapabilitySet", 40},
        {20, "virtual_channel", "VirtualChannelCapabilitySet", 8},
        {21, "draw_nine_grid_cache", "DrawNineGridCacheCapabilitySet", 12},
        {22, "draw_gdiplus_cache", "DrawGdiPlusCacheCapabilitySet", 40},
        {23, "remote_programs", "RemoteProgramsCapabilitySet", 8},
        {24, "window_list", "WindowListCapabilitySet", 11},
        {25, "desktop_composition", "DesktopCompositionCapabilitySet", 6},
        {26, "multifragment_update", "MultifragmentUpdateCapabilitySet", 8},
        {27, "large_pointer", "LargePointerCapabilitySet", 6},
        {28, "surface_commands", "SurfaceCommandsCapabilitySet", 12},
        {29, "bitmap_codecs", "BitmapCodecsCapabilitySet", 5},
        {30, "frame_acknowledge", "FrameAcknowledgeCapabilitySet", 8},
    };
    for (const PrinterCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            LogCapture log;
            // The body is 5 less than the minimum because capset adds the 4-byte header: for a
            // minimum of 8, 3 bytes make a set of 7. The share set behind it supplies further
            // bytes, so the failure must come from the set's own length and not from the end of
            // the stream.
            EXPECT_FALSE(dump(capset(c.type, zeros(c.minimum - 5)) + capset(9, zeros(4)), 2));
            const QString expected =
                QStringLiteral("BOOL rdp_print_%1_capability_set(wStream*, UINT16, std::shared_ptr<rdpSettings>) "
                               "%2 (length %3):\nexpecting %4.")
                    .arg(QLatin1String(c.function), QLatin1String(c.name))
                    .arg(c.minimum - 1)
                    .arg(c.minimum);
            EXPECT_EQ(log.lines, QStringList{expected});
        }
        {
            LogCapture log;
            EXPECT_TRUE(dump(capset(c.type, zeros(c.minimum - 4)), 1));
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
        }
    }
}

// One NSCodec entry is 22 bytes: 16 of GUID, 1 of id, 2 of length and 3 of properties. With a
// count of 1 the dump passes; with a count of 2 the second entry would lie beyond the set, and the
// walk fails without a log line.
TEST(CapsDiagnostics, CodecsPrinterWalksLikeTheReader) {
    const QByteArray nsc = QByteArray::fromHex("b91b8dca0f004f15589fae2d1a87e2d6") + u8(1) + le16(3) + u8(1) + u8(0) + u8(1);
    LogCapture log;
    EXPECT_TRUE(dump(capset(29, u8(1) + nsc), 1));
    EXPECT_FALSE(dump(capset(29, u8(2) + nsc), 1));
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(CapsDiagnostics, CodecGuidTextAndNames) {
    // The last eight bytes are printed as one group, without the dash that the usual GUID notation
    // has after the first two of them.
    EXPECT_EQ(rdp_print_bitmap_codec_guid(&CODEC_GUID_REMOTEFX), "{76772f12-bd72-4463-afb3b73c9c6f7886}");
    EXPECT_EQ(rdp_print_bitmap_codec_guid(&CODEC_GUID_IGNORE), "{9c4351a6-3535-42ae-910ccdfce5760b58}");
    struct Case {
        const _GUID* guid;
        const char* name;
    } cases[] = {
        {&CODEC_GUID_REMOTEFX, "CODEC_GUID_REMOTEFX"},
        {&CODEC_GUID_NSCODEC, "CODEC_GUID_NSCODEC"},
        {&CODEC_GUID_IGNORE, "CODEC_GUID_IGNORE"},
        {&CODEC_GUID_IMAGE_REMOTEFX, "CODEC_GUID_IMAGE_REMOTEFX"},
        {&CODEC_GUID_JPEG, "CODEC_GUID_JPEG"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(rdp_get_bitmap_codec_guid_name(c.guid), c.name);
    _GUID other = CODEC_GUID_JPEG;
    // One bit of the last byte is flipped, so a comparison that stopped short of the full 16 bytes
    // would still answer JPEG.
    other.Data4[7] ^= 1;
    EXPECT_STREQ(rdp_get_bitmap_codec_guid_name(&other), "CODEC_GUID_UNKNOWN");

    // The wire form: three integers little-endian, then Data4 as it stands.
    const QByteArray wire = QByteArray::fromHex("ed9e0c43af1be64c869acb8b37b66237");
    wStream s(wire.constData(), uint32_t(wire.size()));
    _GUID read;
    // ASSERT, because read has no initial value and must not be compared after a failed read.
    ASSERT_TRUE(rdp_read_bitmap_codec_guid(&s, &read));
    EXPECT_TRUE(read == CODEC_GUID_JPEG);
}

}  // namespace
