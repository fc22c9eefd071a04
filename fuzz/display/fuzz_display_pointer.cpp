// Pointer shapes from fuzzer-chosen pointer fields and mask bytes. Each
// mask lies in a heap buffer of exactly the length the pointer claims, as
// graphics decoding hands them over, so the sanitizer sees any read past
// it; the conversion must accept or reject the pointer without one.
//
// Input: width (2 bytes), height (2), depth selector (1), XOR-cursor mode
// (1), a byte that shortens or lengthens the claimed lengths, then the
// AND mask bytes and the XOR mask bytes (the rest, split by the rows the
// pointer needs).

#include "FuzzDisplaySession.h"

#include "display/surface/RdpCursor.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(quiet);
    if (size < 7)
        return 0;
    static const int depths[] = {1, 4, 8, 15, 16, 24, 32, 0, 2, 7, 33, 64};
    RdpCursor::Shape shape;
    // Mostly small sides, sometimes beyond the limit.
    shape.width = (data[0] | data[1] << 8) % 400;
    shape.height = (data[2] | data[3] << 8) % 400;
    shape.depth = depths[data[4] % (sizeof depths / sizeof depths[0])];
    const bool xorMode = data[5] & 1;
    const int lengthShift = int(data[6] % 5) - 2; // -2 .. +2 bytes
    data += 7;
    size -= 7;

    const int bits = shape.depth == 15 ? 16 : (shape.depth > 0 ? shape.depth : 1);
    const int64_t andNeeded = RdpCursor::rowBytes(shape.width, 1) * shape.height;
    const int64_t xorNeeded = RdpCursor::rowBytes(shape.width, bits) * shape.height;
    auto claimed = [lengthShift](int64_t needed) { return size_t(std::max<int64_t>(0, needed + lengthShift)); };
    std::vector<uint8_t> andMask(claimed(andNeeded)), xorMask(claimed(xorNeeded));
    for (size_t i = 0; i < andMask.size() + xorMask.size() && size > 0; ++i) {
        const uint8_t byte = data[i % size];
        if (i < andMask.size())
            andMask[i] = byte;
        else
            xorMask[i - andMask.size()] = byte;
    }
    shape.andMask = andMask.empty() ? nullptr : andMask.data();
    shape.andLength = uint32_t(andMask.size());
    shape.xorMask = xorMask.empty() ? nullptr : xorMask.data();
    shape.xorLength = uint32_t(xorMask.size());

    const auto session = std::make_shared<fuzz_display::Session>();
    RdpCursor cursor(session, {});
    cursor.setXorCursorMode(xorMode);
    const bool accepted = cursor._ui_create_cursor(shape);
    // Whole, padded masks of a known depth and side are always accepted.
    const bool fits = shape.width >= 1 && shape.height >= 1 && shape.width <= RdpCursor::kMaxSide
                      && shape.height <= RdpCursor::kMaxSide && lengthShift >= 0 && !andMask.empty()
                      && !xorMask.empty();
    const bool known = shape.depth == 1 || shape.depth == 4 || shape.depth == 8 || shape.depth == 15
                       || shape.depth == 16 || shape.depth == 24 || shape.depth == 32;
    if (accepted != (fits && known))
        std::abort();
    return 0;
}
