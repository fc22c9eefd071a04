// The browser session's image payloads with the real JPEG compressor behind
// them: what reaches the browser decodes back to the picture.

#include "FerrowRdpSession.h"
#include "ImageTestSupport.h"
#include "display/ScreenContent.h"
#include "shell/Trace.h"
#include "graphics/RemoteImage.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using screen_content::Kind;

namespace {

// An empty bgrx stands for a failed decode. The pixels are packed, four bytes each in the order
// blue, green, red and filler, without gaps between rows.
struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> bgrx;
};

Decoded decode(const QByteArray& jpeg)
{
    Decoded d;
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (tjDecompressHeader3(h, bytes, (unsigned long)jpeg.size(), &d.width, &d.height, &subsampling,
                            &colourspace) == 0) {
        d.bgrx.resize(size_t(d.width) * d.height * 4);
        if (tjDecompress2(h, bytes, (unsigned long)jpeg.size(), d.bgrx.data(), d.width, 0, d.height, TJPF_BGRX,
                          0) != 0)
            d.bgrx.clear();
    }
    tjDestroy(h);
    return d;
}

// Mean absolute difference over the blue, green and red bytes.
double meanError(const QImage& image, const Decoded& d)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Taking each row through constScanLine() steps over the source's padding, while the
        // decoded rows are d.width pixels long. Both pictures must have the same size, which the
        // caller asserts first.
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(row[4 * x + c]) - int(d.bgrx[(size_t(y) * d.width + x) * 4 + c]));
    }
    return sum / (3.0 * image.width() * image.height());
}

class ImagePayloadJpeg : public sessiontest::SessionFixture {
protected:
    // Member initialisers run before the constructor's body, so ferrow already exists here. Both
    // pointers then share one object: the session works through rdp, and the tests set its fields
    // through ferrow.
    ImagePayloadJpeg() { rdp = ferrow; }

    void configure(int quality, int losslessType, bool lz4Images)
    {
        // The fields are filled in before SetInfo() is called, so that it sees the values of the
        // current case. Tests call this before they draw.
        ferrow->imageQuality = quality;
        ferrow->losslessType = losslessType;
        ferrow->setup.imageCompression = lz4Images ? QStringLiteral("lz4") : QString();
        session->SetInfo();
    }

    imagetest::Payload imageBlt(const QImage& image, int quality)
    {
        // Whatever earlier drawing left behind is removed, so the closed list holds this image
        // alone. An instruction takes three entries, with its name second and its arguments third;
        // the first argument leads payloadOf() to the image's data among the binary frames.
        session->frameBuffer().clear();
        socketLog->pending.clear();
        session->rdpApi()->display.ImageBlt(QRect(0, 0, image.width(), image.height()), RemoteImage(image, quality));
        const QJsonArray list = imagetest::closedList(session->frameBuffer());
        EXPECT_EQ(list.size(), 3);
        QList<sessiontest::SentFrame> binaries = socketLog->pending;
        return imagetest::payloadOf(list.at(2).toArray().at(0).toString(), binaries);
    }

    std::shared_ptr<FerrowRdpSession> ferrow = std::make_shared<FerrowRdpSession>();
};

struct JpegCase {
    const char* label;
    Kind kind;
    // pitchPixels is the whole row, not the padding: 140 for a width of 128 leaves 12 pixels that
    // must not show up in the image.
    int width, height, pitchPixels;
    // sessionQuality is set on the session and quality travels with the image. The flat UI row
    // gives 100 and 30 and has the tightest limit of the table, a mean error of 0.5.
    int sessionQuality, losslessType, quality;
    bool lz4Images;
    double maxMeanError;
};

TEST_F(ImagePayloadJpeg, DecodesBackWithinTheQualityTolerance)
{
    const std::vector<JpegCase> cases = {
        {"photo, padded rows, quality 80", Kind::Photo, 128, 96, 140, 80, 0, 80, false, 6.0},
        {"photo tile, quality 92 through the LZ4 pretest", Kind::Photo, 64, 64, 64, 80, 0, 92, true, 4.0},
        {"text, quality 75", Kind::Text, 112, 56, 112, 80, 0, 75, false, 6.0},
        {"flat UI at session quality 100", Kind::FlatUi, 200, 120, 200, 100, 0, 30, true, 0.5},
        {"photo, low quality", Kind::Photo, 96, 64, 96, 80, 0, 20, false, 9.0},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.label);
        configure(c.sessionQuality, c.losslessType, c.lz4Images);
        std::vector<uint32_t> pixels = screen_content::make(c.kind, c.width, c.height, c.pitchPixels);
        // QImage uses this memory without copying it, so pixels has to outlive image. The row
        // length is given in bytes, 560 for a pitch of 140 pixels.
        const QImage image(reinterpret_cast<const uchar*>(pixels.data()), c.width, c.height, c.pitchPixels * 4,
                           QImage::Format_RGB32);
        const imagetest::Payload payload = imageBlt(image, c.quality);
        // Stops the test here if the image was sent in another format, as decode() reads nothing
        // but JPEG.
        ASSERT_EQ(payload.mime, "image/jpeg");
        const Decoded d = decode(payload.bytes);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        ASSERT_FALSE(d.bgrx.empty());
        EXPECT_LE(meanError(image, d), c.maxMeanError);
    }
}

TEST_F(ImagePayloadJpeg, ColoursKeepTheirChannels)
{
    configure(80, 0, false);
    const std::vector<uint32_t> pixels = screen_content::make(Kind::ColourBars, 64, 16, 64);
    const QImage image(reinterpret_cast<const uchar*>(pixels.data()), 64, 16, 64 * 4, QImage::Format_RGB32);
    const Decoded d = decode(imageBlt(image, 90).bytes);
    ASSERT_EQ(d.width, 64);
    // The middle of each bar: red, green, blue, grey.
    const int expected[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}};
    // Samples row 8 at x = 8, 24, 40 and 56, the centres of the bars. The expected triples are in
    // the order blue, green, red, so {0, 0, 255} is the red bar.
    for (int bar = 0; bar < 4; ++bar) {
        const unsigned char* px = &d.bgrx[(size_t(8) * 64 + bar * 16 + 8) * 4];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], expected[bar][c], 12) << "bar " << bar << " byte " << c;
    }
}

void* failingInit()
{
    return nullptr;
}
const char* failingText(void*)
{
    return "library missing";
}

const TurboJpegEntryPoints& failingSetUp()
{
    // Built once, on first use, and kept for the rest of the program, so the returned reference
    // stays valid. It starts from the linked table, so entries other than these two remain the
    // library's own.
    static const TurboJpegEntryPoints table = [] {
        TurboJpegEntryPoints t = TurboJpegEntryPoints::linked();
        t.initCompress = &failingInit;
        t.errorText = &failingText;
        return t;
    }();
    return table;
}

class CompressorThatCannotStart : public ImagePayloadJpeg {
protected:
    CompressorThatCannotStart()
    {
        // The base constructor has already stored a working compressor in both pointers. Both are
        // replaced, since changing ferrow alone would leave rdp on the old one.
        ferrow = std::make_shared<FerrowRdpSession>(failingSetUp());
        rdp = ferrow;
    }
};

// The instruction of the lost image is dropped whole; the frame goes on with
// the next one.
TEST_F(CompressorThatCannotStart, DropsOnlyTheInstructionOfTheImage)
{
    configure(80, 0, false);
    RdpApi::Display& display = session->rdpApi()->display;
    display.DrawRect(QRect(0, 0, 20, 20), Qt::red);
    const std::vector<uint32_t> pixels = screen_content::make(Kind::Photo, 48, 48, 48);
    const QImage image(reinterpret_cast<const uchar*>(pixels.data()), 48, 48, 48 * 4, QImage::Format_RGB32);
    QString message;
    // The failed set-up surfaces as an exception from ImageBlt(). It is caught here so that the
    // same frame can be drawn on, which is the point of the test.
    try {
        display.ImageBlt(QRect(0, 0, 48, 48), RemoteImage(image, 70));
    } catch (const SessionCorruptedException& e) {
        message = e.message();
    }
    display.DrawRect(QRect(0, 0, 20, 20), Qt::blue);
    EXPECT_TRUE(message.contains("library missing")) << message.toStdString();
    // The 0 in this line is the compressor's result for a failed set-up, followed by the size of
    // the image.
    EXPECT_EQ(socketLog->logLines,
              QStringList{QStringLiteral("performJpegCompression 1 turbo_jpeg_compress=0 (48, 48)")});
    const QJsonArray list = imagetest::closedList(session->frameBuffer());
    // Two rectangles at three entries each make six, with the names at 1 and 4. Any remnant of the
    // image between them would change the count or shift the second name, and an empty pending
    // list shows that no binary frame was left queued.
    ASSERT_EQ(list.size(), 6);
    EXPECT_EQ(list.at(1).toString(), "DR");
    EXPECT_EQ(list.at(4).toString(), "DR");
    EXPECT_TRUE(socketLog->pending.isEmpty());
}

} // namespace
