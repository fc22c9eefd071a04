// The work one host message may ask for, through the running server's
// wiring: a scripted host sends messages that ask for far more drawing than
// any real host does (whole-screen orders repeated by one-byte orders,
// fills, copies and cache pastes of many rectangles and points), and each
// test checks that what the budget allows is drawn, the rest of that
// message is not, the log holds one line for a run of such messages, the
// session stays Connected and the host's next message is drawn.
// Also the Bitmap Update's count checks and the ClearCodec refusals.

#include "HostFaultFixture.h"

namespace {

using hostfault::HostFaultTest;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// ---- slow-path orders (MS-RDPEGDI 2.2.2.2.1.1.2.1: DstBlt) ---------------

// A DstBlt of every field: control flags TS_STANDARD | TS_TYPE_CHANGE,
// type 0, field flags 0x1F, four 16-bit coordinates and the ROP3.
QByteArray dstBlt(int left, int top, int width, int height, uint8_t rop)
{
    return bytes({0x09, 0x00, 0x1F}) + le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(width)) +
           le16(uint32_t(height)) + bytes({rop});
}
// The last order again: TS_STANDARD with no field bytes.
QByteArray sameOrderAgain()
{
    return bytes({0x41});
}
// A slow-path orders update (TS_UPDATE_ORDERS_PDU_DATA) of `count` orders.
QByteArray ordersUpdate(int count, const QByteArray& orders)
{
    return host::dataPdu(2, le16(0) + le16(0) + le16(uint32_t(count)) + le16(0) + orders);
}

// A bitmap update of `count` announced rectangles over `rects`.
QByteArray bitmapUpdate(int count, const QByteArray& rects)
{
    return host::dataPdu(2, le16(1) + le16(uint32_t(count)) + rects);
}
// One uncompressed 32 bpp rectangle of one colour (TS_BITMAP_DATA).
QByteArray bitmapRect(int left, int top, int width, int height, uint32_t rgb)
{
    QByteArray pixels;
    for (int i = 0; i < width * height; ++i)
        pixels += le32(rgb | 0xFF000000u);
    return le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(left + width - 1)) +
           le16(uint32_t(top + height - 1)) + le16(uint32_t(width)) + le16(uint32_t(height)) + le16(32) + le16(0) +
           le16(uint32_t(pixels.size())) + pixels;
}

// ---- the graphics pipeline over drdynvc ------------------------------------

const QByteArray kGfxName("Microsoft::Windows::RDS::Graphics");
constexpr uint8_t kGfxChannel = 7;

// One graphics pipeline PDU: cmdId, flags, pduLength (MS-RDPEGFX 2.2.1.5).
QByteArray gfxPdu(uint16_t cmdId, const QByteArray& body)
{
    return le16(cmdId) + le16(0) + le32(uint32_t(8 + body.size())) + body;
}
QByteArray rect16(int left, int top, int right, int bottom)
{
    return le16(uint32_t(left)) + le16(uint32_t(top)) + le16(uint32_t(right)) + le16(uint32_t(bottom));
}
QByteArray createSurface(int id, int width, int height)
{
    return gfxPdu(0x0009, le16(uint32_t(id)) + le16(uint32_t(width)) + le16(uint32_t(height)) + bytes({0x20}));
}
QByteArray mapSurfaceToOutput(int id)
{
    return gfxPdu(0x000F, le16(uint32_t(id)) + le16(0) + le32(0) + le32(0));
}
// A SolidFill of `count` copies of one rectangle (right, bottom exclusive).
QByteArray solidFill(uint32_t rgb, const QByteArray& rect, int count = 1)
{
    QByteArray body = le16(1) + bytes({int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF), 0xFF}) +
                      le16(uint32_t(count));
    for (int i = 0; i < count; ++i)
        body += rect;
    return gfxPdu(0x0004, body);
}
QByteArray points(int count, int x, int y)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += le16(uint32_t(x)) + le16(uint32_t(y));
    return out;
}
QByteArray surfaceToSurface(const QByteArray& rectSrc, int count)
{
    return gfxPdu(0x0005, le16(1) + le16(1) + rectSrc + le16(uint32_t(count)) + points(count, 0, 0));
}
QByteArray surfaceToCache(int slot, const QByteArray& rectSrc)
{
    return gfxPdu(0x0006, le16(1) + le32(0x1234) + le32(0) + le16(uint32_t(slot)) + rectSrc);
}
QByteArray cacheToSurface(int slot, int count)
{
    return gfxPdu(0x0007, le16(uint32_t(slot)) + le16(1) + le16(uint32_t(count)) + points(count, 0, 0));
}
// A ClearCodec wire-to-surface-1 PDU (codec 8) at rect with these bytes.
QByteArray clearCodecCommand(const QByteArray& rect, const QByteArray& bitmap)
{
    return gfxPdu(0x0001, le16(1) + le16(8) + bytes({0x20}) + rect + le32(uint32_t(bitmap.size())) + bitmap);
}

// A static channel PDU in one chunk (CHANNEL_FLAG_FIRST | LAST).
QByteArray channelChunk(const QByteArray& message)
{
    return le32(uint32_t(message.size())) + le32(0x03) + message;
}

class HostBudget : public HostFaultTest {
protected:
    void SetUp() override
    {
        HostFaultTest::SetUp();
        // The pipeline is offered only when the server's settings enable it.
        useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\nGFXEnabled=1\n"));
    }

    // Connected, with the first picture drawn.
    void activated()
    {
        connect();
        ASSERT_TRUE(activate()) << report().toStdString();
        drawn(ScriptedHost::io(hostfault::solidBitmapUpdate(0, 0, 8, 8, 0x102030)), 4, 4, 0xFF102030u);
    }
    // Sends `pdu` and waits until the browser's picture has `rgb` at (x, y).
    void drawn(const HostPdu& pdu, int x, int y, uint32_t rgb)
    {
        hostSends(pdu);
        EXPECT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(x, y) == rgb;
        })) << "pixel " << x << "," << y << "\n"
            << report().toStdString();
    }
    // Waits until what the host sent so far has been handled: the session
    // reads the host's PDUs in order, so once a bitmap sent after them is
    // drawn they are done. Each call draws a colour of its own at (300, 4).
    void handled()
    {
        const uint32_t rgb = 0x400000u + uint32_t(++m_marks) * 0x010203u;
        drawn(ScriptedHost::io(hostfault::solidBitmapUpdate(300, 0, 8, 8, rgb)), 304, 4, 0xFF000000u | rgb);
    }
    uint32_t pixel(int x, int y) const { return picture().screen().pixel(x, y); }

    int staticChannelId(const char* name)
    {
        const QVector<rdpChannelDef>& list = rdp().context()->channels->staticChannels();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].name == QByteArray(name))
                return 1004 + i;
        return -1;
    }
    HostPdu onDrdynvc(const QByteArray& message) { return HostPdu::secured(channelChunk(message), m_drdynvc); }
    // The graphics pipeline opened by the host, one surface of the whole
    // desktop mapped at (0, 0).
    void openPipeline()
    {
        m_drdynvc = staticChannelId("drdynvc");
        ASSERT_GT(m_drdynvc, 0) << "the client announced no dynamic channels";
        hostSends(onDrdynvc(QByteArray::fromHex("50000100")));
        settle();
        hostSends(onDrdynvc(bytes({0x10, kGfxChannel}) + kGfxName + QByteArray(1, '\0')));
        settle();
        hostSends(gfx(createSurface(1, kWidth, kHeight) + mapSurfaceToOutput(1)));
        settle();
    }
    // One channel message of the pipeline: its PDUs in one uncompressed
    // ZGFX segment (MS-RDPEGFX 2.2.5.1), a drdynvc Data PDU.
    HostPdu gfx(const QByteArray& pdus)
    {
        return onDrdynvc(bytes({0x30, kGfxChannel}) + bytes({0xE0, 0x04}) + pdus);
    }

    int m_drdynvc = -1;
    int m_marks = 0;
};

const char kOverBudget[] = "more than one message may";

// Slow-path orders: a whole-screen DstBlt and then that order again and
// again, one byte each; the budget draws a few screens of them and then
// nothing more of the update (the small BLACKNESS at its end stays
// undrawn). Twice: one line in the log for the run. The next update is
// drawn.
TEST_F(HostBudget, OneByteOrdersPastTheBudgetAreNotDrawn)
{
    activated();
    const int repeats = 2000;
    QByteArray orders = dstBlt(0, 0, kWidth, kHeight, 0xFF);  // WHITENESS
    for (int i = 0; i < repeats; ++i)
        orders += sameOrderAgain();
    orders += dstBlt(100, 100, 8, 8, 0x00);  // BLACKNESS
    const QByteArray update = ordersUpdate(repeats + 2, orders);
    drawn(ScriptedHost::io(update), 4, 4, 0xFFFFFFFFu);
    hostSends(ScriptedHost::io(update));
    drawn(ScriptedHost::io(hostfault::solidBitmapUpdate(40, 40, 16, 16, 0xCC6633)), 44, 44, 0xFFCC6633u);
    EXPECT_EQ(pixel(102, 102), 0xFFFFFFFFu) << "the order past the budget was drawn";
    EXPECT_EQ(log.warningsWith(kOverBudget).size(), 1) << log.warnings.join('\n').toStdString();
    EXPECT_EQ(state(), QStringLiteral("Connected"));

    // A later run is a new episode.
    hostSends(ScriptedHost::io(update));
    handled();
    EXPECT_EQ(log.warningsWith(kOverBudget).size(), 2) << log.warnings.join('\n').toStdString();
}

// The pipeline's painting PDUs, each with as many rectangles or points as
// make it far more than a few screens of pixels: what the budget allows is
// drawn, the small fill after it in the same message is not, the log holds
// one line for two such messages, and the next message is drawn.
TEST_F(HostBudget, PipelinePaintsPastTheBudgetAreNotDrawn)
{
    const QByteArray whole = rect16(0, 0, kWidth, kHeight);
    const struct {
        const char* name;
        QByteArray before;  // a message of its own first
        QByteArray heavy;   // the message's costly PDU
        uint32_t drawnRgb;  // (4, 4) after it
    } cases[] = {
        {"SolidFill of many whole-screen rectangles", {}, solidFill(0x2080F0, whole, 2000), 0xFF2080F0u},
        {"SurfaceToSurface to many points", solidFill(0x40C040, whole), surfaceToSurface(whole, 2000), 0xFF40C040u},
        {"CacheToSurface to many points", solidFill(0xC04040, whole) + surfaceToCache(1, whole),
         cacheToSurface(1, 2000), 0xFFC04040u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.warnings.clear();
        activated();
        openPipeline();
        if (!c.before.isEmpty())
            drawn(gfx(c.before), 4, 4, c.drawnRgb);
        const QByteArray probe = solidFill(0x000000, rect16(100, 100, 108, 108));
        hostSends(gfx(c.heavy + probe));
        hostSends(gfx(c.heavy + probe));
        drawn(gfx(solidFill(0x112233, rect16(200, 200, 216, 216))), 204, 204, 0xFF112233u);
        EXPECT_EQ(pixel(4, 4), c.drawnRgb);
        EXPECT_EQ(pixel(102, 102), c.drawnRgb) << "the fill past the budget was drawn";
        EXPECT_EQ(log.warningsWith(kOverBudget).size(), 1) << log.warnings.join('\n').toStdString();
        EXPECT_EQ(state(), QStringLiteral("Connected"));
        browser.reset();
    }
}

// Many small paints cost their steps: a 1 x 1 DstBlt repeated by one-byte
// orders past the step budget, then a small one elsewhere that is not
// drawn.
TEST_F(HostBudget, ManySmallOrdersPastTheStepBudgetAreNotDrawn)
{
    activated();
    const int repeats = 20000;
    QByteArray orders = dstBlt(0, 150, 1, 1, 0xFF);
    for (int i = 0; i < repeats; ++i)
        orders += sameOrderAgain();
    orders += dstBlt(100, 100, 8, 8, 0xFF);
    hostSends(ScriptedHost::io(ordersUpdate(repeats + 2, orders)));
    handled();
    EXPECT_EQ(pixel(0, 150), 0xFFFFFFFFu) << "the first orders are drawn";
    EXPECT_NE(pixel(102, 102), 0xFFFFFFFFu) << "the order past the budget was drawn";
    EXPECT_EQ(log.warningsWith(kOverBudget).size(), 1) << log.warnings.join('\n').toStdString();
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

// A Bitmap Update whose count disagrees with its bytes: the rectangles the
// count announces are drawn, the bytes after them are dropped with one
// warning naming it; a count the bytes cannot hold is refused with a
// warning, before any room is made for it.
TEST_F(HostBudget, BitmapUpdateCountsAreCheckedAgainstTheirBytes)
{
    const QByteArray first = bitmapRect(40, 40, 16, 16, 0x3366CC);
    const QByteArray second = bitmapRect(80, 80, 16, 16, 0xCC3366);
    const struct {
        const char* name;
        QByteArray update;
        const char* warning;
        bool firstDrawn;
    } cases[] = {
        {"count short", bitmapUpdate(1, first + second), "1 rectangles leave", true},
        {"count zero", bitmapUpdate(0, first + second), "0 rectangles leave", false},
        {"count huge", bitmapUpdate(65535, first), "65535 rectangles cannot fit", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.warnings.clear();
        activated();
        hostSends(ScriptedHost::io(c.update));
        handled();
        EXPECT_EQ(pixel(44, 44) == 0xFF3366CCu, c.firstDrawn);
        EXPECT_NE(pixel(84, 84), 0xFFCC3366u) << "a rectangle past the count was drawn";
        EXPECT_EQ(log.warningsWith(c.warning).size(), 1) << report().toStdString();
        browser.reset();
    }
}

// ClearCodec bitmaps that are refused (here: the wrong sequence number)
// give one warning for the run, paint nothing and are reported as nothing
// painted; the channel goes on and the next fill is drawn.
TEST_F(HostBudget, RefusedClearCodecBitmapsAreOneLineAndNoPicture)
{
    activated();
    openPipeline();
    const QByteArray refused = clearCodecCommand(rect16(100, 100, 108, 108), bytes({0x00, 0x07}) + le32(0) +
                                                                                 le32(0) + le32(0));
    const int before = browserTexts().size();
    for (int i = 0; i < 5; ++i)
        hostSends(gfx(refused));
    handled();
    // The only image after them is the marker handled() drew.
    QList<QByteArray> images;
    for (const QByteArray& t : browserTexts().mid(before))
        if (t.startsWith("[\"D\",\"I"))
            images << t;
    ASSERT_EQ(images.size(), 1) << images.join('\n').toStdString();
    EXPECT_TRUE(images[0].contains(",300,0,8,8]")) << images[0].toStdString();
    drawn(gfx(solidFill(0x112233, rect16(200, 200, 216, 216))), 204, 204, 0xFF112233u);
    EXPECT_EQ(log.warningsWith("clear_decompress").size(), 1) << log.warnings.join('\n').toStdString();
    EXPECT_EQ(log.warningsWith("codecId").size(), 0) << log.warnings.join('\n').toStdString();
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

} // namespace
