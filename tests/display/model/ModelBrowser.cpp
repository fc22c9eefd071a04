/*
 * Replays display messages, as a browser would receive them, into a picture held in memory.
 * Control enters at receive(): binary messages wait in a queue, while a text message is parsed as
 * a list and passed through applyMessage() to apply(), one instruction at a time. apply() changes
 * the clip, the image and brush caches or the cursor state, or draws through helpers that combine
 * pixels with the screen by raster operation. Order matters: a binary message must arrive before
 * the text that refers to it, and a cached image or brush before the instruction that uses it.
 * Problems are collected as error texts rather than thrown.
 */
#include "ModelBrowser.h"

#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>

#include <lz4.h>
#include <turbojpeg.h>

#include <vector>

namespace model_browser {

namespace {

// The top byte of a Format_RGB32 pixel must be 0xFF, so every pixel computed here is combined with
// this value. On its own it is opaque black.
constexpr uint32_t kAlpha = 0xFF000000u;
constexpr uint32_t kColourBits = 0x00FFFFFFu;
// The save image is a square of this side, divided into 480 / 20 = 24 bands, so valid positions
// run from 0 to 24 * 9600 - 1 = 230399.
constexpr int kSaveSide = 480;
constexpr int kBandRows = 20;
constexpr unsigned kBandPositions = 9600; // one band: 480 x 20 pixels

// The composition mode a raster operation draws shapes with.
QPainter::CompositionMode shapeMode(int rop)
{
    // The index is the same four-bit truth table that applyRop() evaluates, so the order of the
    // entries must not change. Bits 0 to 3 stand for neither, destination alone, source alone and
    // both: 6 (binary 0110) is exclusive or, and 12 (binary 1100) is plain source.
    static const QPainter::CompositionMode modes[16] = {
        QPainter::RasterOp_ClearDestination,           QPainter::RasterOp_NotSourceAndNotDestination,
        QPainter::RasterOp_NotSourceAndDestination,    QPainter::RasterOp_NotSource,
        QPainter::RasterOp_SourceAndNotDestination,    QPainter::RasterOp_NotDestination,
        QPainter::RasterOp_SourceXorDestination,       QPainter::RasterOp_NotSourceOrNotDestination,
        QPainter::RasterOp_SourceAndDestination,       QPainter::RasterOp_NotSourceXorDestination,
        QPainter::CompositionMode_Destination,         QPainter::RasterOp_NotSourceOrDestination,
        QPainter::CompositionMode_Source,              QPainter::RasterOp_SourceOrNotDestination,
        QPainter::RasterOp_SourceOrDestination,        QPainter::RasterOp_SetDestination,
    };
    // The mask keeps the index within the 16 entries whatever number the message carried.
    return modes[rop & 0x0F];
}

// The canonical (short) name of a display instruction, from either name.
QString displayName(const QString& name)
{
    // A name that is not a key comes back unchanged. Short names therefore pass straight through,
    // and an unknown name reaches the error branch at the end of apply().
    static const QHash<QString, QString> longNames = {
        {"SetCacheSize", "SCS"},
        {"CacheBrushBitmap", "CBB"},
        {"CacheColorBrush", "CCB"},
        {"CacheImage", "CI"},
        {"SetClipRect", "s"},
        {"ResetClipRect", "r"},
        {"DstBlt", "DB"},
        {"PatBlt", "PB"},
        {"PatBltWithBrushBitmap", "PBWBB"},
        {"PatBltWithCachedColorBrush", "PBWCCB"},
        {"PatBltWithCachedBrushBitmap", "PBWCBB"},
        {"PatBltWithColorBrush", "PBWCB"},
        {"MemBlt", "MB"},
        {"ScrBlt", "SB"},
        {"DrawRect", "DR"},
        {"DrawLine", "DL"},
        {"DrawPolyline", "DP"},
        {"DrawEllipse", "DE"},
        {"FillEllipse", "FE"},
        {"FillEllipseCB", "FECB"},
        {"BitmapSave", "BS"},
        {"BitmapRestore", "BR"},
        {"ImageBlt", "IB"},
        {"CaretPos", "CP"},
        {"SetCursor", "SC"},
        {"SetDefaultCursor", "SDC"},
        {"MoveCursor", "MC"},
        {"CacheCursor", "CC"},
    };
    return longNames.value(name, name);
}

// A missing element or one that is not a number reads as 0, so a short argument list gives zeros
// instead of failing.
int at(const QJsonArray& a, int i)
{
    return a.at(i).toInt();
}

// Takes four consecutive elements: left, top, width and height, not two corners.
QRect rectAt(const QJsonArray& a, int i)
{
    return QRect(at(a, i), at(a, i + 1), at(a, i + 2), at(a, i + 3));
}

uint32_t colourAt(const QJsonArray& a, int i)
{
    // Read as a double because toInt() yields 0 for a number beyond the int range: 4294967295
    // would turn into black, whereas here it stays 0xFFFFFFFF. The top byte is then replaced by
    // opaque alpha.
    return kAlpha | (uint32_t(a.at(i).toDouble()) & kColourBits);
}

// The point is a nested [x, y] list that takes one element of the outer list, unlike a rectangle,
// which takes four.
QPoint pointAt(const QJsonArray& a, int i)
{
    const QJsonArray p = a.at(i).toArray();
    return QPoint(p.at(0).toInt(), p.at(1).toInt());
}

// Succeeds just for a list of exactly eight elements. On failure the output array is left unset,
// so callers must return before using it.
bool patternAt(const QJsonArray& a, int i, uint8_t pattern[8])
{
    const QJsonArray bytes = a.at(i).toArray();
    if (bytes.size() != 8)
        return false;
    for (int k = 0; k < 8; ++k)
        pattern[k] = uint8_t(bytes.at(k).toInt());
    return true;
}

// The pattern's colour at a screen pixel.
uint32_t patternPixel(const uint8_t pattern[8], int x, int y, uint32_t foreground, uint32_t background)
{
    // Rows are stored bottom up and the leftmost pixel is the highest bit. With pattern[7] = 0x80,
    // pixel (0, 0) reads bit 7 of byte 7, which is 1, and gets the background; pixel (1, 0) reads
    // a 0 and gets the foreground. Using screen coordinates makes neighbouring fills join without
    // a seam.
    const uint8_t row = pattern[7 - (y & 7)];
    return (row >> (7 - (x & 7))) & 1 ? background : foreground;
}

// Returns a null image on any failure, which is how callers recognise a payload that does not
// decode.
QImage decodeJpeg(const QByteArray& bytes)
{
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return QImage();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QImage image;
    // The header is read first because the image must be allocated in its final size before the
    // pixels are decompressed into it.
    if (tjDecompressHeader3(handle, data, (unsigned long)bytes.size(), &width, &height, &subsampling, &colourspace)
            == 0
        && width > 0 && height > 0) {
        image = QImage(width, height, QImage::Format_RGB32);
        // Blue, green, red, filler is the byte order of a Format_RGB32 pixel on a little-endian
        // machine. The image's own line length is passed as the pitch, and a nonzero return
        // discards whatever was partly decoded.
        if (tjDecompress2(handle, data, (unsigned long)bytes.size(), image.bits(), width, image.bytesPerLine(), height,
                          TJPF_BGRX, 0)
            != 0)
            image = QImage();
    }
    tjDestroy(handle);
    if (!image.isNull()) {
        // The decompressor leaves the filler byte undefined, so alpha is set here for every pixel.
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] |= kAlpha;
        }
    }
    return image;
}

// The layout is the letters L and Z, width and height as 16-bit little-endian numbers, then one
// LZ4 block of 32-bit pixels. Width bytes 0x20 0x03 give 0x20 | 0x300 = 800.
QImage decodeLz4(const QByteArray& bytes)
{
    if (bytes.size() < 6 || bytes[0] != 'L' || bytes[1] != 'Z')
        return QImage();
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int width = header[2] | (header[3] << 8);
    const int height = header[4] | (header[5] << 8);
    const int size = width * height * 4;
    // One spare byte lets the length check notice a block that is too long: one extra byte decodes
    // to size + 1, and anything longer makes the decoder return a negative number. Neither equals
    // size.
    std::vector<char> pixels(size_t(size) + 1);
    const int decoded = LZ4_decompress_safe(bytes.constData() + 6, pixels.data(), bytes.size() - 6, size + 1);
    if (decoded != size)
        return QImage();
    if (size == 0)
        return QImage();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // Rows in the decoded block follow each other without padding, so the source offset comes
        // from the width, while the target row is found through scanLine().
        const auto* from = reinterpret_cast<const uint32_t*>(pixels.data() + size_t(y) * width * 4);
        for (int x = 0; x < width; ++x)
            row[x] = from[x] | kAlpha;
    }
    return image;
}

} // namespace

// Each of the low four bits of rop switches on one combination of pen and destination bits, and
// the chosen ones are merged. With rop 6, pen 0xFF0000 and destination 0xFFFF00 leave 0x00FF00,
// their exclusive or; with rop 12 the two terms add up to the pen itself.
uint32_t applyRop(int rop, uint32_t pen, uint32_t destination)
{
    uint32_t result = 0;
    if (rop & 1)
        result |= ~pen & ~destination;
    if (rop & 2)
        result |= ~pen & destination;
    if (rop & 4)
        result |= pen & ~destination;
    if (rop & 8)
        result |= pen & destination;
    // The inversions and masks above also act on the top byte, so alpha is restored last. Rop 0
    // thus gives opaque black, not transparent.
    return kAlpha | (result & kColourBits);
}

// An unknown type and a failed decode both give a null image. Reporting it is left to the caller:
// IB and CI record an error, while brushes are stored or passed on and then draw nothing.
QImage decodeImagePayload(const QByteArray& mime, const QByteArray& bytes)
{
    if (mime == "image/jpeg")
        return decodeJpeg(bytes);
    if (mime == "image/lz4")
        return decodeLz4(bytes);
    if (mime == "image/png")
        return QImage::fromData(bytes, "PNG");
    return QImage();
}

ModelBrowser::ModelBrowser(const QSize& screen)
{
    // Without a usable size the screen stays null, and fills and copies find no drawable area
    // until a desktop size instruction creates it.
    if (screen.isValid() && !screen.isEmpty()) {
        m_screen = QImage(screen, QImage::Format_RGB32);
        m_screen.fill(kAlpha);
    }
}

void ModelBrowser::error(const QString& text)
{
    m_errors << text;
}

void ModelBrowser::receive(bool binary, const QByteArray& bytes)
{
    // Binary data is not interpreted on arrival, since its type is known only from the text that
    // later refers to it.
    if (binary) {
        m_binaries << bytes;
        return;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    // A text that does not parse as a list is dropped whole, with its first 80 bytes kept in the
    // error.
    if (parse.error != QJsonParseError::NoError || !document.isArray()) {
        error(QStringLiteral("not a JSON list: %1").arg(QString::fromUtf8(bytes.left(80))));
        return;
    }
    applyMessage(document.array());
}

void ModelBrowser::applyMessage(const QJsonArray& list)
{
    // The list is flat, three elements to an instruction: channel, name, arguments. Seven elements
    // are two instructions at 0 and 3, plus the closing mark at 6.
    int i = 0;
    while (i < list.size()) {
        // An urgent message ends in "!".
        if (i == list.size() - 1 && list.at(i).toString() == QLatin1String("!"))
            return;
        // Instructions before the incomplete one have already been applied and stay applied.
        if (i + 2 >= list.size()) {
            error(QStringLiteral("incomplete instruction at %1").arg(i));
            return;
        }
        const QString channel = list.at(i).toString();
        const QString name = list.at(i + 1).toString();
        const QJsonValue arguments = list.at(i + 2);
        // Arguments that are not a list become an empty one, whose elements all read as 0 or empty
        // text.
        apply(channel, name, arguments.isArray() ? arguments.toArray() : QJsonArray());
        i += 3;
    }
}

bool ModelBrowser::payload(const QJsonValue& value, QByteArray& mime, QByteArray& bytes)
{
    const QByteArray text = value.toString().toUtf8();
    // Either leading character means that the bytes came in a separate binary message; the rest of
    // the text is the type.
    if (text.startsWith('^') || text.startsWith('$')) {
        mime = text.mid(1);
        if (m_binaries.isEmpty()) {
            error(QStringLiteral("payload reference without its binary message"));
            return false;
        }
        // Binaries are matched to references purely by order, oldest first. Each reference must
        // take exactly one, even if the bytes then fail to decode, or all later payloads would be
        // paired with the wrong data.
        bytes = m_binaries.takeFirst();
        return true;
    }
    const int comma = text.indexOf(";base64,");
    if (!text.startsWith("data:") || comma < 0) {
        error(QStringLiteral("not a payload: %1").arg(QString::fromUtf8(text.left(40))));
        return false;
    }
    // In "data:image/png;base64,..." the marker is found at 14, so the type is the 9 characters
    // from 5, and the data starts 8 characters after the marker, at 22.
    mime = text.mid(5, comma - 5);
    bytes = QByteArray::fromBase64(text.mid(comma + 8));
    return true;
}

// Limits a rectangle to the screen and, if one is set, the clip. An empty result has its bottom
// above its top, so the callers' loops, which include the right and bottom edges, do not run at
// all.
QRect ModelBrowser::drawable(const QRect& rect) const
{
    QRect area = rect.isEmpty() ? QRect() : rect.intersected(m_screen.rect());
    if (m_clip)
        area = area.intersected(*m_clip);
    return area;
}

void ModelBrowser::fillRop(const QRect& rect, int rop, uint32_t pen)
{
    const QRect area = drawable(rect);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_screen.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            row[x] = applyRop(rop, pen, row[x]);
    }
}

// The point from is the source pixel that belongs at the rectangle's top left corner. Screen
// pixels for which the source has no pixel keep their value, so a small or null source is harmless
// to the rest.
void ModelBrowser::blitRop(const QRect& rect, const QImage& source, const QPoint& from, int rop)
{
    // Decoded images may have another pixel format, and the loop below reads rows as 32-bit
    // values.
    const QImage pixels = source.convertToFormat(QImage::Format_RGB32);
    const QRect area = drawable(rect);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Offsets count from the full rectangle, not the clipped area, so clipping hides pixels
        // without shifting the picture. For a rectangle at x = 10, a clip from 15 and from.x() =
        // 3, the first column read is 3 + (15 - 10) = 8.
        const int sy = from.y() + (y - rect.top());
        if (sy < 0 || sy >= pixels.height())
            continue;
        auto* row = reinterpret_cast<uint32_t*>(m_screen.scanLine(y));
        const auto* sourceRow = reinterpret_cast<const uint32_t*>(pixels.constScanLine(sy));
        for (int x = area.left(); x <= area.right(); ++x) {
            const int sx = from.x() + (x - rect.left());
            if (sx >= 0 && sx < pixels.width())
                row[x] = applyRop(rop, sourceRow[sx], row[x]);
        }
    }
}

// The pattern's colour at each pixel takes the place of the pen in the raster operation, so
// pattern and screen can be combined in all 16 ways.
void ModelBrowser::patternFill(const QRect& rect, const uint8_t pattern[8], uint32_t foreground,
                               uint32_t background, int rop)
{
    const QRect area = drawable(rect);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_screen.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            row[x] = applyRop(rop, patternPixel(pattern, x, y, foreground, background), row[x]);
    }
}

void ModelBrowser::brushFill(const QRect& rect, const QImage& brush, int rop)
{
    const QImage pixels = brush.convertToFormat(QImage::Format_RGB32);
    // A brush that failed to decode has height and width 0, which would make the remainders below
    // divide by zero.
    if (pixels.isNull())
        return;
    const QRect area = drawable(rect);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_screen.scanLine(y));
        // The brush repeats from the screen's origin, not the rectangle's corner: with a brush 8
        // pixels wide, column 19 uses brush column 3.
        const auto* brushRow = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y % pixels.height()));
        for (int x = area.left(); x <= area.right(); ++x)
            row[x] = applyRop(rop, brushRow[x % pixels.width()], row[x]);
    }
}

// Builds a path and either a pen or a brush, then draws once at the end. Lines and the DE outline
// set a pen; FE and FECB set a brush and leave the pen at NoPen, which is what selects filling.
void ModelBrowser::paintShape(const QString& name, const QJsonArray& a)
{
    QPainterPath path;
    int rop = 12;
    QPen pen(Qt::NoPen);
    QBrush brush(Qt::NoBrush);
    if (name == QLatin1String("DL")) {
        path.moveTo(pointAt(a, 0));
        path.lineTo(pointAt(a, 1));
        pen = QPen(QColor::fromRgb(colourAt(a, 2)));
        rop = at(a, 3);
    } else if (name == QLatin1String("DP")) {
        const QJsonArray points = a.at(0).toArray();
        for (int i = 0; i < points.size(); ++i) {
            const QJsonArray p = points.at(i).toArray();
            const QPointF point(p.at(0).toInt(), p.at(1).toInt());
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        pen = QPen(QColor::fromRgb(colourAt(a, 1)));
        rop = at(a, 2);
    } else {
        // DE, FE: colour, rectangle, rop; FECB: pattern, two colours,
        // rectangle, rop. The ellipse is inscribed from the left, top to the
        // right, bottom edge.
        const int r = name == QLatin1String("FECB") ? 3 : 1;
        const QRect rect = rectAt(a, r);
        // The edges are one less than the size because the last pixel is included: a rectangle at
        // 10 with width 20 gives an ellipse from 10 to 29.
        path.addEllipse(QRectF(rect.left(), rect.top(), rect.width() - 1, rect.height() - 1));
        // The raster operation follows the rectangle's four numbers, so it is element 5 for DE and
        // FE and element 7 for FECB.
        rop = at(a, r + 4);
        if (name == QLatin1String("DE")) {
            pen = QPen(QColor::fromRgb(colourAt(a, 0)));
        } else if (name == QLatin1String("FE")) {
            brush = QBrush(QColor::fromRgb(colourAt(a, 0)));
        } else {
            uint8_t pattern[8];
            if (!patternAt(a, 0, pattern)) {
                error(QStringLiteral("FECB without its pattern"));
                return;
            }
            // The tile holds one full period of the pattern from (0, 0). The painter's brush
            // origin is left at its default, so the tiles line up with the areas patternFill()
            // draws.
            QImage tile(8, 8, QImage::Format_RGB32);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    tile.setPixel(x, y, patternPixel(pattern, x, y, colourAt(a, 1), colourAt(a, 2)));
            brush = QBrush(tile);
        }
    }
    QPainter painter(&m_screen);
    // Shapes do not pass through drawable(), so the clip has to be given to the painter itself.
    if (m_clip)
        painter.setClipRect(*m_clip);
    painter.setCompositionMode(shapeMode(rop));
    if (pen.style() != Qt::NoPen)
        painter.strokePath(path, pen);
    else
        painter.fillPath(path, brush);
}

// Copies a screen rectangle into the save image or back. Nothing records what was saved: a restore
// finds its pixels again because the same position and size lead through the same sequence of
// places.
void ModelBrowser::desktopMove(bool save, unsigned position, const QRect& rect)
{
    const int width = rect.width();
    const int height = rect.height();
    if (height < 1)
        return;
    // Each column of a band takes 20 positions. Position 9800 is in band 1, so bandY is 20, and
    // the 200 left over give x = 200 / 20 = 10.
    int bandY = int(position / kBandPositions) * kBandRows;
    int x = int(position % kBandPositions) / kBandRows;
    // The last band starts at row 460; a position of 230400 or more would start at 480 or below
    // and is ignored.
    if (bandY > kSaveSide - kBandRows)
        return;
    // The save image is made, black, by the first save or restore.
    if (m_saveImage.isNull()) {
        m_saveImage = QImage(kSaveSide, kSaveSide, QImage::Format_RGB32);
        m_saveImage.fill(kAlpha);
    }
    // The rectangle is cut into strips of up to 20 rows, laid one after another along the bands. A
    // 100 x 50 rectangle at position 0 becomes strips of 20, 20 and 10 rows at x = 0, 100 and 200
    // of the first band. The x position carries on from strip to strip and must not be reset.
    for (int strip = 0; strip < height; strip += kBandRows) {
        const int stripHeight = qMin(kBandRows, height - strip);
        int remaining = width;
        while (remaining > 0) {
            // A strip that does not fit in the rest of the band is split: 500 columns from x = 0
            // become a piece of 480 and one of 20 in the next band.
            const int piece = qMin(kSaveSide - x, remaining);
            const QPoint screenPoint(rect.left() + width - remaining, rect.top() + strip);
            for (int dy = 0; dy < stripHeight; ++dy) {
                for (int dx = 0; dx < piece; ++dx) {
                    const QPoint s(screenPoint.x() + dx, screenPoint.y() + dy);
                    const QPoint b(x + dx, bandY + dy);
                    // Pixels off the screen are skipped but still occupy their place in the save
                    // image, which keeps the others aligned between save and restore.
                    if (!m_screen.rect().contains(s) || !m_saveImage.rect().contains(b))
                        continue;
                    // A save ignores the clip and takes the whole area; a restore writes inside
                    // the clip alone.
                    if (save)
                        m_saveImage.setPixel(b, m_screen.pixel(s));
                    else if (!m_clip || m_clip->contains(s))
                        m_screen.setPixel(s, m_saveImage.pixel(b));
                }
            }
            x += piece;
            if (x > kSaveSide - 1) {
                bandY += kBandRows;
                x = 0;
                // When the last band is full, whatever remains of the rectangle is dropped.
                if (bandY > kSaveSide - kBandRows)
                    return;
            }
            remaining -= piece;
        }
    }
}

void ModelBrowser::apply(const QString& channel, const QString& longOrShort, const QJsonArray& a)
{
    // Every instruction is noted here under the name it was sent with, before any check. The list
    // at the end holds short names, and an instruction that returned early is absent from it.
    m_seen << channel + QLatin1Char('/') + longOrShort;
    if ((channel == QLatin1String("C") || channel == QLatin1String("control"))
        && (longOrShort == QLatin1String("DS") || longOrShort == QLatin1String("DesktopSize"))) {
        // A new desktop size replaces the picture with black; the clip, the caches and the save
        // image are kept.
        m_screen = QImage(at(a, 0), at(a, 1), QImage::Format_RGB32);
        m_screen.fill(kAlpha);
        return;
    }
    // Instructions of other channels leave no trace beyond the entry above and are not errors.
    if (channel != QLatin1String("D") && channel != QLatin1String("display"))
        return;
    const QString name = displayName(longOrShort);
    QByteArray mime, bytes;
    if (name == QLatin1String("s")) {
        // A new clip replaces the previous one; the two are not intersected.
        m_clip = rectAt(a, 0);
    } else if (name == QLatin1String("r")) {
        m_clip.reset();
    } else if (name == QLatin1String("DB")) {
        // There is no colour argument, so the pen is black and the raster operation decides: 0
        // gives black, 5 inverts the screen, 15 gives white.
        fillRop(rectAt(a, 0), at(a, 4), kAlpha);
    } else if (name == QLatin1String("PB")) {
        fillRop(rectAt(a, 1), at(a, 5), colourAt(a, 0));
    } else if (name == QLatin1String("DR")) {
        fillRop(rectAt(a, 1), 12, colourAt(a, 0));
    } else if (name == QLatin1String("IB")) {
        if (!payload(a.at(0), mime, bytes))
            return;
        const QImage image = decodeImagePayload(mime, bytes);
        const QRect rect = rectAt(a, 1);
        if (image.isNull()) {
            error(QStringLiteral("IB: %1 payload does not decode").arg(QString::fromUtf8(mime)));
            return;
        }
        // A size mismatch is reported, yet the image is still drawn from the top left corner and
        // the instruction counts as applied.
        if (image.size() != rect.size())
            error(QStringLiteral("IB: image %1x%2 for a %3x%4 rectangle")
                      .arg(image.width())
                      .arg(image.height())
                      .arg(rect.width())
                      .arg(rect.height()));
        blitRop(rect, image, QPoint(0, 0), 12);
    } else if (name == QLatin1String("CI")) {
        if (!payload(a.at(0), mime, bytes))
            return;
        const QImage image = decodeImagePayload(mime, bytes);
        if (image.isNull()) {
            error(QStringLiteral("CI: %1 payload does not decode").arg(QString::fromUtf8(mime)));
            return;
        }
        // The two numbers together form the key, and a later image under the same key replaces the
        // earlier one.
        m_images.insert(qMakePair(at(a, 1), at(a, 2)), image);
    } else if (name == QLatin1String("MB")) {
        const auto key = qMakePair(at(a, 4), at(a, 5));
        if (!m_images.contains(key)) {
            error(QStringLiteral("MB: no cached image %1/%2").arg(key.first).arg(key.second));
            return;
        }
        blitRop(rectAt(a, 0), m_images.value(key), QPoint(at(a, 6), at(a, 7)), at(a, 8));
    } else if (name == QLatin1String("SB")) {
        // The copy holds the screen as it was before the move, so where source and target overlap,
        // as in scrolling, the old pixels are read.
        const QImage before = m_screen.copy();
        blitRop(rectAt(a, 0), before, QPoint(at(a, 4), at(a, 5)), at(a, 6));
    } else if (name == QLatin1String("CBB")) {
        uint8_t pattern[8];
        if (!patternAt(a, 0, pattern)) {
            error(QStringLiteral("CBB without its pattern"));
            return;
        }
        m_monoBrushes.insert(at(a, 1), QByteArray(reinterpret_cast<const char*>(pattern), 8));
    } else if (name == QLatin1String("CCB")) {
        if (!payload(a.at(0), mime, bytes))
            return;
        // An image that does not decode is stored as null, so a later use finds the brush but
        // paints nothing.
        m_colourBrushes.insert(at(a, 1), decodeImagePayload(mime, bytes));
    } else if (name == QLatin1String("PBWBB")) {
        uint8_t pattern[8];
        if (!patternAt(a, 0, pattern)) {
            error(QStringLiteral("PBWBB without its pattern"));
            return;
        }
        // Background (1-bits) first, then foreground (0-bits).
        patternFill(rectAt(a, 3), pattern, colourAt(a, 2), colourAt(a, 1), at(a, 7));
    } else if (name == QLatin1String("PBWCBB")) {
        // Foreground (0-bits), background (1-bits), index, rectangle, rop.
        const int index = at(a, 2);
        if (!m_monoBrushes.contains(index)) {
            error(QStringLiteral("PBWCBB: no brush %1").arg(index));
            return;
        }
        // The local array keeps the eight bytes alive while patternFill() reads them through a raw
        // pointer.
        const QByteArray pattern = m_monoBrushes.value(index);
        patternFill(rectAt(a, 3), reinterpret_cast<const uint8_t*>(pattern.constData()), colourAt(a, 0),
                    colourAt(a, 1), at(a, 7));
    } else if (name == QLatin1String("PBWCCB")) {
        const int index = at(a, 4);
        if (!m_colourBrushes.contains(index)) {
            error(QStringLiteral("PBWCCB: no brush %1").arg(index));
            return;
        }
        brushFill(rectAt(a, 0), m_colourBrushes.value(index), at(a, 5));
    } else if (name == QLatin1String("PBWCB")) {
        if (!payload(a.at(0), mime, bytes))
            return;
        brushFill(rectAt(a, 1), decodeImagePayload(mime, bytes), at(a, 5));
    } else if (name == QLatin1String("DL") || name == QLatin1String("DP") || name == QLatin1String("DE")
               || name == QLatin1String("FE") || name == QLatin1String("FECB")) {
        paintShape(name, a);
    } else if (name == QLatin1String("BS") || name == QLatin1String("BR")) {
        // Both directions share one routine; the position comes first, then the rectangle.
        desktopMove(name == QLatin1String("BS"), unsigned(a.at(0).toDouble()), rectAt(a, 1));
    } else if (name == QLatin1String("CC")) {
        // One shape or two planes, then the hot spot and the index.
        if (!payload(a.at(0), mime, bytes))
            return;
        QImage shape = decodeImagePayload(mime, bytes);
        // The index of the first argument after the shapes. With four arguments the hot spot is at
        // 1 and 2 and the cursor's index at 3; with five, a second plane moves them to 2, 3 and 4.
        int next = 1;
        QImage mask;
        if (a.size() == 5) {
            // The second plane takes the next waiting binary, so it must be fetched after the
            // first.
            QByteArray mime2, bytes2;
            if (!payload(a.at(1), mime2, bytes2))
                return;
            mask = decodeImagePayload(mime2, bytes2);
            next = 2;
        }
        m_cursors.insert(at(a, next + 2), shape);
        // A cursor with one shape stores a null mask, which also clears a mask left by an earlier
        // cursor at the same index.
        m_cursorMasks.insert(at(a, next + 2), mask);
        m_cursorHotSpots.insert(at(a, next + 2), QPoint(at(a, next), at(a, next + 1)));
    } else if (name == QLatin1String("SC")) {
        // An empty list selects -1 and SDC selects -2, apart from the indices that cached cursors
        // use. Cursor state is recorded but not drawn into the screen image.
        m_currentCursor = a.isEmpty() ? -1 : at(a, 0);
    } else if (name == QLatin1String("SDC")) {
        m_currentCursor = -2;
    } else if (name == QLatin1String("MC")) {
        m_cursorPosition = QPoint(at(a, 0), at(a, 1));
    } else if (name == QLatin1String("SCS") || name == QLatin1String("CP")) {
        // Cache sizes and the caret do not change the picture.
    } else {
        // Unknown names are reported as they were sent and are not added to the applied list.
        error(QStringLiteral("unknown display instruction %1").arg(longOrShort));
        return;
    }
    m_applied << name;
}

} // namespace model_browser
