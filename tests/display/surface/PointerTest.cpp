// Pointer shapes: masks laid out by a test encoder written from MS-RDPBCGR
// 2.2.9.1.1.4.4 and 2.2.9.1.1.4.5 (rows bottom-up, padded to 16 bits) at
// every depth, converted by the drawing surface, sent through a real
// browser session and decoded by the model browser; the pointers the
// surface rejects; and the pointer calls from another thread.

#include "DisplayFakes.h"
#include "ShellFakes.h"

#include <QCoreApplication>
#include <QThread>

#include <array>
#include <functional>
#include <vector>

using namespace displaytest;

namespace {

// One pointer as the host would send it.
struct Encoded {
    // The depth is the one announced to the surface: 15 stays 15 here although its pixels take 16
    // bits in the mask.
    int index = 0, width = 0, height = 0, depth = 0;
    std::vector<uint8_t> andMask, xorMask;

    // The update points into this object's vectors and copies nothing, so the Encoded must outlive
    // the update and its masks must not be resized meanwhile. The tests therefore keep it in a
    // named variable.
    POINTER_NEW_UPDATE update() const
    {
        POINTER_NEW_UPDATE u;
        u.xorBpp = uint32_t(depth);
        POINTER_COLOR_UPDATE& p = u.colorPtrAttr;
        p.cacheIndex = uint32_t(index);
        // The hot spot is the same for each pointer, and the depth test looks for (3, 4) in the
        // browser.
        p.xPos = 3;
        p.yPos = 4;
        p.width = uint32_t(width);
        p.height = uint32_t(height);
        p.lengthAndMask = uint32_t(andMask.size());
        p.lengthXorMask = uint32_t(xorMask.size());
        p.andMaskData = andMask.data();
        p.xorMaskData = xorMask.data();
        return u;
    }
};

// value(x, y): the XOR value of the top-down pixel at the depth (1: the
// bit; 8: the palette index; 15, 16: the 16-bit word; 24: 0xRRGGBB; 32:
// 0xAARRGGBB); andBit(x, y): its AND bit.
Encoded encode(int index, int width, int height, int depth, const std::function<uint32_t(int, int)>& value,
               const std::function<bool(int, int)>& andBit)
{
    // Values are given top-down and written bottom-up, so the expectations in the tests can use
    // ordinary picture coordinates.
    Encoded e;
    e.index = index;
    e.width = width;
    e.height = height;
    e.depth = depth;
    const int bits = depth == 15 ? 16 : depth;
    // Rows are rounded up to whole 16-bit words. Seven pixels at 24 bits are 168 bits, (168 + 15)
    // / 16 = 11 words or 22 bytes, one of them padding; 17 pixels at 1 bit take 2 words, 4 bytes.
    const int xorStride = (width * bits + 15) / 16 * 2;
    // The AND mask has one bit per pixel at every depth, so its stride depends on the width alone.
    const int andStride = (width + 15) / 16 * 2;
    e.xorMask.assign(size_t(xorStride * height), 0);
    e.andMask.assign(size_t(andStride * height), 0);
    for (int y = 0; y < height; ++y) {
        // The top row, y = 0, goes to the last row of the mask.
        const int row = height - 1 - y;
        uint8_t* p = e.xorMask.data() + row * xorStride;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            switch (bits) {
            case 1:
                // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1. The masks
                // start as zeros, so only set bits are written.
                if (v)
                    p[x / 8] |= uint8_t(0x80 >> (x % 8));
                break;
            case 8:
                p[x] = uint8_t(v);
                break;
            case 16:
                // Low byte first: 0xF800 is stored as 00 F8. The 24-bit and 32-bit cases follow
                // the same order, which puts blue first and, at 32 bits, alpha last.
                p[2 * x] = uint8_t(v);
                p[2 * x + 1] = uint8_t(v >> 8);
                break;
            case 24:
                p[3 * x] = uint8_t(v);
                p[3 * x + 1] = uint8_t(v >> 8);
                p[3 * x + 2] = uint8_t(v >> 16);
                break;
            case 32:
                for (int b = 0; b < 4; ++b)
                    p[4 * x + b] = uint8_t(v >> (8 * b));
                break;
            }
            if (andBit(x, y))
                e.andMask[size_t(row * andStride + x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return e;
}

// Returns an empty string when the shape matches, otherwise a description of the first mismatch
// for the failure message. The size is compared first, so that the loop reads no pixel outside the
// image.
QString firstPixelDifference(const QImage& shape, int width, int height, const std::function<QRgb(int, int)>& expected)
{
    if (shape.width() != width || shape.height() != height)
        return QStringLiteral("size %1x%2").arg(shape.width()).arg(shape.height());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (shape.pixel(x, y) != expected(x, y))
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(shape.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

int displayOnlyCount(const QStringList& names, const char* name)
{
    return displayOnly(names).count(QLatin1String(name));
}

constexpr QRgb kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kClear = 0u;

// A picture of the four black-and-white codes: (AND, XOR) by position.
bool andOf(int x, int y) { return (x + 2 * y) % 4 >= 2; }
// Together with andOf this puts all four codes into the first four pixels of row 0: (0, 0), (0,
// 1), (1, 0), (1, 1). The widths used with it are 5 or more, so each such pointer contains black,
// white, transparent and inverted pixels.
bool xorOf(int x, int y) { return (x * 3 + y) % 2 == 1; }
// Colour image of a black-and-white code, one image.
QRgb monoImage(int x, int y)
{
    // A clear AND bit means an opaque pixel whose XOR bit chooses black or white.
    if (!andOf(x, y))
        return xorOf(x, y) ? kWhite : kBlack;
    return xorOf(x, y) ? kBlack : kClear; // inverted shows black
}

using Pointers = SurfaceFixture;

} // namespace

// Takes each pointer the whole way: encoded masks, conversion by the surface, a sent frame, and
// the shape the browser decodes. The expected colours are written separately from the encoded
// values, so an error in row order, padding or channel order shows as a pixel difference.
TEST_F(Pointers, EveryDepthConvertsWithItsAlphaRules)
{
    start();
    struct Case {
        const char* name;
        int depth, width, height;
        std::function<uint32_t(int, int)> value;
        std::function<bool(int, int)> andBit;
        std::function<QRgb(int, int)> expected;
    };
    // Red, green and blue each depend on the position in their own way, so swapped channels or
    // rows are noticed. At the sizes used, x * 5 and y * 9 stay below 256 and do not spill into
    // the next channel.
    auto varied = [](int x, int y) { return uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t(x * 5) << 8 | uint32_t(y * 9); };
    // Full 5-bit or 6-bit channels must widen to 255: 0xF800 at 16 bpp and 0x7C00 at 15 bpp both
    // become 0xFFFF0000. The two 32 bpp cases differ in whether some pixel has a non-zero alpha;
    // only when none has does the AND mask count.
    const std::vector<Case> cases = {
        {"32 bpp with partial alpha: sent as it is, AND ignored", 32, 9, 6,
         [&](int x, int y) { return ((x + y) % 3 == 0 ? 0x80000000u : 0xFF000000u) | varied(x, y); },
         [](int, int) { return true; },
         [&](int x, int y) { return QRgb(((x + y) % 3 == 0 ? 0x80000000u : 0xFF000000u) | varied(x, y)); }},
        {"32 bpp, alpha 0 everywhere: the AND mask gives the transparency", 32, 9, 6,
         [&](int x, int y) { return varied(x, y) | 0x010101u; },
         [](int x, int y) { return (x ^ y) & 1; },
         [&](int x, int y) { return (x ^ y) & 1 ? kClear : QRgb(0xFF000000u | varied(x, y) | 0x010101u); }},
        {"24 bpp, odd width, padded rows", 24, 7, 5, varied, [](int x, int) { return x == 6; },
         [&](int x, int y) { return x == 6 ? kClear : QRgb(0xFF000000u | varied(x, y)); }},
        {"24 bpp of black and white only: a black-and-white pointer, top down", 24, 5, 4,
         [](int x, int y) { return xorOf(x, y) ? 0xFFFFFFu : 0u; }, andOf, monoImage},
        {"16 bpp", 16, 3, 2, [](int x, int y) { return y == 0 ? (x == 0 ? 0xFFFFu : 0xF800u) : 0x07E0u; },
         [](int, int) { return false; },
         [](int x, int y) { return y == 0 ? (x == 0 ? 0xFFFFFFFFu : 0xFFFF0000u) : 0xFF00FF00u; }},
        {"15 bpp", 15, 3, 2, [](int x, int y) { return y == 0 ? (x == 0 ? 0x7FFFu : 0x7C00u) : 0x001Fu; },
         [](int, int) { return false; },
         [](int x, int y) { return y == 0 ? (x == 0 ? 0xFFFFFFFFu : 0xFFFF0000u) : 0xFF0000FFu; }},
        {"8 bpp without a palette: black under the AND mask", 8, 6, 3, [](int x, int) { return uint32_t(x); },
         [](int x, int) { return x < 2; }, [](int x, int) { return x < 2 ? kClear : kBlack; }},
        {"1 bpp, odd width over two words", 1, 17, 5, [](int x, int y) { return uint32_t(xorOf(x, y)); }, andOf,
         monoImage},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index rises with each case, so a shape left from an earlier one cannot be taken for
        // this one.
        const Encoded e = encode(index, c.width, c.height, c.depth, c.value, c.andBit);
        surface->ui_create_cursor(e.update());
        sendFrame();
        EXPECT_EQ(displayOnlyCount(deliver(), "D/CC"), 1);
        // Stops the test here if the shape is absent, before the lookups below use the index.
        ASSERT_TRUE(browser.cursors().contains(index));
        const QString difference = firstPixelDifference(browser.cursors()[index], c.width, c.height, c.expected);
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
        // No separate mask arrives, because this browser has not been announced as able to invert.
        EXPECT_TRUE(browser.cursorMasks()[index].isNull());
        EXPECT_EQ(browser.cursorHotSpots()[index], QPoint(3, 4));
        ++index;
    }
    EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
}

TEST_F(Pointers, EightBitPointersTakeTheConnectionsPaletteAsItIsThen)
{
    display->colours = std::make_shared<std::array<uint32_t, 256>>();
    // Entry i starts as i times 0x010203: entry 40 is red 40, green 80, blue 120. The products for
    // the indexes used, up to 60, do not carry between channels.
    for (uint32_t i = 0; i < 256; ++i)
        (*display->colours)[i] = 0xFF000000u | (i * 0x010203u & 0xFFFFFFu);
    start();
    // Gives each of the 7 by 3 pixels its own palette index, from 40 to 60.
    const auto value = [](int x, int y) { return uint32_t(40 + x + 7 * y); };
    const auto andBit = [](int x, int) { return x < 2; };
    const Encoded e = encode(0, 7, 3, 8, value, andBit);
    surface->ui_create_cursor(e.update());
    // A palette update between two pointers: the second one shows it.
    for (uint32_t i = 0; i < 256; ++i)
        (*display->colours)[i] = 0xFF000000u | (0xFFFFFFu - i);
    Encoded again = encode(1, 7, 3, 8, value, andBit);
    // Both pointers go out in one frame, after the palette has changed. The first can only show
    // the old colours if it was converted during its own call and not when sent.
    surface->ui_create_cursor(again.update());
    sendFrame();
    EXPECT_EQ(displayOnlyCount(deliver(), "D/CC"), 2);
    ASSERT_TRUE(browser.cursors().contains(0) && browser.cursors().contains(1));
    QString difference = firstPixelDifference(browser.cursors()[0], 7, 3, [&](int x, int y) {
        return x < 2 ? kClear : QRgb(0xFF000000u | (value(x, y) * 0x010203u & 0xFFFFFFu));
    });
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    // The second palette counts down from white, so index 40 is now 0xFFFFD7.
    difference = firstPixelDifference(browser.cursors()[1], 7, 3, [&](int x, int y) {
        return x < 2 ? kClear : QRgb(0xFF000000u | (0xFFFFFFu - value(x, y)));
    });
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
}

TEST_F(Pointers, InvertingBrowsersGetBitmapAndMask)
{
    start();
    // Announced before the pointers are created, since it decides the form in which they are sent.
    surface->ui_has_xor_cursor();
    // A 1-bit pointer and a 24-bit one of black and white only.
    const Encoded mono = encode(1, 11, 6, 1, [](int x, int y) { return uint32_t(xorOf(x, y)); }, andOf);
    // The same picture as the 1-bit pointer, so both depths can be held to one expected bitmap and
    // mask.
    const Encoded colour = encode(2, 11, 6, 24, [](int x, int y) { return xorOf(x, y) ? 0xFFFFFFu : 0u; }, andOf);
    surface->ui_create_cursor(mono.update());
    surface->ui_create_cursor(colour.update());
    sendFrame();
    deliver();
    // black, inverted: 0, 0; white: 1, 0; transparent: 1, 1.
    auto bitmap = [](int x, int y) { return !andOf(x, y) ? (xorOf(x, y) ? kWhite : kBlack) : (xorOf(x, y) ? kBlack : kWhite); };
    // The mask is white only where AND is set and XOR is not. In row 0 the bitmap reads black,
    // white, white, black and the mask black, black, white, black, so black and inverted pixels
    // get the same pair.
    auto mask = [](int x, int y) { return andOf(x, y) && !xorOf(x, y) ? kWhite : kBlack; };
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(browser.cursors().contains(index));
        QString difference = firstPixelDifference(browser.cursors()[index], 11, 6, bitmap);
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
        difference = firstPixelDifference(browser.cursorMasks()[index], 11, 6, mask);
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    }
}

TEST_F(Pointers, OversizedUnknownOrShortPointersAreRejectedWithOneLogLine)
{
    start();
    const auto zero = [](int, int) { return 0u; };
    const auto none = [](int, int) { return false; };
    struct Case {
        const char* name;
        // Damages one property of an otherwise valid update, so that a rejection can be put down
        // to that property.
        std::function<void(POINTER_NEW_UPDATE&, Encoded&)> spoil;
    };
    const std::vector<Case> cases = {
        {"a side above 384", [](POINTER_NEW_UPDATE& u, Encoded&) { u.colorPtrAttr.width = 385; }},
        {"a huge height", [](POINTER_NEW_UPDATE& u, Encoded&) { u.colorPtrAttr.height = 0xFFFFFFFFu; }},
        {"no height", [](POINTER_NEW_UPDATE& u, Encoded&) { u.colorPtrAttr.height = 0; }},
        {"an unknown depth", [](POINTER_NEW_UPDATE& u, Encoded&) { u.xorBpp = 7; }},
        {"the AND mask one byte short", [](POINTER_NEW_UPDATE& u, Encoded&) { --u.colorPtrAttr.lengthAndMask; }},
        {"the XOR mask one byte short", [](POINTER_NEW_UPDATE& u, Encoded&) { --u.colorPtrAttr.lengthXorMask; }},
        {"unpadded rows of an odd width", [](POINTER_NEW_UPDATE& u, Encoded&) { u.colorPtrAttr.lengthXorMask = 9 * 3 * 4; }},
        {"no AND mask", [](POINTER_NEW_UPDATE& u, Encoded&) { u.colorPtrAttr.andMaskData = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 9 by 4 and 24 bits an XOR row is 27 bytes padded to 28, 112 in all, and the AND mask
        // is 4 rows of 2 bytes. The unpadded case announces 9 * 3 * 4 = 108 bytes, which is too
        // short for the padded layout.
        Encoded e = encode(9, 9, 4, 24, zero, none);
        POINTER_NEW_UPDATE update = e.update();
        c.spoil(update, e);
        // Emptied for each case so that the count of one below belongs to this call.
        display->log.clear();
        surface->ui_create_cursor(update);
        EXPECT_EQ(display->log.size(), 1) << display->log.join('\n').toStdString();
        // The buffer is not cleared between cases, so it has to stay empty through all of them.
        EXPECT_TRUE(session->frameBuffer().isEmpty()) << session->frameBuffer().constData();
    }
}

TEST_F(Pointers, CallsFromAnotherThreadRunOnTheSurfacesThreadWhileItRuns)
{
    // Threads run event loops only with an application object.
    static int argc = 1;
    // The application object keeps referring to argc and argv for as long as it lives, so they are
    // static like the object itself.
    static char name[] = "display_surface_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one is made only if none exists yet.
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
    start();
    QThread connection;
    connection.start();
    // From here on the surface belongs to the other thread, and the calls below, made on the
    // test's thread, have to cross over to it.
    surface->moveToThread(&connection);
    // Each returns once its instruction is queued.
    surface->ui_set_cursor(5);
    // No waiting is needed before this: the call above has already returned with its instruction
    // queued.
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/SC"}));
    surface->ui_set_null_cursor();
    surface->ui_set_default_cursor();
    const Encoded e = encode(6, 4, 4, 1, [](int x, int) { return uint32_t(x & 1); }, [](int, int) { return false; });
    // The masks of e are only borrowed, which works across threads because the call does not
    // return before the surface has used them.
    surface->ui_create_cursor(e.update());
    sendFrame();
    // The null pointer is a SetCursor without an index.
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/SC", "D/SDC", "D/CC"}));

    // Once the thread has stopped, the calls are dropped, not waited on.
    connection.quit();
    // quit() only asks the event loop to end; wait() makes sure the thread has finished before the
    // next calls. It also lets the QThread be destroyed at the end of the test, which must not
    // happen while it runs.
    connection.wait();
    LogCapture log;
    // Waiting for an answer here would hang the test, as no event loop is left to run the call.
    surface->ui_set_cursor(6);
    surface->ui_set_null_cursor();
    sendFrame();
    EXPECT_TRUE(displayOnly(deliver()).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("the connection thread has stopped")));
    surface->moveToThread(QThread::currentThread());
}
