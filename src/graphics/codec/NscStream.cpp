#include "graphics/codec/NscStream.h"

#include "graphics/codec/BitmapLimits.h"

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
        // Literal bytes eight at a time: while neither the output nor the
        // input is near its end, the bytes up to the first one equal to its
        // successor go as they stand (a byte that differs from the next is
        // a literal), found by a zero byte of the XOR with the input one
        // byte on. A run starting here skips the search, so that runs
        // after runs do not wait for it.
        while (left - kRleEndBytes > 9 && end - in > 9 && in[0] != in[1]) {
            uint64_t here, next;
            std::memcpy(&here, in, 8);
            std::memcpy(&next, in + 1, 8);
            const uint64_t diff = here ^ next;
            const uint64_t zero = (diff - 0x0101010101010101ull) & ~diff & 0x8080808080808080ull;
            // The lowest flagged byte is the first zero byte (the flags
            // can be wrong only above it).
            const uint32_t literals = zero ? uint32_t(__builtin_ctzll(zero) >> 3) : 8u;
            std::memcpy(out, in, 8);
            out += literals;
            in += literals;
            left -= literals;
            if (literals < 8)
                break;
        }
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
            if (run <= 16 && left >= 16) {
                // Most runs of varied content are short: sixteen bytes
                // stored without a call, the ones past the run overwritten
                // by what follows (the output has room for them).
                const uint64_t pattern = value * 0x0101010101010101ull;
                std::memcpy(out, &pattern, 8);
                std::memcpy(out + 8, &pattern, 8);
            } else {
                std::memset(out, value, size_t(run));
            }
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
