// A recorded office session (1920 x 1080, 60 s: typing in a terminal, a
// document scrolling, a window dragged across the desktop; RemoteFX surface
// bits between frame markers, in the connection's capture format) played at
// its recorded pace on a simulated clock through the connection's update
// dispatcher and RemoteFX decoder, the drawing surface, the region-based
// detector, the flow control and the browser session, into a counting
// socket on a 100 Mbit/s, 1 ms link with the acknowledging model browser.
// No host, no network.
//
// The recording is made before the run (scripted content through the test
// RemoteFX encoder); PORTAVO_REPLAY_CAPTURE names another capture file of
// surface commands to play instead.
//
// Printed after the run:
//   bytes per second of desktop activity, CPU per frame (thread CPU clock
//   of the server's side: its host data passes, timer passes and
//   acknowledgements, less this program's reference encodes and less the
//   RemoteFX decoding as a decode-only pass onto a plain image measures
//   it; the decoding is printed beside), frames detected and sent;
//   bytes: WebSocket bytes against the bare TurboJPEG (quality 80, 4:2:2)
//   or LZ4 encode of the changed rectangles, the smaller per rectangle.
//   Target: at most 1.25.
//   per third of the activity (typing, scrolling, dragging) the same
//   ratio, each third played after the first frame;
//   detect: the same replay with no display encoder behind the detector
//   (change collection, tiling, classification) against the JPEG encode of
//   the same rectangles. Target: at most 0.25.
//   fullScreen: the first frame (the whole desktop) alone, from the paint
//   to the bytes on the socket. Target: at most 10 ms of one core.

#include "GdiFakes.h"
#include "LinkSimulation.h"
#include "OfficeRecording.h"

#include "display/surface/RdpGdi.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <turbojpeg.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using namespace replay;

int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The destination of a surface bits record (MS-RDPBCGR 2.2.9.2.1); empty
// for other commands.
QRect destination(const QByteArray& command)
{
    const auto* p = reinterpret_cast<const uint8_t*>(command.constData());
    if (command.size() < 10 || !((p[0] == 1 || p[0] == 6) && p[1] == 0))
        return QRect();
    const auto u16 = [p](int at) { return int(p[at] | (p[at + 1] << 8)); };
    return QRect(QPoint(u16(2), u16(4)), QPoint(u16(6) - 1, u16(8) - 1));
}

struct Reference {
    tjhandle jpeg = tjInitCompress();
    std::vector<char> lz4;
    uint64_t jpegBytes = 0, bareBytes = 0;
    // The same at quality 95, the session's choice for text.
    uint64_t jpeg95Bytes = 0;
    int64_t jpegNs = 0;
    ~Reference() { tjDestroy(jpeg); }

    void encode(const QImage& screen, const QRect& wanted)
    {
        const QRect rect = wanted.intersected(screen.rect());
        if (rect.isEmpty())
            return;
        const uchar* first = screen.constBits() + qsizetype(rect.top()) * screen.bytesPerLine() + rect.left() * 4;
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int64_t start = threadCpuNs();
        if (tjCompress2(jpeg, first, rect.width(), screen.bytesPerLine(), rect.height(), TJPF_BGRX, &out, &size,
                        TJSAMP_422, 80, 0)
            != 0)
            size = 0;
        jpegNs += threadCpuNs() - start;
        tjFree(out);
        out = nullptr;
        unsigned long size95 = 0;
        if (tjCompress2(jpeg, first, rect.width(), screen.bytesPerLine(), rect.height(), TJPF_BGRX, &out, &size95,
                        TJSAMP_422, 95, 0)
            != 0)
            size95 = 0;
        tjFree(out);
        jpeg95Bytes += size95;
        // LZ4 of the rectangle's pixel rows, packed.
        std::vector<char> rows(size_t(rect.width()) * 4 * size_t(rect.height()));
        for (int y = 0; y < rect.height(); ++y)
            std::memcpy(rows.data() + size_t(y) * rect.width() * 4, first + qsizetype(y) * screen.bytesPerLine(),
                        size_t(rect.width()) * 4);
        lz4.resize(size_t(LZ4_compressBound(int(rows.size()))));
        const int packed = LZ4_compress_default(rows.data(), lz4.data(), int(rows.size()), int(lz4.size()));
        jpegBytes += size;
        bareBytes += std::min<uint64_t>(size, uint64_t(packed > 0 ? packed : size));
    }
};

struct Run {
    linksim::Result result;
    int64_t referenceNs = 0;
    Reference reference;
    int failures = 0;
    int64_t played = 0;
    // The server's side without this program's reference encodes and
    // without the RemoteFX decoding (as a decode-only pass measured it).
    int64_t pipelineNs(int64_t decodingNs) const { return result.serverCpuNs - referenceNs - decodingNs; }
};

// The records' RemoteFX decoding alone, onto a plain session image.
int64_t decodeOnly(const std::vector<CaptureRecord>& records)
{
    auto image = std::make_shared<gdi_fakes::FakeGdi>(1920, 1080);
    Player player(image);
    const int64_t start = threadCpuNs();
    player.playUntil(records, INT64_MAX);
    return threadCpuNs() - start;
}

// Plays the records through the link simulation; the reference encodes
// run on the decoded screen after each record.
void play(const std::vector<CaptureRecord>& records, bool withEncoders, Run& run)
{
    std::unique_ptr<Player> player;
    std::shared_ptr<RdpGdi> screen;
    linksim::Settings settings;
    settings.bytesPerSecond = 12.5e6;
    settings.latencyMs = 1;
    settings.desktop = QSize(1920, 1080);
    settings.activity = linksim::Activity::Custom;
    settings.withEncoders = withEncoders;
    settings.activeMs = int(records.back().timeMs) + 100;
    settings.attachHost = [&](const std::shared_ptr<RdpGdi>& surface) {
        screen = surface;
        player = std::make_unique<Player>(surface);
    };
    settings.host = [&](int64_t now) -> std::function<void()> {
        if (player->finished(records) || records[size_t(run.played)].timeMs > now)
            return nullptr;
        return [&, now] {
            const size_t before = size_t(run.played);
            run.played += player->playUntil(records, now);
            const int64_t decoded = threadCpuNs();
            for (size_t i = before; i < size_t(run.played); ++i)
                run.reference.encode(*screen->screenImage(), destination(records[i].command));
            run.referenceNs += threadCpuNs() - decoded;
        };
    };
    run.result = linksim::simulate(settings);
    run.failures = player ? player->failures() : -1;
}

void replaySession(benchmark::State& state)
{
    QTemporaryDir dir;
    std::vector<CaptureRecord> records;
    QString path = qEnvironmentVariable("PORTAVO_REPLAY_CAPTURE");
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("office.pcap"));
        RecordingSummary summary;
        if (!writeOfficeRecording(path, RecordingScript(), &summary)) {
            state.SkipWithError("the recording could not be written");
            return;
        }
        std::printf("recording: %llu records, %.1f MB, %zu frames\n", (unsigned long long)summary.records,
                    double(summary.bytes) / 1e6, summary.frames.size());
    }
    if (!readCapture(path, &records) || records.empty()) {
        state.SkipWithError("the capture file could not be read");
        return;
    }
    const std::vector<CaptureRecord> first(records.begin(), records.begin() + std::min<size_t>(3, records.size()));

    // The activity in thirds (the recording's typing, scrolling and
    // dragging), each after the first frame.
    const int64_t length = records.back().timeMs;
    std::vector<std::vector<CaptureRecord>> thirds(3, first);
    for (size_t i = first.size(); i < records.size(); ++i)
        thirds[size_t(std::min<int64_t>(2, records[i].timeMs * 3 / std::max<int64_t>(length, 1)))].push_back(
            records[i]);
    const char* names[3] = {"typing", "scrolling", "dragging"};

    for (auto _ : state) {
        Run full, detect, single;
        play(records, true, full);
        play(records, false, detect);
        play(first, true, single);
        const int64_t decodeAll = decodeOnly(records), decodeFirst = decodeOnly(first);

        const linksim::Result& r = full.result;
        const double seconds = double(length) / 1000.0;
        const double frames = double(std::max<uint64_t>(r.framesSent, 1));
        std::printf("\nreplay of %.1f s, %zu records, %lld played, %d refused\n", seconds, records.size(),
                    (long long)full.played, full.failures);
        std::printf("  bytes sent per second of activity  %.0f\n", double(r.bytesWritten) / seconds);
        std::printf("  frames detected / sent              %llu / %llu\n", (unsigned long long)r.framesDetected,
                    (unsigned long long)r.framesSent);
        std::printf("  CPU per frame sent                  %.3f ms (RemoteFX decoding %.3f ms more)\n",
                    double(full.pipelineNs(decodeAll)) / frames / 1e6, double(decodeAll) / frames / 1e6);
        std::printf("  browser picture converged           %s (mean %.2f, largest %d)\n",
                    r.converged ? "yes" : "no", r.meanDifference, r.largestDifference);
        const double bytesRatio = double(r.bytesWritten) / double(std::max<uint64_t>(full.reference.bareBytes, 1));
        std::printf("  bytes: WebSocket %llu / bare %llu (JPEG alone %llu) = %.3f  [target <= 1.25: %s]\n",
                    (unsigned long long)r.bytesWritten, (unsigned long long)full.reference.bareBytes,
                    (unsigned long long)full.reference.jpegBytes, bytesRatio, bytesRatio <= 1.25 ? "met" : "NOT met");
        std::printf("    against the bare JPEG at quality 95 throughout (%llu): %.3f\n",
                    (unsigned long long)full.reference.jpeg95Bytes,
                    double(r.bytesWritten) / double(std::max<uint64_t>(full.reference.jpeg95Bytes, 1)));
        std::printf("    JPEG qualities the session chose:");
        for (auto it = r.jpegQualities.cbegin(); it != r.jpegQualities.cend(); ++it)
            std::printf(" %d x%d", it.key(), it.value());
        std::printf("\n");
        for (int k = 0; k < 3; ++k) {
            Run part;
            play(thirds[size_t(k)], true, part);
            const double sent = double(part.result.bytesWritten) - double(single.result.bytesWritten);
            const double bare = double(part.reference.bareBytes) - double(single.reference.bareBytes);
            std::printf("    %-10s %llu frames sent, WebSocket %.0f / bare %.0f = %.3f\n", names[k],
                        (unsigned long long)(part.result.framesSent - single.result.framesSent), sent, bare,
                        bare > 0 ? sent / bare : 0.0);
        }
        const int64_t detectNs = detect.pipelineNs(decodeAll);
        const double detectRatio = double(detectNs) / double(std::max<int64_t>(detect.reference.jpegNs, 1));
        std::printf("  detect: %.1f ms / JPEG %.1f ms = %.3f  [target <= 0.25: %s]\n", double(detectNs) / 1e6,
                    double(detect.reference.jpegNs) / 1e6, detectRatio, detectRatio <= 0.25 ? "met" : "NOT met");
        const double fullMs = double(single.pipelineNs(decodeFirst)) / 1e6;
        std::printf("  fullScreen: %.2f ms of one core (RemoteFX decoding %.2f ms more)  [target <= 10 ms: %s]\n",
                    fullMs, double(decodeFirst) / 1e6, fullMs <= 10 ? "met" : "NOT met");

        state.counters["bytes/s"] = double(r.bytesWritten) / seconds;
        state.counters["cpu_ms/frame"] = double(full.pipelineNs(decodeAll)) / frames / 1e6;
        state.counters["detected"] = double(r.framesDetected);
        state.counters["sent"] = double(r.framesSent);
        state.counters["bytes_ratio"] = bytesRatio;
        state.counters["detect_ratio"] = detectRatio;
        state.counters["fullscreen_ms"] = fullMs;
    }
}

BENCHMARK(replaySession)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
