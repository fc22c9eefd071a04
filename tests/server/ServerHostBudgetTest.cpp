// The work one host message may ask for, through the running server's
// wiring: a scripted host sends messages that ask for far more drawing than
// any real host does (whole-screen orders repeated by one-byte orders,
// fills, copies and cache pastes of many rectangles and points), and each
// test checks that what the budget allows is drawn, the rest of that
// message is not, the log holds one line for a run of such messages, the
// session stays Connected and the host's next message is drawn.
// Also the Bitmap Update's count checks and the ClearCodec refusals.

#include "HostGraphicsFixture.h"

namespace {

using namespace hostgraphics;

class HostBudget : public HostGraphicsTest {};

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

// RemoteFX through the pipeline: a message of more tiles than a few
// screens' worth decodes what the budget allows, the fill after it in the
// same message is not drawn; a message of tile sets under many region
// rectangles costs their rectangle x tile tests and is refused too. One
// line for the run; the next message is drawn.
TEST_F(HostBudget, RemoteFxMessagesPastTheBudgetAreNotDecoded)
{
    std::vector<RFX_RECT> manyRects;
    for (int i = 0; i < 2048; ++i)
        manyRects.push_back(RFX_RECT{uint16_t(i % kWidth), uint16_t(i / kWidth), 1, 1});
    const struct {
        const char* name;
        std::vector<RFX_RECT> rects;
        int sets, tiles;
        bool firstDrawn;
    } cases[] = {
        {"one tile set of 2000 whole tiles", {RFX_RECT{0, 0, uint16_t(kWidth), uint16_t(kHeight)}}, 1, 2000, true},
        {"four tile sets of 600 tiles under 2048 rectangles", manyRects, 4, 600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.warnings.clear();
        activated();
        openPipeline();
        const QByteArray heavy = remoteFxCommand(desktop, 0xE02020, c.rects, c.sets, c.tiles);
        const QByteArray probe = solidFill(0x000000, rect16(100, 100, 108, 108));
        hostSends(gfx(heavy + probe));
        hostSends(gfx(heavy + probe));
        drawn(gfx(solidFill(0x112233, rect16(200, 200, 216, 216))), 204, 204, 0xFF112233u);
        EXPECT_EQ(near(70, 70, 0xE02020), c.firstDrawn);
        if (c.firstDrawn)
            EXPECT_TRUE(near(102, 102, 0xE02020)) << "the fill past the budget was drawn";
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
// count announces are drawn, the bytes after them are dropped with a
// warning naming it; a count the bytes cannot hold is refused with a
// warning, before any room is made for it. Two such updates in a row are
// one run and one line.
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
        // Twice in a row: one run, one line.
        hostSends(ScriptedHost::io(c.update));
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

// A ClearCodec bitmap past the budget is not decoded, but its sequence
// number is taken: the host's next bitmap, in the next message, decodes.
TEST_F(HostBudget, AClearCodecBitmapPastTheBudgetKeepsTheSequence)
{
    activated();
    openPipeline();
    // glyphFlags, seqNumber, the three layer sizes, one residual run of
    // 8 x 8 pixels (B, G, R, run length).
    auto clear = [](int seq, uint32_t rgb) {
        return bytes({0x00, seq}) + le32(4) + le32(0) + le32(0) +
               bytes({int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF), 64});
    };
    hostSends(gfx(solidFill(0x2080F0, rect16(0, 0, kWidth, kHeight), 2000) +
                  clearCodecCommand(rect16(100, 100, 108, 108), clear(0, 0xC04040))));
    drawn(gfx(clearCodecCommand(rect16(200, 200, 208, 208), clear(1, 0x40C040))), 204, 204, 0xFF40C040u);
    EXPECT_EQ(pixel(104, 104), 0xFF2080F0u) << "the bitmap past the budget was drawn";
    EXPECT_EQ(log.warningsWith(kOverBudget).size(), 1) << log.warnings.join('\n').toStdString();
    EXPECT_EQ(log.warningsWith("clear_decompress").size(), 0) << log.warnings.join('\n').toStdString();
}

} // namespace
