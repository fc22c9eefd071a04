// The region classification on fuzzer-chosen pixels: rectangles of 0 to 64
// pixels a side at positions in and around a small image with its own row
// step, every classifier version, the LZ4 and JPEG sizes, the overlay, and
// the cell segmentation of a larger rectangle against a fuzzer-chosen
// desktop. The image's pixel buffer ends right after its last pixel, so the
// sanitizer sees any read past it. No exception may come out (the kernels'
// assertions fire only beyond 64 x 64, which nothing here asks for), and
// every result is held to what it must be.
//
// Input: 10 header bytes (rectangle width, height, left, top; image width,
// height; row padding and pixel mode; version, quick and switches; desktop
// width and height), then pixel data used cyclically.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QImage>
#include <QRect>
#include <lz4.h>
#include <turbojpeg.h>

#include "display/FerrowJpeg.h"
#include "display/analysis/ClassificationFakes.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

RegionClassification mapped(InternalRegionClassification internal)
{
    return internal == InternalText ? RegionText : internal == InternalImage ? RegionImage : RegionBlank;
}

std::vector<char> packedRows(const QImage& image, const QRect& rect)
{
    std::vector<char> bytes;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const char* row = reinterpret_cast<const char*>(image.constBits() + qsizetype(y) * image.bytesPerLine()) +
                          rect.left() * 4;
        bytes.insert(bytes.end(), row, row + size_t(rect.width()) * 4);
    }
    return bytes;
}

int bareLz4(const std::vector<char>& bytes)
{
    std::vector<char> out(size_t(LZ4_compressBound(int(bytes.size()))) + 1);
    return LZ4_compress_default(bytes.data(), out.data(), int(bytes.size()), int(out.size()));
}

long bareJpeg(const QImage& image, const QRect& rect, int quality)
{
    static tjhandle handle = tjInitCompress();
    unsigned long size = tjBufSize(rect.width(), rect.height(), TJSAMP_422);
    std::vector<unsigned char> out(size);
    unsigned char* destination = out.data();
    const unsigned char* start = image.constBits() + qsizetype(rect.top()) * image.bytesPerLine() + rect.left() * 4;
    const int rc = tjCompress2(handle, start, rect.width(), image.bytesPerLine(), rect.height(), TJPF_BGRX,
                               &destination, &size, TJSAMP_422, quality, TJFLAG_NOREALLOC);
    return rc == 0 ? long(size) : -1;
}

void run(const uint8_t* data, size_t size)
{
    const int rectWidth = data[0] % 65;
    const int rectHeight = data[1] % 65;
    const int rectLeft = int(data[2] % 112) - 24;
    const int rectTop = int(data[3] % 112) - 24;
    const int width = 1 + data[4] % 88;
    const int height = 1 + data[5] % 88;
    const int padding = data[6] & 7;
    const int mode = (data[6] >> 3) & 3;
    const int version = data[7] & 7;  // 1 to 4, and 0, 5, 6, 7 for version 5
    const bool quick = data[7] & 0x08;
    const bool jpegToo = data[7] & 0x10;
    const bool trace = data[7] & 0x20;
    const QSize desktop(int(data[8]) * 2, int(data[9]) * 2);
    const uint8_t* source = data + 10;
    const size_t sourceSize = size - 10;

    const int bytesPerLine = (width + padding) * 4;
    const size_t words = size_t(height - 1) * size_t(width + padding) + size_t(width);
    // An owning buffer whose end is the last pixel's end; QImage reads it
    // through the pointer and never past a row's pixels.
    std::unique_ptr<uint32_t[]> pixels(new uint32_t[words]);
    static const uint32_t palette[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFFC0C0C0u, 0xFF0000EEu};
    for (size_t i = 0; i < words; ++i) {
        const uint8_t b = sourceSize ? source[i % sourceSize] : 0;
        switch (mode) {
        case 0: pixels[i] = palette[b & 1]; break;
        case 1: pixels[i] = palette[b & 3]; break;
        case 2: pixels[i] = 0xFF000000u | uint32_t(b) * 0x010101u; break;
        default: {
            uint32_t word = 0;
            for (int k = 0; k < 4; ++k)
                word = word << 8 | (sourceSize ? source[(i * 4 + size_t(k)) % sourceSize] : 0);
            pixels[i] = word;
        }
        }
    }
    const QImage image(reinterpret_cast<const uchar*>(pixels.get()), width, height, bytesPerLine,
                       QImage::Format_RGB32);

    const auto session = std::make_shared<FakeClassificationSession>();
    FerrowJpeg jpeg({});
    session->jpeg = &jpeg;
    session->desktop = desktop;
    session->settings.classifierVersion = version;
    session->settings.traceClassification = trace && jpegToo;
    RecordingCanvas canvas;
    CompressionSegmentation segmentation(session, &canvas);

    const QRect rect(rectLeft, rectTop, rectWidth, rectHeight);
    const QRect inside = rect.isEmpty() ? QRect() : rect.intersected(image.rect());

    // Classification: nothing outside the image, a tile by its quadrants,
    // anything else by the version's classifier.
    session->settingsReads = 0;
    const RegionClassification classification = segmentation.classifyRegion(image, rect, quick);
    check(classification == RegionBlank || classification == RegionText || classification == RegionImage);
    if (inside.isEmpty()) {
        check(classification == RegionBlank && session->settingsReads == 0);
    } else if (inside.width() == 64 && inside.height() == 64) {
        RegionClassification expected = RegionBlank;
        int reads = 0;
        for (int q = 0; q < 4 && expected != RegionText; ++q) {
            const QRect quadrant(inside.left() + (q % 2) * 32, inside.top() + (q / 2) * 32, 32, 32);
            const RegionClassification piece = segmentation.classifyRegion(image, quadrant, false);
            ++reads;
            if (piece == RegionText || (piece == RegionImage && expected == RegionBlank))
                expected = piece;
        }
        // As many quadrants classified as the check above classified again.
        check(classification == expected && session->settingsReads == 2 * reads);
    } else {
        check(session->settingsReads == 1);
        const unsigned int* start = reinterpret_cast<const unsigned int*>(
            image.constBits() + qsizetype(inside.top()) * bytesPerLine + inside.left() * 4);
        RegionClassification expected;
        switch (version) {
        case 1: expected = segmentation.classifyRegionV1(image, inside, quick); break;
        case 2: expected = segmentation.classifyRegionV2(image, inside, quick); break;
        case 3: expected = mapped(ClassifyV3(start, bytesPerLine, inside.width(), inside.height())); break;
        case 4: expected = mapped(ClassifyV4(start, bytesPerLine, inside.width(), inside.height())); break;
        default: expected = mapped(ClassifyV5(start, bytesPerLine, inside.width(), inside.height())); break;
        }
        check(classification == expected);
    }

    // Size estimates of the part inside.
    check(segmentation.lz4Size(image, rect) == (inside.isEmpty() ? -1 : bareLz4(packedRows(image, inside))));
    if (jpegToo) {
        const int quality = 1 + data[0] % 100;
        check(segmentation.getCompressedSize(quality, image, rect) ==
              (inside.isEmpty() ? 0 : bareJpeg(image, inside, quality)));
        check(session->connectionLog.isEmpty());
    }

    // The overlay: one outline per 64 x 64 tile of the part inside.
    segmentation.showCompressionClassifications(image, rect);
    const size_t tiles =
        inside.isEmpty() ? 0 : size_t((inside.width() + 63) / 64) * size_t((inside.height() + 63) / 64);
    check(canvas.outlines.size() == tiles);
    for (const RecordingCanvas::Outline& outline : canvas.outlines)
        check(inside.contains(outline.rect) && outline.thickness == 1 && outline.completeFrame);

    // Segmentation of a rectangle twice the size: the regions tile a
    // rectangle of cells from (0, 0) inside the desktop's map, each once.
    const QRect larger(rectLeft, rectTop, rectWidth * 2, rectHeight * 2);
    segmentation.Segment(image, larger, 0, 0, false);
    const QRect map(0, 0, segmentation.mapWidth(), segmentation.mapHeight());
    check(segmentation.compressionMap().size() == map.width() * map.height());
    for (RegionClassification cell : segmentation.compressionMap())
        check(cell == RegionBlank || cell == RegionText || cell == RegionImage);
    const QList<CompressedRegion>& regions = segmentation.regions();
    QRect bounds;
    int64_t area = 0;
    for (int i = 0; i < regions.size(); ++i) {
        const QRect& cells = regions[i].cells;
        check(!cells.isEmpty() && map.contains(cells));
        for (int j = 0; j < i; ++j)
            check(!regions[j].cells.intersects(cells));
        bounds = bounds.united(cells);
        area += int64_t(cells.width()) * cells.height();
    }
    check(regions.isEmpty() || (bounds.topLeft() == QPoint(0, 0) && area == int64_t(bounds.width()) * bounds.height()));
    const QRect largerInside = larger.isEmpty() ? QRect() : larger.intersected(image.rect());
    if (largerInside.isEmpty() || map.isEmpty())
        check(regions.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < 10)
        return 0;
    try {
        run(data, size);
    } catch (...) {
        std::abort();
    }
    return 0;
}
