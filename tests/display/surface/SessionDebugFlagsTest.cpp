// The session debug flags: their starting values, the server configuration
// they read, the frame statistics, and the browser's debug commands acting
// on the real flags through a real browser session.

#include "DisplayFakes.h"
#include "ShellFakes.h"
#include "display/surface/SessionDebugFlags.h"

#include <QRegularExpression>

#include <climits>

using namespace displaytest;

namespace {

// The flags as made with the server configuration of this text.
class ConfiguredFlags : public SurfaceFixture {
protected:
    // The configuration is read while the flags are constructed, so the text has to be in place
    // first. Flags made earlier do not follow a later configure().
    std::unique_ptr<SessionDebugFlags> flagsFrom(const QByteArray& text)
    {
        configure(text);
        return std::make_unique<SessionDebugFlags>();
    }
};

// The value of one "label=value;" pair of the last statistics line.
QString statistic(const LogCapture& log, const QString& label)
{
    QString last;
    for (const QString& line : log.messages())
        if (line.contains(QLatin1String("calcFrameDetectionStatistics")))
            last = line;
    const QRegularExpression pair(QRegularExpression::escape(label) + QStringLiteral("=([^;]*);"));
    const QRegularExpressionMatch match = pair.match(last);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The count runs from the start of the capture, so successive checks in a test expect a growing
// total and an unchanged total means that no line was written.
int statisticsLines(const LogCapture& log)
{
    int count = 0;
    for (const QString& line : log.messages())
        count += line.contains(QLatin1String("calcFrameDetectionStatistics"));
    return count;
}

} // namespace

TEST_F(ConfiguredFlags, StartFromTheDisplayPipelinesValuesAndTheConfigurationDefaults)
{
    // The capture must exist before the flags do, because the debugRdp line is written during
    // their construction, even when the setting is off.
    LogCapture log;
    const std::unique_ptr<SessionDebugFlags> flags = flagsFrom("");
    EXPECT_EQ(flags->frameDetectionAlgorithm, FrameDetectionRegionBased);
    EXPECT_EQ(flags->cacheMode, cacheDynamic);
    EXPECT_EQ(flags->compressionAlgorithm, 5);
    EXPECT_TRUE(flags->useFrameMarkers);
    EXPECT_TRUE(flags->textOverlay);
    EXPECT_TRUE(flags->losslessChangedTiles);
    EXPECT_TRUE(flags->firstOrder);
    EXPECT_EQ(flags->statisticsInterval, 1);
    // The configured ones at their keys' defaults.
    EXPECT_FALSE(flags->debugRdpOrder);
    EXPECT_EQ(flags->debugPacketSizeLogLevel, 0);
    EXPECT_TRUE(flags->useFlowControl);
    EXPECT_FALSE(flags->useFlowControlAlways);
    EXPECT_EQ(flags->m_flowControlMaxFps, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("debugRdp: false")));
}

TEST_F(ConfiguredFlags, ReadTheServerConfigurationOnce)
{
    // Each row sets just the keys it is about; the other columns hold the defaults, so a key that
    // changed a neighbouring flag would fail too.
    const struct {
        const char* text;
        bool debugRdp;
        int packetLevel;
        bool flowControl;
        bool always;
        int maxFps;
    } cases[] = {
        {"[General]\ndebugRdp=1\n", true, 0, true, false, 0},
        {"[Server]\ndebugPacketSizeLogLevel=2\n", false, 2, true, false, 0},
        {"[Server]\nUseFlowControl=0\n", false, 0, false, false, 0},
        {"[Server]\nUseFlowControlAlways=1\n", false, 0, true, true, 0},
        // A frame-rate limit switches the always-on flow control on.
        {"[Server]\nFlowControlMaxFps=8\nUseFlowControlAlways=0\n", false, 0, true, true, 8},
        // debugRdp is read from [General] only.
        {"[Server]\ndebugRdp=1\n", false, 0, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        const std::unique_ptr<SessionDebugFlags> flags = flagsFrom(c.text);
        EXPECT_EQ(flags->debugRdpOrder, c.debugRdp);
        EXPECT_EQ(flags->debugPacketSizeLogLevel, c.packetLevel);
        EXPECT_EQ(flags->useFlowControl, c.flowControl);
        EXPECT_EQ(flags->useFlowControlAlways, c.always);
        EXPECT_EQ(flags->m_flowControlMaxFps, c.maxFps);
        EXPECT_TRUE(log.contains(c.debugRdp ? QStringLiteral("debugRdp: true") : QStringLiteral("debugRdp: false")));
    }
}

TEST(SessionDebugFlagsStatistics, RatesOfOneIntervalRoundHalfUp)
{
    // The empty settings reader keeps these tests independent of any configuration file. Times are
    // passed in as milliseconds, so no test has to wait.
    SessionDebugFlags flags(settingsReader({}));
    flags.setShowFps(5);
    flags.lastStatisticsTime = 1000;
    flags.rdpFrameMarkers = 2;
    flags.framesDetected = 3;
    flags.framesSent = 2;
    flags.parsedBytes = 52000;
    flags.totalSent = 12345;

    LogCapture log;
    // 6000 - 1000 is exactly the interval of 5000 ms, and an interval closes only when more than
    // that has passed. The call at 6200 closes it with a length of 5.2 s.
    flags.calcFrameDetectionStatistics(6000);
    EXPECT_EQ(statisticsLines(log), 0) << "5 s have not passed yet";
    flags.calcFrameDetectionStatistics(6200);
    ASSERT_EQ(statisticsLines(log), 1);
    // 2 / 5.2 + 0.5 = 0.88; 3 / 5.2 + 0.5 = 1.08.
    EXPECT_EQ(statistic(log, QStringLiteral("(double)rdpFps")), QStringLiteral("0"));
    EXPECT_EQ(statistic(log, QStringLiteral("(double)detectedFps")), QStringLiteral("1"));
    EXPECT_EQ(statistic(log, QStringLiteral("(double)received")), QStringLiteral("52000"));
    EXPECT_EQ(statistic(log, QStringLiteral("(double)sent")), QStringLiteral("12345"));
    EXPECT_EQ(statistic(log, QStringLiteral("(double)framesDetected")), QStringLiteral("3"));
    EXPECT_EQ(statistic(log, QStringLiteral("(double)framesSent")), QStringLiteral("2"));
    EXPECT_EQ(statistic(log, QStringLiteral("(double)rdpMarkers")), QStringLiteral("2"));
    // 10000 equals 52000 bytes / 5.2 s. The marker rate is rounded to 0 in this same line, so it
    // must not end up as a plain divisor.
    EXPECT_EQ(statistic(log, QStringLiteral("(double)receivedPerRdpMarker")), QStringLiteral("10000"));
    EXPECT_EQ(flags.framesPerSecond, 1);
    EXPECT_EQ(flags.lastStatisticsTime, 6200);
    // The totals keep growing; the values noted here are what the next interval subtracts. Without
    // them the second line would count the same 3 frames again.
    EXPECT_EQ(flags.markersAtLastStatistics, 2u);
    EXPECT_EQ(flags.framesDetectedAtLastStatistics, 3u);
    EXPECT_EQ(flags.bytesReceivedAtLastStatistics, 52000);

    // An interval without a detected frame keeps the rate for the browser
    // session to send.
    flags.calcFrameDetectionStatistics(12000);
    EXPECT_EQ(statisticsLines(log), 2);
    // From 6200 to 12000 no frame was added: 3 - 3 = 0, and 0 / 5.8 + 0.5 is cut to 0. The line
    // shows this 0 while framesPerSecond keeps the 1 of the interval before.
    EXPECT_EQ(statistic(log, QStringLiteral("(double)detectedFps")), QStringLiteral("0"));
    EXPECT_EQ(flags.framesPerSecond, 1);
}

TEST(SessionDebugFlagsStatistics, IntervalInSixtyFourBitsAndAtLeastOneSecond)
{
    SessionDebugFlags flags(settingsReader({}));
    LogCapture log;
    flags.calcFrameDetectionStatistics(100000);
    EXPECT_EQ(statisticsLines(log), 0) << "statistics are off";

    // Zero and negative intervals are raised to one second but still switch the statistics on;
    // INT_MIN checks that the lower bound holds at the extreme.
    for (int seconds : {0, -3, INT_MIN}) {
        flags.setShowFps(seconds);
        EXPECT_TRUE(flags.showFrameDetectionStatistics);
        EXPECT_EQ(flags.statisticsInterval, 1) << seconds;
    }
    flags.lastStatisticsTime = 0;
    flags.calcFrameDetectionStatistics(1000);
    EXPECT_EQ(statisticsLines(log), 0);
    flags.calcFrameDetectionStatistics(1001);
    EXPECT_EQ(statisticsLines(log), 1);

    // INT_MAX seconds are more milliseconds than an int holds.
    flags.setShowFps(INT_MAX);
    flags.lastStatisticsTime = 0;
    // In 32 bits INT_MAX * 1000 would wrap to -1000 and this call would already write a line. In
    // 64 bits the interval is met exactly and nothing is written until one millisecond later.
    flags.calcFrameDetectionStatistics(2147483647LL * 1000);
    EXPECT_EQ(statisticsLines(log), 1);
    flags.calcFrameDetectionStatistics(2147483647LL * 1000 + 1);
    EXPECT_EQ(statisticsLines(log), 2);
}

TEST(SessionDebugFlagsStatistics, NewFrameDetectedCountsOnlyWhileShownAndKeepsItsOwnRate)
{
    SessionDebugFlags flags(settingsReader({}));
    // While the statistics are off, a frame is refused with false and leaves the counter alone.
    EXPECT_FALSE(flags.newFrameDetected(500));
    EXPECT_EQ(flags.framesDetected, 0u);

    flags.setShowFps(2);
    // The nine frames fall at 0 to 800 ms, well within the interval of 2 s, so they only raise the
    // count. The tenth at 4000 ms closes it: 10 / 4 + 0.5 = 3.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(flags.newFrameDetected(100 * i));
    EXPECT_EQ(flags.framesDetected, 9u);
    EXPECT_EQ(flags.newFrameDetectedRate, 0) << "no interval closed yet";
    EXPECT_TRUE(flags.newFrameDetected(4000));
    // 10 frames in 4 s.
    EXPECT_EQ(flags.newFrameDetectedRate, 3);
    EXPECT_EQ(flags.lastStatisticsTime, 4000);
    // This rate has a field of its own; only calcFrameDetectionStatistics() sets the one that is
    // sent, and it was not called here.
    EXPECT_EQ(flags.framesPerSecond, 0) << "the rate the browser is sent is the statistics'";
}

TEST_F(ConfiguredFlags, TheRateStaysUntilTheBrowserSessionHasSentIt)
{
    start();
    display->flags.framesPerSecond = 3;
    session->rdpApi()->display.DrawRect(QRect(0, 0, 4, 4), Qt::red);
    sendFrame();
    // Zero means that no rate is waiting. The session clears the field as it takes the value, so
    // one measured rate is not sent over and over.
    EXPECT_EQ(display->flags.framesPerSecond, 0) << "taken by the packet";
    // It goes with the next packet.
    sendFrame();
    const QStringList sent = deliver();
    EXPECT_TRUE(sent.contains(QStringLiteral("P/FPS"))) << sent.join(' ').toStdString();
}

// ---------------------------------------------------------------------------
// Debug commands of the browser on the real flags

class DebugCommandsOnTheFlags : public SurfaceFixture {
protected:
    // The base fixture must be set up before start() can use it. Code 99 is spent here so that the
    // first code of each test already has its effect.
    void SetUp() override
    {
        SurfaceFixture::SetUp();
        start();
        // The first code of a session only announces debug mode.
        apply({99});
    }
    // All codes are handed over first and then processed in a single pass, in the order given.
    void apply(std::initializer_list<unsigned char> codes)
    {
        for (unsigned char code : codes)
            session->debugCommand(code);
        session->processDebugCommands();
    }
};

TEST_F(DebugCommandsOnTheFlags, AlgorithmCommandTwiceReplacesTheDetectorTwiceFlushingTheOldOne)
{
    ASSERT_EQ(detectors->made.size(), 1);
    detectors->journal.clear();
    apply({30});
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionImmediate);
    apply({30});
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionRegionBased);
    // One detector comes from start() and one from each of the two commands. The same code
    // switches to Immediate and back, so a second press is not ignored as a repeat.
    ASSERT_EQ(detectors->made.size(), 3);
    EXPECT_EQ(detectors->algorithms,
              QList<FrameDetectionAlgorithm>({FrameDetectionRegionBased, FrameDetectionImmediate,
                                              FrameDetectionRegionBased}));
    // Each old detector flushes everything it defers before it goes.
    const int flush1 = detectors->journal.indexOf(QStringLiteral("#1 flush -10000"));
    const int gone1 = detectors->journal.indexOf(QStringLiteral("#1 destroyed"));
    const int flush2 = detectors->journal.indexOf(QStringLiteral("#2 flush -10000"));
    const int gone2 = detectors->journal.indexOf(QStringLiteral("#2 destroyed"));
    // indexOf() gives -1 for a missing entry. With flush1 at least 0 and each later index greater
    // than the one before, the chain also proves that all four entries exist.
    EXPECT_TRUE(flush1 >= 0 && flush1 < gone1 && gone1 < flush2 && flush2 < gone2)
        << detectors->journal.join('\n').toStdString();
    EXPECT_EQ(surface->currentDetector(), detectors->made.at(2));
}

TEST_F(DebugCommandsOnTheFlags, FlowControlRateCyclesWithTheAlwaysSwitch)
{
    // Starting from the default 0, each command takes the next rate, and after 16 comes 0, which
    // means no limit and clears the always switch. The final 1 shows that the cycle closes.
    const int expected[] = {1, 2, 4, 8, 16, 0, 1};
    for (int value : expected) {
        apply({34});
        EXPECT_EQ(display->flags.m_flowControlMaxFps, value);
        EXPECT_EQ(display->flags.useFlowControlAlways, value != 0) << value;
    }
    // A configured rate outside the list starts it over.
    display->flags.m_flowControlMaxFps = 3;
    apply({34});
    // The rate 3 is not in the list, so the command goes to 0 and not to a neighbour such as 4;
    // the always switch follows as for any other 0.
    EXPECT_EQ(display->flags.m_flowControlMaxFps, 0);
    EXPECT_FALSE(display->flags.useFlowControlAlways);
}
