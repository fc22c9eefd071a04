/*
 * Turns the channel's shared wire fields into records, and builds the two PDUs the client sends.
 * The readers check the bytes left before taking any, while the writers rely on the caller for
 * room. Both client PDUs go through one template that allocates the whole PDU, writes its header
 * and lets a lambda fill in the body. No state is kept between calls.
 */
#include "graphics/gfx/RdpgfxPdus.h"

namespace {

// Indexed by command id, so the order matters and the unused ids need their placeholders: without
// the entry for 0x0014, id 0x0015 would fall off the end.
const char* const kCmdIdStrings[] = {
    "RDPGFX_CMDID_UNUSED_0000",
    "RDPGFX_CMDID_WIRETOSURFACE_1",
    "RDPGFX_CMDID_WIRETOSURFACE_2",
    "RDPGFX_CMDID_DELETEENCODINGCONTEXT",
    "RDPGFX_CMDID_SOLIDFILL",
    "RDPGFX_CMDID_SURFACETOSURFACE",
    "RDPGFX_CMDID_SURFACETOCACHE",
    "RDPGFX_CMDID_CACHETOSURFACE",
    "RDPGFX_CMDID_EVICTCACHEENTRY",
    "RDPGFX_CMDID_CREATESURFACE",
    "RDPGFX_CMDID_DELETESURFACE",
    "RDPGFX_CMDID_STARTFRAME",
    "RDPGFX_CMDID_ENDFRAME",
    "RDPGFX_CMDID_FRAMEACKNOWLEDGE",
    "RDPGFX_CMDID_RESETGRAPHICS",
    "RDPGFX_CMDID_MAPSURFACETOOUTPUT",
    "RDPGFX_CMDID_CACHEIMPORTOFFER",
    "RDPGFX_CMDID_CACHEIMPORTREPLY",
    "RDPGFX_CMDID_CAPSADVERTISE",
    "RDPGFX_CMDID_CAPSCONFIRM",
    "RDPGFX_CMDID_UNUSED_0014",
    "RDPGFX_CMDID_MAPSURFACETOWINDOW",
};

// A PDU of the client: `size` bytes (header included) under a header of
// `cmdId`, the body written by `body` on a view of them.
template <class Body>
std::vector<uint8_t> clientPdu(uint16_t cmdId, uint32_t size, Body body)
{
    // The size must equal the header plus what the body writes, because it both fixes the buffer
    // and goes out as pduLength.
    std::vector<uint8_t> bytes(size);
    wStreamView s(bytes.data(), uint32_t(bytes.size()));
    rdpgfx_write_header(&s, {cmdId, 0, size});
    body(&s);
    return bytes;
}

} // namespace

int rdpgfx_read_header(wStreamView* s, RDPGFX_HEADER* header)
{
    if (Stream_Left(s) < RDPGFX_HEADER_SIZE)
        return -1;
    header->cmdId = Stream_Get_U16(s);
    header->flags = Stream_Get_U16(s);
    header->pduLength = Stream_Get_U32(s);
    return 1;
}

void rdpgfx_write_header(wStreamView* s, const RDPGFX_HEADER& header)
{
    Stream_Put_U16(s, header.cmdId);
    Stream_Put_U16(s, header.flags);
    Stream_Put_U32(s, header.pduLength);
}

int rdpgfx_read_point16(wStreamView* s, RDPGFX_POINT16* point)
{
    if (Stream_Left(s) < 4)
        return -1;
    point->x = Stream_Get_U16(s);
    point->y = Stream_Get_U16(s);
    return 1;
}

int rdpgfx_read_color32(wStreamView* s, RDPGFX_COLOR32* color)
{
    if (Stream_Left(s) < 4)
        return -1;
    color->B = Stream_Get_U8(s);
    color->G = Stream_Get_U8(s);
    color->R = Stream_Get_U8(s);
    color->XA = Stream_Get_U8(s);
    return 1;
}

const char* rdpgfx_get_cmd_id_string(uint16_t cmdId)
{
    // With 22 entries, 0x0015 is the last id that indexes the table.
    if (cmdId < sizeof(kCmdIdStrings) / sizeof(kCmdIdStrings[0]))
        return kCmdIdStrings[cmdId];
    return "RDPGFX_CMDID_UNKNOWN";
}

std::vector<uint8_t> rdpgfx_caps_advertise_pdu(bool thinClient, bool smallCache, bool h264)
{
    // Version 8 knows no AVC420; with thin client set the small cache flag
    // says nothing more (both mean the small cache).
    uint32_t flags8 = 0;
    if (thinClient)
        flags8 = RDPGFX_CAPS_FLAG_THINCLIENT;
    else if (smallCache)
        flags8 = RDPGFX_CAPS_FLAG_SMALL_CACHE;
    uint32_t flags81 = flags8;
    // Only the 8.1 set changes: with h264 alone, flags8 stays 0 and flags81 becomes 0x12.
    if (h264)
        flags81 |= RDPGFX_CAPS_FLAG_AVC420_ENABLED | RDPGFX_CAPS_FLAG_SMALL_CACHE;

    return clientPdu(RDPGFX_CMDID_CAPSADVERTISE, RDPGFX_CAPS_ADVERTISE_SIZE, [&](wStreamView* s) {
        // Header 8, count 2 and two sets of 12 bytes each make 34; the 4 in each set is the byte
        // length of its flags.
        Stream_Put_U16(s, 2); // capsSetCount
        Stream_Put_U32(s, RDPGFX_CAPVERSION_8);
        Stream_Put_U32(s, 4);
        Stream_Put_U32(s, flags8);
        Stream_Put_U32(s, RDPGFX_CAPVERSION_81);
        Stream_Put_U32(s, 4);
        Stream_Put_U32(s, flags81);
    });
}

std::vector<uint8_t> rdpgfx_frame_acknowledge_pdu(const RDPGFX_FRAME_ACKNOWLEDGE_PDU& pdu)
{
    return clientPdu(RDPGFX_CMDID_FRAMEACKNOWLEDGE, RDPGFX_FRAME_ACKNOWLEDGE_SIZE, [&](wStreamView* s) {
        // Three fields of 4 bytes after the 8-byte header make the 20 bytes.
        Stream_Put_U32(s, pdu.queueDepth);
        Stream_Put_U32(s, pdu.frameId);
        Stream_Put_U32(s, pdu.totalFramesDecoded);
    });
}
