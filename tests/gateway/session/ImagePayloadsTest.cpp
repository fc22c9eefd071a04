/*
 * Checks how pictures become payloads in browser instructions: which of JPEG, LZ4 and PNG is
 * chosen, which bytes go out, and what the buffers hold after an encoder fails. Most tests
 * configure a session, let framePayload write one instruction, and compare the payload taken back
 * out with the source picture. JPEG compression is scripted by the test, while LZ4 and PNG
 * payloads are really decoded. The refusal tests draw through the session's display instead,
 * expect SessionCorruptedException, and then look at the buffers, the pending messages or the log.
 */
#include "ImageTestSupport.h"

#include "shell/Trace.h"
#include "graphics/RemoteImage.h"

#include <QBuffer>
#include <QImageWriter>

#include <lz4.h>

#include <sys/mman.h>

using namespace imagetest;
using sessiontest::MessageCapture;

namespace {

class ImagePayloads : public ImageSession {};

// Skips the 6 header bytes and unpacks the rest as one LZ4 block. The output is sized from the
// caller's width and height, not from the header, so a payload with more or fewer pixels, or a
// malformed block, fails the length check.
QByteArray lz4Unpack(const QByteArray& payload, int width, int height)
{
    QByteArray pixels(4 * width * height, '\0');
    const int n = LZ4_decompress_safe(payload.constData() + 6, pixels.data(), payload.size() - 6, pixels.size());
    EXPECT_EQ(n, pixels.size());
    return pixels;
}

// Takes 4 * width bytes of each row and drops the padding after them, so images with different row
// lengths compare equal. The pixels must be 32 bits wide.
QByteArray packedRows(const QImage& image)
{
    QByteArray out;
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), 4 * image.width());
    return out;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray out;
    QBuffer device(&out);
    device.open(QIODevice::WriteOnly);
    QImageWriter(&device, "png").write(image);
    return out;
}

// A 30000 x 30000 picture (3.6 GB) over pages that are mapped but never
// touched: an encoder must refuse it before it reads or allocates for it.
class HugeMapping {
public:
    static constexpr int kSide = 30000;
    HugeMapping()
    {
        m_memory = mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // An ASSERT cannot be used in a constructor, so a failed mapping is only recorded here;
        // image() then returns a null image, which the tests stop on.
        EXPECT_NE(m_memory, MAP_FAILED);
    }
    ~HugeMapping()
    {
        if (m_memory != MAP_FAILED)
            munmap(m_memory, kBytes);
    }
    // The QImage wraps the mapping without copying it, so it must not be used after this object is
    // gone.
    QImage image() const
    {
        if (m_memory == MAP_FAILED)
            return QImage();
        return QImage(static_cast<const uchar*>(m_memory), kSide, kSide, 4 * kSide, QImage::Format_ARGB32);
    }

private:
    // The product starts in size_t because 4 * 30000 * 30000 is 3600000000, more than a 32-bit int
    // can hold.
    static constexpr size_t kBytes = size_t(4) * kSide * kSide;
    void* m_memory = MAP_FAILED;
};

struct Decision {
    const char* label;
    int sessionQuality;
    int losslessType;
    bool lz4Images;
    std::function<QImage()> image;
    int quality;
    int jpegLength;
    const char* mime;
    int jpegCalls;
    int jpegQuality; // of the one call, when there is one
};

// The rows pin the order of the choices. A session at quality 100 goes by its lossless type: 2
// gives LZ4, 3 gives PNG, 0 and 1 give JPEG at 100, even for a tiny picture. Below that, with LZ4
// images on, at most 4096 raw bytes or a requested quality of 100 means LZ4. From quality 90, LZ4
// is kept if its payload is at most 800 bytes or no longer than the JPEG. Otherwise a JPEG goes
// out at the requested quality.
TEST_F(ImagePayloads, FormatFollowsQualityLosslessTypeAndSize)
{
    // Each picture is 64 x 64, or 16384 raw bytes, so the 4096-byte rule does not apply. 800 and
    // 801 lie on either side of the limit that spares the JPEG attempt.
    const QImage lz4Of800 = imageWithLz4Payload(800);
    const QImage lz4Of801 = imageWithLz4Payload(801);
    const QImage lz4Of1000 = imageWithLz4Payload(1000);
    ASSERT_FALSE(lz4Of800.isNull() || lz4Of801.isNull() || lz4Of1000.isNull());

    // The first two rows straddle the size limit: 32 * 32 * 4 is 4096, 33 * 32 * 4 is 4224. Where
    // a JPEG of 802 bytes loses to an LZ4 payload of 801, one compressor call is still expected,
    // because the JPEG had to exist to be compared.
    const std::vector<Decision> cases = {
        {"32 x 32 is exactly 4096 bytes: LZ4", 50, 0, true, [] { return noiseImage(32, 32); }, 50, 100,
         "image/lz4", 0, 0},
        {"33 x 32 at quality 50: JPEG", 50, 0, true, [] { return noiseImage(33, 32); }, 50, 100, "image/jpeg", 1,
         50},
        {"quality 89 skips the LZ4 pretest", 80, 0, true, [&] { return lz4Of800; }, 89, 100, "image/jpeg", 1, 89},
        {"quality 90, LZ4 of 800 bytes: LZ4 without a JPEG", 80, 0, true, [&] { return lz4Of800; }, 90, 100,
         "image/lz4", 0, 0},
        {"quality 90, LZ4 of 801 bytes, smaller JPEG", 80, 0, true, [&] { return lz4Of801; }, 90, 800,
         "image/jpeg", 1, 90},
        {"quality 90, LZ4 of 801 bytes, larger JPEG", 80, 0, true, [&] { return lz4Of801; }, 90, 802,
         "image/lz4", 1, 90},
        {"quality 95, a tie goes to LZ4", 80, 0, true, [&] { return lz4Of1000; }, 95, 1000, "image/lz4", 1, 95},
        {"quality 95, one byte less of JPEG", 80, 0, true, [&] { return lz4Of1000; }, 95, 999, "image/jpeg", 1,
         95},
        {"requested quality 100 below session 100: LZ4 whatever the size", 80, 0, true,
         [] { return noiseImage(200, 100); }, 100, 100, "image/lz4", 0, 0},
        {"LZ4 images off: JPEG at the requested quality even when tiny", 80, 0, false,
         [] { return flatImage(4, 4); }, 30, 100, "image/jpeg", 1, 30},
        {"LZ4 images off, requested 100: JPEG at 100", 80, 0, false, [] { return noiseImage(40, 40); }, 100, 100,
         "image/jpeg", 1, 100},
        {"session 100, lossless 2: LZ4 with LZ4 images off", 100, 2, false, [] { return noiseImage(80, 80); }, 30,
         100, "image/lz4", 0, 0},
        {"session 100, lossless 3: PNG", 100, 3, true, [] { return noiseImage(80, 80); }, 30, 100, "image/png", 0,
         0},
        {"session 100, lossless 0: JPEG at 100", 100, 0, true, [] { return flatImage(8, 8); }, 30, 100,
         "image/jpeg", 1, 100},
        {"session 100, lossless 1: JPEG at 100", 100, 1, true, [] { return flatImage(8, 8); }, 30, 100,
         "image/jpeg", 1, 100},
    };
    for (const Decision& c : cases) {
        SCOPED_TRACE(c.label);
        configure(c.sessionQuality, c.losslessType, c.lz4Images);
        jpeg->calls.clear();
        jpeg->jpegLength = c.jpegLength;
        const QImage image = c.image();
        const Payload payload = framePayload([&](MsgBuilder& b) { b.addImage(image, c.quality); });
        EXPECT_EQ(payload.mime, QByteArray(c.mime));
        EXPECT_TRUE(payload.binary);
        ASSERT_EQ(int(jpeg->calls.size()), c.jpegCalls);
        if (c.jpegCalls) {
            EXPECT_EQ(jpeg->calls[0].quality, c.jpegQuality);
            EXPECT_EQ(jpeg->calls[0].bytesPerPixel, 4);
        }
        // The scripted JPEG holds filler instead of the picture, so only its length can be
        // checked; LZ4 and PNG are lossless and are compared pixel by pixel.
        if (payload.mime == "image/jpeg") {
            EXPECT_EQ(payload.bytes.size(), c.jpegLength);
        } else if (payload.mime == "image/lz4") {
            EXPECT_EQ(lz4Unpack(payload.bytes, image.width(), image.height()), packedRows(image));
        } else {
            EXPECT_EQ(QImage::fromData(payload.bytes, "png").convertToFormat(QImage::Format_ARGB32), image);
        }
    }
}

TEST_F(ImagePayloads, Lz4PayloadHoldsOnlyThePixelsOfEachRow)
{
    configure(80, 0, true);
    // 300 x 200 with rows 12 bytes longer than the pixels, filled with a
    // pattern that must not reach the payload.
    const int width = 300, height = 200, bytesPerLine = 4 * width + 12;
    std::vector<uchar> memory(size_t(bytesPerLine) * height, 0xEE);
    const QImage noise = noiseImage(width, height);
    for (int y = 0; y < height; ++y)
        std::copy(noise.constScanLine(y), noise.constScanLine(y) + 4 * width, memory.data() + y * bytesPerLine);
    const QImage padded(memory.data(), width, height, bytesPerLine, QImage::Format_ARGB32);

    struct Source {
        const char* label;
        QImage image;
        QImage expected;
    };
    // A row holds 900 bytes of pixels here, so reading 4 * 300 = 1200 a row would run past the end
    // of the image. The conversion also drops the random alpha, so the expected picture is made
    // from rgb888, not from noise.
    const QImage rgb888 = noise.convertToFormat(QImage::Format_RGB888);
    const std::vector<Source> sources = {
        {"tight rows", noise, noise},
        {"padded rows", padded, noise},
        {"24-bit pixels are widened, never over-read", rgb888, rgb888.convertToFormat(QImage::Format_ARGB32)},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.label);
        const Payload payload = framePayload([&](MsgBuilder& b) {
            ASSERT_TRUE(b.performLz4Compression(s.image));
            b.addCodecData(CodecInfo::lz4(), session->output().lz4Buffer(), true);
        });
        // 4C 5A are the letters LZ. Width and height follow, low byte first: 300 is 0x012C, hence
        // 2C 01, and 200 gives C8 00.
        EXPECT_EQ(payload.bytes.left(6), QByteArray::fromHex("4C5A2C01C800"));
        EXPECT_EQ(lz4Unpack(payload.bytes, width, height), packedRows(s.expected));
    }
}

TEST_F(ImagePayloads, PngPayloadIsExactlyThePngFile)
{
    configure(80, 0, false);
    // A JPEG far longer than the PNG goes first through the shared buffer.
    jpeg->jpegLength = 50000;
    framePayload([](MsgBuilder& b) { b.addJpeg(noiseImage(100, 100), 80); });
    const QImage cursor = flatImage(16, 16, 0x80FF0000u);
    const Payload png = framePayload([&](MsgBuilder& b) { b.addPng(cursor, true); });
    EXPECT_EQ(png.mime, "image/png");
    // Compares the whole array, because a PNG reader may ignore bytes after the end of the image,
    // and leftovers of the 50000 would then go unnoticed.
    EXPECT_EQ(png.bytes, pngOf(cursor));
    EXPECT_EQ(QImage::fromData(png.bytes, "png").convertToFormat(QImage::Format_ARGB32), cursor);
}

TEST_F(ImagePayloads, PayloadsGoInlineOrBinaryAsAllowed)
{
    struct Route {
        const char* label;
        bool binaryFrames;
        bool allowBinary;
        bool binary;
    };
    const QImage image = flatImage(8, 8);
    // A PNG goes out as a binary message only if the session accepts binary frames and the caller
    // allows it; otherwise it becomes base64 text inside the instruction.
    for (const Route& r : {Route{"binary frames, binary allowed", true, true, true},
                           Route{"binary frames, inline asked", true, false, false},
                           Route{"text only", false, true, false}}) {
        SCOPED_TRACE(r.label);
        configure(80, 0, true, r.binaryFrames);
        const Payload payload = framePayload([&](MsgBuilder& b) { b.addPng(image, r.allowBinary); });
        EXPECT_EQ(payload.binary, r.binary);
        EXPECT_EQ(payload.bytes, pngOf(image));
        configure(80, 0, true, r.binaryFrames);
        const Payload lz4 = framePayload([&](MsgBuilder& b) { b.addImage(image, 80); });
        EXPECT_EQ(lz4.binary, r.binaryFrames);
        EXPECT_EQ(lz4.mime, "image/lz4");
    }
}

TEST_F(ImagePayloads, JpegCompressorGetsTheWorstCaseRoomAndTheImageRows)
{
    configure(80, 0, false);
    const QImage image = noiseImage(33, 17);
    const Payload payload = framePayload([&](MsgBuilder& b) { b.addJpeg(image, 61); });
    ASSERT_EQ(jpeg->calls.size(), 1u);
    const JpegCall& call = jpeg->calls[0];
    EXPECT_EQ(call.width, 33);
    EXPECT_EQ(call.height, 17);
    EXPECT_EQ(call.bytesPerLine, image.bytesPerLine());
    EXPECT_EQ(call.quality, 61);
    EXPECT_GE(call.capacity, 3 * 2 * 1536 + 2048);
    // 2000 is the scripted compressor's default length: the payload must be cut to the length
    // returned, not to the room offered.
    EXPECT_EQ(payload.bytes.size(), 2000);
    EXPECT_TRUE(payload.bytes.startsWith("\xFF\xD8"));
}

// A failed compression: the log line, the session assertion, and a frame
// buffer that still parses as whole instructions around the lost one.
TEST_F(ImagePayloads, FailedJpegLeavesNoBrokenInstruction)
{
    struct Failure {
        const char* label;
        std::optional<int> result;
        int jpegLength;
        int logged;
    };
    const std::vector<Failure> failures = {
        {"set-up failed", 0, 100, 0},
        {"compressor missing", -1, 100, -1},
        {"compression failed", -3, 100, -3},
    };
    const QImage image = noiseImage(40, 40);
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.label);
        configure(80, 0, false);
        // The compressor asks whether result holds a value, not whether that value is nonzero, so
        // the 0 of the first case is returned as well.
        jpeg->result = f.result;
        jpeg->jpegLength = f.jpegLength;
        session->frameBuffer().clear();
        socketLog->pending.clear();
        socketLog->logLines.clear();
        session->output().jpegBuffer() = QByteArray("previous");
        RdpApi::Display& display = session->rdpApi()->display;
        display.DrawRect(QRect(0, 0, 20, 20), Qt::red);
        QString message;
        try {
            display.CacheImage(1, 7, image, 80);
        } catch (const SessionCorruptedException& e) {
            message = e.message();
        }
        // Drawn after the failure: had the lost image left half an instruction behind, this one
        // would be appended to it and the list would not parse.
        display.DrawRect(QRect(1, 1, 2, 2), Qt::blue);

        EXPECT_TRUE(message.contains("compression failed:")) << message.toStdString();
        const QJsonArray list = closedList(session->frameBuffer());
        // Channel, name and arguments make three entries per instruction, so 6 means the two
        // rectangles alone, with their names at 1 and 4.
        ASSERT_EQ(list.size(), 6);
        EXPECT_EQ(list.at(1).toString(), "DR");
        EXPECT_EQ(list.at(4).toString(), "DR");
        EXPECT_TRUE(socketLog->pending.isEmpty());
        EXPECT_EQ(session->output().jpegBuffer().size(), 8);
        EXPECT_EQ(socketLog->logLines,
                  QStringList{QStringLiteral("performJpegCompression 1 turbo_jpeg_compress=%1 (40, 40)").arg(f.logged)});
    }
}

// A compressor that reports more bytes than the room it was given.
class OverclaimingJpegSession : public CannedJpegSession {
public:
    int turbo_jpeg_compress(unsigned char*, int capacity, int, int, const unsigned int*, int, int, int,
                            std::string&) override
    {
        return capacity + 1;
    }
};

class OverclaimingCompressor : public ImageSession {
protected:
    // Runs after the ImageSession constructor and replaces the compressor that one put in rdp.
    // configure still writes to jpeg, so the test sets the quality on overclaiming itself and
    // calls SetInfo.
    OverclaimingCompressor() { rdp = overclaiming; }
    std::shared_ptr<OverclaimingJpegSession> overclaiming = std::make_shared<OverclaimingJpegSession>();
};

TEST_F(OverclaimingCompressor, LengthBeyondTheRoomIsAFailure)
{
    overclaiming->imageQuality = 80;
    session->SetInfo();
    EXPECT_THROW(session->rdpApi()->display.CacheImage(1, 7, noiseImage(40, 40), 80), SessionCorruptedException);
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    EXPECT_TRUE(socketLog->pending.isEmpty());
}

// The LZ4 header holds 16 bits per side, and one LZ4 block at most
// LZ4_MAX_INPUT_SIZE bytes: larger images are refused, never sent with a
// truncated header.
TEST_F(ImagePayloads, ImagesTheLz4FormatCannotDescribeAreRefused)
{
    configure(100, 2, false);
    std::vector<uchar> row(4 * 65536 + 64, 0x11);
    const HugeMapping huge;
    struct Large {
        const char* label;
        QImage image;
    };
    // 65536 is 0x10000, whose low 16 bits are 0. The huge picture has sides of 30000, which the
    // header can hold, but its 3.6 GB exceed LZ4_MAX_INPUT_SIZE, so it reaches the second limit
    // alone.
    const std::vector<Large> images = {
        {"65536 wide", QImage(row.data(), 65536, 1, 4 * 65536, QImage::Format_ARGB32)},
        {"65536 high", QImage(row.data(), 1, 65536, 4, QImage::Format_ARGB32)},
        {"beyond one LZ4 block", huge.image()},
    };
    for (const Large& l : images) {
        SCOPED_TRACE(l.label);
        ASSERT_FALSE(l.image.isNull());
        session->frameBuffer().clear();
        socketLog->logLines.clear();
        QString message;
        try {
            session->rdpApi()->display.ImageBlt(QRect(0, 0, 1, 1), RemoteImage(l.image, 100));
        } catch (const SessionCorruptedException& e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains("too large")) << message.toStdString();
        EXPECT_TRUE(session->frameBuffer().isEmpty());
        EXPECT_TRUE(socketLog->pending.isEmpty());
        ASSERT_EQ(socketLog->logLines.size(), 1);
        EXPECT_TRUE(socketLog->logLines[0].startsWith("performLz4Compression"));
    }
    // 65535 is still described exactly.
    const QImage widest(row.data(), 65535, 1, 4 * 65535, QImage::Format_ARGB32);
    // The session still has quality 100 and lossless type 2, so asking for 80 does not make this a
    // JPEG. FF FF is 65535, 01 00 the height of 1.
    const Payload payload = framePayload([&](MsgBuilder& b) { b.addImage(widest, 80); });
    EXPECT_EQ(payload.bytes.left(6), QByteArray::fromHex("4C5AFFFF0100"));
}

TEST_F(ImagePayloads, JpegRoomBeyondABufferIsRefused)
{
    configure(80, 0, false);
    const HugeMapping huge;
    ASSERT_FALSE(huge.image().isNull());
    EXPECT_THROW(session->rdpApi()->display.ImageBlt(QRect(0, 0, 1, 1), RemoteImage(huge.image(), 80)),
                 SessionCorruptedException);
    // The refusal has to come before the compressor is called: the scripted one reads every pixel
    // and would walk through all 3.6 GB.
    EXPECT_TRUE(jpeg->calls.empty());
    EXPECT_TRUE(session->frameBuffer().isEmpty());
}

// An immediate instruction whose image cannot be written is not sent.
TEST_F(ImagePayloads, UnwritablePointerImageSendsNothing)
{
    configure(80, 0, true);
    QString message;
    try {
        session->rdpApi()->display.CacheCursor(1, QImage(), 0, 0);
    } catch (const SessionCorruptedException& e) {
        message = e.message();
    }
    EXPECT_TRUE(message.contains("PNG writing failed:")) << message.toStdString();
    EXPECT_TRUE(session->immediateBuffer().isEmpty());
    EXPECT_TRUE(socketLog->written.isEmpty());
    session->rdpApi()->display.SetNullCursor();
    EXPECT_EQ(texts(), QList<QByteArray>{R"(["D","SC",null,"!"])"});
}

TEST_F(ImagePayloads, NothingIsEncodedWithoutTheRdpSession)
{
    configure(80, 0, true);
    RdpApi::Display& display = session->rdpApi()->display;
    // Lets go of jpeg as well as the fixture's pointer, since one shared pointer left over would
    // keep the RDP session alive.
    dropRdp();
    display.ImageBlt(QRect(0, 0, 40, 40), RemoteImage(noiseImage(40, 40), 50));
    display.CacheCursor(1, flatImage(8, 8), 0, 0);
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    EXPECT_TRUE(session->immediateBuffer().isEmpty());
    EXPECT_TRUE(socketLog->pending.isEmpty());
    EXPECT_TRUE(socketLog->written.isEmpty());
}

} // namespace
