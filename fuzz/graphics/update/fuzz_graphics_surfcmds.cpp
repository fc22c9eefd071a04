// Surface-command updates through the core's fast-path reader (code 4) into
// a real dispatcher, its codec set's RemoteFX and NSCodec decoders and a
// small session image; several updates per input so that the decoders'
// state carries from one to the next, with hostile destination rectangles
// (the commands' own, anywhere in 16 bits).
//
// Input: one byte choosing the image size, then records of a 16-bit
// little-endian length and that many bytes, each an update in a buffer of
// its own size (a read past it is seen).
//
// Checks: nothing reads or writes outside its buffers (the sanitizers);
// the session image keeps its size; every codec paint is closed once, with
// the rectangle it was opened with; a clip set is reset.

#include "UpdateTestSupport.h"

#include <cstdint>
#include <cstdlib>

namespace {

uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (quietLog(), true);
    (void)quiet;
    if (size < 1 || size > (1 << 18))
        return 0;
    const int width = 1 + data[0] % 16 * 8, height = 1 + data[0] / 16 * 6;
    update_test::Connection c(width, height);
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(u16(data + at), size - at - 2);
        const QByteArray update(reinterpret_cast<const char*>(data + at + 2), int(length));
        at += 2 + length;
        c.fastPathUpdate(4, update);
    }
    const gdi_fakes::FakeGdi& gdi = c.gdi();
    if (gdi.image.size() != QSize(width, height) || gdi.openCodecPaints != 0 || gdi.mismatchedBrackets != 0)
        std::abort();
    if (gdi.clipped)
        std::abort();
    return 0;
}
