// The diagnostic dump of a block of capability sets, received or sent. The
// text goes to a sink that drops it; what reaches the log are the dump's
// warnings about short, malformed, unknown or mis-sized sets.

#include "rdp/core/Capabilities.h"
#include "rdp/core/CapsInternal.h"

namespace {

const char* const kWalkSignature =
    "BOOL rdp_print_capability_sets(wStream*, UINT16, BOOL, std::shared_ptr<rdpSettings>)";

#define PRINTER_SIGNATURE(name) \
    "BOOL rdp_print_" name "_capability_set(wStream*, UINT16, std::shared_ptr<rdpSettings>)"

// The text of one set. Field reads follow the reader of the set; a field
// that the set's body does not hold is stepped over without being read,
// which the walk then reports as an incorrect offset.
class Dump {
public:
    Dump(wStreamView* s, UINT16 length, const char* name, UINT16 minimum, const char* signature)
        : m_s(s), m_text(QStringLiteral("%1 (length %2):\n").arg(QLatin1String(name)).arg(length)) {
        if (length < minimum) {
            m_text += QStringLiteral("expecting %1.").arg(minimum);
            RDP_WARN_AS(signature) << m_text;
            m_ok = false;
        }
    }

    bool ok() const { return m_ok; }
    wStreamView* stream() const { return m_s; }

    uint32_t u8(const char* label) { return field(label, 1); }
    uint32_t u16(const char* label) { return field(label, 2); }
    uint32_t u32(const char* label) { return field(label, 4); }
    void skip(size_t n) { Stream_Skip(m_s, n); }

    void cacheDefinition(const QString& label) {
        GLYPH_CACHE_DEFINITION definition;
        if (!rdp_read_cache_definition(m_s, &definition))
            Stream_Skip(m_s, 4);
        line(label, QStringLiteral("Entries: %1 MaximumCellSize: %2")
                        .arg(definition.CacheEntries)
                        .arg(definition.CacheMaximumCellSize));
    }
    void cellInfo(const QString& label) {
        BITMAP_CACHE_V2_CELL_INFO info;
        if (!rdp_read_bitmap_cache_cell_info(m_s, &info))
            Stream_Skip(m_s, 4);
        line(label, QStringLiteral("numEntries: %1 persistent: %2").arg(info.NumEntries).arg(info.Persistent));
    }
    void text(const char* label, size_t n) {
        QString value;
        if (Stream_Left(m_s) >= n)
            value = Stream_Read_QString(m_s, static_cast<uint32_t>(n));
        else
            Stream_Skip(m_s, n);
        line(QLatin1String(label), value);
    }
    void line(const QString& label, const QString& value) {
        m_text += QStringLiteral("\t%1: %2\n").arg(label, value);
    }
    void raw(const QString& text) { m_text += text; }

    BOOL finish(const std::shared_ptr<rdpSettings>& settings) {
        OutputCapabilities(m_text, settings);
        return TRUE;
    }

private:
    uint32_t field(const char* label, int size) {
        uint32_t value = 0;
        if (Stream_Left(m_s) >= static_cast<size_t>(size)) {
            value = size == 1 ? Stream_Get_U8(m_s) : size == 2 ? Stream_Get_U16(m_s) : Stream_Get_U32(m_s);
        } else {
            Stream_Skip(m_s, static_cast<size_t>(size));
        }
        line(QLatin1String(label), caps_detail::hex(value, size * 2));
        return value;
    }

    wStreamView* m_s;
    QString m_text;
    bool m_ok = true;
};

// MS-RDPBCGR 2.2.7.1.3.1: the orders of the orderSupport array by index.
const char* const kOrderNames[32] = {
    "DSTBLT",        "PATBLT",         "SCRBLT",          "MEMBLT",
    "MEM3BLT",       "ATEXTOUT",       "AEXTTEXTOUT",     "DRAWNINEGRID",
    "LINETO",        "MULTI_DRAWNINEGRID", "OPAQUERECT",  "SAVEBITMAP",
    "WTEXTOUT",      "MEMBLT_V2",      "MEM3BLT_V2",      "MULTIDSTBLT",
    "MULTIPATBLT",   "MULTISCRBLT",    "MULTIOPAQUERECT", "FAST_INDEX",
    "POLYGON_SC",    "POLYGON_CB",     "POLYLINE",        "UNUSED23",
    "FAST_GLYPH",    "ELLIPSE_SC",     "ELLIPSE_CB",      "GLYPH_INDEX",
    "GLYPH_WEXTTEXTOUT", "GLYPH_WLONGTEXTOUT", "GLYPH_WLONGEXTTEXTOUT", "UNUSED31",
};

}  // namespace

void OutputCapabilities(const QString&, std::shared_ptr<rdpSettings>) {}

QString rdp_print_bitmap_codec_guid(const _GUID* guid) {
    QString data4;
    for (uint8_t byte : guid->Data4)
        data4 += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    return QStringLiteral("{%1-%2-%3-%4}")
        .arg(guid->Data1, 8, 16, QLatin1Char('0'))
        .arg(guid->Data2, 4, 16, QLatin1Char('0'))
        .arg(guid->Data3, 4, 16, QLatin1Char('0'))
        .arg(data4);
}

// ---------------------------------------------------------------- printers

BOOL rdp_print_general_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "GeneralCapabilitySet", 24, PRINTER_SIGNATURE("general"));
    if (!d.ok())
        return FALSE;
    d.u16("osMajorType");
    d.u16("osMinorType");
    d.u16("protocolVersion");
    d.u16("pad2OctetsA");
    d.u16("generalCompressionTypes");
    d.u16("extraFlags");
    d.u16("updateCapabilityFlag");
    d.u16("remoteUnshareFlag");
    d.u16("generalCompressionLevel");
    d.u8("refreshRectSupport");
    d.u8("suppressOutputSupport");
    return d.finish(settings);
}

BOOL rdp_print_bitmap_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BitmapCapabilitySet", 28, PRINTER_SIGNATURE("bitmap"));
    if (!d.ok())
        return FALSE;
    d.u16("preferredBitsPerPixel");
    d.u16("receive1BitPerPixel");
    d.u16("receive4BitsPerPixel");
    d.u16("receive8BitsPerPixel");
    d.u16("desktopWidth");
    d.u16("desktopHeight");
    d.u16("pad2Octets");
    d.u16("desktopResizeFlag");
    d.u16("bitmapCompressionFlag");
    d.u8("highColorFlags");
    d.u8("drawingFlags");
    d.u16("multipleRectangleSupport");
    d.u16("pad2OctetsB");
    return d.finish(settings);
}

BOOL rdp_print_order_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "OrderCapabilitySet", 88, PRINTER_SIGNATURE("order"));
    if (!d.ok())
        return FALSE;
    d.skip(16);  // terminalDescriptor
    d.u32("pad4OctetsA");
    d.u16("desktopSaveXGranularity");
    d.u16("desktopSaveYGranularity");
    d.u16("pad2OctetsA");
    d.u16("maximumOrderLevel");
    d.u16("numberFonts");
    d.u16("orderFlags");
    d.raw(QStringLiteral("\torderSupport:\n"));
    for (const char* name : kOrderNames) {
        const uint32_t value = Stream_Left(d.stream()) >= 1 ? Stream_Get_U8(d.stream()) : 0;
        d.raw(QStringLiteral("\t\t %1 : %2\n").arg(QLatin1String(name)).arg(value));
    }
    d.u16("textFlags");
    d.u16("orderSupportExFlags");
    d.u32("pad4OctetsB");
    d.u32("desktopSaveSize");
    d.u16("pad2OctetsC");
    d.u16("pad2OctetsD");
    d.u16("textANSICodePage");
    d.u16("pad2OctetsE");
    return d.finish(settings);
}

BOOL rdp_print_bitmap_cache_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BitmapCacheCapabilitySet", 40, PRINTER_SIGNATURE("bitmap_cache"));
    if (!d.ok())
        return FALSE;
    for (const char* pad : {"pad1", "pad2", "pad3", "pad4", "pad5", "pad6"})
        d.u32(pad);
    d.u16("Cache0Entries");
    d.u16("Cache0MaximumCellSize");
    d.u16("Cache1Entries");
    d.u16("Cache1MaximumCellSize");
    d.u16("Cache2Entries");
    d.u16("Cache2MaximumCellSize");
    return d.finish(settings);
}

BOOL rdp_print_control_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "ControlCapabilitySet", 12, PRINTER_SIGNATURE("control"));
    if (!d.ok())
        return FALSE;
    d.u16("controlFlags");
    d.u16("remoteDetachFlag");
    d.u16("controlInterest");
    d.u16("detachInterest");
    return d.finish(settings);
}

BOOL rdp_print_bitmap_cache_v3_codec_id_capability_set(wStreamView* s, UINT16 length,
                                                       std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BitmapCacheV3CodecIdCapabilitySet", 5, PRINTER_SIGNATURE("bitmap_cache_v3_codec_id"));
    if (!d.ok())
        return FALSE;
    d.u8("bitmapCacheV3CodecId");
    return d.finish(settings);
}

BOOL rdp_print_window_activation_capability_set(wStreamView* s, UINT16 length,
                                                std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "WindowActivationCapabilitySet", 12, PRINTER_SIGNATURE("window_activation"));
    if (!d.ok())
        return FALSE;
    d.u16("helpKeyFlag");
    d.u16("helpKeyIndexFlag");
    d.u16("helpExtendedKeyFlag");
    d.u16("windowManagerKeyFlag");
    return d.finish(settings);
}

BOOL rdp_print_pointer_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "PointerCapabilitySet", 10, PRINTER_SIGNATURE("pointer"));
    if (!d.ok())
        return FALSE;
    d.u16("colorPointerFlag");
    d.u16("colorPointerCacheSize");
    d.u16("pointerCacheSize");
    return d.finish(settings);
}

BOOL rdp_print_share_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "ShareCapabilitySet", 8, PRINTER_SIGNATURE("share"));
    if (!d.ok())
        return FALSE;
    d.u16("nodeId");
    d.u16("pad2Octets");
    return d.finish(settings);
}

BOOL rdp_print_color_cache_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "ColorCacheCapabilitySet", 8, PRINTER_SIGNATURE("color_cache"));
    if (!d.ok())
        return FALSE;
    d.u16("colorTableCacheSize");
    d.u16("pad2Octets");
    return d.finish(settings);
}

BOOL rdp_print_sound_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "SoundCapabilitySet", 8, PRINTER_SIGNATURE("sound"));
    if (!d.ok())
        return FALSE;
    d.u16("soundFlags");
    d.u16("pad2OctetsA");
    return d.finish(settings);
}

BOOL rdp_print_input_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "InputCapabilitySet", 88, PRINTER_SIGNATURE("input"));
    if (!d.ok())
        return FALSE;
    d.u16("inputFlags");
    d.u16("pad2OctetsA");
    d.u32("keyboardLayout");
    d.u32("keyboardType");
    d.u32("keyboardSubType");
    d.u32("keyboardFunctionKey");
    d.text("imeFileName", 64);
    return d.finish(settings);
}

BOOL rdp_print_font_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "FontCapabilitySet", 2, PRINTER_SIGNATURE("font"));
    if (!d.ok())
        return FALSE;
    if (length > 4)
        d.u16("fontSupportFlags");
    if (length > 6)
        d.u16("pad2Octets");
    return d.finish(settings);
}

BOOL rdp_print_brush_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BrushCapabilitySet", 8, PRINTER_SIGNATURE("brush"));
    if (!d.ok())
        return FALSE;
    d.u32("brushSupportLevel");
    return d.finish(settings);
}

BOOL rdp_print_glyph_cache_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "GlyphCacheCapabilitySet", 52, PRINTER_SIGNATURE("glyph_cache"));
    if (!d.ok())
        return FALSE;
    for (int i = 0; i < 10; ++i)
        d.cacheDefinition(QStringLiteral("glyphCache[%1]").arg(i));
    d.cacheDefinition(QStringLiteral("fragCache"));
    d.u16("glyphSupportLevel");
    d.u16("pad2Octets");
    return d.finish(settings);
}

BOOL rdp_print_offscreen_bitmap_cache_capability_set(wStreamView* s, UINT16 length,
                                                     std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "OffscreenBitmapCacheCapabilitySet", 12, PRINTER_SIGNATURE("offscreen_bitmap_cache"));
    if (!d.ok())
        return FALSE;
    d.u32("offscreenSupportLevel");
    d.u16("offscreenCacheSize");
    d.u16("offscreenCacheEntries");
    return d.finish(settings);
}

BOOL rdp_print_bitmap_cache_host_support_capability_set(wStreamView* s, UINT16 length,
                                                        std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BitmapCacheHostSupportCapabilitySet", 8,
           PRINTER_SIGNATURE("bitmap_cache_host_support"));
    if (!d.ok())
        return FALSE;
    d.u8("cacheVersion");
    d.u8("pad1");
    d.u16("pad2");
    return d.finish(settings);
}

BOOL rdp_print_bitmap_cache_v2_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BitmapCacheV2CapabilitySet", 40, PRINTER_SIGNATURE("bitmap_cache_v2"));
    if (!d.ok())
        return FALSE;
    d.u16("cacheFlags");
    d.u8("pad2");
    d.u8("numCellCaches");
    for (int i = 0; i < 5; ++i)
        d.cellInfo(QStringLiteral("bitmapCacheV2CellInfo[%1]").arg(i));
    d.skip(12);  // pad3
    return d.finish(settings);
}

BOOL rdp_print_virtual_channel_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "VirtualChannelCapabilitySet", 8, PRINTER_SIGNATURE("virtual_channel"));
    if (!d.ok())
        return FALSE;
    d.u32("flags");
    if (length >= 12)
        d.u32("VCChunkSize");
    return d.finish(settings);
}

BOOL rdp_print_draw_nine_grid_cache_capability_set(wStreamView* s, UINT16 length,
                                                   std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "DrawNineGridCacheCapabilitySet", 12, PRINTER_SIGNATURE("draw_nine_grid_cache"));
    if (!d.ok())
        return FALSE;
    d.u32("drawNineGridSupportLevel");
    d.u16("DrawNineGridCacheSize");
    d.u16("DrawNineGridCacheEntries");
    return d.finish(settings);
}

BOOL rdp_print_draw_gdiplus_cache_capability_set(wStreamView* s, UINT16 length,
                                                 std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "DrawGdiPlusCacheCapabilitySet", 40, PRINTER_SIGNATURE("draw_gdiplus_cache"));
    if (!d.ok())
        return FALSE;
    d.u32("drawGDIPlusSupportLevel");
    d.u32("GdipVersion");
    d.u32("drawGdiplusCacheLevel");
    d.skip(10 + 8 + 6);  // the cache entry, chunk size and image cache tables
    return d.finish(settings);
}

BOOL rdp_print_remote_programs_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "RemoteProgramsCapabilitySet", 8, PRINTER_SIGNATURE("remote_programs"));
    if (!d.ok())
        return FALSE;
    d.u32("railSupportLevel");
    return d.finish(settings);
}

BOOL rdp_print_window_list_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "WindowListCapabilitySet", 11, PRINTER_SIGNATURE("window_list"));
    if (!d.ok())
        return FALSE;
    d.u32("wndSupportLevel");
    d.u8("numIconCaches");
    d.u16("numIconCacheEntries");
    return d.finish(settings);
}

BOOL rdp_print_desktop_composition_capability_set(wStreamView* s, UINT16 length,
                                                  std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "DesktopCompositionCapabilitySet", 6, PRINTER_SIGNATURE("desktop_composition"));
    if (!d.ok())
        return FALSE;
    d.u16("CompDeskSupportLevel");
    return d.finish(settings);
}

BOOL rdp_print_multifragment_update_capability_set(wStreamView* s, UINT16 length,
                                                   std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "MultifragmentUpdateCapabilitySet", 8, PRINTER_SIGNATURE("multifragment_update"));
    if (!d.ok())
        return FALSE;
    d.u32("MaxRequestSize");
    return d.finish(settings);
}

BOOL rdp_print_large_pointer_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "LargePointerCapabilitySet", 6, PRINTER_SIGNATURE("large_pointer"));
    if (!d.ok())
        return FALSE;
    d.u16("largePointerSupportFlags");
    return d.finish(settings);
}

BOOL rdp_print_surface_commands_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "SurfaceCommandsCapabilitySet", 12, PRINTER_SIGNATURE("surface_commands"));
    if (!d.ok())
        return FALSE;
    d.u32("cmdFlags");
    d.u32("reserved");
    return d.finish(settings);
}

// Walks the codec entries under the same rules as the reader.
BOOL rdp_print_bitmap_codecs_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "BitmapCodecsCapabilitySet", 5, PRINTER_SIGNATURE("bitmap_codecs"));
    if (!d.ok())
        return FALSE;
    const uint32_t count = d.u8("bitmapCodecCount");
    size_t remaining = length - 5u;
    for (uint32_t i = 0; i < count; ++i) {
        if (remaining < 19 || Stream_Left(s) < 19)
            return FALSE;
        _GUID guid;
        rdp_read_bitmap_codec_guid(s, &guid);
        d.line(QStringLiteral("codecGuid"), QStringLiteral("%1 %2").arg(rdp_print_bitmap_codec_guid(&guid),
                                                                        QLatin1String(rdp_get_bitmap_codec_guid_name(&guid))));
        d.u8("codecId");
        const uint32_t propertiesLength = d.u16("codecPropertiesLength");
        remaining -= 19;
        if (propertiesLength > remaining || propertiesLength > Stream_Left(s))
            return FALSE;
        const size_t propertiesEnd = Stream_Offset(s) + propertiesLength;
        if (guid == CODEC_GUID_NSCODEC && propertiesLength >= 3) {
            d.u8("fAllowDynamicFidelity");
            d.u8("fAllowSubsampling");
            d.u8("colorLossLevel");
        }
        Stream_SetOffset(s, propertiesEnd);
        remaining -= propertiesLength;
    }
    return d.finish(settings);
}

BOOL rdp_print_frame_acknowledge_capability_set(wStreamView* s, UINT16 length, std::shared_ptr<rdpSettings> settings) {
    Dump d(s, length, "FrameAcknowledgeCapabilitySet", 8, PRINTER_SIGNATURE("frame_acknowledge"));
    if (!d.ok())
        return FALSE;
    d.u32("frameAcknowledge");
    return d.finish(settings);
}

// ---------------------------------------------------------------- the walk

namespace {

using SetPrinter = BOOL (*)(wStreamView*, UINT16, std::shared_ptr<rdpSettings>);

SetPrinter printer_for(UINT16 type) {
    switch (type) {
    case CAPSET_TYPE_GENERAL: return rdp_print_general_capability_set;
    case CAPSET_TYPE_BITMAP: return rdp_print_bitmap_capability_set;
    case CAPSET_TYPE_ORDER: return rdp_print_order_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE: return rdp_print_bitmap_cache_capability_set;
    case CAPSET_TYPE_CONTROL: return rdp_print_control_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE_V3_CODEC_ID: return rdp_print_bitmap_cache_v3_codec_id_capability_set;
    case CAPSET_TYPE_ACTIVATION: return rdp_print_window_activation_capability_set;
    case CAPSET_TYPE_POINTER: return rdp_print_pointer_capability_set;
    case CAPSET_TYPE_SHARE: return rdp_print_share_capability_set;
    case CAPSET_TYPE_COLOR_CACHE: return rdp_print_color_cache_capability_set;
    case CAPSET_TYPE_SOUND: return rdp_print_sound_capability_set;
    case CAPSET_TYPE_INPUT: return rdp_print_input_capability_set;
    case CAPSET_TYPE_FONT: return rdp_print_font_capability_set;
    case CAPSET_TYPE_BRUSH: return rdp_print_brush_capability_set;
    case CAPSET_TYPE_GLYPH_CACHE: return rdp_print_glyph_cache_capability_set;
    case CAPSET_TYPE_OFFSCREEN_CACHE: return rdp_print_offscreen_bitmap_cache_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE_HOST_SUPPORT: return rdp_print_bitmap_cache_host_support_capability_set;
    case CAPSET_TYPE_BITMAP_CACHE_V2: return rdp_print_bitmap_cache_v2_capability_set;
    case CAPSET_TYPE_VIRTUAL_CHANNEL: return rdp_print_virtual_channel_capability_set;
    case CAPSET_TYPE_DRAW_NINE_GRID_CACHE: return rdp_print_draw_nine_grid_cache_capability_set;
    case CAPSET_TYPE_DRAW_GDI_PLUS: return rdp_print_draw_gdiplus_cache_capability_set;
    case CAPSET_TYPE_RAIL: return rdp_print_remote_programs_capability_set;
    case CAPSET_TYPE_WINDOW: return rdp_print_window_list_capability_set;
    case CAPSET_TYPE_COMP_DESK: return rdp_print_desktop_composition_capability_set;
    case CAPSET_TYPE_MULTI_FRAGMENT_UPDATE: return rdp_print_multifragment_update_capability_set;
    case CAPSET_TYPE_LARGE_POINTER: return rdp_print_large_pointer_capability_set;
    case CAPSET_TYPE_SURFACE_COMMANDS: return rdp_print_surface_commands_capability_set;
    case CAPSET_TYPE_BITMAP_CODECS: return rdp_print_bitmap_codecs_capability_set;
    case CAPSET_TYPE_FRAME_ACKNOWLEDGE: return rdp_print_frame_acknowledge_capability_set;
    default: return nullptr;  // 0, 11 and above 30
    }
}

}  // namespace

// The direction (`receiving`) changes nothing in the dump.
BOOL rdp_print_capability_sets(wStreamView* s, UINT16 count, BOOL, std::shared_ptr<rdpSettings> settings) {
    for (unsigned i = 0; i < count; ++i) {
        const size_t start = Stream_Offset(s);
        UINT16 type = 0;
        UINT16 length = 0;
        if (!rdp_read_capability_set_header(s, &length, &type) || length < 4 ||
            Stream_Left(s) < static_cast<size_t>(length - 4)) {
            RDP_WARN_AS(kWalkSignature) << "error processing stream";
            return FALSE;
        }
        wStreamView body = Stream_SubView(s, length - 4u);
        if (const SetPrinter printer = printer_for(type)) {
            if (!printer(&body, length, settings))
                return FALSE;
        } else {
            RDP_WARN_AS(kWalkSignature) << "unknown capability type" << type;
        }
        const size_t consumed = 4 + Stream_Offset(&body);
        if (consumed != length) {
            RDP_WARN_AS(kWalkSignature) << "incorrect offset," << "type:" << caps_detail::hex(type, 4)
                                         << "actual:" << consumed << "expected:" << length;
        }
        Stream_SetOffset(s, start + length);
    }
    return TRUE;
}
