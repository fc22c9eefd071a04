// The frame-detector base: the RDP 8 consistency check, the debug overlay,
// the RemoteFX notice and the clock, with a recording detector over the
// real base.

#include "DisplayFakes.h"
#include "ShellFakes.h"

#include <QRegularExpression>

using namespace displaytest;

namespace {

// One step of a drawing sequence.
struct Step {
    // Image and CachedImage both carry a picture but reach the detector with different image and
    // order types, which its check keeps apart as states 3 and 2.
    enum Kind { Begin, End, Draw, Capture, Image, CachedImage } kind;
    QRect rect;
};

Step begin() { return {Step::Begin, QRect()}; }
Step end() { return {Step::End, QRect()}; }
// The rectangle lies off the 64-pixel grid and is not a tile size, yet a plain draw or a capture
// is not held to the grid: the consistent cases below include both.
Step draw() { return {Step::Draw, QRect(3, 5, 10, 10)}; }
Step capture() { return {Step::Capture, QRect(3, 5, 10, 10)}; }
Step image(int x, int y, int w, int h) { return {Step::Image, QRect(x, y, w, h)}; }
Step cached(int x, int y, int w, int h) { return {Step::CachedImage, QRect(x, y, w, h)}; }

// Feeds the steps to the detector as the surface would, in order. Nothing is reset here, so a
// second call with the same detector carries on from the state the first one left.
void run(FrameDetector& detector, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Begin:
            detector.setInFrame(true);
            break;
        case Step::End:
            detector.setInFrame(false);
            break;
        case Step::Draw:
            // The same rectangle is passed twice and the point is empty, so the cases differ only
            // in rectangle, image type and order type.
            detector.afterDrawRect(step.rect, step.rect, IMAGE_NONE, RDP_UNKNOWN, QPoint());
            break;
        case Step::Capture:
            detector.afterDrawRect(step.rect, step.rect, IMAGE_NONE, RDP_CLIENT_SIDE_CAPTURE, QPoint());
            break;
        case Step::Image:
            detector.afterDrawRect(step.rect, step.rect, IMAGEBLT, RDP_UNKNOWN, QPoint());
            break;
        case Step::CachedImage:
            detector.afterDrawRect(step.rect, step.rect, MEMBLT_NOT_WAITING, RDP_MEMBLT, QPoint());
            break;
        }
    }
}

} // namespace

// Each sequence runs on a fresh detector, which matters because one inconsistency is final: in the
// last case the well-placed tile at (0, 0) does not restore consistency after the one at (1, 0).
TEST(Rdp8Check, FollowsTheTiledFrameBracketedDrawingOfRdp8)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool consistent;
        // The default desktop is exactly 4 by 3 tiles of 64 pixels, so narrower or shorter tiles
        // need a case with its own size. With a width of 250, a 58-pixel tile at x = 192 ends at
        // 250, the edge, and is accepted; at x = 128 it ends at 186 and is not. Likewise 128 + 62
        // = 190 reaches the bottom.
        QSize desktop = QSize(256, 192);
        bool remoteFx = false;
    } cases[] = {
        {"a frame begin after drawing outside any frame", {draw(), begin()}, false},
        {"an end and a begin with nothing between", {end(), begin(), end(), begin()}, true},
        {"a tile on the grid inside a frame", {begin(), image(64, 128, 64, 64), end(), begin()}, true},
        {"a tile off the grid", {begin(), image(65, 128, 64, 64)}, false},
        {"off the grid while RemoteFX runs", {begin(), image(65, 128, 64, 64), end(), begin()}, true, {256, 192},
         true},
        {"a narrower tile at the right edge", {begin(), image(192, 0, 58, 64)}, true, {250, 192}},
        {"a narrower tile away from the edge", {begin(), image(128, 0, 58, 64)}, false, {250, 192}},
        {"a shorter tile at the bottom edge", {begin(), image(0, 128, 128, 62)}, true, {256, 190}},
        {"two tiles wide and high", {begin(), image(0, 0, 128, 128)}, true},
        {"drawing after an image in one frame", {begin(), image(0, 0, 64, 64), draw()}, false},
        {"drawing after the frame's end", {begin(), image(0, 0, 64, 64), end(), begin(), draw(), end()}, true},
        {"a capture after an image", {begin(), cached(0, 0, 64, 64), capture(), end(), begin()}, true},
        {"a frame begin after an unended image", {begin(), image(0, 0, 64, 64), begin()}, false},
        {"once inconsistent for good", {begin(), image(1, 0, 64, 64), end(), begin(), image(0, 0, 64, 64)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = std::make_shared<FakeDisplaySession>();
        session->desktop = c.desktop;
        RecordingDetector detector(nullptr, session, {});
        if (c.remoteFx)
            detector.rfxStarted(true, false);
        // RemoteFX has to be running before the steps, since the tile at (65, 128) is judged as it
        // is drawn.
        run(detector, c.steps);
        EXPECT_EQ(detector.consistentWithRdp8(), c.consistent);
        EXPECT_EQ(detector.first(), c.consistent) << "what the algorithm command reads";
    }
}

// Follows the state through one continued sequence: a cached blit gives 2, another image raises it
// to 3, the frame's end returns it to 0, and drawing outside a frame gives 1. A frame begin that
// finds state 1 is what the first case of the table above rejects.
TEST(Rdp8Check, CachedBlitsAndOtherImagesAreTwoStatesWithoutTheSessionNothingChanges)
{
    auto session = std::make_shared<FakeDisplaySession>();
    RecordingDetector detector(nullptr, session, {});
    run(detector, {begin(), cached(0, 0, 64, 64)});
    EXPECT_EQ(detector.rdp8CheckState(), 2);
    run(detector, {image(64, 0, 64, 64), cached(128, 0, 64, 64)});
    EXPECT_EQ(detector.rdp8CheckState(), 3) << "a cached blit after other images stays 3";
    run(detector, {end()});
    EXPECT_EQ(detector.rdp8CheckState(), 0);
    run(detector, {draw()});
    EXPECT_EQ(detector.rdp8CheckState(), 1);

    RecordingDetector orphan(nullptr, std::weak_ptr<IDisplaySession>(), {});
    // This image is off the grid and no tile size, so with a session it would end consistency;
    // without one neither the verdict nor the state moves.
    run(orphan, {begin(), image(1, 1, 5, 5)});
    EXPECT_TRUE(orphan.consistentWithRdp8()) << "no desktop to check against";
    EXPECT_EQ(orphan.rdp8CheckState(), 0);
}

TEST(FrameDetectorBase, DefersNothingNeverCollapsesAndCachesOnlyForwardedBlits)
{
    auto session = std::make_shared<FakeDisplaySession>();
    RecordingDetector detector(nullptr, session, {});
    EXPECT_FALSE(detector.isInRdpFrame());
    EXPECT_FALSE(detector.supportsCollapseMode());
    // The request is made so that the false below shows it being ignored, not merely a default.
    detector.setCollapseFrameMode(true);
    EXPECT_FALSE(detector.getCollapseFrameMode());
    EXPECT_FALSE(detector.hasDeferredData());
    const RdpImageType types[] = {IMAGE_NONE, IMAGEBLT, MEMBLT_WAITING, MEMBLT_NOT_WAITING};
    for (RdpImageType type : types)
        EXPECT_EQ(detector.shouldUseClientSideCaching(QRect(0, 0, 8, 8), type), type == MEMBLT_NOT_WAITING)
            << RdpImageTypeNames(type);
}

// Here the display session exists but has no browser session behind its clock, and later the
// display session itself is absent. Both give 0 and a log line naming the lock instead of failing.
TEST(FrameDetectorBase, TheClockIsTheBrowserSessionsAndZeroWithoutIt)
{
    auto session = std::make_shared<FakeDisplaySession>();
    RecordingDetector detector(nullptr, session, {});
    {
        LogCapture log;
        EXPECT_EQ(detector.ElapsedTime(), 0u);
        EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: qpaintFrameDetection")));
        EXPECT_TRUE(log.contains(QStringLiteral("ElapsedTime")));
    }
    // The first capture ended with its block, so the message expected below has to come from this
    // detector.
    RecordingDetector orphan(nullptr, std::weak_ptr<IDisplaySession>(), {});
    LogCapture log;
    EXPECT_EQ(orphan.ElapsedTime(), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: qpaintFrameDetection")));
}

class Overlay : public SurfaceFixture {
protected:
    // The point lists of the DrawPolyline instructions in the frame buffer.
    QStringList outlines() const
    {
        // The lazy group stops at the first bracket followed by a number and 12. The brackets
        // between points are followed by another bracket, so a whole list is captured, each point
        // keeping its own brackets. Being static, the expression is compiled once.
        static const QRegularExpression polyline(QStringLiteral("\"DP\",\\[\\[(.*?)\\],(\\d+),12\\]"));
        QStringList out;
        QRegularExpressionMatchIterator it = polyline.globalMatch(QString::fromLatin1(session->frameBuffer()));
        while (it.hasNext())
            out << it.next().captured(1);
        return out;
    }
};

// Outline i is the rectangle shrunk by i pixels on each side, drawn from the top right corner
// round to it again. For 9 by 9 at (10, 20) the right edge is 10 + 9 - 1 = 18; at i = 3 the
// corners are 13 to 15 and 23 to 25. A thickness of 5 is thus cut to four outlines.
TEST_F(Overlay, OutlinesInwardsAtMostAThirdOfTheSmallerSideAndCompletesTheFrame)
{
    start();
    detector()->drawRect(QRect(10, 20, 9, 9), QColor(Qt::red), 5, true);
    const QStringList drawn = outlines();
    ASSERT_EQ(drawn.size(), 4) << "i = 0 to 3: the loop stops when i exceeds 9 / 3";
    EXPECT_EQ(drawn.first(), QStringLiteral("[18,20],[10,20],[10,28],[18,28],[18,20]"));
    EXPECT_EQ(drawn.last(), QStringLiteral("[15,23],[13,23],[13,25],[15,25],[15,23]"));
    // Everything in the buffer has been released for sending, which the last argument, true, asked
    // for.
    EXPECT_EQ(session->output().displayDataToSendLen(), session->frameBuffer().size()) << "the frame ended";
    EXPECT_EQ(side->qualities.size(), 0);

    session->frameBuffer().clear();
    // The smaller side is 2 and 2 / 3 is 0, so only i = 0 is drawn although the thickness is 3.
    detector()->drawRect(QRect(0, 0, 40, 2), QColor(Qt::green), 3, false);
    EXPECT_EQ(outlines().size(), 1);
}

TEST_F(Overlay, TransparentDrawsNothingAndCompletesNoFrame)
{
    start();
    // The last argument asks for the frame to be completed, but the transparent colour returns
    // before that too.
    detector()->drawRect(QRect(10, 20, 9, 9), QColor(Qt::transparent), 5, true);
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    EXPECT_EQ(session->output().displayDataToSendLen(), 0);
}

TEST_F(Overlay, CompressionRegionsOutlineTheClassifiedTilesInTheBrowserOnly)
{
    start();
    const QImage picture = noise(128, 64, 5);
    // copy() takes its own pixels, so a later change to the screen could not show up in both
    // images.
    const QImage before = screen().copy();
    detector()->showCompressionRegions(nullptr, picture);
    EXPECT_EQ(outlines().size(), 2) << "two tiles of image, one pixel thick";
    EXPECT_EQ(screen(), before);
}

TEST_F(Overlay, TheClockFollowsTheBrowserSession)
{
    start();
    // The clock may advance between calls, so the detector's reading is bracketed by two of the
    // session's own rather than compared for equality.
    const qint64 earliest = session->ElapsedTime();
    const uint64_t now = detector()->ElapsedTime();
    const qint64 latest = session->ElapsedTime();
    EXPECT_GE(qint64(now), earliest);
    EXPECT_LE(qint64(now), latest);
}
