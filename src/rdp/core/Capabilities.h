#pragma once

// The capability exchange of the connection sequence (MS-RDPBCGR 1.3.1.1,
// 2.2.1.13): the host's Demand Active with its capability sets, the
// client's Confirm Active, and the diagnostic dump of both blocks.
//
// The readers apply what the host announces to the settings record, the
// session's display record and the session; the writers build the client's
// sets from the settings as the readers left them. Everything works on the
// whole PDU already in a stream and never waits for data.

#include "runtime/Stream.h"
#include "runtime/WinTypes.h"
#include "rdp/settings/Settings.h"

#include <QString>

#include <cstdint>
#include <memory>

class rdpRdp;
class rdpRouting;

// The Windows-style width names the wire formats are written in.
using UINT16 = uint16_t;

// MS-RDPBCGR 2.2.1.13.1.1.1 capabilitySetType values.
enum : uint16_t {
    CAPSET_TYPE_GENERAL = 1,
    CAPSET_TYPE_BITMAP = 2,
    CAPSET_TYPE_ORDER = 3,
    CAPSET_TYPE_BITMAP_CACHE = 4,
    CAPSET_TYPE_CONTROL = 5,
    CAPSET_TYPE_BITMAP_CACHE_V3_CODEC_ID = 6,
    CAPSET_TYPE_ACTIVATION = 7,
    CAPSET_TYPE_POINTER = 8,
    CAPSET_TYPE_SHARE = 9,
    CAPSET_TYPE_COLOR_CACHE = 10,
    CAPSET_TYPE_SOUND = 12,
    CAPSET_TYPE_INPUT = 13,
    CAPSET_TYPE_FONT = 14,
    CAPSET_TYPE_BRUSH = 15,
    CAPSET_TYPE_GLYPH_CACHE = 16,
    CAPSET_TYPE_OFFSCREEN_CACHE = 17,
    CAPSET_TYPE_BITMAP_CACHE_HOST_SUPPORT = 18,
    CAPSET_TYPE_BITMAP_CACHE_V2 = 19,
    CAPSET_TYPE_VIRTUAL_CHANNEL = 20,
    CAPSET_TYPE_DRAW_NINE_GRID_CACHE = 21,
    CAPSET_TYPE_DRAW_GDI_PLUS = 22,
    CAPSET_TYPE_RAIL = 23,
    CAPSET_TYPE_WINDOW = 24,
    CAPSET_TYPE_COMP_DESK = 25,
    CAPSET_TYPE_MULTI_FRAGMENT_UPDATE = 26,
    CAPSET_TYPE_LARGE_POINTER = 27,
    CAPSET_TYPE_SURFACE_COMMANDS = 28,
    CAPSET_TYPE_BITMAP_CODECS = 29,
    CAPSET_TYPE_FRAME_ACKNOWLEDGE = 30,
};

// Wire flags of the sets (MS-RDPBCGR 2.2.7).
enum : uint16_t {
    FASTPATH_OUTPUT_SUPPORTED = 0x0001,
    LONG_CREDENTIALS_SUPPORTED = 0x0004,
    AUTORECONNECT_SUPPORTED = 0x0008,
    ENC_SALTED_CHECKSUM = 0x0010,
    NO_BITMAP_COMPRESSION_HDR = 0x0400,

    NEGOTIATEORDERSUPPORT = 0x0002,
    ZEROBOUNDSDELTASSUPPORT = 0x0008,
    COLORINDEXSUPPORT = 0x0020,
    ORDERFLAGS_EXTRA_FLAGS = 0x0080,
    ORDERFLAGS_EX_CACHE_BITMAP_REV3_SUPPORT = 0x0002,
    ORDERFLAGS_EX_ALTSEC_FRAME_MARKER_SUPPORT = 0x0004,

    INPUT_FLAG_SCANCODES = 0x0001,
    INPUT_FLAG_MOUSEX = 0x0004,
    INPUT_FLAG_FASTPATH_INPUT = 0x0008,
    INPUT_FLAG_UNICODE = 0x0010,
    INPUT_FLAG_FASTPATH_INPUT2 = 0x0020,

    SOUND_BEEPS_FLAG = 0x0001,
    FONTSUPPORT_FONTLIST = 0x0001,
    CONTROLPRIORITY_NEVER = 0x0002,
    LARGE_POINTER_FLAG_96x96 = 0x0001,

    PERSISTENT_KEYS_EXPECTED_FLAG = 0x0001,
    ALLOW_CACHE_WAITING_LIST_FLAG = 0x0002,
};

enum : uint32_t {
    BRUSH_COLOR_8x8 = 1,
    GLYPH_SUPPORT_ENCODE = 3,
    DRAW_NINEGRID_SUPPORTED = 1,
    DRAW_NINEGRID_SUPPORTED_REV2 = 2,
    RAIL_LEVEL_SUPPORTED = 1,
    RAIL_LEVEL_DOCKED_LANGBAR_SUPPORTED = 2,
    TS_WINDOW_LEVEL_NOT_SUPPORTED = 0,
    TS_WINDOW_LEVEL_SUPPORTED_EX = 2,
    VCCAPS_NO_COMPR = 0,
    SURFCMDS_SETSURFACEBITS = 0x02,
    SURFCMDS_FRAMEMARKER = 0x10,
    SURFCMDS_STREAMSURFACEBITS = 0x40,
};

// The texts the session is ended with when the host refuses RemoteApp.
extern const char* const g_remote_app_not_supported_message;

// TS_CACHE_DEFINITION and the bitmap cache cell of the settings record.
using GLYPH_CACHE_DEFINITION = rdpGlyphCacheDefinition;
using BITMAP_CACHE_V2_CELL_INFO = rdpBitmapCacheCell;

// A GUID as MS-RDPBCGR 2.2.7.2.10.1.1 carries it: the three integers
// little-endian, then Data4 as it stands.
struct _GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
};

bool operator==(const _GUID& a, const _GUID& b);

extern const _GUID CODEC_GUID_REMOTEFX;
extern const _GUID CODEC_GUID_NSCODEC;
extern const _GUID CODEC_GUID_IGNORE;
extern const _GUID CODEC_GUID_IMAGE_REMOTEFX;
extern const _GUID CODEC_GUID_JPEG;

// ---------------------------------------------------------------- the Demand Active

// Reads and checks the headers in front of a Demand Active (the lower
// headers, the security header and decryption when the connection is
// encrypted) and stores the MCS channel id, which must be the I/O channel.
// True at once, reading nothing more, when the session was already ended by
// the protocol. False with *disconnected set when the PDU was the host's
// disconnect (the session has been cancelled).
bool rdp_recv_get_active_header(rdpRouting& routing, wStreamView* s, UINT16* channelId,
                                bool* disconnected = nullptr);
// One Demand Active from a stream that starts with the slow-path headers.
// False when it is no usable Demand Active; the caller restores the
// position itself.
bool rdp_recv_demand_active(rdpRouting& routing, wStreamView* s);
// The same from the share control header on, behind headers already read
// (and decrypted) by rdp_recv_get_active_header. The body's readers see
// the share control PDU's own bytes only.
bool rdp_recv_demand_active_pdu(rdpRouting& routing, wStreamView* s);
// Writes the Confirm Active into a fresh send stream and sends it as share
// control PDU type 3; the send result.
bool rdp_send_confirm_active(rdpRdp& rdp);

// ---------------------------------------------------------------- the host's sets

// Reads capabilitySetType then lengthCapability; false when fewer than 4
// bytes are left.
bool rdp_read_capability_set_header(wStreamView* s, UINT16* length, UINT16* type);
// Two u16.
bool rdp_read_cache_definition(wStreamView* s, GLYPH_CACHE_DEFINITION* definition);
// 16 bytes.
bool rdp_read_bitmap_codec_guid(wStreamView* s, _GUID* guid);
// One u32: bit 31 persistent, bits 0 to 30 the number of entries.
bool rdp_read_bitmap_cache_cell_info(wStreamView* s, BITMAP_CACHE_V2_CELL_INFO* info);
const char* rdp_get_bitmap_codec_guid_name(const _GUID* guid);

// The Demand Active body from the position after the share control header:
// shareId, the source descriptor, numberCapabilities and the sets. The
// share control header's pduSource is stored before its pduType (the four
// type bits) is checked.
bool rdp_read_demand_active_body(rdpRdp& rdp, wStreamView* s, uint16_t pduType, uint16_t pduSource);
// Reads that many sets and applies them.
bool rdp_read_capability_sets(rdpRdp& rdp, wStreamView* s, UINT16 numberCapabilities);

// One reader per known set: the stream stands after the 4-byte header and
// holds at most the set's body; length is the set's lengthCapability.
bool rdp_read_general_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_bitmap_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_order_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_bitmap_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_control_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_bitmap_cache_v3_codec_id_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_window_activation_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_pointer_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_share_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_color_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_sound_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_input_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_font_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_brush_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_glyph_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_bitmap_cache_host_support_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_bitmap_cache_v2_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_virtual_channel_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_draw_nine_grid_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_draw_gdiplus_cache_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_remote_programs_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_window_list_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_desktop_composition_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_multifragment_update_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_large_pointer_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_surface_commands_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_bitmap_codecs_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);
bool rdp_read_frame_acknowledge_capability_set(rdpRdp& rdp, wStreamView* s, UINT16 length);

// ---------------------------------------------------------------- diagnostics

// Walks count sets from the position and dumps each; only its warnings
// reach the log. Moves the position; callers put it back themselves.
BOOL rdp_print_capability_sets(wStreamView* s, UINT16 count, BOOL receiving,
                               std::shared_ptr<rdpSettings> settings);
// "{xxxxxxxx-xxxx-xxxx-xxxxxxxxxxxxxxxx}", lower-case.
QString rdp_print_bitmap_codec_guid(const _GUID* guid);
// The sink of the dump text; it drops the text.
void OutputCapabilities(const QString& text, std::shared_ptr<rdpSettings> settings);

// ---------------------------------------------------------------- the client's sets

// Makes room for at least `reserve` bytes, writes a 4-byte placeholder for
// the set header and returns its offset.
size_t rdp_capability_set_start(wStream* s, int reserve);
// Writes the header at the placeholder (the length runs to the current
// position) and returns 1, the count of sets written.
int rdp_capability_set_finish(wStream* s, size_t offset, UINT16 type);
void rdp_write_capability_set_header(wStream* s, UINT16 length, UINT16 type);

void rdp_write_cache_definition(wStream* s, const GLYPH_CACHE_DEFINITION& definition);
void rdp_write_bitmap_cache_cell_info(wStream* s, const BITMAP_CACHE_V2_CELL_INFO* info);
void rdp_write_bitmap_codec_guid(wStream* s, const _GUID* guid);
void rdp_write_rfx_client_capability_container(wStream* s, const std::shared_ptr<rdpSettings>& settings);
void rdp_write_nsc_client_capability_container(wStream* s, const std::shared_ptr<rdpSettings>& settings);
void rdp_write_jpeg_client_capability_container(wStream* s, const std::shared_ptr<rdpSettings>& settings);

using CapsSettings = const std::shared_ptr<rdpSettings>&;
int rdp_write_general_capability_set(wStream* s, CapsSettings settings);
int rdp_write_bitmap_capability_set(wStream* s, CapsSettings settings);
int rdp_write_order_capability_set(wStream* s, CapsSettings settings);
int rdp_write_bitmap_cache_capability_set(wStream* s, CapsSettings settings);
int rdp_write_bitmap_cache_v2_capability_set(wStream* s, CapsSettings settings);
int rdp_write_pointer_capability_set(wStream* s, CapsSettings settings);
int rdp_write_input_capability_set(wStream* s, CapsSettings settings);
int rdp_write_brush_capability_set(wStream* s, CapsSettings settings);
int rdp_write_glyph_cache_capability_set(wStream* s, CapsSettings settings);
int rdp_write_virtual_channel_capability_set(wStream* s, CapsSettings settings);
int rdp_write_sound_capability_set(wStream* s, CapsSettings settings);
int rdp_write_share_capability_set(wStream* s, CapsSettings settings);
int rdp_write_font_capability_set(wStream* s, CapsSettings settings);
int rdp_write_control_capability_set(wStream* s, CapsSettings settings);
int rdp_write_color_cache_capability_set(wStream* s, CapsSettings settings);
int rdp_write_window_activation_capability_set(wStream* s, CapsSettings settings);
int rdp_write_offscreen_bitmap_cache_capability_set(wStream* s, CapsSettings settings);
int rdp_write_draw_nine_grid_cache_capability_set(wStream* s, CapsSettings settings);
int rdp_write_large_pointer_capability_set(wStream* s, CapsSettings settings);
int rdp_write_remote_programs_capability_set(wStream* s, CapsSettings settings);
int rdp_write_window_list_capability_set(wStream* s, CapsSettings settings);
int rdp_write_multifragment_update_capability_set(wStream* s, CapsSettings settings);
int rdp_write_surface_commands_capability_set(wStream* s, CapsSettings settings);
int rdp_write_bitmap_codecs_capability_set(wStream* s, CapsSettings settings);
int rdp_write_frame_acknowledge_capability_set(wStream* s, CapsSettings settings);
int rdp_write_bitmap_cache_v3_codec_id_capability_set(wStream* s, CapsSettings settings);

// The Confirm Active body (TS_CONFIRM_ACTIVE_PDU after the share control
// header) at the position; leaves the stream at its end.
void rdp_write_confirm_active(rdpRdp& rdp, wStream* s);
