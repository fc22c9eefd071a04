/*
 * Makes the inputs and the yardsticks for the codec tests. RGB pixels go through rgbToI420 into
 * Encoder::encode, and the resulting access unit goes either to BareDecoder for a reference
 * picture or through avc420Bitmap into a message for the context. yuvToPixel and psnr then judge
 * the pixels, exactly or by distance. Encoder and BareDecoder take their functions from the
 * library file recorded in OpenH264EntryPoints::loaded(). If a step of their construction fails
 * they stay empty, and their calls return no bytes or false, so callers should look at ok() first.
 */
#include "H264TestStreams.h"

#include "graphics/codec/OpenH264Library.h"

#include <QLibrary>

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace h264_test {

namespace {
uint8_t clampByte(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
// Rounding comes before the clamp, so 255.5 becomes 256 and then 255 instead of wrapping to 0.
uint8_t roundByte(double v)
{
    return clampByte(int(std::lround(v)));
}
} // namespace

uint32_t yuvToPixel(uint8_t y, uint8_t u, uint8_t v)
{
    // Everything is scaled by 256, and the shift drops the fraction downwards with no rounding
    // term. For y 255, u 128, v 255, red is (65280 + 403 * 127) >> 8 = 454, clamped to 255, and
    // green is (65280 - 120 * 127) >> 8 = 195.
    const int c = 256 * y, d = int(u) - 128, e = int(v) - 128;
    const uint32_t b = clampByte((c + 475 * d) >> 8);
    const uint32_t g = clampByte((c - 48 * d - 120 * e) >> 8);
    const uint32_t r = clampByte((c + 403 * e) >> 8);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

YuvPicture rgbToI420(const uint32_t* pixels, int width, int height, int pitchPixels)
{
    YuvPicture p;
    p.width = width;
    p.height = height;
    // Rounding up gives an odd last column or row its own chroma sample: 33 x 17 pixels need 17 x
    // 9 samples.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    p.strides[0] = width;
    p.strides[1] = p.strides[2] = cw;
    p.planes[0].resize(size_t(width) * height);
    p.planes[1].resize(size_t(cw) * ch);
    p.planes[2].resize(size_t(cw) * ch);
    auto channels = [&](int x, int y, double& r, double& g, double& b) {
        const uint32_t px = pixels[size_t(y) * pitchPixels + x];
        r = (px >> 16) & 0xFF;
        g = (px >> 8) & 0xFF;
        b = px & 0xFF;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double r, g, b;
            channels(x, y, r, g, b);
            p.planes[0][size_t(y) * width + x] = roundByte(0.2126 * r + 0.7152 * g + 0.0722 * b);
        }
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            double su = 0, sv = 0;
            int n = 0;
            // At an odd right or bottom edge the block holds 2 pixels or 1 instead of 4, so the
            // sums are divided by the counted n. At least one pixel is inside, so n is not 0.
            for (int y = 2 * cy; y < std::min(height, 2 * cy + 2); ++y)
                for (int x = 2 * cx; x < std::min(width, 2 * cx + 2); ++x) {
                    double r, g, b;
                    channels(x, y, r, g, b);
                    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                    // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both
                    // differences into the range -127.5 to 127.5 before 128 is added.
                    su += (b - luma) / 1.8556;
                    sv += (r - luma) / 1.5748;
                    ++n;
                }
            p.planes[1][size_t(cy) * cw + cx] = roundByte(128 + su / n);
            p.planes[2][size_t(cy) * cw + cx] = roundByte(128 + sv / n);
        }
    return p;
}

// The image must hold 32-bit pixels and be at least width x height, as its rows are read directly
// without a check.
double psnr(const QImage& image, const uint32_t* pixels, int width, int height, int pitchPixels)
{
    double squares = 0;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const uint32_t a = row[x], b = pixels[size_t(y) * pitchPixels + x];
            // Shifts 0, 8 and 16 cover blue, green and red; alpha is left out.
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = double((a >> shift) & 0xFF) - double((b >> shift) & 0xFF);
                squares += d * d;
            }
        }
    }
    // Equal pictures would lead to a division by zero, so a fixed high value stands for them. For
    // comparison, an error of 1 in every channel gives about 48.1 dB.
    if (squares == 0)
        return 99.0;
    const double mse = squares / (3.0 * width * height);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

Encoder::Encoder(int width, int height, int qp)
{
    // The encoder comes from the very file the decoder table was loaded from.
    QLibrary library(OpenH264EntryPoints::loaded().fileName);
    if (OpenH264EntryPoints::loaded().fileName.isEmpty() || !library.load())
        return;
    auto create = reinterpret_cast<int (*)(ISVCEncoder**)>(library.resolve("WelsCreateSVCEncoder"));
    // QLibrary does not unload the file when the local object goes away, so this pointer remains
    // valid for the destructor.
    m_destroy = reinterpret_cast<void (*)(ISVCEncoder*)>(library.resolve("WelsDestroySVCEncoder"));
    if (!create || !m_destroy)
        return;
    ISVCEncoder* encoder = nullptr;
    if (create(&encoder) != 0 || !encoder)
        return;
    SEncParamExt param;
    encoder->GetDefaultParams(&param);
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = 100000000;
    param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    // With rate control off and the lowest and highest quantiser equal, the quality follows from
    // qp and not from the bitrate.
    param.iRCMode = RC_OFF_MODE;
    param.fMaxFrameRate = 30;
    param.iMinQp = param.iMaxQp = qp;
    // A skipped frame would give no access unit for its picture.
    param.bEnableFrameSkip = false;
    param.bEnableAdaptiveQuant = false;
    param.bEnableBackgroundDetection = false;
    param.iMultipleThreadIdc = 1;
    param.iSpatialLayerNum = 1;
    param.sSpatialLayers[0].iVideoWidth = width;
    param.sSpatialLayers[0].iVideoHeight = height;
    param.sSpatialLayers[0].fFrameRate = 30;
    param.sSpatialLayers[0].iSpatialBitrate = param.iTargetBitrate;
    param.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    param.sSpatialLayers[0].iDLayerQp = qp;
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    // An encoder that did not start is destroyed here and m_encoder stays null, so the destructor
    // does not release it a second time.
    if (encoder->InitializeExt(&param) != 0) {
        m_destroy(encoder);
        return;
    }
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    m_encoder = encoder;
}

Encoder::~Encoder()
{
    if (m_encoder) {
        m_encoder->Uninitialize();
        m_destroy(m_encoder);
    }
}

std::vector<uint8_t> Encoder::encode(const YuvPicture& picture)
{
    std::vector<uint8_t> out;
    if (!m_encoder)
        return out;
    SSourcePicture source;
    std::memset(&source, 0, sizeof source);
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = picture.width;
    source.iPicHeight = picture.height;
    for (int i = 0; i < 3; ++i) {
        source.iStride[i] = picture.strides[i];
        source.pData[i] = const_cast<uint8_t*>(picture.planes[i].data());
    }
    // The stamp advances by 33 ms per picture, close to the 30 frames a second set above, and does
    // so even if the encoding then fails.
    source.uiTimeStamp = m_timestamp;
    m_timestamp += 33;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (m_encoder->EncodeFrame(&source, &info) != 0 || info.eFrameType == videoFrameTypeSkip)
        return out;
    // A layer stores its NAL units back to back without a total length, so the lengths are added
    // up. The bytes are copied out because the buffers belong to the encoder, which reuses them.
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            size += size_t(layer.pNalLengthInByte[n]);
        out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return out;
}

BareDecoder::BareDecoder()
{
    const OpenH264EntryPoints& table = OpenH264EntryPoints::loaded();
    if (!table.usable())
        return;
    ISVCDecoder* decoder = nullptr;
    if (table.createDecoder(&decoder) != 0 || !decoder)
        return;
    SDecodingParam param;
    // Zeroing also leaves bParseOnly false, so the decoder delivers pictures rather than just
    // parsing the stream.
    std::memset(&param, 0, sizeof param);
    param.eEcActiveIdc = ERROR_CON_FRAME_COPY;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
    if (decoder->Initialize(&param) != 0) {
        table.destroyDecoder(decoder);
        return;
    }
    m_decoder = decoder;
}

BareDecoder::~BareDecoder()
{
    if (m_decoder) {
        m_decoder->Uninitialize();
        OpenH264EntryPoints::loaded().destroyDecoder(m_decoder);
    }
}

namespace {
bool decodeInto(ISVCDecoder* decoder, const uint8_t* data, int length, uint8_t* planes[3], SBufferInfo* info)
{
    std::memset(info, 0, sizeof *info);
    decoder->DecodeFrame2(data, length, planes, info);
    // The record is cleared before the second call so that nothing of the first remains in it.
    // Whether a picture came is read from iBufferStatus alone.
    if (info->iBufferStatus != 1) {
        std::memset(info, 0, sizeof *info);
        decoder->DecodeFrame2(nullptr, 0, planes, info);
    }
    return info->iBufferStatus == 1;
}
} // namespace

bool BareDecoder::decodeOnly(const uint8_t* data, int length)
{
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    return m_decoder && decodeInto(m_decoder, data, length, planes, &info);
}

bool BareDecoder::decode(const std::vector<uint8_t>& accessUnit, YuvPicture* picture)
{
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    if (!m_decoder || !decodeInto(m_decoder, accessUnit.data(), int(accessUnit.size()), planes, &info))
        return false;
    const SSysMEMBuffer& sys = info.UsrData.sSystemBuffer;
    picture->width = sys.iWidth;
    picture->height = sys.iHeight;
    // A 17-row picture has 9 rows in each chroma plane.
    const int rows[3] = {sys.iHeight, (sys.iHeight + 1) / 2, (sys.iHeight + 1) / 2};
    for (int i = 0; i < 3; ++i) {
        // The decoder reports one stride for both chroma planes, at index 1.
        picture->strides[i] = sys.iStride[i == 0 ? 0 : 1];
        // The planes are the decoder's memory and may change with its next call, hence the copy.
        // Rows keep their padding, so the strides stay valid for the copied data.
        picture->planes[i].assign(planes[i], planes[i] + size_t(picture->strides[i]) * rows[i]);
    }
    return true;
}

std::vector<uint8_t> avc420Bitmap(const std::vector<RDPGFX_RECT16>& regions, const std::vector<uint8_t>& accessUnit)
{
    std::vector<uint8_t> out;
    auto u16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    const uint32_t n = uint32_t(regions.size());
    // The 32-bit count is written low half first, which together with the byte order in u16 makes
    // it little-endian.
    u16(uint16_t(n));
    u16(uint16_t(n >> 16));
    for (const RDPGFX_RECT16& r : regions) {
        u16(r.left);
        u16(r.top);
        u16(r.right);
        u16(r.bottom);
    }
    // The quality pairs follow after the last rectangle, so n regions put 4 + 10 * n bytes before
    // the access unit: 34 for three.
    for (size_t i = 0; i < regions.size(); ++i) {
        out.push_back(22);
        out.push_back(100);
    }
    out.insert(out.end(), accessUnit.begin(), accessUnit.end());
    return out;
}

} // namespace h264_test
