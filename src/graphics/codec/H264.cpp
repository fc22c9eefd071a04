// The H.264 context: decoder set-up through the OpenH264 table, the AVC420
// metablock, decoding and the conversion of the changed regions.
#include "graphics/codec/H264.h"

#include "graphics/primitives/Primitives.h"

#include <QImage>
#include <QtDebug>

#include <wels/codec_api.h>

#include <algorithm>
#include <climits>
#include <cstring>

#define H264_WARN() qWarning().noquote() << Q_FUNC_INFO

namespace {
const char* const kMetablockTag = "rdpgfx_read_h264_metablock";
// Bytes per region in the metablock: an RDPGFX_RECT16 and an
// RDPGFX_H264_QUANT_QUALITY (MS-RDPEGFX 2.2.4.4.1).
constexpr size_t kRegionBytes = 8 + 2;
} // namespace

H264_CONTEXT::H264_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface)
    : H264_CONTEXT(codecs, std::move(surface), OpenH264EntryPoints::loaded())
{
}

H264_CONTEXT::H264_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface,
                           const OpenH264EntryPoints& entryPoints)
    : codecs(codecs)
    , surface(std::move(surface))
    , m_createDecoder(entryPoints.createDecoder)
    , m_destroyDecoder(entryPoints.destroyDecoder)
{
    Init();
}

H264_CONTEXT::~H264_CONTEXT()
{
    Uninit();
}

bool H264_CONTEXT::Init()
{
    Uninit();
    if (m_createDecoder) {
        ISVCDecoder* made = nullptr;
        const long status = m_createDecoder(&made);
        if (status == 0)
            decoder = made;
        else if (made && m_destroyDecoder)
            m_destroyDecoder(made);
    }
    if (!decoder) {
        H264_WARN() << "Failed to create OpenH264 decoder";
        Uninit();
        return false;
    }

    // The installed interface's own record: error concealment by frame
    // copy, the default bitstream type (SVC, which decodes AVC as well).
    // OpenH264 2.x always delivers I420 and has no output-format option.
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.eEcActiveIdc = ERROR_CON_FRAME_COPY;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
    const long status = decoder->Initialize(&param);
    if (status != 0) {
        H264_WARN() << "Failed to initialize OpenH264 decoder" << "status:" << status;
        Uninit();
        return false;
    }
    return true;
}

void H264_CONTEXT::Uninit()
{
    if (!decoder)
        return;
    decoder->Uninitialize();
    if (m_destroyDecoder)
        m_destroyDecoder(decoder);
    decoder = nullptr;
}

int H264_CONTEXT::decode(const RDPGFX_SURFACE_COMMAND& cmd, QImage* target, QPoint outputOrigin)
{
    wStreamView* s = cmd.stream;
    if (!s)
        return -1;
    const size_t position = Stream_Offset(s);
    if (cmd.endOffset < position || cmd.endOffset > Stream_Length(s)) {
        H264_WARN() << "bitmap data ends at" << cmd.endOffset << "outside the message (position" << position
                    << "length" << Stream_Length(s) << ")";
        return -1;
    }
    // The metablock and the access unit are read from the bitmap data only,
    // never from what follows it in the message.
    wStreamView bitmap(Stream_Pointer(s), static_cast<uint32_t>(cmd.endOffset - position));
    if (rdpgfx_read_h264_metablock(&bitmap) < 0)
        return -1;
    accessUnit = Stream_Pointer(&bitmap);
    accessUnitLength = static_cast<uint32_t>(Stream_Left(&bitmap));

    uint8_t* dst = nullptr;
    int32_t dstStride = 0;
    uint32_t dstWidth = 0, dstHeight = 0;
    if (target && !target->isNull()) {
        const QImage::Format format = target->format();
        // The primitive writes blue, green, red, 255: the 0xAARRGGBB layout.
        if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
            format == QImage::Format_ARGB32_Premultiplied) {
            dst = target->bits();
            dstStride = target->bytesPerLine();
            dstWidth = static_cast<uint32_t>(target->width());
            dstHeight = static_cast<uint32_t>(target->height());
        } else {
            H264_WARN() << "session image format" << format << "is not 32-bit 0xAARRGGBB";
        }
    }
    return h264_decompress(accessUnit, accessUnitLength, dst, dstStride, dstWidth, dstHeight, outputOrigin,
                           regionRects.data(), numRegionRects);
}

int H264_CONTEXT::rdpgfx_read_h264_metablock(wStreamView* s)
{
    numRegionRects = 0;
    if (!Stream_CheckAndLogRequiredLength(kMetablockTag, s, 4))
        return -1;
    const uint32_t count = Stream_Get_U32(s);
    // Rectangles and quality values together, checked before anything is
    // allocated for them.
    if (!Stream_CheckAndLogRequiredLengthOfSize(kMetablockTag, s, count, kRegionBytes))
        return -1;
    if (regionRects.size() < count)
        regionRects.assign(count, RDPGFX_RECT16{});
    if (quantQualityVals.size() < count)
        quantQualityVals.assign(count, RDPGFX_H264_QUANT_QUALITY{});
    for (uint32_t i = 0; i < count; ++i)
        rdpgfx_read_rect16(s, &regionRects[i]);
    for (uint32_t i = 0; i < count; ++i) {
        RDPGFX_H264_QUANT_QUALITY& q = quantQualityVals[i];
        q.qpVal = Stream_Get_U8(s);
        q.qualityVal = Stream_Get_U8(s);
        q.qp = q.qpVal & 0x3F;
        q.r = (q.qpVal >> 6) & 1;
        q.p = (q.qpVal >> 7) & 1;
    }
    numRegionRects = count;
    return 1;
}

int H264_CONTEXT::Decompress(const uint8_t* data, uint32_t length)
{
    width = height = 0;
    std::fill(std::begin(iStride), std::end(iStride), 0);
    std::fill(std::begin(pYUVData), std::end(pYUVData), nullptr);
    if (!decoder)
        return -1;
    if (length > static_cast<uint32_t>(INT_MAX))
        return -1;

    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    decoder->DecodeFrame2(data, static_cast<int>(length), planes, &info);
    if (info.iBufferStatus != 1) {
        // OpenH264 2.x holds the picture back until it is told the access
        // unit is complete; a call without data releases it.
        std::fill(std::begin(planes), std::end(planes), nullptr);
        std::memset(&info, 0, sizeof info);
        decoder->DecodeFrame2(nullptr, 0, planes, &info);
        if (info.iBufferStatus != 1)
            return -2;
    }

    const SSysMEMBuffer& picture = info.UsrData.sSystemBuffer;
    if (picture.iFormat != videoFormatI420 || !planes[0] || !planes[1] || !planes[2]) {
        H264_WARN() << "picture in format" << picture.iFormat << "or without its planes";
        return -1;
    }
    // The conversion reads whole rows of the picture's width; strides that
    // cannot hold them are refused rather than read past.
    const int64_t chromaWidth = (int64_t(picture.iWidth) + 1) / 2;
    if (picture.iWidth <= 0 || picture.iHeight <= 0 || picture.iStride[0] < picture.iWidth ||
        picture.iStride[1] < chromaWidth) {
        H264_WARN() << "picture" << picture.iWidth << "x" << picture.iHeight << "with strides" << picture.iStride[0]
                    << picture.iStride[1];
        return -1;
    }
    width = picture.iWidth;
    height = picture.iHeight;
    iStride[0] = picture.iStride[0];
    iStride[1] = iStride[2] = picture.iStride[1];
    std::copy(std::begin(planes), std::end(planes), std::begin(pYUVData));
    return 1;
}

int H264_CONTEXT::h264_decompress(const uint8_t* data, uint32_t length, uint8_t* dst, int32_t dstStride,
                                  uint32_t dstWidth, uint32_t dstHeight, QPoint origin, const RDPGFX_RECT16* rects,
                                  uint32_t count)
{
    const primitives_t* prims = primitives_get();
    if (!dst || dstStride < 0 || int64_t(dstStride) < int64_t(dstWidth) * 4)
        return -1;
    const int status = Decompress(data, length);
    if (status < 0)
        return status;
    for (uint32_t i = 0; i < count; ++i)
        convertRegion(prims, rects[i], dst, dstStride, dstWidth, dstHeight, origin);
    return 1;
}

void H264_CONTEXT::convertRegion(const primitives_t* prims, const RDPGFX_RECT16& rect, uint8_t* dst,
                                 int32_t dstStride, uint32_t dstWidth, uint32_t dstHeight, QPoint origin) const
{
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // The region in the picture, then its place in the image, all in 64
    // bits; what falls outside either is dropped from both.
    int64_t left = rect.left, top = rect.top;
    int64_t right = std::min<int64_t>(rect.right, width), bottom = std::min<int64_t>(rect.bottom, height);
    int64_t dstLeft = int64_t(origin.x()) + left, dstTop = int64_t(origin.y()) + top;
    if (dstLeft < 0) {
        left -= dstLeft;
        dstLeft = 0;
    }
    if (dstTop < 0) {
        top -= dstTop;
        dstTop = 0;
    }
    right = std::min<int64_t>(right, left + (int64_t(dstWidth) - dstLeft));
    bottom = std::min<int64_t>(bottom, top + (int64_t(dstHeight) - dstTop));
    if (right <= left || bottom <= top)
        return;

    // The primitive pairs rows and columns from the first ones it is given.
    // A region starting on an odd row or column has that row or column
    // converted on its own, so every pixel takes the chroma of its own 2 x 2
    // block of the picture.
    struct Span {
        int64_t start, end;
    };
    auto spans = [](int64_t start, int64_t end, Span out[2]) {
        int n = 0;
        if (start & 1)
            out[n++] = {start, start + 1};
        const int64_t even = (start + 1) & ~int64_t(1);
        if (even < end)
            out[n++] = {even, end};
        return n;
    };
    Span rows[2], cols[2];
    const int rowCount = spans(top, bottom, rows), colCount = spans(left, right, cols);
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < colCount; ++c) {
            const int64_t x = cols[c].start, y = rows[r].start;
            const uint8_t* src[3] = {
                pYUVData[0] + y * iStride[0] + x,
                pYUVData[1] + (y / 2) * iStride[1] + x / 2,
                pYUVData[2] + (y / 2) * iStride[2] + x / 2,
            };
            uint8_t* out = dst + (dstTop + (y - top)) * dstStride + (dstLeft + (x - left)) * 4;
            const prim_size_t roi = {static_cast<int32_t>(cols[c].end - x), static_cast<int32_t>(rows[r].end - y)};
            prims->YUV420ToRGB_8u_P3AC4R(src, iStride, out, dstStride, &roi);
        }
    }
}
