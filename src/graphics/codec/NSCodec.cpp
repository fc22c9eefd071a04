#include "graphics/codec/NSCodec.h"

#include "graphics/codec/BitmapLimits.h"
#include "graphics/codec/CodecKernels.h"

#include <QImage>
#include <QRect>

#include <cstring>


namespace {

// NSCODEC_BITMAP_STREAM header: four 32-bit plane byte counts, colour loss
// level, chroma subsampling level and two reserved bytes (MS-RDPNSC 2.2.2).
constexpr size_t kHeaderSize = 20;
// A run-length coded plane ends with its last four bytes as they stand
// (EndData, MS-RDPNSC 2.2.2.1).
constexpr uint32_t kRleEndBytes = 4;

inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Run-length decodes `size` bytes of plane data into `out` (`count` bytes).
bool rleDecode(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t count) {
    if (count < kRleEndBytes || size < kRleEndBytes)
        return false;
    const uint8_t* const end = in + size;
    uint32_t left = count;
    while (left > kRleEndBytes) {
        if (end - in < 1)
            return false;
        const uint8_t value = *in++;
        if (left == kRleEndBytes + 1) {
            *out++ = value;
            --left;
            continue;
        }
        if (in < end && *in == value) {
            ++in;
            if (end - in < 1)
                return false;
            uint64_t run = *in++;
            if (run < 0xFF) {
                run += 2;
            } else {
                if (end - in < 4)
                    return false;
                run = readU32(in);
                in += 4;
            }
            // A run must leave room for the end bytes of its plane.
            if (run > left - kRleEndBytes)
                return false;
            std::memset(out, value, size_t(run));
            out += run;
            left -= uint32_t(run);
        } else {
            *out++ = value;
            --left;
        }
    }
    if (end - in < kRleEndBytes)
        return false;
    std::memcpy(out, in, kRleEndBytes);
    return true;
}

} // namespace

bool NSC_STREAM::nsc_stream_initialize(const uint8_t* data, size_t length, const QRect& rect) {
    if (!data || length < kHeaderSize || !bitmap_dimensions_valid(rect.width(), rect.height()))
        return false;
    uint64_t planeBytes = 0;
    for (int i = 0; i < 4; ++i) {
        PlaneByteCount[i] = readU32(data + 4 * i);
        planeBytes += PlaneByteCount[i];
    }
    const uint8_t colorLoss = data[16];
    // MS-RDPNSC 2.2.2: ColorLossLevel is 1 to 7.
    if (colorLoss < 1 || colorLoss > 7 || planeBytes > length - kHeaderSize)
        return false;
    ColorLossLevel = colorLoss;
    ChromaSubsamplingLevel = data[17] != 0;
    dataPosition = data + kHeaderSize;

    width = uint32_t(rect.width());
    height = uint32_t(rect.height());
    const uint64_t w8 = (uint64_t(width) + 7) & ~uint64_t(7);
    const uint64_t h2 = (uint64_t(height) + 1) & ~uint64_t(1);
    const size_t needed = size_t(w8 * h2);
    if (bufferLength < needed) {
        for (auto& plane : planes)
            if (plane.size() < needed) {
                plane.clear();
                plane.resize(needed);
            }
        bufferLength = needed;
    }
    if (ChromaSubsamplingLevel) {
        OrgByteCount[0] = uint32_t(w8 * height);
        OrgByteCount[1] = OrgByteCount[2] = uint32_t((w8 / 2) * (h2 / 2));
    } else {
        OrgByteCount[0] = OrgByteCount[1] = OrgByteCount[2] = width * height;
    }
    OrgByteCount[3] = width * height;
    return true;
}

bool NSC_STREAM::nsc_rle_decompress_data() {
    for (int i = 0; i < 3; ++i) {
        const uint32_t size = PlaneByteCount[i];
        const uint32_t count = OrgByteCount[i];
        uint8_t* out = planes[i].data();
        if (size == 0)
            std::memset(out, 0xFF, count);
        else if (size >= count)
            std::memcpy(out, dataPosition, count);
        else if (!rleDecode(dataPosition, size, out, count))
            return false;
        dataPosition += size;
    }
    return true;
}

NSC_CONTEXT::NSC_CONTEXT(std::weak_ptr<IRdpGdi> surface) : surface(std::move(surface)) {}

void NSC_CONTEXT::nsc_decode(bool bottomUp, QImage& target, const QRect& rect) {
    const uint32_t w = stream.width, h = stream.height;
    const int shift = int(stream.ColorLossLevel) - 1;
    const bool subsampled = stream.ChromaSubsamplingLevel;
    const size_t w8 = (size_t(w) + 7) & ~size_t(7);
    const codec_kernels_t* kernels = codec_kernels_get();
    uchar* bits = target.bits();
    const qsizetype step = target.bytesPerLine();
    const int firstRow = bottomUp ? rect.bottom() : rect.top();
    uint8_t* out = bits + qsizetype(firstRow) * step + qsizetype(rect.left()) * 4;
    const ptrdiff_t outStep = bottomUp ? -ptrdiff_t(step) : ptrdiff_t(step);
    // With subsampling the luma rows are W8 wide and one chroma row
    // serves two rows (MS-RDPNSC 3.1.8.2.1).
    const uint8_t* y = stream.planes[0].data();
    const uint8_t* co = stream.planes[1].data();
    const uint8_t* cg = stream.planes[2].data();
    if (subsampled)
        kernels->nsc_rows_subsampled(y, co, cg, w8, w8 / 2, out, outStep, w, h, shift);
    else
        kernels->nsc_rows(y, co, cg, w, w, out, outStep, w, h, shift);
}

bool NSC_CONTEXT::nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, QImage& target,
                                      const QRect& rect) {
    if (!useReported) {
        if (auto drawing = surface.lock()) {
            drawing->nsc_used(true);
            useReported = true;
        }
    }
    if (target.depth() != 32 || rect.isEmpty() || !target.rect().contains(rect))
        return false;
    if (!stream.nsc_stream_initialize(data, length, rect) || !stream.nsc_rle_decompress_data())
        return false;
    nsc_decode(bottomUp, target, rect);
    return true;
}

bool NSC_CONTEXT::nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, const QRect& rect) {
    const std::shared_ptr<IRdpGdi> drawing = surface.lock();
    if (!drawing)
        return false;
    QImage* image = drawing->before_paint_codec(rect);
    const bool decoded = image && nsc_process_message(bottomUp, data, length, *image, rect);
    drawing->after_paint_codec(rect);
    return decoded;
}
