// Every drawing operation of the drawing surface on order records with
// fuzzer-chosen, often hostile, coordinates (negative, inverted, huge,
// outside the screen and the clip), under fuzzer-chosen clips, on a small
// screen, with a detector that checks every image rectangle it is told
// lies inside the screen. Cached bitmaps and codec paints use images of
// fuzzer-chosen sizes. Nothing may be read or written outside the images.
//
// Input: screen width and height (1 byte each, 1 to 64), cache mode and the
// detector's caching answer (1 byte), then operations: an opcode byte and
// the int16 values it takes, little-endian.

#include "FuzzDisplaySession.h"

#include "display/surface/RdpGdi.h"

#include <QThread>
#include <QtGlobal>

#include <cstdint>
#include <cstring>

namespace {

// Replaces Qt's default message output, so a warning caused by an odd rectangle is dropped. Qt
// still ends the process after a fatal message, whatever the handler does.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Hands out the input front to back and never fails: past the end each byte reads as 0, so an
// operation cut short still runs, with zeros for its remaining values. It keeps only a pointer, so
// the input must outlive it.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int16_t i16()
    {
        // The low byte needs its own statement because the operands of | have no fixed order of
        // evaluation. Bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF gives -1.
        const uint8_t lo = byte();
        return int16_t(lo | byte() << 8);
    }
    // Mostly near the screen, sometimes anywhere an int16 reaches.
    int32_t coordinate()
    {
        const int16_t v = i16();
        // Bit 14 chooses the range. When set, the raw value passes through: 16384 to 32767, or
        // -16384 to -1. When clear, the value is folded: 200 gives 200 % 96 - 16 = -8, and
        // non-negative values land in -16 to 79, just around a screen of at most 64 pixels.
        // Negative ones keep their sign in the remainder and reach down to -111.
        return (v & 0x4000) ? v : v % 96 - 16;
    }
    RasterOp rop() { return RasterOp(byte() & 0x0F); }
    // The value is sign-extended before an unsigned multiplication, which may wrap without harm.
    // 0x0012 becomes 0x121212, while -1 becomes 0xFFFEFEFF, so the top byte can be set too.
    uint32_t colour() { return uint32_t(i16()) * 0x10101u; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Works for any order with these four fields. Nothing is normalised, so width and height can be
// zero or negative.
template <typename Order>
void rect(Reader& in, Order& order)
{
    order.nLeftRect = in.coordinate();
    order.nTopRect = in.coordinate();
    order.nWidth = in.coordinate();
    order.nHeight = in.coordinate();
}

// Gives 0 to 7 points, so the polyline and polygon calls also meet an empty list and a single
// point.
RdpDeltaList points(Reader& in)
{
    RdpDeltaList list;
    const int count = in.byte() % 8;
    for (int i = 0; i < count; ++i)
        list.points << QPoint(in.coordinate(), in.coordinate());
    return list;
}

} // namespace

// Builds a fresh session and surface for each input, then runs up to 64 operations on them. The
// operations share one surface and one bitmap, so a clip, brush or bitmap set by one step is still
// there for later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(quiet);
    Reader in(data, size);
    const auto session = std::make_shared<fuzz_display::Session>();
    session->desktop = QSize(in.byte() % 64 + 1, in.byte() % 64 + 1);
    const uint8_t modes = in.byte();
    // One byte carries three choices: the remainder by 3 is the cache mode, bit 4 the caching
    // answer and bit 8 skips the first screen image. For example, 14 gives mode 2, caching on and
    // no image.
    session->flags.cacheMode = ClientSideCacheMode(modes % 3);
    const bool caching = modes & 4;
    // Each detector checks against the screen of its time.
    fuzz_display::Session* desktop = session.get();
    // The screen rectangle is built when the factory is called, not here, so the session's desktop
    // must be set before a detector is made. The raw pointer stays valid because session is
    // declared before gdi and so is destroyed after it.
    const FrameDetectorFactory detectors = [desktop, caching](FrameDetectionAlgorithm, RdpGdi* surface,
                                                             std::weak_ptr<IDisplaySession> link,
                                                             std::weak_ptr<RdpApiDisplay>) -> std::unique_ptr<FrameDetector> {
        return std::make_unique<fuzz_display::CheckingDetector>(surface, std::move(link),
                                                                QRect(QPoint(0, 0), desktop->desktop), caching);
    };
    RdpGdi gdi(session, detectors, QThread::currentThread());
    if (!(modes & 8))
        gdi.createScreenImage(session->desktop); // else: drawing before the first screen image
    gdi.initFrameDetection(false, -1);

    // Starts null and lives outside the loop; case 13 refills this same object, and cases 14 and
    // 15 draw whatever it holds by then.
    RemoteImage bitmap(QImage(), 100);
    for (int step = 0; step < 64 && in.more(); ++step) {
        switch (in.byte() % 24) {
        case 0:
            // QRect takes both corners as inclusive: (10,10) and (9,9) make an empty rectangle,
            // (10,10) and (5,5) one of width -4.
            gdi.ui_set_clip(QRect(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate())));
            break;
        case 1:
            gdi.ui_reset_clip();
            break;
        case 2: {
            DSTBLT_ORDER o;
            rect(in, o);
            o.rasterOp = in.rop();
            gdi.ui_dstblt(o);
            break;
        }
        case 3: {
            PATBLT_ORDER o;
            rect(in, o);
            o.rasterOp = in.rop();
            o.foreColor = in.colour();
            o.backColor = in.colour();
            const uint8_t style = in.byte();
            // The style byte is reused by the lines below. 0x61 has its high bit clear, so the
            // style is 97 % 5 = 2; its bit 0x40 makes the depth 1 and its bit 0x20 sets the data
            // pointer.
            o.brush.style = (style & 0x80) ? (CACHED_BRUSH | (style & 0x0F)) : style % 5;
            o.brush.bpp = (style & 0x40) ? 1 : 8;
            o.brush.hatch = in.byte() % 9;
            o.brush.index = in.byte();
            for (uint8_t& b : o.brush.p8x8)
                b = in.byte();
            // Points into the order itself, so it is valid only while this order lives.
            if (style & 0x20)
                o.brush.data = o.brush.p8x8;
            gdi.ui_patblt(o);
            break;
        }
        case 4: {
            SCRBLT_ORDER o;
            rect(in, o);
            o.rasterOp = in.rop();
            o.nXSrc = in.coordinate();
            o.nYSrc = in.coordinate();
            gdi.ui_scrblt(o);
            break;
        }
        case 5: {
            OPAQUE_RECT_ORDER o;
            rect(in, o);
            o.color = in.colour();
            gdi.ui_opaque_rect(o);
            break;
        }
        case 6: {
            MULTI_OPAQUE_RECT_ORDER o;
            rect(in, o);
            // The count is any value from 0 to 255, while the order's rectangles stay as
            // constructed, so the two need not agree.
            o.numRectangles = in.byte();
            gdi.ui_multi_opaque_rect(o);
            break;
        }
        case 7: {
            LINE_TO_ORDER o;
            o.nXStart = in.coordinate();
            o.nYStart = in.coordinate();
            o.nXEnd = in.coordinate();
            o.nYEnd = in.coordinate();
            o.penColor = in.colour();
            o.rasterOp = in.rop();
            gdi.ui_lineto(o);
            break;
        }
        case 8: {
            POLYLINE_ORDER o;
            o.points = points(in);
            o.penColor = in.colour();
            o.rasterOp = in.rop();
            gdi.ui_polyline(o);
            break;
        }
        case 9: {
            POLYGON_SC_ORDER o;
            o.points = points(in);
            o.brushColor = in.colour();
            o.rasterOp = in.rop();
            gdi.ui_polygon_sc(o);
            break;
        }
        case 10: {
            ELLIPSE_SC_ORDER o;
            o.leftRect = in.coordinate();
            o.topRect = in.coordinate();
            o.rightRect = in.coordinate();
            o.bottomRect = in.coordinate();
            o.fillMode = in.byte() & 1;
            o.color = in.colour();
            o.rasterOp = in.rop();
            gdi.ui_ellipse_sc(o);
            break;
        }
        case 11: {
            ELLIPSE_CB_ORDER o;
            o.leftRect = in.coordinate();
            o.topRect = in.coordinate();
            o.rightRect = in.coordinate();
            o.bottomRect = in.coordinate();
            o.fillMode = in.byte() & 1;
            o.foreColor = in.colour();
            o.backColor = in.colour();
            for (uint8_t& b : o.brush.p8x8)
                b = in.byte();
            o.rasterOp = in.rop();
            gdi.ui_ellipse_cb(o);
            break;
        }
        case 12: {
            SAVE_BITMAP_ORDER o;
            // The product wraps modulo 2^32: 1000 with byte 3 gives 4000, and -1 with byte 0 gives
            // 0xFFFFFFFF.
            o.savedBitmapPosition = uint32_t(in.i16()) * uint32_t(in.byte() + 1);
            o.nLeftRect = in.coordinate();
            o.nTopRect = in.coordinate();
            o.nRightRect = in.coordinate();
            o.nBottomRect = in.coordinate();
            o.operation = in.byte() & 1;
            gdi.ui_save_bitmap(o);
            break;
        }
        case 13: {
            // A new cache entry of a fuzzer-chosen size, possibly empty.
            bitmap.resize(in.byte() % 40, in.byte() % 40);
            // The count is taken after the resize, so an empty bitmap reads no input here. Each
            // pixel takes two bytes and is made opaque: 2 gives 0xFF002002.
            for (int i = 0; i < bitmap.pixelCount(); ++i)
                reinterpret_cast<uint32_t*>(bitmap.pixels())[i] = 0xFF000000u | uint32_t(in.i16()) * 0x1001u;
            // The object is reused, so a mark left by the previous picture must not carry over to
            // the new pixels.
            bitmap.setSent(false);
            break;
        }
        case 14: {
            MEMBLT_ORDER o;
            rect(in, o);
            o.rasterOp = in.rop();
            o.nXSrc = in.coordinate();
            o.nYSrc = in.coordinate();
            o.cacheId = in.byte();
            // An odd byte picks 32767; an even one takes the index from a further byte.
            o.cacheIndex = (in.byte() & 1) ? 32767 : in.byte();
            // A null bitmap is passed on as a missing image, whereas case 15, which needs a
            // reference, skips the call.
            o.cachedImage = bitmap.isNull() ? nullptr : &bitmap;
            gdi.ui_memblt(o);
            break;
        }
        case 15: {
            const QRect r(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate()));
            if (!bitmap.isNull())
                gdi.ui_paint_bitmap(r, bitmap);
            break;
        }
        case 16: {
            // A codec writes only inside the announced rectangle, cut to the image.
            const QRect r(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate()));
            // The surface may return no image, for instance before one exists; the closing call
            // still follows with the same rectangle.
            if (QImage* image = gdi.before_paint_codec(r)) {
                // With no overlap the result has bottom above top, so the loop does not run. At
                // four bytes a pixel, left 3 and width 5 write 20 bytes from byte 12.
                const QRect inside = r.intersected(image->rect());
                for (int y = inside.top(); y <= inside.bottom(); ++y)
                    std::memset(image->scanLine(y) + inside.left() * 4, 0x5A, size_t(inside.width()) * 4);
            }
            gdi.after_paint_codec(r);
            break;
        }
        case 17: {
            const QRect r(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate()));
            // The fill uses the whole rectangle, so keeping it inside the screen is left to the
            // painter. QColor ignores the colour's top byte.
            if (QPainter* painter = gdi.before_glyph(r))
                painter->fillRect(r, QColor(in.colour()));
            gdi.after_glyph(r);
            break;
        }
        case 18: {
            CACHE_BRUSH_ORDER o;
            o.index = in.byte();
            o.bpp = (in.byte() & 1) ? 1 : 32;
            for (uint8_t& b : o.data)
                b = in.byte();
            gdi.ui_cache_brush(o);
            break;
        }
        case 19:
            gdi.paint(QRect(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate())),
                      in.byte() % 101);
            break;
        case 20:
            gdi.ui_scrblt(QRect(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate())),
                          QPoint(in.coordinate(), in.coordinate()), in.rop());
            break;
        case 21:
            gdi.patblt_solid_color(in.rop(),
                                   QRect(QPoint(in.coordinate(), in.coordinate()), QPoint(in.coordinate(), in.coordinate())),
                                   QColor(in.colour()));
            break;
        case 22:
            // Starts and ends need not pair up, so a frame can be opened twice or closed unopened.
            gdi.set_in_frame(in.byte() & 1);
            break;
        case 23:
            // A resize in the middle of the orders.
            session->desktop = QSize(in.byte() % 64 + 1, in.byte() % 64 + 1);
            // The new desktop size must already be stored: the image is sized from it and the next
            // detector's checking rectangle reads it. This also gives a first image to a surface
            // that began without one.
            gdi.createScreenImage(session->desktop);
            gdi.initFrameDetection(false, -1);
            break;
        }
    }
    return 0;
}
