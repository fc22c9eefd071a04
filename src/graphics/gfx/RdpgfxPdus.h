#pragma once

// The wire records of the graphics pipeline channel (MS-RDPEGFX 2.2): the
// common header, the field codecs, the PDUs the host sends as the client
// reads them, and the two PDUs the client sends. All integers are
// little-endian. Bytes in, a record out: nothing here logs or draws.

#include "graphics/codec/GfxSurfaceCommand.h"
#include "runtime/Stream.h"

#include <cstdint>
#include <vector>

// MS-RDPEGFX 2.2.1.1: the command ids (0x0000, 0x0014 are unused).
enum : uint16_t {
    RDPGFX_CMDID_WIRETOSURFACE_1 = 0x0001,
    RDPGFX_CMDID_WIRETOSURFACE_2 = 0x0002,
    RDPGFX_CMDID_DELETEENCODINGCONTEXT = 0x0003,
    RDPGFX_CMDID_SOLIDFILL = 0x0004,
    RDPGFX_CMDID_SURFACETOSURFACE = 0x0005,
    RDPGFX_CMDID_SURFACETOCACHE = 0x0006,
    RDPGFX_CMDID_CACHETOSURFACE = 0x0007,
    RDPGFX_CMDID_EVICTCACHEENTRY = 0x0008,
    RDPGFX_CMDID_CREATESURFACE = 0x0009,
    RDPGFX_CMDID_DELETESURFACE = 0x000A,
    RDPGFX_CMDID_STARTFRAME = 0x000B,
    RDPGFX_CMDID_ENDFRAME = 0x000C,
    RDPGFX_CMDID_FRAMEACKNOWLEDGE = 0x000D,
    RDPGFX_CMDID_RESETGRAPHICS = 0x000E,
    RDPGFX_CMDID_MAPSURFACETOOUTPUT = 0x000F,
    RDPGFX_CMDID_CACHEIMPORTOFFER = 0x0010,
    RDPGFX_CMDID_CACHEIMPORTREPLY = 0x0011,
    RDPGFX_CMDID_CAPSADVERTISE = 0x0012,
    RDPGFX_CMDID_CAPSCONFIRM = 0x0013,
    RDPGFX_CMDID_MAPSURFACETOWINDOW = 0x0015,
};

// MS-RDPEGFX 2.2.3.1: the capability versions the client advertises and
// their flags.
constexpr uint32_t RDPGFX_CAPVERSION_8 = 0x00080004;
constexpr uint32_t RDPGFX_CAPVERSION_81 = 0x00080105;
constexpr uint32_t RDPGFX_CAPS_FLAG_THINCLIENT = 0x00000001;
constexpr uint32_t RDPGFX_CAPS_FLAG_SMALL_CACHE = 0x00000002;
constexpr uint32_t RDPGFX_CAPS_FLAG_AVC420_ENABLED = 0x00000010;

// MS-RDPEGFX 2.2.4: the codec ids of the wire-to-surface PDUs.
enum : uint16_t {
    RDPGFX_CODECID_UNCOMPRESSED = 0x0000,
    RDPGFX_CODECID_CAVIDEO = 0x0003,
    RDPGFX_CODECID_CLEARCODEC = 0x0008,
    RDPGFX_CODECID_CAPROGRESSIVE = 0x0009,
    RDPGFX_CODECID_PLANAR = 0x000A,
    RDPGFX_CODECID_H264 = 0x000B,
    RDPGFX_CODECID_ALPHA = 0x000C,
    RDPGFX_CODECID_CAPROGRESSIVE_V2 = 0x000D,
};

// MS-RDPEGFX 2.2.1.4: the surface pixel formats.
constexpr uint8_t GFX_PIXEL_FORMAT_XRGB_8888 = 0x20;
constexpr uint8_t GFX_PIXEL_FORMAT_ARGB_8888 = 0x21;

constexpr uint32_t RDPGFX_HEADER_SIZE = 8;
constexpr uint32_t RDPGFX_CAPS_ADVERTISE_SIZE = 34;
constexpr uint32_t RDPGFX_FRAME_ACKNOWLEDGE_SIZE = 20;
// MS-RDPEGFX 2.2.2.14: a reset graphics PDU is always 340 bytes and holds
// at most 16 monitors.
constexpr uint32_t RDPGFX_RESET_GRAPHICS_SIZE = 340;
constexpr uint32_t RDPGFX_MAX_MONITORS = 16;

struct RDPGFX_HEADER {
    uint16_t cmdId = 0;
    uint16_t flags = 0;
    uint32_t pduLength = 0;
};

struct RDPGFX_POINT16 {
    uint16_t x = 0;
    uint16_t y = 0;
};

struct RDPGFX_COLOR32 {
    uint8_t B = 0;
    uint8_t G = 0;
    uint8_t R = 0;
    uint8_t XA = 0;
};

struct RDPGFX_MONITOR_DEF {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t flags = 0;
};

struct RDPGFX_DELETE_ENCODING_CONTEXT_PDU {
    uint16_t surfaceId = 0;
    uint32_t codecContextId = 0;
};

struct RDPGFX_SOLID_FILL_PDU {
    uint16_t surfaceId = 0;
    RDPGFX_COLOR32 fillPixel;
    std::vector<RDPGFX_RECT16> fillRects;
};

struct RDPGFX_SURFACE_TO_SURFACE_PDU {
    uint16_t surfaceIdSrc = 0;
    uint16_t surfaceIdDest = 0;
    RDPGFX_RECT16 rectSrc;
    std::vector<RDPGFX_POINT16> destPts;
};

struct RDPGFX_SURFACE_TO_CACHE_PDU {
    uint16_t surfaceId = 0;
    uint64_t cacheKey = 0;
    uint16_t cacheSlot = 0;
    RDPGFX_RECT16 rectSrc;
};

struct RDPGFX_CACHE_TO_SURFACE_PDU {
    uint16_t cacheSlot = 0;
    uint16_t surfaceId = 0;
    std::vector<RDPGFX_POINT16> destPts;
};

struct RDPGFX_EVICT_CACHE_ENTRY_PDU {
    uint16_t cacheSlot = 0;
};

struct RDPGFX_CREATE_SURFACE_PDU {
    uint16_t surfaceId = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelFormat = 0;
};

struct RDPGFX_DELETE_SURFACE_PDU {
    uint16_t surfaceId = 0;
};

struct RDPGFX_START_FRAME_PDU {
    uint32_t timestamp = 0;
    uint32_t frameId = 0;
};

struct RDPGFX_END_FRAME_PDU {
    uint32_t frameId = 0;
};

struct RDPGFX_FRAME_ACKNOWLEDGE_PDU {
    uint32_t queueDepth = 0;
    uint32_t frameId = 0;
    uint32_t totalFramesDecoded = 0;
};

struct RDPGFX_RESET_GRAPHICS_PDU {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<RDPGFX_MONITOR_DEF> monitorDefArray;
};

struct RDPGFX_MAP_SURFACE_TO_OUTPUT_PDU {
    uint16_t surfaceId = 0;
    uint16_t reserved = 0;
    uint32_t outputOriginX = 0;
    uint32_t outputOriginY = 0;
};

struct RDPGFX_CACHE_IMPORT_REPLY_PDU {
    std::vector<uint16_t> cacheSlots;
};

struct RDPGFX_MAP_SURFACE_TO_WINDOW_PDU {
    uint16_t surfaceId = 0;
    uint64_t windowId = 0;
    uint32_t mappedWidth = 0;
    uint32_t mappedHeight = 0;
};

// Field codecs: a reader answers -1 with the position unchanged when fewer
// than its size (8, 4, 4 bytes) are left, else 1.
int rdpgfx_read_header(wStreamView* s, RDPGFX_HEADER* header);
void rdpgfx_write_header(wStreamView* s, const RDPGFX_HEADER& header);
int rdpgfx_read_point16(wStreamView* s, RDPGFX_POINT16* point);
int rdpgfx_read_color32(wStreamView* s, RDPGFX_COLOR32* color);

// The command's name for log lines; "RDPGFX_CMDID_UNKNOWN" above 0x0015.
const char* rdpgfx_get_cmd_id_string(uint16_t cmdId);

// The capabilities advertise PDU (MS-RDPEGFX 2.2.2.18) with version 8 and
// 8.1 sets for the plugin's settings flags; always 34 bytes.
std::vector<uint8_t> rdpgfx_caps_advertise_pdu(bool thinClient, bool smallCache, bool h264);
// The frame acknowledge PDU (MS-RDPEGFX 2.2.2.13); always 20 bytes.
std::vector<uint8_t> rdpgfx_frame_acknowledge_pdu(const RDPGFX_FRAME_ACKNOWLEDGE_PDU& pdu);
