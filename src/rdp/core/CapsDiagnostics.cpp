// The diagnostic dump of a block of capability sets, received or sent. The
// text goes to a sink that drops it; what reaches the log are the dump's
// warnings about short, malformed, unknown or mis-sized sets.

#include "rdp/core/Capabilities.h"
#include "rdp/core/CapsInternal.h"

namespace {

// Warnings raised by the walk itself go behind this text; the too-short warning of a single set
// uses the signature stored in that set's table row instead.
const char* const kWalkSignature =
    "BOOL rdp_print_capability_sets(wStream*, UINT16, BOOL, std::shared_ptr<rdpSettings>)";

// Adjacent string literals are joined by the compiler, so the argument has to be a literal:
// "share" gives the text for rdp_print_share_capability_set. A const char* variable would not
// compile here.
#define PRINTER_SIGNATURE(name) \
    "BOOL rdp_print_" name "_capability_set(wStream*, UINT16, std::shared_ptr<rdpSettings>)"

// The text of one set. Field reads follow the reader of the set; a field
// that the set's body does not hold is stepped over without being read,
// which the walk then reports as an incorrect offset.
class Dump {
public:
    // Starts the text with a heading and checks the length before any field is read. A constructor
    // has no result to return, so a set that is too short is only flagged, and the caller must ask
    // ok() before reading.
    Dump(wStreamView* s, UINT16 length, const char* name, UINT16 minimum, const char* signature)
        : m_s(s), m_text(QStringLiteral("%1 (length %2):\n").arg(QLatin1String(name)).arg(length)) {
        // Both numbers include the four header bytes. A share set of length 6 is logged as
        // "ShareCapabilitySet (length 6):", a line break and "expecting 8.", because the heading
        // is already in m_text.
        if (length < minimum) {
            m_text += QStringLiteral("expecting %1.").arg(minimum);
            RDP_WARN_AS(signature) << m_text;
            m_ok = false;
        }
    }

    bool ok() const { return m_ok; }
    wStreamView* stream() const { return m_s; }

    // The readers return the value as well as printing it; codecEntries relies on that for its
    // entry count and property lengths.
    uint32_t u8(const char* label) { return field(label, 1); }
    uint32_t u16(const char* label) { return field(label, 2); }
    uint32_t u32(const char* label) { return field(label, 4); }
    uint32_t fixed(const char* label, int size) { return field(label, size); }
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
    // The text is taken whole or not at all: with fewer than n bytes left the value stays empty,
    // and the n bytes are stepped over.
    void text(const char* label, size_t n) {
        QString value;
        if (Stream_Left(m_s) >= n)
            value = Stream_Read_QString(m_s, static_cast<uint32_t>(n));
        else
            Stream_Skip(m_s, n);
        line(QLatin1String(label), value);
    }
    // The two-argument arg() replaces both markers in one pass. With chained calls, a label or a
    // value from the stream that contained "%2" would itself be substituted.
    void line(const QString& label, const QString& value) {
        m_text += QStringLiteral("\t%1: %2\n").arg(label, value);
    }
    void raw(const QString& text) { m_text += text; }

    // Called once per set, after all its fields are in the text. It returns TRUE unconditionally
    // so that print_set can end with it.
    BOOL finish(const std::shared_ptr<rdpSettings>& settings) {
        OutputCapabilities(m_text, settings);
        return TRUE;
    }

private:
    // Common path of all labelled numbers. If the bytes are missing, the value stays 0 and is
    // printed like a real zero, so the text alone does not tell the two apart. Any size other than
    // 1 or 2 is read as four bytes, so only 1, 2 and 4 may be passed. The hex width is two digits
    // per byte, 4 for a 16-bit field.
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

    // Not owned. It points to the body view that the walk keeps on its stack for the time the set
    // is printed.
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

// Called with the finished text of one set at a time; sets that are too short or whose body
// function returns false do not get here.
void OutputCapabilities(const QString&, std::shared_ptr<rdpSettings>) {}

QString rdp_print_bitmap_codec_guid(const _GUID* guid) {
    QString data4;
    // Each byte is padded to two digits, so 0x0A gives "0a" and the eight bytes give one group of
    // 16 digits. The result therefore has four groups between the braces, not the five of the
    // usual GUID notation.
    for (uint8_t byte : guid->Data4)
        data4 += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    return QStringLiteral("{%1-%2-%3-%4}")
        .arg(guid->Data1, 8, 16, QLatin1Char('0'))
        .arg(guid->Data2, 4, 16, QLatin1Char('0'))
        .arg(guid->Data3, 4, 16, QLatin1Char('0'))
        .arg(data4);
}

// ---------------------------------------------------------------- printers

namespace {

// A fixed field of a set: its label and its size in bytes (1, 2 or 4); a
// field without a label is stepped over unprinted. A size of 0 ends a list.
struct Field {
    const char* label;
    // A labelled field goes through Dump::field and must keep to 1, 2 or 4. An unlabelled one is
    // only skipped and may be larger, such as the 16 bytes of terminalDescriptor or the 24 bytes
    // of the GDI+ tables.
    uint8_t size;
};

// What a set's dump reads after its fixed fields: arrays, texts and the
// fields that only some lengths hold. False ends the walk.
using SetBody = bool (*)(Dump& d, UINT16 length);

// One printer: the set's type, its name text, the minimum length, the
// signature its warnings go behind, its fixed fields in wire order and
// what follows them.
struct SetPrinter {
    UINT16 type;
    const char* name;
    // Counts the four header bytes too. For the general set, nine 2-byte and two 1-byte fields
    // make 20, plus 4 gives 24. Keep it in step with the fields when a row changes.
    UINT16 minimum;
    const char* signature;
    // Slots that a row leaves out are zero-initialised, and their size of 0 ends the list. The
    // longest row, the bitmap set, uses 13 of the 14.
    Field fields[14];
    // Null when the fixed fields are the whole set.
    SetBody body;
};

bool orderSupportAndRest(Dump& d, UINT16) {
    d.raw(QStringLiteral("\torderSupport:\n"));
    // One byte per order, printed in decimal, unlike the hex of the labelled fields. The sizes add
    // up to the minimum of 88: 4 header bytes, 32 fixed, these 32 and the 20 that follow.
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
    return true;
}

bool imeFileName(Dump& d, UINT16) {
    // 4 header bytes, 20 of fixed fields and these 64 make the input set's minimum of 88.
    d.text("imeFileName", 64);
    return true;
}

bool fontFields(Dump& d, UINT16 length) {
    // Length 4 prints no field, 6 the flags, 8 both. Lengths 5 and 7 pass a test although only one
    // byte of the field is there; Dump::field then prints 0 for it. The table's minimum of 2 never
    // decides, since the walk has already refused lengths below 4.
    if (length > 4)
        d.u16("fontSupportFlags");
    if (length > 6)
        d.u16("pad2Octets");
    return true;
}

bool glyphCaches(Dump& d, UINT16) {
    // Ten entries of four bytes, the fragment cache's four and two 16-bit fields make 48, which
    // with the header is the minimum of 52.
    for (int i = 0; i < 10; ++i)
        d.cacheDefinition(QStringLiteral("glyphCache[%1]").arg(i));
    d.cacheDefinition(QStringLiteral("fragCache"));
    d.u16("glyphSupportLevel");
    d.u16("pad2Octets");
    return true;
}

bool cellInfos(Dump& d, UINT16) {
    // All five slots are on the wire whatever numCellCaches says, so that count does not limit the
    // loop. Header 4, fixed fields 4, cells 20 and padding 12 make 40.
    for (int i = 0; i < 5; ++i)
        d.cellInfo(QStringLiteral("bitmapCacheV2CellInfo[%1]").arg(i));
    d.skip(12);  // pad3
    return true;
}

bool chunkSize(Dump& d, UINT16 length) {
    // The minimum of 8 covers header and flags; the chunk size needs four bytes more.
    if (length >= 12)
        d.u32("VCChunkSize");
    return true;
}

// pointerCacheSize is optional (MS-RDPBCGR 2.2.7.1.5): the 8-byte form,
// which the client itself sends without the large pointer, ends before it.
bool pointerCacheSize(Dump& d, UINT16 length) {
    if (length >= 10)
        d.u16("pointerCacheSize");
    return true;
}

// Walks the codec entries under the same rules as the reader.
bool codecEntries(Dump& d, UINT16 length) {
    wStreamView* s = d.stream();
    const uint32_t count = d.u8("bitmapCodecCount");
    // Takes off the 4-byte header and the count byte just read. The minimum of 5 in the table
    // keeps this unsigned subtraction from wrapping.
    size_t remaining = length - 5u;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry's fixed part is 16 bytes of GUID, 1 of codecId and 2 of properties length. The
        // test is repeated for each entry because the count comes from the stream and may promise
        // more than the set holds. Returning false drops this set's text and ends the whole walk.
        if (remaining < 19 || Stream_Left(s) < 19)
            return false;
        _GUID guid;
        rdp_read_bitmap_codec_guid(s, &guid);
        d.line(QStringLiteral("codecGuid"), QStringLiteral("%1 %2").arg(rdp_print_bitmap_codec_guid(&guid),
                                                                        QLatin1String(rdp_get_bitmap_codec_guid_name(&guid))));
        d.u8("codecId");
        const uint32_t propertiesLength = d.u16("codecPropertiesLength");
        remaining -= 19;
        // Must come before the subtraction at the end of the loop, which would otherwise wrap. A
        // set of length 27 with one entry starts with 22 remaining, has 3 after the fixed part,
        // and so accepts at most 3 bytes of properties.
        if (propertiesLength > remaining || propertiesLength > Stream_Left(s))
            return false;
        // The end is fixed before any property is read, so the next entry is found however many
        // are printed. Other codecs have their properties skipped whole; an NSCodec block of 5
        // bytes has its last 2 skipped.
        const size_t propertiesEnd = Stream_Offset(s) + propertiesLength;
        if (guid == CODEC_GUID_NSCODEC && propertiesLength >= 3) {
            d.u8("fAllowDynamicFidelity");
            d.u8("fAllowSubsampling");
            d.u8("colorLossLevel");
        }
        Stream_SetOffset(s, propertiesEnd);
        remaining -= propertiesLength;
    }
    return true;
}

// Expands to the first four members of SetPrinter, so its order must match the struct. The name
// and the signature part are separate arguments because they differ, as in
// "WindowListCapabilitySet" and "window_list".
#define PRINTER(type, name, minimum, printer) type, name, minimum, PRINTER_SIGNATURE(printer)

// Types 0, 11 and above 30 have no printer.
const SetPrinter kPrinters[] = {
    {PRINTER(CAPSET_TYPE_GENERAL, "GeneralCapabilitySet", 24, "general"),
     {{"osMajorType", 2}, {"osMinorType", 2}, {"protocolVersion", 2}, {"pad2OctetsA", 2},
      {"generalCompressionTypes", 2}, {"extraFlags", 2}, {"updateCapabilityFlag", 2}, {"remoteUnshareFlag", 2},
      {"generalCompressionLevel", 2}, {"refreshRectSupport", 1}, {"suppressOutputSupport", 1}},
     nullptr},
    {PRINTER(CAPSET_TYPE_BITMAP, "BitmapCapabilitySet", 28, "bitmap"),
     {{"preferredBitsPerPixel", 2}, {"receive1BitPerPixel", 2}, {"receive4BitsPerPixel", 2},
      {"receive8BitsPerPixel", 2}, {"desktopWidth", 2}, {"desktopHeight", 2}, {"pad2Octets", 2},
      {"desktopResizeFlag", 2}, {"bitmapCompressionFlag", 2}, {"highColorFlags", 1}, {"drawingFlags", 1},
      {"multipleRectangleSupport", 2}, {"pad2OctetsB", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_ORDER, "OrderCapabilitySet", 88, "order"),
     {{nullptr, 16} /* terminalDescriptor */, {"pad4OctetsA", 4}, {"desktopSaveXGranularity", 2},
      {"desktopSaveYGranularity", 2}, {"pad2OctetsA", 2}, {"maximumOrderLevel", 2}, {"numberFonts", 2},
      {"orderFlags", 2}},
     orderSupportAndRest},
    {PRINTER(CAPSET_TYPE_BITMAP_CACHE, "BitmapCacheCapabilitySet", 40, "bitmap_cache"),
     {{"pad1", 4}, {"pad2", 4}, {"pad3", 4}, {"pad4", 4}, {"pad5", 4}, {"pad6", 4}, {"Cache0Entries", 2},
      {"Cache0MaximumCellSize", 2}, {"Cache1Entries", 2}, {"Cache1MaximumCellSize", 2}, {"Cache2Entries", 2},
      {"Cache2MaximumCellSize", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_CONTROL, "ControlCapabilitySet", 12, "control"),
     {{"controlFlags", 2}, {"remoteDetachFlag", 2}, {"controlInterest", 2}, {"detachInterest", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_BITMAP_CACHE_V3_CODEC_ID, "BitmapCacheV3CodecIdCapabilitySet", 5,
             "bitmap_cache_v3_codec_id"),
     {{"bitmapCacheV3CodecId", 1}},
     nullptr},
    {PRINTER(CAPSET_TYPE_ACTIVATION, "WindowActivationCapabilitySet", 12, "window_activation"),
     {{"helpKeyFlag", 2}, {"helpKeyIndexFlag", 2}, {"helpExtendedKeyFlag", 2}, {"windowManagerKeyFlag", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_POINTER, "PointerCapabilitySet", 8, "pointer"),
     {{"colorPointerFlag", 2}, {"colorPointerCacheSize", 2}},
     pointerCacheSize},
    {PRINTER(CAPSET_TYPE_SHARE, "ShareCapabilitySet", 8, "share"), {{"nodeId", 2}, {"pad2Octets", 2}}, nullptr},
    {PRINTER(CAPSET_TYPE_COLOR_CACHE, "ColorCacheCapabilitySet", 8, "color_cache"),
     {{"colorTableCacheSize", 2}, {"pad2Octets", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_SOUND, "SoundCapabilitySet", 8, "sound"), {{"soundFlags", 2}, {"pad2OctetsA", 2}}, nullptr},
    {PRINTER(CAPSET_TYPE_INPUT, "InputCapabilitySet", 88, "input"),
     {{"inputFlags", 2}, {"pad2OctetsA", 2}, {"keyboardLayout", 4}, {"keyboardType", 4}, {"keyboardSubType", 4},
      {"keyboardFunctionKey", 4}},
     imeFileName},
    {PRINTER(CAPSET_TYPE_FONT, "FontCapabilitySet", 2, "font"), {}, fontFields},
    {PRINTER(CAPSET_TYPE_BRUSH, "BrushCapabilitySet", 8, "brush"), {{"brushSupportLevel", 4}}, nullptr},
    {PRINTER(CAPSET_TYPE_GLYPH_CACHE, "GlyphCacheCapabilitySet", 52, "glyph_cache"), {}, glyphCaches},
    {PRINTER(CAPSET_TYPE_OFFSCREEN_CACHE, "OffscreenBitmapCacheCapabilitySet", 12, "offscreen_bitmap_cache"),
     {{"offscreenSupportLevel", 4}, {"offscreenCacheSize", 2}, {"offscreenCacheEntries", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_BITMAP_CACHE_HOST_SUPPORT, "BitmapCacheHostSupportCapabilitySet", 8,
             "bitmap_cache_host_support"),
     {{"cacheVersion", 1}, {"pad1", 1}, {"pad2", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_BITMAP_CACHE_V2, "BitmapCacheV2CapabilitySet", 40, "bitmap_cache_v2"),
     {{"cacheFlags", 2}, {"pad2", 1}, {"numCellCaches", 1}},
     cellInfos},
    {PRINTER(CAPSET_TYPE_VIRTUAL_CHANNEL, "VirtualChannelCapabilitySet", 8, "virtual_channel"), {{"flags", 4}},
     chunkSize},
    {PRINTER(CAPSET_TYPE_DRAW_NINE_GRID_CACHE, "DrawNineGridCacheCapabilitySet", 12, "draw_nine_grid_cache"),
     {{"drawNineGridSupportLevel", 4}, {"DrawNineGridCacheSize", 2}, {"DrawNineGridCacheEntries", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_DRAW_GDI_PLUS, "DrawGdiPlusCacheCapabilitySet", 40, "draw_gdiplus_cache"),
     {{"drawGDIPlusSupportLevel", 4}, {"GdipVersion", 4}, {"drawGdiplusCacheLevel", 4},
      {nullptr, 10 + 8 + 6} /* the cache entry, chunk size and image cache tables */},
     nullptr},
    {PRINTER(CAPSET_TYPE_RAIL, "RemoteProgramsCapabilitySet", 8, "remote_programs"), {{"railSupportLevel", 4}},
     nullptr},
    {PRINTER(CAPSET_TYPE_WINDOW, "WindowListCapabilitySet", 11, "window_list"),
     {{"wndSupportLevel", 4}, {"numIconCaches", 1}, {"numIconCacheEntries", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_COMP_DESK, "DesktopCompositionCapabilitySet", 6, "desktop_composition"),
     {{"CompDeskSupportLevel", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_MULTI_FRAGMENT_UPDATE, "MultifragmentUpdateCapabilitySet", 8, "multifragment_update"),
     {{"MaxRequestSize", 4}},
     nullptr},
    {PRINTER(CAPSET_TYPE_LARGE_POINTER, "LargePointerCapabilitySet", 6, "large_pointer"),
     {{"largePointerSupportFlags", 2}},
     nullptr},
    {PRINTER(CAPSET_TYPE_SURFACE_COMMANDS, "SurfaceCommandsCapabilitySet", 12, "surface_commands"),
     {{"cmdFlags", 4}, {"reserved", 4}},
     nullptr},
    {PRINTER(CAPSET_TYPE_BITMAP_CODECS, "BitmapCodecsCapabilitySet", 5, "bitmap_codecs"), {}, codecEntries},
    {PRINTER(CAPSET_TYPE_FRAME_ACKNOWLEDGE, "FrameAcknowledgeCapabilitySet", 8, "frame_acknowledge"),
     {{"frameAcknowledge", 4}},
     nullptr},
};

#undef PRINTER

// The pointer refers to the static table and stays valid. Null means an unknown type, which the
// walk reports without stopping.
const SetPrinter* printer_for(UINT16 type) {
    for (const SetPrinter& printer : kPrinters)
        if (printer.type == type)
            return &printer;
    return nullptr;
}

// Runs one table row: length check, fixed fields, body function, output. FALSE means the set was
// too short or its body function gave up, and the walk stops on it.
BOOL print_set(const SetPrinter& printer, wStreamView* s, UINT16 length, const std::shared_ptr<rdpSettings>& settings) {
    Dump d(s, length, printer.name, printer.minimum, printer.signature);
    if (!d.ok())
        return FALSE;
    for (const Field& field : printer.fields) {
        if (field.size == 0)
            break;
        if (field.label)
            d.fixed(field.label, field.size);
        else
            d.skip(field.size);
    }
    // The body function continues at the position where the fixed fields ended, so it must not run
    // before the loop above.
    if (printer.body && !printer.body(d, length))
        return FALSE;
    return d.finish(settings);
}

}  // namespace

// ---------------------------------------------------------------- the walk

// The direction (`receiving`) changes nothing in the dump.
BOOL rdp_print_capability_sets(wStreamView* s, UINT16 count, BOOL, std::shared_ptr<rdpSettings> settings) {
    // Each round reads a header, confines the set to a view of its own, lets the matching row
    // print it, compares the bytes used with the announced length and moves on by that length. A
    // count of 0 succeeds without touching the stream.
    for (unsigned i = 0; i < count; ++i) {
        const size_t start = Stream_Offset(s);
        UINT16 type = 0;
        UINT16 length = 0;
        // The length includes the header, so 24 requires 20 more bytes. Testing for less than 4
        // here also protects the unsigned length - 4u below from wrapping. A set that runs past
        // the stream ends the walk, as there is no reliable place for a next header.
        if (!rdp_read_capability_set_header(s, &length, &type) || length < 4 ||
            Stream_Left(s) < static_cast<size_t>(length - 4)) {
            RDP_WARN_AS(kWalkSignature) << "error processing stream";
            return FALSE;
        }
        // Within the printers, Stream_Left counts only this set's bytes, so a short set cannot
        // take its missing fields from the next one.
        wStreamView body = Stream_SubView(s, length - 4u);
        if (const SetPrinter* printer = printer_for(type)) {
            if (!print_set(*printer, &body, length, settings))
                return FALSE;
        } else {
            // Not fatal, because the length still tells where the next set begins. Nothing of the
            // body is read, so an unknown set of length 12 also gets the offset warning below,
            // with 4 actual and 12 expected.
            RDP_WARN_AS(kWalkSignature) << "unknown capability type" << type;
        }
        const size_t consumed = 4 + Stream_Offset(&body);
        // A mismatch is logged but does not fail the walk. A general set of length 28, for
        // example, has 20 bytes of fields read, giving 24 actual against 28 expected.
        if (consumed != length) {
            RDP_WARN_AS(kWalkSignature) << "incorrect offset," << "type:" << caps_detail::hex(type, 4)
                                         << "actual:" << consumed << "expected:" << length;
        }
        // Positions from the header's start and the announced length, not from what was read, so
        // trailing bytes or an unknown set do not shift the sets that follow.
        Stream_SetOffset(s, start + length);
    }
    return TRUE;
}
