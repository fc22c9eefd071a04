// The AVC420 path over a stand-in decoder whose picture has a fuzzed size,
// strides, format and release call, into a session image of fuzzed size at
// a fuzzed surface origin. Besides staying inside every buffer, the context
// must write exactly the pixels of the regions' places clipped to picture
// and image: the image starts transparent and every converted pixel is
// opaque.
//
// Input: 16 bytes of settings, then the bitmap data (metablock and access
// unit).
//   0-1 picture width, 2-3 height (0 to 319 each); 4, 5 luma and chroma
//   stride change (signed, added to the width and the half width);
//   6 bits 0-1 release call, bit 2 another format, bit 3 a plane missing;
//   7 image width, 8 height (0 to 255); 9-10, 11-12 origin x, y (signed);
//   13 bytes cut from the end offset (bits 0-2) or put past it (bit 3).
#include "graphics/codec/H264.h"

#include "graphics/codec/H264StandIn.h"

#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

uint16_t u16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

constexpr size_t kSettings = 16;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < kSettings || size > (1 << 16))
        return 0;

    h264_test::StandInDecoder decoder;
    decoder.width = u16(data) % 320;
    decoder.height = u16(data + 2) % 320;
    decoder.lumaStride = decoder.width + int8_t(data[4]);
    decoder.chromaStride = (decoder.width + 1) / 2 + int8_t(data[5]);
    static const h264_test::StandInDecoder::Release releases[] = {
        h264_test::StandInDecoder::Release::WithData, h264_test::StandInDecoder::Release::WithoutData,
        h264_test::StandInDecoder::Release::Never, h264_test::StandInDecoder::Release::WithData};
    decoder.release = releases[data[6] & 3];
    decoder.format = (data[6] & 4) ? videoFormatNV12 : videoFormatI420;
    decoder.dropChromaPlane = (data[6] & 8) != 0;
    const int imageWidth = data[7], imageHeight = data[8];
    const QPoint origin(int16_t(u16(data + 9)), int16_t(u16(data + 11)));

    // The message: the bitmap data and four bytes of a following PDU.
    std::vector<uint8_t> message(data + kSettings, data + size);
    const uint32_t bitmapEnd = uint32_t(message.size());
    message.insert(message.end(), {0xDD, 0xDD, 0xDD, 0xDD});
    wStreamView view(message.data(), uint32_t(message.size()));
    RDPGFX_SURFACE_COMMAND cmd;
    cmd.codecId = 11;
    cmd.stream = &view;
    cmd.endOffset = (data[13] & 8) ? bitmapEnd + 4 + (data[13] & 7) : bitmapEnd - std::min<uint32_t>(bitmapEnd, data[13] & 7);

    h264_test::StandInTable::next() = &decoder;
    H264_CONTEXT context(nullptr, std::weak_ptr<IRdpGdi>(), h264_test::StandInTable::table());
    QImage image;
    if (imageWidth && imageHeight) {
        image = QImage(imageWidth, imageHeight, QImage::Format_ARGB32);
        image.fill(0u);
    }
    const int result = context.decode(cmd, &image, origin);
    h264_test::StandInTable::next() = nullptr;

    if (result != 1 && result != -1 && result != -2)
        std::abort();
    if (image.isNull())
        return 0;
    // Where the regions must have landed.
    std::vector<uint8_t> covered(size_t(imageWidth) * imageHeight, 0);
    if (result == 1) {
        for (uint32_t i = 0; i < context.numRegionRects; ++i) {
            const RDPGFX_RECT16& r = context.regionRects[i];
            const long long left = std::max<long long>(0, (long long)origin.x() + r.left);
            const long long top = std::max<long long>(0, (long long)origin.y() + r.top);
            const long long right = std::min<long long>(imageWidth, (long long)origin.x() + std::min<int>(r.right, context.width));
            const long long bottom = std::min<long long>(imageHeight, (long long)origin.y() + std::min<int>(r.bottom, context.height));
            for (long long y = top; y < bottom; ++y)
                for (long long x = left; x < right; ++x)
                    covered[size_t(y) * imageWidth + size_t(x)] = 1;
        }
    }
    for (int y = 0; y < imageHeight; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < imageWidth; ++x)
            if (((row[x] >> 24) == 0xFF) != (covered[size_t(y) * imageWidth + x] != 0))
                std::abort();
    }
    return 0;
}
