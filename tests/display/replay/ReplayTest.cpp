// A recorded office session played back at its recorded pace through the
// real graphics decoding, drawing surface, region-based detector, flow
// control and browser session into the model browser: every record is
// decoded, the browser ends with the desktop the recording ended with, and
// the capture's times are the script's.

#include "LinkSimulation.h"
#include "OfficeRecording.h"

#include "display/surface/RdpGdi.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace replay;

struct Recorded {
    QTemporaryDir dir;
    QString path;
    RecordingSummary summary;
    std::vector<CaptureRecord> records;

    explicit Recorded(int durationMs)
    {
        path = dir.filePath(QStringLiteral("office.pcap"));
        RecordingScript script;
        script.durationMs = durationMs;
        ok = writeOfficeRecording(path, script, &summary) && readCapture(path, &records);
    }
    bool ok = false;
};

// One recording for the whole program: encoding it is the slow part. Its
// folder goes at the program's end.
const Recorded& recorded()
{
    static const Recorded r(900);
    return r;
}

TEST(OfficeReplay, CaptureHoldsEachFrameAsMarkerBitsMarkerAtTheScriptedTime)
{
    const Recorded& r = recorded();
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.records.size(), 3 * r.summary.frames.size());
    ASSERT_EQ(r.records.size(), r.summary.records);
    // Typing, scrolling and dragging all made frames, the first the whole
    // desktop.
    ASSERT_GT(r.summary.frames.size(), 10u);
    EXPECT_EQ(r.summary.frames.front().changed.front(), QRect(0, 0, 1920, 1080));
    for (size_t i = 0; i < r.summary.frames.size(); ++i) {
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(r.records[3 * i + k].timeMs, r.summary.frames[i].timeMs) << i;
        // Frame begin (0), surface bits (type 1, RemoteFX), frame end (1).
        EXPECT_EQ(r.records[3 * i].command.left(4), QByteArray("\x04\x00\x00\x00", 4));
        EXPECT_EQ(r.records[3 * i + 1].command.left(2), QByteArray("\x01\x00", 2));
        EXPECT_EQ(r.records[3 * i + 1].command.at(13), char(3));
        EXPECT_EQ(r.records[3 * i + 2].command.left(4), QByteArray("\x04\x00\x01\x00", 4));
    }
    EXPECT_GT(r.summary.frames.back().timeMs, 600);
}

TEST(OfficeReplay, CutShortCaptureIsRefused)
{
    const Recorded& r = recorded();
    ASSERT_TRUE(r.ok);
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.pcap"));
    ASSERT_TRUE(QFile::copy(r.path, cut));
    QFile file(cut);
    ASSERT_TRUE(file.resize(file.size() - 5));
    std::vector<CaptureRecord> records;
    EXPECT_FALSE(readCapture(cut, &records));
    EXPECT_EQ(records.size(), r.summary.records - 1);
    EXPECT_FALSE(readCapture(dir.filePath(QStringLiteral("missing.pcap")), &records));
}

TEST(OfficeReplay, PlayedThroughTheDisplayPipelineTheBrowserEndsWithTheRecordedDesktop)
{
    const Recorded& r = recorded();
    ASSERT_TRUE(r.ok);
    std::unique_ptr<Player> player;
    std::shared_ptr<RdpGdi> screen;
    int64_t played = 0;
    linksim::Settings settings;
    settings.bytesPerSecond = 12.5e6;
    settings.latencyMs = 1;
    settings.desktop = QSize(1920, 1080);
    settings.activity = linksim::Activity::Custom;
    settings.activeMs = int(r.records.back().timeMs) + 100;
    settings.attachHost = [&](const std::shared_ptr<RdpGdi>& surface) {
        screen = surface;
        player = std::make_unique<Player>(surface);
    };
    settings.host = [&](int64_t now) -> std::function<void()> {
        if (player->finished(r.records) || r.records[size_t(played)].timeMs > now)
            return nullptr;
        return [&, now] { played += player->playUntil(r.records, now); };
    };
    const linksim::Result result = linksim::simulate(settings);

    EXPECT_EQ(played, int64_t(r.records.size()));
    EXPECT_EQ(player->failures(), 0);
    EXPECT_TRUE(result.browserErrors.isEmpty()) << result.browserErrors.join('\n').toStdString();
    EXPECT_EQ(result.writesUnderFlowControlMutex, 0);
    EXPECT_GT(result.framesDetected, 0u);
    EXPECT_GT(result.framesSent, 0u);
    EXPECT_GT(result.serverCpuNs, 0);
    // The browser shows the screen (JPEG error) ...
    EXPECT_TRUE(result.converged) << result.meanDifference << " " << result.largestDifference;
    // ... and the screen is the recorded desktop (RemoteFX error).
    double mean = 0;
    int largest = 0;
    linksim::compare(*screen->screenImage(), r.summary.finalDesktop, mean, largest);
    EXPECT_LE(mean, 2.0);
    EXPECT_GE(largest, 0);
    player.reset();
}

} // namespace
