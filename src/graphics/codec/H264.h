#pragma once

// AVC420 surface commands of the graphics pipeline (codec id 11, the
// RDPGFX_AVC420_BITMAP_STREAM of MS-RDPEGFX 2.2.4.4): the metablock, the
// H.264 access unit behind it decoded by OpenH264, and the changed regions
// of the decoded 4:2:0 picture converted into the session image.

#include "graphics/IRdpGdi.h"
#include "graphics/codec/GfxSurfaceCommand.h"
#include "graphics/codec/OpenH264Library.h"
#include "runtime/Stream.h"

#include <QPoint>

#include <cstdint>
#include <memory>
#include <vector>

class QImage;
struct primitives_t;
struct rdpCodecs;

// Whether H.264 can be decoded in this process: the installed OpenH264
// loads (on the first call) and makes decoders. When false, H.264 must not
// be offered to the host.
bool is_h264_supported();

// One region's quantisation and quality (MS-RDPEGFX 2.2.4.4.2): the two
// bytes as received and qpVal split into its fields. Kept, not used for
// decoding.
struct RDPGFX_H264_QUANT_QUALITY {
    uint8_t qpVal = 0;
    uint8_t qualityVal = 0;
    uint8_t qp = 0; // bits 0 to 5
    uint8_t r = 0;  // bit 6
    uint8_t p = 0;  // bit 7, progressive
};

// The H.264 decoder of one connection. It keeps its reference pictures
// from command to command, so one context serves all AVC420 commands of the
// connection, on the connection's thread.
struct H264_CONTEXT {
    // A context on the process-wide OpenH264 table.
    H264_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface);
    // A context on the given table (a stand-in decoder, or a failed load);
    // the table's functions are copied.
    H264_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface, const OpenH264EntryPoints& entryPoints);
    ~H264_CONTEXT();
    H264_CONTEXT(const H264_CONTEXT&) = delete;
    H264_CONTEXT& operator=(const H264_CONTEXT&) = delete;

    // Creates and initialises the decoder (releasing one made before).
    // False, with a warning and no decoder, when either step fails; every
    // decode then fails.
    bool Init();
    // Releases the decoder, if there is one.
    void Uninit();

    // Decodes one AVC420 command into target, the session image (32-bit
    // pixels): each region of the metablock is converted from the decoded
    // picture at the region's place and written at the region's place plus
    // outputOrigin, the surface's origin in the session image. Regions are
    // clipped to the picture and to the image; empty and inverted ones are
    // skipped. The bitmap data ends at the command's endOffset. 1 on
    // success (also with no regions), -1 on a bad command, a bad metablock,
    // no decoder, no usable image or a picture not in I420, -2 when the
    // access unit gave no picture. The command's stream is not moved.
    int decode(const RDPGFX_SURFACE_COMMAND& cmd, QImage* target, QPoint outputOrigin);

    // RDPGFX_AVC420_METABLOCK (MS-RDPEGFX 2.2.4.4.1), little-endian: the
    // region count, the rectangles, then two bytes per region. 1, with the
    // stream after the metablock; -1 when it does not fit in what is left.
    int rdpgfx_read_h264_metablock(wStreamView* s);

    // Decodes the access unit and converts the regions into the image at
    // dst (dstWidth x dstHeight pixels of 4 bytes, rows dstStride bytes
    // apart), each at its place plus origin. Results as decode.
    int h264_decompress(const uint8_t* data, uint32_t length, uint8_t* dst, int32_t dstStride, uint32_t dstWidth,
                        uint32_t dstHeight, QPoint origin, const RDPGFX_RECT16* rects, uint32_t count);

    // Decodes the access unit into the picture fields below: 1, -1 (no
    // decoder, unusable data, or a picture that is not I420 or whose sizes
    // do not fit its strides), or -2 (no picture).
    int Decompress(const uint8_t* data, uint32_t length);

    rdpCodecs* codecs;
    std::weak_ptr<IRdpGdi> surface; // kept for the owner, never locked here

    // The last decoded picture, owned by the decoder; cleared when a
    // decode starts.
    int32_t width = 0;
    int32_t height = 0;
    int32_t iStride[3] = {0, 0, 0}; // Y, U, V; U and V share the chroma stride
    uint8_t* pYUVData[3] = {nullptr, nullptr, nullptr};

    // The last metablock; both arrays only grow.
    uint32_t numRegionRects = 0;
    std::vector<RDPGFX_RECT16> regionRects;
    std::vector<RDPGFX_H264_QUANT_QUALITY> quantQualityVals;

    // The access unit behind the last metablock.
    const uint8_t* accessUnit = nullptr;
    uint32_t accessUnitLength = 0;

    ISVCDecoder* decoder = nullptr;

private:
    void convertRegion(const primitives_t* prims, const RDPGFX_RECT16& rect, uint8_t* dst, int32_t dstStride,
                       uint32_t dstWidth, uint32_t dstHeight, QPoint origin) const;

    long (*m_createDecoder)(ISVCDecoder**);
    void (*m_destroyDecoder)(ISVCDecoder*);
};
