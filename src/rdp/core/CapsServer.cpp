// The host's Demand Active body and its capability sets (MS-RDPBCGR
// 2.2.1.13.1, 2.2.7): each known set is applied to the settings record, the
// session's display record or the session.

#include "rdp/core/Capabilities.h"
#include "rdp/core/CapsInternal.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/DesktopLimits.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpUpdate.h"

#include <cstring>

const char* const g_remote_app_not_supported_message =
    "The remote computer does not support RemoteApp.\nFor assistance, contact your system "
    "administrator.";

namespace {

const char* const kReadSetsSignature = "bool rdpRdp::rdp_read_capability_sets(wStream*, UINT16)";
const char* const kDemandActiveSignature = "bool rdpRdp::rdp_recv_demand_active(wStream*)";

// The reader's minimum: the set must hold `minimum` bytes with its header,
// and the stream the body that goes with them. A failing reader logs
// nothing itself; the Demand Active reports the failed read.
bool has_minimum(const wStreamView* s, UINT16 length, UINT16 minimum) {
    return length >= minimum && Stream_Left(s) >= static_cast<size_t>(minimum - 4);
}

// A set the client only steps over.
bool skip_set(wStreamView* s, UINT16 length, UINT16 minimum) {
    if (!has_minimum(s, length, minimum))
        return false;
    Stream_Skip(s, minimum - 4);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- field readers

bool operator==(const _GUID& a, const _GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// MS-RDPBCGR 2.2.7.2.10.1.1 and MS-RDPRFX 2.2.1.1.
const _GUID CODEC_GUID_REMOTEFX = {0x76772F12, 0xBD72, 0x4463,
                                   {0xAF, 0xB3, 0xB7, 0x3C, 0x9C, 0x6F, 0x78, 0x86}};
const _GUID CODEC_GUID_NSCODEC = {0xCA8D1BB9, 0x000F, 0x154F,
                                  {0x58, 0x9F, 0xAE, 0x2D, 0x1A, 0x87, 0xE2, 0xD6}};
const _GUID CODEC_GUID_IGNORE = {0x9C4351A6, 0x3535, 0x42AE,
                                 {0x91, 0x0C, 0xCD, 0xFC, 0xE5, 0x76, 0x0B, 0x58}};
const _GUID CODEC_GUID_IMAGE_REMOTEFX = {0x2744CCD4, 0x9D8A, 0x4E74,
                                         {0x80, 0x3C, 0x0E, 0xCB, 0xEE, 0xA1, 0x9C, 0x54}};
const _GUID CODEC_GUID_JPEG = {0x430C9EED, 0x1BAF, 0x4CE6,
                               {0x86, 0x9A, 0xCB, 0x8B, 0x37, 0xB6, 0x62, 0x37}};

bool rdp_read_capability_set_header(wStreamView* s, UINT16* length, UINT16* type) {
    if (Stream_Left(s) < 4)
        return false;
    *type = Stream_Get_U16(s);
    *length = Stream_Get_U16(s);
    return true;
}

bool rdp_read_cache_definition(wStreamView* s, GLYPH_CACHE_DEFINITION* definition) {
    if (Stream_Left(s) < 4)
        return false;
    definition->CacheEntries = Stream_Get_U16(s);
    definition->CacheMaximumCellSize = Stream_Get_U16(s);
    return true;
}

bool rdp_read_bitmap_codec_guid(wStreamView* s, _GUID* guid) {
    if (Stream_Left(s) < 16)
        return false;
    guid->Data1 = Stream_Get_U32(s);
    guid->Data2 = Stream_Get_U16(s);
    guid->Data3 = Stream_Get_U16(s);
    Stream_Get_Bytes(s, guid->Data4, sizeof guid->Data4);
    return true;
}

bool rdp_read_bitmap_cache_cell_info(wStreamView* s, BITMAP_CACHE_V2_CELL_INFO* info) {
    if (Stream_Left(s) < 4)
        return false;
    const uint32_t value = Stream_Get_U32(s);
    info->NumEntries = value & 0x7FFFFFFF;
    info->Persistent = (value & 0x80000000) != 0;
    return true;
}

const char* rdp_get_bitmap_codec_guid_name(const _GUID* guid) {
    if (*guid == CODEC_GUID_REMOTEFX)
        return "CODEC_GUID_REMOTEFX";
    if (*guid == CODEC_GUID_NSCODEC)
        return "CODEC_GUID_NSCODEC";
    if (*guid == CODEC_GUID_IGNORE)
        return "CODEC_GUID_IGNORE";
    if (*guid == CODEC_GUID_IMAGE_REMOTEFX)
        return "CODEC_GUID_IMAGE_REMOTEFX";
    if (*guid == CODEC_GUID_JPEG)
        return "CODEC_GUID_JPEG";
    return "CODEC_GUID_UNKNOWN";
}

// ---------------------------------------------------------------- set readers

// MS-RDPBCGR 2.2.7.1.1
bool rdp_read_general_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 24))
        return false;
    auto settings = rdp.settings();
    settings->OsMajorType = Stream_Get_U16(s);
    settings->OsMinorType = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // protocolVersion
    Stream_Skip(s, 2);  // pad2octetsA
    Stream_Skip(s, 2);  // generalCompressionTypes
    const uint16_t extraFlags = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // updateCapabilityFlag
    Stream_Skip(s, 2);  // remoteUnshareFlag
    Stream_Skip(s, 2);  // generalCompressionLevel
    const uint8_t refreshRectSupport = Stream_Get_U8(s);
    const uint8_t suppressOutputSupport = Stream_Get_U8(s);
    if (!(extraFlags & FASTPATH_OUTPUT_SUPPORTED))
        settings->FastPathOutput = false;
    if (refreshRectSupport == 0)
        settings->RefreshRect = false;
    if (suppressOutputSupport == 0)
        settings->SuppressOutput = false;
    // The salted MAC goes out only when both sides announce it (MS-RDPBCGR
    // 2.2.7.1.1 ENC_SALTED_CHECKSUM); every PDU says which MAC it carries
    // (SEC_SECURE_CHECKSUM), so the switch takes effect with the next one,
    // the Confirm Active. A later Demand Active may take it back.
    rdp.security.doSecureChecksum = settings->SaltedChecksum && (extraFlags & ENC_SALTED_CHECKSUM) ? 1 : 0;

    caps_detail::SessionLink link(rdp);
    if (!link.session) {
        RDP_LOG_LOCK_FAILED("rdp_read_general_capability_set");
        return false;
    }
    link.session->sendServerSettings();
    return true;
}

// MS-RDPBCGR 2.2.7.1.2
bool rdp_read_bitmap_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 28))
        return false;
    const uint16_t preferredBitsPerPixel = Stream_Get_U16(s);
    Stream_Skip(s, 6);  // receive1BitPerPixel, receive4BitsPerPixel, receive8BitsPerPixel
    const uint16_t desktopWidth = Stream_Get_U16(s);
    const uint16_t desktopHeight = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // pad2Octets
    Stream_Skip(s, 2);  // desktopResizeFlag: the announced desktop is followed either way (below)
    Stream_Skip(s, 2);  // bitmapCompressionFlag
    Stream_Skip(s, 1);  // highColorFlags
    Stream_Skip(s, 1);  // drawingFlags
    Stream_Skip(s, 2);  // multipleRectangleSupport
    Stream_Skip(s, 2);  // pad2OctetsB

    // No screen image can be a desktop with a side of 0 or beyond the
    // limit: the host would draw on a desktop the client does not have,
    // and the connection cannot go on.
    if (!desktop_size_valid(desktopWidth, desktopHeight)) {
        const QString cause = QStringLiteral("the Bitmap Capability Set announces a desktop of %1 x %2 pixels, "
                                             "outside 1 to %3 a side")
                                  .arg(desktopWidth)
                                  .arg(desktopHeight)
                                  .arg(kMaxDesktopSide);
        RDP_REFUSAL_AS(rdp, kDemandActiveSignature) << cause;
        rdp.rdp_note_failure(cause);
        return false;
    }

    rdpState* state = rdp.displayState();
    if (!state)
        return true;
    caps_detail::SessionLink link(rdp);
    if (state->ColorDepth != preferredBitsPerPixel) {
        state->ColorDepth = preferredBitsPerPixel;
        if (link.session)
            link.session->setTitle();
    }
    // The desktop a Demand Active announces is the one the host draws on
    // (MS-RDPBCGR 2.2.7.1.2), whether or not its desktopResizeFlag is set: a
    // screen of another size would clip the host's picture or show a border
    // nothing draws. A local screen that keeps its own size (a seamless or
    // full-screen session) keeps it; the difference is logged once for the
    // connection, not at every re-activation that repeats it.
    if ((state->Width != desktopWidth || state->Height != desktopHeight) && link.session) {
        if (link.session->can_resize_local_screen()) {
            state->Width = desktopWidth;
            state->Height = desktopHeight;
            if (rdp.update())
                rdp.update()->DesktopResize();
        } else {
            const std::pair<QSize, QSize> difference(QSize(desktopWidth, desktopHeight),
                                                     QSize(state->Width, state->Height));
            if (rdp.keptDesktopLogged != difference) {
                rdp.keptDesktopLogged = difference;
                RDP_WARN_AS(kDemandActiveSignature)
                    << QStringLiteral("the Bitmap Capability Set announces a desktop of %1 x %2 pixels; the local "
                                      "screen, which does not follow the host's size, keeps %3 x %4")
                           .arg(desktopWidth)
                           .arg(desktopHeight)
                           .arg(state->Width)
                           .arg(state->Height);
            }
        }
    }
    return true;
}

// MS-RDPBCGR 2.2.7.1.3
bool rdp_read_order_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 88))
        return false;
    Stream_Skip(s, 16);  // terminalDescriptor
    Stream_Skip(s, 4);   // pad4OctetsA
    Stream_Skip(s, 2);   // desktopSaveXGranularity
    Stream_Skip(s, 2);   // desktopSaveYGranularity
    Stream_Skip(s, 2);   // pad2OctetsA
    Stream_Skip(s, 2);   // maximumOrderLevel
    Stream_Skip(s, 2);   // numberFonts
    Stream_Skip(s, 2);   // orderFlags
    uint8_t orderSupport[32];
    Stream_Get_Bytes(s, orderSupport, sizeof orderSupport);
    Stream_Skip(s, 2);  // textFlags
    Stream_Skip(s, 2);  // orderSupportExFlags
    Stream_Skip(s, 4);  // pad4OctetsB
    Stream_Skip(s, 4);  // desktopSaveSize
    Stream_Skip(s, 2);  // pad2OctetsC
    Stream_Skip(s, 2);  // pad2OctetsD
    Stream_Skip(s, 2);  // textANSICodePage
    Stream_Skip(s, 2);  // pad2OctetsE
    // The host can only take orders away from what the client offers.
    auto settings = rdp.settings();
    for (size_t i = 0; i < sizeof orderSupport; ++i)
        if (orderSupport[i] == 0)
            settings->OrderSupport[i] = false;
    return true;
}

bool rdp_read_bitmap_cache_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 40);
}

bool rdp_read_control_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 12);
}

bool rdp_read_bitmap_cache_v3_codec_id_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 5);
}

bool rdp_read_window_activation_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 12);
}

// MS-RDPBCGR 2.2.7.1.5
bool rdp_read_pointer_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    // pointerCacheSize is optional (MS-RDPBCGR 2.2.7.1.5): the 8-byte
    // form, which this client sends itself, carries only the colour fields.
    if (!has_minimum(s, length, 8))
        return false;
    const uint16_t colorPointerFlag = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // colorPointerCacheSize
    if (length >= 10 && Stream_Left(s) >= 2)
        Stream_Skip(s, 2);  // pointerCacheSize
    if (colorPointerFlag == 0)
        rdp.settings()->ColorPointer = false;
    return true;
}

bool rdp_read_share_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 8);
}

bool rdp_read_color_cache_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 8);
}

// MS-RDPBCGR 2.2.7.1.11
bool rdp_read_sound_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 8))
        return false;
    const uint16_t soundFlags = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // pad2OctetsA
    rdp.settings()->SoundBeepsEnabled = (soundFlags & SOUND_BEEPS_FLAG) != 0;
    return true;
}

// MS-RDPBCGR 2.2.7.1.6
bool rdp_read_input_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 88))
        return false;
    const uint16_t inputFlags = Stream_Get_U16(s);
    Stream_Skip(s, 2);   // pad2OctetsA
    Stream_Skip(s, 4);   // keyboardLayout
    Stream_Skip(s, 4);   // keyboardType
    Stream_Skip(s, 4);   // keyboardSubType
    Stream_Skip(s, 4);   // keyboardFunctionKey
    Stream_Skip(s, 64);  // imeFileName
    if (!(inputFlags & (INPUT_FLAG_FASTPATH_INPUT | INPUT_FLAG_FASTPATH_INPUT2)))
        rdp.settings()->FastPathInput = false;
    return true;
}

// MS-RDPBCGR 2.2.7.2.5: older hosts send the set without its fields. Only
// the position moves here; nothing is read.
bool rdp_read_font_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    if (length > 4)
        Stream_Skip(s, 2);  // fontSupportFlags
    if (length > 6)
        Stream_Skip(s, 2);  // pad2Octets
    return true;
}

bool rdp_read_brush_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 8);
}

// MS-RDPBCGR 2.2.7.1.8
bool rdp_read_glyph_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 52))
        return false;
    auto settings = rdp.settings();
    for (auto& definition : settings->GlyphCache)
        rdp_read_cache_definition(s, &definition);
    rdp_read_cache_definition(s, &settings->FragCache);
    settings->GlyphSupportLevel = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // pad2Octets
    return true;
}

bool rdp_read_bitmap_cache_host_support_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!skip_set(s, length, 8))
        return false;
    rdp.settings()->BitmapCachePersistEnabled = false;
    return true;
}

bool rdp_read_bitmap_cache_v2_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 40);
}

// MS-RDPBCGR 2.2.7.1.10: VCChunkSize is absent in sets of hosts before RDP 5.1.
bool rdp_read_virtual_channel_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 8))
        return false;
    Stream_Skip(s, 4);  // flags
    uint32_t chunkSize = 1600;
    if (length >= 12 && Stream_Left(s) >= 4)
        chunkSize = Stream_Get_U32(s);
    rdp.settings()->VirtualChannelChunkSize = chunkSize;
    return true;
}

// MS-RDPEGDI 2.2.1.2
bool rdp_read_draw_nine_grid_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 12))
        return false;
    const uint32_t supportLevel = Stream_Get_U32(s);
    auto settings = rdp.settings();
    settings->DrawNineGridCacheSize = Stream_Get_U16(s);
    settings->DrawNineGridCacheEntries = Stream_Get_U16(s);
    if (supportLevel & (DRAW_NINEGRID_SUPPORTED | DRAW_NINEGRID_SUPPORTED_REV2))
        settings->DrawNineGridEnabled = true;
    return true;
}

// MS-RDPEGDI 2.2.1.3
bool rdp_read_draw_gdiplus_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 40))
        return false;
    const uint32_t supportLevel = Stream_Get_U32(s);
    Stream_Skip(s, 4);  // GdipVersion
    const uint32_t cacheLevel = Stream_Get_U32(s);
    Stream_Skip(s, 10);  // GdipCacheEntries
    Stream_Skip(s, 8);   // GdipCacheChunkSize
    Stream_Skip(s, 6);   // GdipImageCacheProperties
    auto settings = rdp.settings();
    if (supportLevel & 1)
        settings->DrawGdiPlusEnabled = true;
    if (cacheLevel & 1)
        settings->DrawGdiPlusCacheEnabled = true;
    return true;
}

// MS-RDPERP 2.2.1.1.1: without it the host cannot run a RemoteApp session.
bool rdp_read_remote_programs_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 8))
        return false;
    const uint32_t railSupportLevel = Stream_Get_U32(s);
    auto settings = rdp.settings();
    if (!(railSupportLevel & RAIL_LEVEL_SUPPORTED) && settings->RemoteApplicationMode) {
        settings->RemoteApplicationMode = false;
        caps_detail::SessionLink link(rdp);
        if (link.session) {
            link.session->setSeamlessType(kSeamlessOwnAgent);
            link.session->rdp_error(QString::fromUtf8(g_remote_app_not_supported_message));
        }
    }
    return true;
}

// MS-RDPERP 2.2.1.1.2
bool rdp_read_window_list_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 11))
        return false;
    const uint32_t wndSupportLevel = Stream_Get_U32(s);
    Stream_Skip(s, 1);  // numIconCaches
    Stream_Skip(s, 2);  // numIconCacheEntries
    if (wndSupportLevel == TS_WINDOW_LEVEL_NOT_SUPPORTED && rdp.settings()->RemoteApplicationMode) {
        caps_detail::SessionLink link(rdp);
        if (link.session)
            link.session->rdp_error(QString::fromUtf8(g_remote_app_not_supported_message));
    }
    return true;
}

bool rdp_read_desktop_composition_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 6);
}

// MS-RDPBCGR 2.2.7.2.6
bool rdp_read_multifragment_update_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 8))
        return false;
    const uint32_t maxRequestSize = Stream_Get_U32(s);
    auto settings = rdp.settings();
    if (maxRequestSize > settings->MultifragMaxRequestSize)
        settings->MultifragMaxRequestSize = maxRequestSize;
    return true;
}

bool rdp_read_large_pointer_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 6);
}

// MS-RDPBCGR 2.2.7.2.9
bool rdp_read_surface_commands_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!skip_set(s, length, 12))
        return false;
    rdp.settings()->SurfaceCommandsEnabled = true;
    return true;
}

// MS-RDPBCGR 2.2.7.2.10. The host's codec list is only walked; what the
// client announces back depends on its own codec switches, which are
// narrowed here first.
bool rdp_read_bitmap_codecs_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length) {
    if (!has_minimum(s, length, 5))
        return false;
    const uint8_t bitmapCodecCount = Stream_Get_U8(s);

    auto settings = rdp.settings();
    if (settings->ColorDepth <= 24 || settings->isFerrowClient())
        settings->RemoteFxCodec = false;
    if (settings->ImageQuality < 1 || settings->ImageQuality > 99) {
        settings->RemoteFxCodec = false;
        settings->NSCodec = false;
    }
    if (bitmapCodecCount == 0)
        return true;

    size_t remaining = length - 5u;
    for (unsigned i = 0; i < bitmapCodecCount; ++i) {
        if (remaining < 19 || Stream_Left(s) < 19)
            return false;
        _GUID codecGuid;
        rdp_read_bitmap_codec_guid(s, &codecGuid);
        Stream_Skip(s, 1);  // codecID
        const uint16_t codecPropertiesLength = Stream_Get_U16(s);
        remaining -= 19;
        if (codecPropertiesLength > remaining || codecPropertiesLength > Stream_Left(s))
            return false;
        Stream_Skip(s, codecPropertiesLength);
        remaining -= codecPropertiesLength;
    }
    return true;
}

bool rdp_read_frame_acknowledge_capability_set(rdpRdp&, wStreamView* s, UINT16 length) {
    return skip_set(s, length, 8);
}

// ---------------------------------------------------------------- the block of sets

namespace {

using SetReader = bool (*)(rdpRdp&, wStreamView*, UINT16);

SetReader reader_for(UINT16 type) {
    switch (type) {
    case CAPSET_TYPE_GENERAL: return rdp_read_general_capability_set;
    case CAPSET_TYPE_BITMAP: return rdp_read_bitmap_capability_set;
    case CAPSET_TYPE_ORDER: return rdp_read_order_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE: return rdp_read_bitmap_cache_capability_set;
    case CAPSET_TYPE_CONTROL: return rdp_read_control_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE_V3_CODEC_ID: return rdp_read_bitmap_cache_v3_codec_id_capability_set;
    case CAPSET_TYPE_ACTIVATION: return rdp_read_window_activation_capability_set;
    case CAPSET_TYPE_POINTER: return rdp_read_pointer_capability_set;
    case CAPSET_TYPE_SHARE: return rdp_read_share_capability_set;
    case CAPSET_TYPE_COLOR_CACHE: return rdp_read_color_cache_capability_set;
    case CAPSET_TYPE_SOUND: return rdp_read_sound_capability_set;
    case CAPSET_TYPE_INPUT: return rdp_read_input_capability_set;
    case CAPSET_TYPE_FONT: return rdp_read_font_capability_set;
    case CAPSET_TYPE_BRUSH: return rdp_read_brush_capability_set;
    case CAPSET_TYPE_GLYPH_CACHE: return rdp_read_glyph_cache_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE_HOST_SUPPORT: return rdp_read_bitmap_cache_host_support_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE_V2: return rdp_read_bitmap_cache_v2_capability_set;
    case CAPSET_TYPE_VIRTUAL_CHANNEL: return rdp_read_virtual_channel_capability_set;
    case CAPSET_TYPE_DRAW_NINE_GRID_CACHE: return rdp_read_draw_nine_grid_cache_capability_set;
    case CAPSET_TYPE_DRAW_GDI_PLUS: return rdp_read_draw_gdiplus_cache_capability_set;
    case CAPSET_TYPE_RAIL: return rdp_read_remote_programs_capability_set;
    case CAPSET_TYPE_WINDOW: return rdp_read_window_list_capability_set;
    case CAPSET_TYPE_COMP_DESK: return rdp_read_desktop_composition_capability_set;
    case CAPSET_TYPE_MULTI_FRAGMENT_UPDATE: return rdp_read_multifragment_update_capability_set;
    case CAPSET_TYPE_LARGE_POINTER: return rdp_read_large_pointer_capability_set;
    case CAPSET_TYPE_SURFACE_COMMANDS: return rdp_read_surface_commands_capability_set;
    case CAPSET_TYPE_BITMAP_CODECS: return rdp_read_bitmap_codecs_capability_set;
    case CAPSET_TYPE_FRAME_ACKNOWLEDGE: return rdp_read_frame_acknowledge_capability_set;
    default: return nullptr;  // 0, 11, 17 (offscreen cache: client only) and above 30
    }
}

}  // namespace

bool rdp_read_capability_sets(rdpRdp& rdp, wStreamView* s, UINT16 numberCapabilities) {
    const size_t first = Stream_Offset(s);
    auto settings = rdp.settings();

    for (unsigned i = 0; i < numberCapabilities; ++i) {
        const size_t start = Stream_Offset(s);
        UINT16 type = 0;
        UINT16 length = 0;
        if (!rdp_read_capability_set_header(s, &length, &type)) {
            RDP_REFUSAL_AS(rdp, kReadSetsSignature) << "error processing stream";
            rdp.rdp_note_failure(QStringLiteral("the Demand Active ends inside the header of its capability set %1 "
                                                "of %2")
                                     .arg(i + 1)
                                     .arg(numberCapabilities));
            return false;
        }
        if (type < settings->ReceivedCapabilities.size())
            settings->ReceivedCapabilities[type] = true;
        // lengthCapability counts its own 4-byte header (MS-RDPBCGR
        // 2.2.1.13.1.1.1); a smaller value cannot be stepped over.
        if (length < 4 || Stream_Left(s) < static_cast<size_t>(length - 4)) {
            RDP_REFUSAL_AS(rdp, kReadSetsSignature) << "error processing stream";
            rdp.rdp_note_failure(QStringLiteral("the Demand Active's capability set of type %1 declares %2 bytes, "
                                                "%3 are left in the PDU")
                                     .arg(type)
                                     .arg(length)
                                     .arg(Stream_Left(s) + 4));
            return false;
        }
        // The reader sees only this set's body.
        wStreamView body = Stream_SubView(s, length - 4u);
        const SetReader reader = reader_for(type);
        if (reader) {
            // A reader that refused the set for a cause of its own has
            // noted it; this one stands for its minimum length.
            if (!reader(rdp, &body, length)) {
                rdp.rdp_note_failure(QStringLiteral("the Demand Active's capability set of type %1 (%2 bytes) "
                                                    "could not be read")
                                         .arg(type)
                                         .arg(length));
                return false;
            }
        } else {
            RDP_WARN_AS(kReadSetsSignature) << "unknown capability type" << type;
        }
        const size_t consumed = 4 + Stream_Offset(&body);
        if (consumed != length) {
            RDP_WARN_AS(kReadSetsSignature)
                << "incorrect offset," << "type:" << caps_detail::hex(type, 4) << "actual:" << consumed
                << "expected:" << length;
        }
        Stream_SetOffset(s, start + length);
    }

    const size_t end = Stream_Offset(s);
    Stream_SetOffset(s, first);
    rdp_print_capability_sets(s, numberCapabilities, true, settings);
    Stream_SetOffset(s, end);
    return true;
}

// MS-RDPBCGR 2.2.1.13.1.1
bool rdp_read_demand_active_body(rdpRdp& rdp, wStreamView* s, uint16_t pduType, uint16_t pduSource) {
    auto settings = rdp.settings();
    settings->PduSource = pduSource;
    if (pduType != PDU_TYPE_DEMAND_ACTIVE) {
        RDP_REFUSAL_AS(rdp, kDemandActiveSignature)
            << "expected PDU_TYPE_DEMAND_ACTIVE" << caps_detail::hex(PDU_TYPE_DEMAND_ACTIVE, 8) << ", got"
            << caps_detail::hex(pduType, 4);
        rdp.rdp_note_failure(QStringLiteral("share control PDU type %1 is no Demand Active").arg(pduType));
        return false;
    }
    const auto refuse = [&rdp](const QString& cause) {
        RDP_REFUSAL_AS(rdp, kDemandActiveSignature) << cause;
        rdp.rdp_note_failure(cause);
        return false;
    };
    const auto cutShort = [&refuse](const char* what) {
        return refuse(QStringLiteral("the Demand Active ends before its %1").arg(QLatin1String(what)));
    };
    if (Stream_Left(s) < 8)
        return cutShort("shareId and lengths");
    settings->ShareId = Stream_Get_U32(s);
    const uint16_t lengthSourceDescriptor = Stream_Get_U16(s);
    const uint16_t lengthCombinedCapabilities = Stream_Get_U16(s);
    if (Stream_Left(s) < lengthSourceDescriptor)
        return cutShort("source descriptor");
    Stream_Skip(s, lengthSourceDescriptor);
    if (Stream_Left(s) < 4)
        return cutShort("numberCapabilities");
    // lengthCombinedCapabilities counts numberCapabilities, pad2Octets and
    // every set (MS-RDPBCGR 2.2.1.13.1.1).
    const size_t combinedStart = Stream_Offset(s);
    const uint16_t numberCapabilities = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // pad2Octets
    // The source descriptor and the capabilities together lie inside the
    // PDU: a descriptor length that runs into the sets leaves less behind it
    // than lengthCombinedCapabilities needs, and the count would be read
    // from inside a set.
    if (lengthCombinedCapabilities > Stream_Left(s) + 4)
        return refuse(QStringLiteral("the Demand Active's lengthSourceDescriptor %1 and lengthCombinedCapabilities %2 "
                                     "run past the %3 bytes behind its lengths")
                          .arg(lengthSourceDescriptor)
                          .arg(lengthCombinedCapabilities)
                          .arg(lengthSourceDescriptor + Stream_Left(s) + 4));

    if (!rdp_read_capability_sets(rdp, s, numberCapabilities)) {
        RDP_REFUSAL_AS(rdp, kDemandActiveSignature) << "rdp_read_capability_sets failed";
        rdp.rdp_note_failure(QStringLiteral("the Demand Active's capability sets could not be read"));
        return false;
    }
    // Sets that end before lengthCombinedCapabilities says (a count short
    // of the sets there) or after it (a length short of them, or 0) leave
    // capabilities unread or read from bytes outside the block. A Demand
    // Active that counts no sets is taken as it stands unless its length
    // declares set bytes: then the count came from somewhere else (a source
    // descriptor length past the descriptor reads it from the pad), and
    // every set would go unread.
    const size_t combined = Stream_Offset(s) - combinedStart;
    if ((numberCapabilities != 0 || lengthCombinedCapabilities > 4) && combined != lengthCombinedCapabilities)
        return refuse(QStringLiteral("the Demand Active's lengthCombinedCapabilities %1 does not match the %2 bytes "
                                     "of its %3 capability sets")
                          .arg(lengthCombinedCapabilities)
                          .arg(combined)
                          .arg(numberCapabilities));
    // The sessionId behind the sets is not used.
    if (IRdpUpdate* update = rdp.update())
        update->update_set_glyph_v2_support(settings->GlyphSupportLevel > 2);
    return true;
}
