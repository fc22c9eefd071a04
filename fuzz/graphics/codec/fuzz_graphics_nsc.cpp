// NSCodec with a fuzzed target size, rectangle (which may lie partly or
// wholly outside the target), row order and length. A refused bitmap leaves
// the target as it was; a decoded one writes exactly its rectangle, and the
// same pixels whatever the target and the plane buffers held before.
#include "graphics/codec/NSCodec.h"

#include "TargetFuzzSupport.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7 || size > (1 << 16))
        return 0;
    const int targetWidth = 1 + data[0] % 64, targetHeight = 1 + data[1] % 64;
    const QRect rect(int8_t(data[2]), int8_t(data[3]), data[4] % 80, data[5] % 80);
    const bool bottomUp = data[6] & 1;
    static NSC_CONTEXT nsc({});

    QImage first(targetWidth, targetHeight, QImage::Format_RGB32), second = first.copy();
    first.fill(0u);
    second.fill(0xA5C3E1F0u);
    const QImage firstBefore = first.copy(), secondBefore = second.copy();
    const bool a = nsc.nsc_process_message(bottomUp, data + 7, size - 7, first, rect);
    for (auto& plane : nsc.stream.planes)
        std::fill(plane.begin(), plane.end(), uint8_t(0x5A));
    const bool b = nsc.nsc_process_message(bottomUp, data + 7, size - 7, second, rect);
    if (a != b)
        std::abort();
    if (!a) {
        if (first != firstBefore || second != secondBefore)
            std::abort();
        return 0;
    }
    if (!first.rect().contains(rect) || first.copy(rect) != second.copy(rect) || !sameOutside(first, firstBefore, rect)
        || !sameOutside(second, secondBefore, rect))
        std::abort();
    return 0;
}
