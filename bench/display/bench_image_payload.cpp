// The browser session's image payload encoders (JPEG through the RDP
// session's FerrowJpeg, and the LZ4 image format) beside the bare library
// call on the same pixels, on screen-like content, the two timed alternately
// in one loop, each with its output buffer grown and written once before
// the clock runs. After the table it prints the ratio of each encoder to its
// bare call; target: at most 1.1.
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <turbojpeg.h>

#include <QImage>

#include "Alternation.h"
#include "FerrowRdpSession.h"
#include "common/TimesReporter.h"
#include "display/ScreenContent.h"
#include "gateway/session/DisplayMsgBuilder.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"

namespace {

using benchdisplay::Alternation;
using screen_content::Kind;

constexpr int kQuality = 80;

struct Content {
    const char* name;
    Kind kind;
};
const Content kContents[] = {{"text", Kind::Text}, {"photo", Kind::Photo}, {"flat-ui", Kind::FlatUi}};

struct Size {
    int width, height;
};
const Size kSizes[] = {{64, 64}, {1920, 1080}};

// A browser session with recording fakes around it and a FerrowJpeg-backed
// RDP session, as the unit tests make it.
class BenchSession : public sessiontest::SessionFixture {
public:
    BenchSession()
    {
        rdp = ferrow;
        SetUp();
        ferrow->imageQuality = kQuality;
        session->SetInfo();
    }
    void TestBody() override {}
    std::shared_ptr<PortavoSession> browserSession() const { return session; }

private:
    std::shared_ptr<FerrowRdpSession> ferrow = std::make_shared<FerrowRdpSession>();
};

struct Picture {
    Picture(Kind kind, Size size)
        : width(size.width), height(size.height), pixels(screen_content::make(kind, width, height, width)),
          image(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4, QImage::Format_RGB32)
    {
    }
    int width, height;
    std::vector<uint32_t> pixels;
    QImage image;
};

void finish(benchmark::State& state, const Picture& p, long bytes)
{
    state.counters["Mpx/s"] =
        benchmark::Counter(double(p.width) * p.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * p.width * p.height * 4);
}

// The JPEG through the session's builder and the bare TurboJPEG call,
// alternately on the same pixels.
void jpeg(benchmark::State& state, Kind kind, Size size)
{
    const Picture p(kind, size);
    BenchSession bench;
    std::shared_ptr<PortavoSession> session = bench.browserSession();
    DisplayMsgBuilder builder(session, "ImageBlt", "IB", true, false);
    std::vector<unsigned char> out(size_t((p.width + 15) >> 4) * ((p.height + 15) >> 4) * 1536 + 2048);
    tjhandle handle = tjInitCompress();
    // As for LZ4: the session's buffer is grown before the clock runs.
    if (!builder.performJpegCompression(p.image, kQuality))
        state.SkipWithError("no RDP session");
    unsigned long length = 0;
    Alternation times;
    for (auto _ : state) {
        times.run(
            [&] {
                if (!builder.performJpegCompression(p.image, kQuality))
                    state.SkipWithError("no RDP session");
                benchmark::DoNotOptimize(session->output().jpegBuffer().constData());
            },
            [&] {
                unsigned char* dst = out.data();
                length = out.size();
                if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(p.pixels.data()), p.width,
                                p.width * 4, p.height, TJPF_BGRX, &dst, &length, TJSAMP_422, kQuality,
                                TJFLAG_NOREALLOC)
                    != 0)
                    state.SkipWithError(tjGetErrorStr2(handle));
                benchmark::DoNotOptimize(dst);
            });
    }
    tjDestroy(handle);
    times.report(state);
    state.counters["bare_bytes"] = double(length);
    finish(state, p, session->output().jpegBuffer().size());
}

// The LZ4 image format through the builder and the bare LZ4 call,
// alternately on the same pixels.
void lz4(benchmark::State& state, Kind kind, Size size)
{
    const Picture p(kind, size);
    BenchSession bench;
    std::shared_ptr<PortavoSession> session = bench.browserSession();
    DisplayMsgBuilder builder(session, "ImageBlt", "IB", true, false);
    const int bytes = p.width * p.height * 4;
    std::vector<char> out(size_t(LZ4_compressBound(bytes)));
    // The bare call's buffer is filled when it is made; the session's work
    // buffer is grown, and its pages first written, by a first call before
    // the clock runs, as in a session that has sent an image of the size.
    builder.performLz4Compression(p.image);
    int length = 0;
    Alternation times;
    for (auto _ : state) {
        times.run(
            [&] {
                builder.performLz4Compression(p.image);
                benchmark::DoNotOptimize(session->output().lz4Buffer().constData());
            },
            [&] {
                length = LZ4_compress_default(reinterpret_cast<const char*>(p.pixels.data()), out.data(), bytes,
                                              int(out.size()));
                benchmark::DoNotOptimize(out.data());
            });
    }
    times.report(state);
    state.counters["bare_bytes"] = double(length + 6);
    finish(state, p, session->output().lz4Buffer().size());
}

// Keeps the counters of every run, for the ratios.
class RatioReporter : public benchcommon::TimesReporter {
public:
    RatioReporter() : TimesReporter(Clock::Cpu) {}
    void printSummary() const override
    {
        std::printf("\nencoder / bare call, time per image, timed alternately (target <= 1.10):\n");
        for (const auto& entry : m_times)
            std::printf("  %-32s %.3f\n", entry.first.c_str(), counter(entry.first, "ours/bare"));
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (const Size& size : kSizes) {
        for (const Content& content : kContents) {
            const std::string suffix =
                std::string(content.name) + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
            const Kind kind = content.kind;
            benchmark::RegisterBenchmark(("jpeg/" + suffix).c_str(), jpeg, kind, size);
            benchmark::RegisterBenchmark(("lz4/" + suffix).c_str(), lz4, kind, size);
        }
    }
    RatioReporter reporter;
    return benchcommon::runBenchmarks(argc, argv, reporter);
}
