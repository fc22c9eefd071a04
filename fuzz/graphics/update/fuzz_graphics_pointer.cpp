// Pointer updates of one connection, slow path (the pointer PDU) and fast
// path (codes 5, 6 and 8 to 11 through the core's fast-path reader), several
// per input so that the parser's mask buffers carry from one to the next.
//
// Input: records of a kind byte, a 16-bit little-endian length and that
// many bytes; each record lies in a buffer of its own size.
//
// Checks: every pointer that reaches the drawing surface is at most 96
// pixels a side, has its hot spot inside, an XOR depth of MS-RDPBCGR's and
// masks at least as long as its size needs, and every promised mask byte is
// readable (the sanitizers); nothing throws (a pointer too large is
// refused like any other unusable one).

#include "UpdateTestSupport.h"

#include "graphics/update/Pointer.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace update_test;

uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

uint64_t maskBytes(uint64_t width, uint64_t height, uint64_t bpp)
{
    return (width * bpp + 15) / 16 * 2 * height;
}

class CheckingSurface : public gdi_fakes::FakeGdi {
public:
    void ui_create_cursor(const POINTER_NEW_UPDATE& pointer) override
    {
        const POINTER_COLOR_UPDATE& p = pointer.colorPtrAttr;
        const uint32_t bpp = pointer.xorBpp;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            std::abort();
        if (p.width > 96 || p.height > 96)
            std::abort();
        if ((p.xPos != 0 && p.xPos >= p.width) || (p.yPos != 0 && p.yPos >= p.height))
            std::abort();
        if (p.lengthXorMask < maskBytes(p.width, p.height, bpp) || p.lengthAndMask < maskBytes(p.width, p.height, 1))
            std::abort();
        volatile unsigned sum = 0;
        for (uint32_t i = 0; i < p.lengthXorMask; ++i)
            sum = sum + p.xorMaskData[i];
        for (uint32_t i = 0; i < p.lengthAndMask; ++i)
            sum = sum + p.andMaskData[i];
        ++cursors;
    }
    int cursors = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (quietLog(), true);
    (void)quiet;
    auto surface = std::make_shared<CheckingSurface>();
    Connection c(surface);
    auto* pointer = static_cast<rdpPointerUpdate*>(c.rdp->pointer());
    static const int fastCodes[] = {5, 6, 8, 9, 10, 11};
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(u16(data + at + 1), size - at - 3);
        const QByteArray record(reinterpret_cast<const char*>(data + at + 3), int(length));
        at += 3 + length;
        if (kind % 7 == 0)
            c.feed(record, [&](wStreamView* s) { return pointer->update_recv_pointer(s); });
        else
            c.fastPathUpdate(fastCodes[kind % 7 - 1], record);
    }
    return 0;
}
