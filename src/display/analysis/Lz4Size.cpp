/*
 * Estimates how well a screen rectangle compresses by cutting it to the image and handing its
 * pixels to lz4CompressedSizeBuf.
 */
#include "display/analysis/Lz4Size.h"

#include <lz4.h>

#include "display/analysis/ClassifierKernels.h"

// LZ4 bounds 16384 input bytes at 16384 + 64 + 16 = 16464, which fits in 17668.
static_assert(kLz4OutputBufferSize >= LZ4_COMPRESSBOUND(kLz4PackingBufferSize),
              "the output buffer holds LZ4's worst case of a full packing buffer");

int lz4Size(const QImage& image, const QRect& rect)
{
    if (image.depth() != 32)
        return -1;
    const QRect inside = rect.intersected(image.rect());
    if (inside.isEmpty())
        return -1;
    char packing[kLz4PackingBufferSize];
    char output[kLz4OutputBufferSize];
    return lz4CompressedSizeBuf(imageStart(image, inside), image.bytesPerLine(), inside.width(),
                                inside.height(), packing, kLz4PackingBufferSize, output,
                                kLz4OutputBufferSize);
}
