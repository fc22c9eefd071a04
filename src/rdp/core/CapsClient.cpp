// The client's Confirm Active and its capability sets (MS-RDPBCGR
// 2.2.1.13.2, 2.2.7). The content is fixed: which sets go out, in which
// order and with which values follows from the settings as the defaults,
// the client options and the host's Demand Active left them.

#include "rdp/core/Capabilities.h"
#include "rdp/core/CapsInternal.h"

#include "rdp/core/Rdp.h"

#include <cstring>

namespace {

// The bytes per pixel of a colour depth, rounded up.
uint32_t bytes_per_pixel(uint32_t colorDepth) {
    // Adding 7 before the division rounds up, so a 15-bit depth gives (15 + 7) / 8 = 2 bytes, as
    // 16 bits do, while 24 gives 3 and 32 gives 4.
    return (colorDepth + 7) / 8;
}

void put_zeros(wStreamView* s, size_t n) {
    // Writes straight to the buffer at the position and then moves past it. Padding and
    // placeholders have to be cleared this way because skipping alone would send whatever bytes
    // the buffer held before.
    std::memset(Stream_Pointer(s), 0, n);
    Stream_Skip(s, n);
}

bool image_quality_allows_dynamic_fidelity(const rdpSettings& settings) {
    // Both ends of the scale are shut out: a quality of 0 or 100 gives false, 1 to 99 give true.
    return settings.ImageQuality >= 1 && settings.ImageQuality <= 99;
}

}  // namespace

// ---------------------------------------------------------------- framing

size_t rdp_capability_set_start(wStream* s, int reserve) {
    // The reserve counts from the set header, so the 4 placeholder bytes come out of it.
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(reserve));
    // The caller gets an offset, not a pointer, so it stays usable if the buffer is moved when a
    // later call asks for more room, as the bitmap codecs writer does inside its set.
    const size_t offset = Stream_Offset(s);
    put_zeros(s, 4);
    return offset;
}

int rdp_capability_set_finish(wStream* s, size_t offset, UINT16 type) {
    // The body's length is never passed in: it follows from how far the writer got. The length
    // includes the 4 header bytes, so a set with one u32 as its body, such as the brush set, gets
    // 8.
    const size_t end = Stream_Offset(s);
    Stream_SetOffset(s, offset);
    rdp_write_capability_set_header(s, static_cast<UINT16>(end - offset), type);
    // Back to the end of the set, or the next set would overwrite this one's body.
    Stream_SetOffset(s, end);
    // Each set writer hands this 1 on, which lets rdp_write_confirm_active add up the number of
    // sets from the calls it really made.
    return 1;
}

void rdp_write_capability_set_header(wStream* s, UINT16 length, UINT16 type) {
    // The type goes out first although the parameters name the length first. Both are UINT16, so
    // the compiler does not notice swapped arguments.
    Stream_Put_U16(s, type);
    Stream_Put_U16(s, length);
}

// ---------------------------------------------------------------- field writers

void rdp_write_cache_definition(wStream* s, const GLYPH_CACHE_DEFINITION& definition) {
    Stream_Put_U16(s, definition.CacheEntries);
    Stream_Put_U16(s, definition.CacheMaximumCellSize);
}

void rdp_write_bitmap_cache_cell_info(wStream* s, const BITMAP_CACHE_V2_CELL_INFO* info) {
    // The count is cut to 31 bits so that it can't spill into the persistent flag in bit 31. A
    // persistent cell with 600 entries becomes 0x80000258.
    const uint32_t value = (info->NumEntries & 0x7FFFFFFF) | (info->Persistent ? 0x80000000u : 0u);
    Stream_Put_U32(s, value);
}

void rdp_write_bitmap_codec_guid(wStream* s, const _GUID* guid) {
    // Written field by field, since the integers have their own byte order on the wire and Data4
    // is plain bytes. It comes to 4 + 2 + 2 + 8 = 16 bytes, which the room reserved for the codec
    // entries counts on.
    Stream_Put_U32(s, guid->Data1);
    Stream_Put_U16(s, guid->Data2);
    Stream_Put_U16(s, guid->Data3);
    Stream_Put_Bytes(s, guid->Data4, sizeof guid->Data4);
}

// MS-RDPRFX 2.2.1.1: TS_RFX_CLNT_CAPS_CONTAINER with one capset of two
// ICAPs, RLGR1 and RLGR3.
void rdp_write_rfx_client_capability_container(wStream* s, const std::shared_ptr<rdpSettings>& settings) {
    // Only the low 8 bits of the mode fit the wire field; the same value goes into both ICAPs
    // below.
    const uint8_t flags = static_cast<uint8_t>(settings->RemoteFxCodecMode);
    Stream_Put_U8(s, 3);    // codecID
    // The lengths in this container are constants that depend on each other. This one covers
    // everything behind it: three u32 fields (12 bytes) and the 37 bytes of capsLength, 49 in all.
    // The length field below repeats it because it counts itself. Adding or removing a field means
    // changing every enclosing length.
    Stream_Put_U16(s, 49);  // codecPropertiesLength
    Stream_Put_U32(s, 49);  // length
    Stream_Put_U32(s, 1);   // captureFlags: CARDP_CAPS_CAPTURE_NON_CAC
    // The 8 bytes of TS_RFX_CAPS plus the 29 of TS_RFX_CAPSET.
    Stream_Put_U32(s, 37);  // capsLength
    // TS_RFX_CAPS
    Stream_Put_U16(s, 0xCBC0);
    // Block type 2, this length 4 and numCapsets 2 bytes; the capset behind it is not counted.
    Stream_Put_U32(s, 8);
    Stream_Put_U16(s, 1);  // numCapsets
    // TS_RFX_CAPSET
    Stream_Put_U16(s, 0xCBC1);
    // 13 bytes up to and including icapLen, then two ICAPs of 8 bytes: 13 + 16 = 29. A third ICAP
    // would make it 37 and raise numIcaps, capsLength and both 49s as well.
    Stream_Put_U32(s, 29);
    Stream_Put_U8(s, 1);        // codecId
    Stream_Put_U16(s, 0xCFC0);  // capsetType
    Stream_Put_U16(s, 2);       // numIcaps
    Stream_Put_U16(s, 8);       // icapLen
    const uint8_t entropyBits[2] = {1, 4};  // CLW_ENTROPY_RLGR1, CLW_ENTROPY_RLGR3
    // The two ICAPs differ in the entropy coder alone. Each pass writes 2 + 2 + 1 + 1 + 1 + 1 = 8
    // bytes, the icapLen announced above.
    for (uint8_t entropy : entropyBits) {
        Stream_Put_U16(s, 0x0100);  // version
        Stream_Put_U16(s, 64);      // tileSize
        Stream_Put_U8(s, flags);
        Stream_Put_U8(s, 1);  // colConvBits: CLW_COL_CONV_ICT
        Stream_Put_U8(s, 1);  // transformBits: CLW_XFORM_DWT_53_A
        Stream_Put_U8(s, entropy);
    }
}

// MS-RDPNSC 2.2.1
void rdp_write_nsc_client_capability_container(wStream* s, const std::shared_ptr<rdpSettings>& settings) {
    Stream_Put_U8(s, 1);   // codecID
    // Counts the three single-byte fields that follow, so it has to change with them.
    Stream_Put_U16(s, 3);  // codecPropertiesLength
    // Follows the image quality setting: at 0 and at 100 dynamic fidelity is refused, in between
    // it is allowed.
    Stream_Put_U8(s, image_quality_allows_dynamic_fidelity(*settings) ? 1 : 0);  // fAllowDynamicFidelity
    Stream_Put_U8(s, 0);   // fAllowSubsampling
    Stream_Put_U8(s, 1);   // colorLossLevel
}

void rdp_write_jpeg_client_capability_container(wStream* s, const std::shared_ptr<rdpSettings>& settings) {
    Stream_Put_U8(s, 2);   // codecID
    Stream_Put_U16(s, 1);  // codecPropertiesLength
    // The single property byte is the quality itself, cut to 8 bits.
    Stream_Put_U8(s, static_cast<uint8_t>(settings->ImageQuality));
}

// ---------------------------------------------------------------- the sets always sent

// MS-RDPBCGR 2.2.7.1.1
int rdp_write_general_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // These two flags go out in every case and the rest are added by condition. With fast-path
    // output alone the field is 0x0405; with reconnect and the salted checksum as well it is
    // 0x041D.
    uint16_t extraFlags = NO_BITMAP_COMPRESSION_HDR | LONG_CREDENTIALS_SUPPORTED;
    // When the settings lead to no session, the reconnect flag stays out and the set is still
    // written.
    caps_detail::SessionLink link(settings);
    // A session object without the capability side keeps the reconnect
    // flag it starts with, which is set.
    if (link.session && link.session->reconnectAllowed())
        extraFlags |= AUTORECONNECT_SUPPORTED;
    if (settings->FastPathOutput)
        extraFlags |= FASTPATH_OUTPUT_SUPPORTED;
    if (settings->SaltedChecksum)
        extraFlags |= ENC_SALTED_CHECKSUM;
    Stream_Put_U16(s, static_cast<uint16_t>(settings->OsMajorType));
    Stream_Put_U16(s, static_cast<uint16_t>(settings->OsMinorType));
    Stream_Put_U16(s, 0x0200);  // protocolVersion: TS_CAPS_PROTOCOLVERSION
    Stream_Put_U16(s, 0);       // pad2octetsA
    Stream_Put_U16(s, 0);       // generalCompressionTypes
    Stream_Put_U16(s, extraFlags);
    Stream_Put_U16(s, 0);  // updateCapabilityFlag
    Stream_Put_U16(s, 0);  // remoteUnshareFlag
    Stream_Put_U16(s, 0);  // generalCompressionLevel
    Stream_Put_U8(s, settings->RefreshRect ? 1 : 0);
    Stream_Put_U8(s, settings->SuppressOutput ? 1 : 0);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_GENERAL);
}

// MS-RDPBCGR 2.2.7.1.2
int rdp_write_bitmap_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // Below version 6 the colour depth of the settings is not announced: a 32-bit setting with
    // version 5 goes out as 8.
    const uint32_t preferredBitsPerPixel = settings->RdpVersion >= 6 ? settings->ColorDepth : 8;
    Stream_Put_U16(s, static_cast<uint16_t>(preferredBitsPerPixel));
    Stream_Put_U16(s, 1);  // receive1BitPerPixel
    Stream_Put_U16(s, 1);  // receive4BitsPerPixel
    Stream_Put_U16(s, 1);  // receive8BitsPerPixel
    // The wire fields have 16 bits, so width and height are cut to that range here.
    Stream_Put_U16(s, static_cast<uint16_t>(settings->DesktopWidth));
    Stream_Put_U16(s, static_cast<uint16_t>(settings->DesktopHeight));
    Stream_Put_U16(s, 0);  // pad2Octets
    Stream_Put_U16(s, settings->DesktopResize ? 1 : 0);
    Stream_Put_U16(s, 1);    // bitmapCompressionFlag
    Stream_Put_U8(s, 0);     // highColorFlags
    Stream_Put_U8(s, 0x0C);  // drawingFlags: DRAW_ALLOW_COLOR_SUBSAMPLING | DRAW_ALLOW_SKIP_ALPHA
    Stream_Put_U16(s, 1);    // multipleRectangleSupport
    Stream_Put_U16(s, 0);    // pad2OctetsB
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_BITMAP);
}

// MS-RDPBCGR 2.2.7.1.3
int rdp_write_order_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // The base value is 0x002A. It becomes 0x00AA when either of the two extended features below
    // is on.
    uint16_t orderFlags = NEGOTIATEORDERSUPPORT | ZEROBOUNDSDELTASSUPPORT | COLORINDEXSUPPORT;
    uint16_t orderSupportExFlags = 0;
    // ORDERFLAGS_EXTRA_FLAGS tells the host that orderSupportExFlags holds something. The
    // condition must therefore cover every setting that puts a bit into orderSupportExFlags; a new
    // extended flag has to be added here too.
    if (settings->BitmapCacheV3Enabled || settings->FrameMarkerCommandEnabled)
        orderFlags |= ORDERFLAGS_EXTRA_FLAGS;
    if (settings->BitmapCacheV3Enabled)
        orderSupportExFlags |= ORDERFLAGS_EX_CACHE_BITMAP_REV3_SUPPORT;
    if (settings->FrameMarkerCommandEnabled)
        orderSupportExFlags |= ORDERFLAGS_EX_ALTSEC_FRAME_MARKER_SUPPORT;
    // The SaveBitmap order (index 11) needs the desktop save buffer.
    const uint32_t desktopSaveSize = settings->OrderSupport[11] ? 230400 : 0;

    put_zeros(s, 16);       // terminalDescriptor
    Stream_Put_U32(s, 0);   // pad4OctetsA
    Stream_Put_U16(s, 1);   // desktopSaveXGranularity
    Stream_Put_U16(s, 20);  // desktopSaveYGranularity
    Stream_Put_U16(s, 0);   // pad2OctetsA
    Stream_Put_U16(s, 1);   // maximumOrderLevel: ORD_LEVEL_1_ORDERS
    Stream_Put_U16(s, 0);   // numberFonts
    Stream_Put_U16(s, orderFlags);
    // One byte for each order index, in array order. The wire field has a fixed 32 bytes, so the
    // array has to keep 32 entries, or every field behind it would shift.
    for (bool supported : settings->OrderSupport)
        Stream_Put_U8(s, supported ? 1 : 0);
    Stream_Put_U16(s, 0);  // textFlags
    Stream_Put_U16(s, orderSupportExFlags);
    Stream_Put_U32(s, 0);  // pad4OctetsB
    Stream_Put_U32(s, desktopSaveSize);
    Stream_Put_U16(s, 0);       // pad2OctetsC
    Stream_Put_U16(s, 0);       // pad2OctetsD
    Stream_Put_U16(s, 0x04E4);  // textANSICodePage: 1252
    Stream_Put_U16(s, 0);       // pad2OctetsE
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_ORDER);
}

// MS-RDPBCGR 2.2.7.1.4.1, for hosts that speak RDP 4.
int rdp_write_bitmap_cache_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // The cell sizes below are in bytes, for tiles of 256, 1024 and 4096 pixels, so they grow with
    // the colour depth. At 16 bits they are 512, 2048 and 8192, at 32 bits 1024, 4096 and 16384.
    const uint32_t bpp = bytes_per_pixel(settings->ColorDepth);
    put_zeros(s, 24);  // pad1 to pad6
    // Three pairs follow, each the number of entries and then the largest cell size in bytes.
    Stream_Put_U16(s, 200);
    Stream_Put_U16(s, static_cast<uint16_t>(256 * bpp));
    Stream_Put_U16(s, 600);
    Stream_Put_U16(s, static_cast<uint16_t>(1024 * bpp));
    Stream_Put_U16(s, 1000);
    Stream_Put_U16(s, static_cast<uint16_t>(4096 * bpp));
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_BITMAP_CACHE);
}

// MS-RDPBCGR 2.2.7.1.4.2
int rdp_write_bitmap_cache_v2_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // The two flags are independent: the value is 0 with neither setting on, 3 with both.
    uint16_t cacheFlags = 0;
    if (settings->AllowCacheWaitingList)
        cacheFlags |= ALLOW_CACHE_WAITING_LIST_FLAG;
    if (settings->BitmapCachePersistEnabled)
        cacheFlags |= PERSISTENT_KEYS_EXPECTED_FLAG;
    Stream_Put_U16(s, cacheFlags);
    Stream_Put_U8(s, 0);  // pad2
    // The number is a constant, but the loop below writes as many cells as the settings array
    // holds. Both must stay at five: 5 * 4 bytes of cells and the 12 of padding then fill the
    // fixed layout, 40 bytes with the header.
    Stream_Put_U8(s, 5);  // numCellCaches
    for (const auto& cell : settings->BitmapCacheV2CellInfo)
        rdp_write_bitmap_cache_cell_info(s, &cell);
    put_zeros(s, 12);  // pad3
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_BITMAP_CACHE_V2);
}

// MS-RDPBCGR 2.2.7.1.5
int rdp_write_pointer_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U16(s, settings->ColorPointer ? 1 : 0);
    Stream_Put_U16(s, static_cast<uint16_t>(settings->PointerCacheSize));  // colorPointerCacheSize
    // The last field is optional and the set's length tells the host whether it is there: 8 bytes
    // without it, 10 with it. Both cache sizes come from the same setting.
    if (settings->LargePointer != 0)
        Stream_Put_U16(s, static_cast<uint16_t>(settings->PointerCacheSize));  // pointerCacheSize
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_POINTER);
}

// MS-RDPBCGR 2.2.7.1.6. The keyboard layout travels in the client core data.
int rdp_write_input_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 128);
    // The base value is 0x0015. Fast-path input adds both of its flags together, which gives
    // 0x003D.
    uint16_t inputFlags = INPUT_FLAG_SCANCODES | INPUT_FLAG_MOUSEX | INPUT_FLAG_UNICODE;
    if (settings->FastPathInput)
        inputFlags |= INPUT_FLAG_FASTPATH_INPUT | INPUT_FLAG_FASTPATH_INPUT2;
    Stream_Put_U16(s, inputFlags);
    Stream_Put_U16(s, 0);  // pad2OctetsA
    Stream_Put_U32(s, 0);  // keyboardLayout
    Stream_Put_U32(s, settings->KeyboardType);
    Stream_Put_U32(s, settings->KeyboardSubType);
    Stream_Put_U32(s, settings->KeyboardFunctionKey);
    // The name field has a fixed size and is sent even though no input method is named; all zeros
    // make it an empty string.
    put_zeros(s, 64);  // imeFileName
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_INPUT);
}

int rdp_write_brush_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // The settings have no say here, hence the unnamed parameter: 8x8 colour brushes are always
    // announced.
    Stream_Put_U32(s, BRUSH_COLOR_8x8);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_BRUSH);
}

// MS-RDPBCGR 2.2.7.1.8
int rdp_write_glyph_cache_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // The order on the wire is fixed: the glyph caches first, then the fragment cache in the same
    // 4-byte form. The host tells the caches apart by position alone, so the array's order
    // matters.
    for (const auto& definition : settings->GlyphCache)
        rdp_write_cache_definition(s, definition);
    rdp_write_cache_definition(s, settings->FragCache);
    Stream_Put_U16(s, static_cast<uint16_t>(settings->GlyphSupportLevel));
    Stream_Put_U16(s, 0);  // pad2Octets
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_GLYPH_CACHE);
}

// MS-RDPBCGR 2.2.7.1.10
int rdp_write_virtual_channel_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U32(s, VCCAPS_NO_COMPR);
    Stream_Put_U32(s, settings->VirtualChannelChunkSize);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_VIRTUAL_CHANNEL);
}

int rdp_write_sound_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // The set goes out with beeps turned off too; the cleared flag is what tells the host.
    Stream_Put_U16(s, settings->SoundBeepsEnabled ? SOUND_BEEPS_FLAG : 0);
    Stream_Put_U16(s, 0);  // pad2OctetsA
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_SOUND);
}

int rdp_write_share_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U16(s, 0);  // nodeId
    Stream_Put_U16(s, 0);  // pad2Octets
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_SHARE);
}

int rdp_write_font_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U16(s, FONTSUPPORT_FONTLIST);
    Stream_Put_U16(s, 0);  // pad2Octets
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_FONT);
}

int rdp_write_control_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U16(s, 0);  // controlFlags
    Stream_Put_U16(s, 0);  // remoteDetachFlag
    // Both interests carry the same constant, whatever the settings or the host's own control set
    // say.
    Stream_Put_U16(s, CONTROLPRIORITY_NEVER);  // controlInterest
    Stream_Put_U16(s, CONTROLPRIORITY_NEVER);  // detachInterest
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_CONTROL);
}

int rdp_write_color_cache_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U16(s, 6);  // colorTableCacheSize
    Stream_Put_U16(s, 0);  // pad2Octets
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_COLOR_CACHE);
}

int rdp_write_window_activation_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U16(s, 0);  // helpKeyFlag
    Stream_Put_U16(s, 0);  // helpKeyIndexFlag
    Stream_Put_U16(s, 0);  // helpExtendedKeyFlag
    Stream_Put_U16(s, 0);  // windowManagerKeyFlag
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_ACTIVATION);
}

// MS-RDPBCGR 2.2.7.1.9
int rdp_write_offscreen_bitmap_cache_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // The set is sent whatever the level is, so offscreen caching is turned off by a level of 0
    // and not by leaving the set out.
    Stream_Put_U32(s, settings->OffscreenSupportLevel);
    Stream_Put_U16(s, static_cast<uint16_t>(settings->OffscreenCacheSize));
    Stream_Put_U16(s, static_cast<uint16_t>(settings->OffscreenCacheEntries));
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_OFFSCREEN_CACHE);
}

// ---------------------------------------------------------------- the conditional sets

// MS-RDPEGDI 2.2.1.2
int rdp_write_draw_nine_grid_cache_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // The level is fixed because rdp_write_confirm_active calls this only with DrawNineGridEnabled
    // set; the settings supply just the cache's size and entries.
    Stream_Put_U32(s, DRAW_NINEGRID_SUPPORTED_REV2);
    Stream_Put_U16(s, static_cast<uint16_t>(settings->DrawNineGridCacheSize));
    Stream_Put_U16(s, static_cast<uint16_t>(settings->DrawNineGridCacheEntries));
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_DRAW_NINE_GRID_CACHE);
}

int rdp_write_large_pointer_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // Only the 96x96 size is announced, whatever nonzero value LargePointer has; the caller checks
    // that it is not 0.
    Stream_Put_U16(s, LARGE_POINTER_FLAG_96x96);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_LARGE_POINTER);
}

// MS-RDPERP 2.2.1.1.1
int rdp_write_remote_programs_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // The level is a set of bits, not a rank: 1 for RemoteApp alone, 3 with the docked language
    // bar.
    uint32_t railSupportLevel = RAIL_LEVEL_SUPPORTED;
    if (settings->RemoteAppLanguageBarSupported)
        railSupportLevel |= RAIL_LEVEL_DOCKED_LANGBAR_SUPPORTED;
    Stream_Put_U32(s, railSupportLevel);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_RAIL);
}

// MS-RDPERP 2.2.1.1.2
int rdp_write_window_list_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U32(s, TS_WINDOW_LEVEL_SUPPORTED_EX);
    // This field is a single byte, so the set has an odd length of 4 + 4 + 1 + 2 = 11. No padding
    // is added, and the next set starts right behind it.
    Stream_Put_U8(s, static_cast<uint8_t>(settings->RemoteAppNumIconCaches));
    Stream_Put_U16(s, static_cast<uint16_t>(settings->RemoteAppNumIconCacheEntries));
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_WINDOW);
}

int rdp_write_multifragment_update_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    Stream_Put_U32(s, settings->MultifragMaxRequestSize);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_MULTI_FRAGMENT_UPDATE);
}

int rdp_write_surface_commands_capability_set(wStream* s, CapsSettings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // The three bits make 0x52. Each one invites the host to send that command, so a bit may stand
    // here only while the update dispatcher's surface commands can handle it.
    Stream_Put_U32(s, SURFCMDS_SETSURFACEBITS | SURFCMDS_FRAMEMARKER | SURFCMDS_STREAMSURFACEBITS);
    Stream_Put_U32(s, 0);  // reserved
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_SURFACE_COMMANDS);
}

// MS-RDPBCGR 2.2.7.2.10. Graphics decoding knows surface-bits codec ids 1
// (NSCodec) and 3 (RemoteFX), so both RemoteFX entries carry id 3.
int rdp_write_bitmap_codecs_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 64);
    // This changes the shared settings record, not a copy, so the change outlasts the call. It has
    // to come before the entries are written: RemoteFxCodec thereby brings out both RemoteFX
    // entries, while RemoteFxImageCodec can also be on by itself.
    if (settings->RemoteFxCodec)
        settings->RemoteFxImageCodec = true;
    // Room for the count and every entry: at most 4 * (19 + 49) bytes.
    Stream_EnsureRemainingCapacity(s, 1 + 4 * (19 + 49));
    // The number of codecs is known only after the conditions below, so a zero holds its place
    // until then.
    const size_t countOffset = Stream_Offset(s);
    Stream_Put_U8(s, 0);
    uint8_t count = 0;
    // An entry is the 16-byte GUID, the codec id, the 2-byte properties length and the properties.
    // With RemoteFxCodec and NSCodec on and JPEG off, the entries take 68 + 22 + 68 bytes, the
    // count is 3 and the whole set is 4 + 1 + 158 = 163 bytes long.
    if (settings->RemoteFxCodec) {
        rdp_write_bitmap_codec_guid(s, &CODEC_GUID_REMOTEFX);
        rdp_write_rfx_client_capability_container(s, settings);
        ++count;
    }
    if (settings->NSCodec) {
        rdp_write_bitmap_codec_guid(s, &CODEC_GUID_NSCODEC);
        rdp_write_nsc_client_capability_container(s, settings);
        ++count;
    }
    if (settings->JpegCodec) {
        rdp_write_bitmap_codec_guid(s, &CODEC_GUID_JPEG);
        rdp_write_jpeg_client_capability_container(s, settings);
        ++count;
    }
    if (settings->RemoteFxImageCodec) {
        rdp_write_bitmap_codec_guid(s, &CODEC_GUID_IMAGE_REMOTEFX);
        // The image variant carries the same container as the entry above; the GUID is the only
        // difference between the two.
        rdp_write_rfx_client_capability_container(s, settings);
        ++count;
    }
    // The buffer is asked for only now, after the last write, so a buffer that moved while growing
    // does no harm. The position stays at the end of the set, where rdp_capability_set_finish
    // needs it. With no codec on, the count stays 0 and the set still goes out.
    Stream_Buffer(s)[countOffset] = count;
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_BITMAP_CODECS);
}

int rdp_write_frame_acknowledge_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // The caller leaves the set out when this value is 0.
    Stream_Put_U32(s, settings->FrameAcknowledge);
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_FRAME_ACKNOWLEDGE);
}

int rdp_write_bitmap_cache_v3_codec_id_capability_set(wStream* s, CapsSettings settings) {
    const size_t header = rdp_capability_set_start(s, 32);
    // A single byte makes the set 5 bytes long, again without padding.
    Stream_Put_U8(s, static_cast<uint8_t>(settings->BitmapCacheV3CodecId));
    return rdp_capability_set_finish(s, header, CAPSET_TYPE_BITMAP_CACHE_V3_CODEC_ID);
}

// ---------------------------------------------------------------- the PDU body

// MS-RDPBCGR 2.2.1.13.2.1
void rdp_write_confirm_active(rdpRdp& rdp, wStream* s) {
    // The local pointer keeps the settings record alive to the end of the function; the reference
    // to the received sets below points into it.
    const std::shared_ptr<rdpSettings> settings = rdp.settings();
    // Indexed by capability set type: an entry says whether the host's Demand Active held that
    // set. The conditional sets below rest on it, so this PDU can only be written after the Demand
    // Active was read.
    const auto& received = settings->ReceivedCapabilities;
    static const uint8_t kSourceDescriptor[6] = {'M', 'S', 'T', 'S', 'C', 0};

    // Exactly the fixed part: 4 + 2 + 2 + 2 + 6 + 2 + 2 = 20 bytes. The sets reserve their own
    // room.
    Stream_EnsureRemainingCapacity(s, 20);
    Stream_Put_U32(s, settings->ShareId);
    Stream_Put_U16(s, 0x03EA);  // originatorId: the server channel id
    Stream_Put_U16(s, sizeof kSourceDescriptor);
    // The combined length and the number of sets stand in front of the sets but are known only
    // behind them, so both are written as 0 and filled in at the end.
    const size_t lengthCombinedOffset = Stream_Offset(s);
    Stream_Put_U16(s, 0);
    Stream_Put_Bytes(s, kSourceDescriptor, sizeof kSourceDescriptor);
    const size_t numberCapabilitiesOffset = Stream_Offset(s);
    Stream_Put_U16(s, 0);
    Stream_Put_U16(s, 0);  // pad2Octets
    const size_t firstSet = Stream_Offset(s);

    int count = 0;
    // Sixteen sets go out in every case, counting the one bitmap cache set chosen below; the
    // conditional ones come on top.
    count += rdp_write_general_capability_set(s, settings);
    count += rdp_write_bitmap_capability_set(s, settings);
    count += rdp_write_order_capability_set(s, settings);
    // The two revisions exclude each other, so the host gets exactly one bitmap cache set.
    if (settings->RdpVersion >= 5)
        count += rdp_write_bitmap_cache_v2_capability_set(s, settings);
    else
        count += rdp_write_bitmap_cache_capability_set(s, settings);
    count += rdp_write_pointer_capability_set(s, settings);
    count += rdp_write_input_capability_set(s, settings);
    count += rdp_write_brush_capability_set(s, settings);
    count += rdp_write_glyph_cache_capability_set(s, settings);
    count += rdp_write_virtual_channel_capability_set(s, settings);
    count += rdp_write_sound_capability_set(s, settings);
    count += rdp_write_share_capability_set(s, settings);
    count += rdp_write_font_capability_set(s, settings);
    count += rdp_write_control_capability_set(s, settings);
    count += rdp_write_color_cache_capability_set(s, settings);
    count += rdp_write_window_activation_capability_set(s, settings);
    count += rdp_write_offscreen_bitmap_cache_capability_set(s, settings);

    // This set and the RemoteApp sets hang on the client's side alone; the others from here on
    // also need the host to have sent the same set.
    if (settings->DrawNineGridEnabled)
        count += rdp_write_draw_nine_grid_cache_capability_set(s, settings);
    if (received[CAPSET_TYPE_LARGE_POINTER] && settings->LargePointer != 0)
        count += rdp_write_large_pointer_capability_set(s, settings);
    if (settings->RemoteApplicationMode) {
        count += rdp_write_remote_programs_capability_set(s, settings);
        if (rdp.type1)
            count += rdp_write_window_list_capability_set(s, settings);
    }
    if (received[CAPSET_TYPE_MULTI_FRAGMENT_UPDATE])
        count += rdp_write_multifragment_update_capability_set(s, settings);
    if (received[CAPSET_TYPE_SURFACE_COMMANDS])
        count += rdp_write_surface_commands_capability_set(s, settings);
    // As the writer may turn on RemoteFxImageCodec, that setting is left alone when the host sent
    // no codec set.
    if (received[CAPSET_TYPE_BITMAP_CODECS])
        count += rdp_write_bitmap_codecs_capability_set(s, settings);
    // Without the host's frame acknowledge set graphics decoding must not
    // acknowledge frames (MS-RDPRFX 3.2.5.3).
    if (!received[CAPSET_TYPE_FRAME_ACKNOWLEDGE])
        settings->FrameAcknowledge = 0;
    // The reset above is needed although this condition checks the host's set as well: the frame
    // marker handling of the update dispatcher reads FrameAcknowledge later and would otherwise
    // acknowledge frames to a host that did not announce it.
    if (received[CAPSET_TYPE_FRAME_ACKNOWLEDGE] && settings->FrameAcknowledge != 0)
        count += rdp_write_frame_acknowledge_capability_set(s, settings);
    if (received[CAPSET_TYPE_BITMAP_CACHE_V3_CODEC_ID] && settings->BitmapCacheV3CodecId != 0)
        count += rdp_write_bitmap_cache_v3_codec_id_capability_set(s, settings);

    const size_t end = Stream_Offset(s);
    Stream_SetOffset(s, lengthCombinedOffset);
    // The combined length starts at the number of sets, not at the first set, so it includes that
    // field and its padding: 400 bytes of sets give 404. The source descriptor is not part of it.
    Stream_Put_U16(s, static_cast<uint16_t>(end - numberCapabilitiesOffset));
    Stream_SetOffset(s, numberCapabilitiesOffset);
    Stream_Put_U16(s, static_cast<uint16_t>(count));
    // The stream must stand behind the last set again, because rdp_send_confirm_active passes it
    // on to be sent straight after this.
    Stream_SetOffset(s, end);

    // The dump walks exactly the bytes written.
    wStreamView sets(Stream_Buffer(s) + firstSet, static_cast<uint32_t>(end - firstSet));
    // The dump walks a view with its own position, so the position of the send stream is not
    // disturbed. It runs after the settings were adjusted above and sees the sets as they will be
    // sent.
    rdp_print_capability_sets(&sets, static_cast<UINT16>(count), false, settings);
}
