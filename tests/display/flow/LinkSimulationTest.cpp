// One browser session over a simulated link (LinkSimulation.h): the backlog
// stays bounded because frames merge in the detector instead of queueing on
// the link, and the browser's picture catches up once the host stops.
// A few points of bandwidth and latency; the benchmark sweeps the rest.

#include "LinkSimulation.h"

#include <gtest/gtest.h>

#include <QString>

using namespace linksim;

namespace {

QString describe(const Settings& s, const Result& r)
{
    return QStringLiteral("B=%1 B/s D=%2 ms: detected %3 sent %4 packets %5 largest packet %6; outstanding mean %7 "
                          "max %8 (halves %9, %10), limit at max %11, largest limit %12; unsent max %13; "
                          "collapse episodes %14; last arrival %15 after the stop; picture mean %16 largest %17")
        .arg(s.bytesPerSecond)
        .arg(s.latencyMs)
        .arg(r.framesDetected)
        .arg(r.framesSent)
        .arg(r.packets)
        .arg(r.largestPacket)
        .arg(r.meanOutstanding, 0, 'f', 0)
        .arg(r.maxOutstanding)
        .arg(r.maxOutstandingFirstHalf)
        .arg(r.maxOutstandingSecondHalf)
        .arg(r.limitAtMaxOutstanding)
        .arg(r.maxLimit)
        .arg(r.maxUnsent)
        .arg(r.collapseEpisodes)
        .arg(r.lastArrival - r.stopTime)
        .arg(r.meanDifference, 0, 'f', 2)
        .arg(r.largestDifference);
}

// What every run must show: nothing sent under the flow control's lock,
// every message understood, the browser's picture equal to the screen
// (within the JPEG error) within two round trips and a flush of the stop.
void expectCaughtUp(const Settings& s, const Result& r)
{
    const QString what = describe(s, r);
    EXPECT_EQ(0, r.writesUnderFlowControlMutex) << qPrintable(what);
    EXPECT_TRUE(r.browserErrors.isEmpty()) << qPrintable(r.browserErrors.join(QLatin1Char('\n')));
    EXPECT_TRUE(r.converged) << qPrintable(what);
    EXPECT_LT(r.endTime, s.activeMs + s.quietLimitMs) << "the link never went quiet; " << qPrintable(what);
    // A round trip of the largest packet; the flush: the longest frame age
    // (100 ms), a timer pass and the 50 ms a collapsed frame is dated back.
    const double transmitMs = 1000.0 * double(r.largestPacket) / s.bytesPerSecond;
    const double roundTrip = 2.0 * s.latencyMs + transmitMs;
    const double drainMs = 1000.0 * double(r.unsentAtStop) / s.bytesPerSecond;
    EXPECT_LE(double(r.lastArrival - r.stopTime), drainMs + 2 * roundTrip + 170) << qPrintable(what);
}

// Outstanding bytes beyond the limit: what was on its way when the limit
// was crossed, and the frames of the grace before collapse mode starts.
void expectBoundedBacklog(const Settings& s, const Result& r, uint64_t cap)
{
    const QString what = describe(s, r);
    EXPECT_LE(r.maxOutstanding, cap) << qPrintable(what);
    EXPECT_LE(r.maxUnsent, cap) << qPrintable(what);
}

TEST(LinkSimulation, FullScreenChangesMergeOnSlowLinksAndFlowOnFastOnes)
{
    const struct {
        double bytesPerSecond;
        int latencyMs;
        bool collapses;
    } points[] = {
        {64e3, 300, true},
        {1e6, 50, true},
        {100e6, 1, false},
    };
    for (const auto& p : points) {
        Settings s;
        s.bytesPerSecond = p.bytesPerSecond;
        s.latencyMs = p.latencyMs;
        s.activity = Activity::FullScreen;
        s.activeMs = 2000;
        const Result r = simulate(s);
        SCOPED_TRACE(qPrintable(describe(s, r)));
        expectCaughtUp(s, r);
        expectBoundedBacklog(s, r, r.maxLimit + 2 * r.largestPacket);
        EXPECT_GE(r.framesDetected, 95u);
        if (p.collapses) {
            // Many frames became one: each sent packet stands for several
            // detected frames.
            EXPECT_GE(r.collapseEpisodes, 1);
            EXPECT_GT(r.framesDetected, 3 * r.framesSent);
        } else {
            EXPECT_GE(r.framesSent, r.framesDetected - 2);
        }
    }
}

TEST(LinkSimulation, TheBacklogDoesNotGrowWithTheLengthOfTheRun)
{
    Settings s;
    s.bytesPerSecond = 64e3;
    s.latencyMs = 100;
    s.activeMs = 3000;
    const Result shorter = simulate(s);
    s.activeMs = 6000;
    const Result longer = simulate(s);
    EXPECT_LE(longer.maxOutstanding, shorter.maxOutstanding + longer.largestPacket)
        << qPrintable(describe(s, shorter)) << "\n" << qPrintable(describe(s, longer));
    EXPECT_LE(longer.maxUnsent, shorter.maxUnsent + longer.largestPacket);
    expectCaughtUp(s, longer);
}

TEST(LinkSimulation, VideoAndTypingReachTheBrowser)
{
    const struct {
        Activity activity;
        double bytesPerSecond;
        int latencyMs;
    } points[] = {
        {Activity::Video, 1e6, 50},
        {Activity::Video, 64e3, 300},
        {Activity::Typing, 64e3, 300},
    };
    for (const auto& p : points) {
        Settings s;
        s.activity = p.activity;
        s.bytesPerSecond = p.bytesPerSecond;
        s.latencyMs = p.latencyMs;
        s.activeMs = 2000;
        const Result r = simulate(s);
        SCOPED_TRACE(qPrintable(describe(s, r)));
        expectCaughtUp(s, r);
        expectBoundedBacklog(s, r, r.maxLimit + 2 * r.largestPacket);
    }
}

TEST(LinkSimulation, TheSwitchesOfTheFlowControl)
{
    struct Case {
        const char* name;
        bool always;
        int maxFps;
        bool useFlowControl;
        uint64_t hardCap;
    } cases[] = {
        {"always on", true, 0, true, 32ull << 20},
        {"a frame-rate limit", true, 8, true, 32ull << 20},
        {"flow control off, held by the hard cap", false, 0, false, 256 << 10},
    };
    for (const Case& c : cases) {
        Settings s;
        s.bytesPerSecond = 256e3;
        s.latencyMs = 50;
        s.activeMs = 2000;
        s.useFlowControlAlways = c.always;
        s.flowControlMaxFps = c.maxFps;
        s.useFlowControl = c.useFlowControl;
        s.hardCapBytes = c.hardCap;
        const Result r = simulate(s);
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(qPrintable(describe(s, r)));
        expectCaughtUp(s, r);
        EXPECT_GT(r.framesDetected, 2 * r.framesSent);
        if (c.useFlowControl)
            expectBoundedBacklog(s, r, r.maxLimit + 2 * r.largestPacket);
        else
            expectBoundedBacklog(s, r, c.hardCap + 2 * r.largestPacket);
    }
}

} // namespace
