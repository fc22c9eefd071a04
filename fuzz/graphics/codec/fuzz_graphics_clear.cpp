// ClearCodec: several bitmaps per input through one context, so the glyph
// store, both bar stores and their cursors carry from bitmap to bitmap.
// Each record: x, y (signed), width, height, a flag byte (bit 0: use the
// sequence number the context expects), a 16-bit length, then the data.
// Rectangles may lie outside the 64 x 64 target. A bitmap writes nothing
// outside its rectangle, and its result does not depend on the target's
// contents.
#include "graphics/codec/ClearCodec.h"
#include "graphics/codec/NSCodec.h"
#include "runtime/Stream.h"

#include "TargetFuzzSupport.h"

#include <QImage>
#include <QRect>

#include <cstdlib>
#include <vector>

namespace {

struct Decoder {
    std::shared_ptr<NSC_CONTEXT> nsc = std::make_shared<NSC_CONTEXT>(std::weak_ptr<IRdpGdi>{});
    CLEAR_CONTEXT clear{{}, nsc};
    QImage image{64, 64, QImage::Format_RGB32};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16))
        return 0;
    Decoder one, two;
    one.image.fill(0u);
    two.image.fill(0xA5C3E1F0u);
    size_t at = 0;
    for (int bitmap = 0; bitmap < 16 && size - at >= 7; ++bitmap) {
        const uint8_t* record = data + at;
        const QRect rect(int8_t(record[0]), int8_t(record[1]), record[2] % 80, record[3] % 80);
        const bool fixSequence = record[4] & 1;
        size_t length = size_t(record[5]) | size_t(record[6]) << 8;
        at += 7;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        if (fixSequence && bytes.size() >= 2)
            bytes[1] = uint8_t(one.clear.sequenceNumber());
        int results[2];
        Decoder* decoders[2] = {&one, &two};
        for (int i = 0; i < 2; ++i) {
            const QImage before = decoders[i]->image.copy();
            wStreamView s(bytes.data(), uint32_t(bytes.size()));
            results[i] = decoders[i]->clear.clear_decompress(&s, bytes.size(), decoders[i]->image, rect);
            if (Stream_Offset(&s) > bytes.size() || !sameOutside(decoders[i]->image, before, rect))
                std::abort();
        }
        if (results[0] != results[1] || (results[0] != 1 && (results[0] > -1003 || results[0] < -1065)))
            std::abort();
    }
    return 0;
}
