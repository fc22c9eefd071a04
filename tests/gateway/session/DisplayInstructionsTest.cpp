/*
 * Compares the text that the Display methods produce with the exact bytes expected on the wire.
 * Drawing instructions collect in the session's frame buffer, while caret and cursor instructions
 * go out at once as a message of their own; the table test checks both the text and the route.
 * Further tests cover long instruction names, images sent as binary messages or inside the text,
 * and the quality handed to the encoder. The last one makes sure that nothing is written once the
 * session behind the display is gone.
 */
#include "ImageTestSupport.h"
#include "graphics/RemoteImage.h"

#include <QBuffer>
#include <QImageWriter>

using namespace imagetest;

namespace {

class DisplayInstructions : public ImageSession {
protected:
    void SetUp() override
    {
        ImageSession::SetUp();
        // With true as the third argument the images in these tests travel as image/lz4; the
        // quality test passes false, and its images then reach the recording JPEG encoder.
        configure(80, 0, true);
    }
    // Looked up at each call and not kept, since tests reconfigure the session or drop its RDP
    // side in between.
    RdpApi::Display& display() { return session->rdpApi()->display; }
};

// Builds the data URL with its JSON quotes, ready to be pasted into an expected instruction. The
// comparison is byte for byte, so the PNG written here must equal the one the display writes,
// compression included.
QByteArray pngUrl(const QImage& image)
{
    QByteArray png;
    // The buffer writes straight into png, which therefore has to outlive it.
    QBuffer device(&png);
    device.open(QIODevice::WriteOnly);
    QImageWriter(&device, "png").write(image);
    return "\"data:image/png;base64," + png.toBase64() + "\"";
}

// Eight different bytes, so a reversed or shifted row order would show in the output.
const RdpApi::Display::Pattern kPattern = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
const RdpApi::Display::Pattern kAllOnes = {255, 255, 255, 255, 255, 255, 255, 255};
// The two-point constructor includes both corners: 39 - 10 + 1 = 30 and 59 - 20 + 1 = 40. On the
// wire the rectangle is x, y, width, height, hence the recurring 10,20,30,40.
const QRect kRect(QPoint(10, 20), QPoint(39, 59)); // 30 x 40

// One row of the table: the call to make and the text it must leave. The expected text has neither
// the opening bracket nor the end mark, because these depend on the route and are added by the
// loop.
struct Golden {
    const char* label;
    std::function<void(RdpApi::Display&)> call;
    // True if the instruction leaves at once in its own message, false if it waits in the frame
    // buffer.
    bool immediate;
    QByteArray expected; // the instruction as appended to its buffer
};

TEST_F(DisplayInstructions, EveryInstructionInItsWireForm)
{
    const QImage brush = flatImage(8, 8, 0xFF00FF00u);
    // Half transparent, so the expected PNG includes an alpha channel.
    const QImage shape = flatImage(4, 4, 0x80FFFFFFu);
    QImage plane(4, 4, QImage::Format_Mono);
    plane.fill(1);
    // The alpha byte must not reach the wire: 0x123456 is 1193046, the number expected in the
    // table.
    const QColor translucent = QColor::fromRgba(0x80123456u);
    // Colours are written as decimal numbers, so 0x010203 appears as 66051. Watch the order of the
    // two colours: both PatBlt forms with a brush bitmap write them in reverse of the call, while
    // FillEllipse with a pattern keeps the call's order. The id 4000000000 does not fit a signed
    // 32-bit integer, so it must be written unsigned.
    const std::vector<Golden> cases = {
        {"SetCacheSize with values", [](RdpApi::Display& d) { d.SetCacheSize(1, 2, 3, 4, 5, 6); }, false,
         R"("D","SCS",[1,2,3,4,5,6],)"},
        {"SetCacheSize of the client caches", [](RdpApi::Display& d) { d.SetCacheSize(); }, false,
         R"("D","SCS",[5,4096,64,20,1,20],)"},
        {"CacheBrushBitmap", [](RdpApi::Display& d) { d.CacheBrushBitmap(9, kPattern); }, false,
         R"("D","CBB",[[1,2,4,8,16,32,64,128],9],)"},
        {"SetClipRect", [](RdpApi::Display& d) { d.SetClipRect(kRect); }, false, R"("D","s",[10,20,30,40],)"},
        {"ResetClipRect", [](RdpApi::Display& d) { d.ResetClipRect(); }, false, R"("D","r",null,)"},
        {"DstBlt", [](RdpApi::Display& d) { d.DstBlt(204, kRect); }, false, R"("D","DB",[10,20,30,40,204],)"},
        {"PatBlt of white", [](RdpApi::Display& d) { d.PatBlt(240, QRect(0, 0, 8, 8), Qt::white); }, false,
         R"("D","PB",[16777215,0,0,8,8,240],)"},
        {"PatBlt drops alpha", [&](RdpApi::Display& d) { d.PatBlt(240, QRect(0, 0, 8, 8), translucent); }, false,
         R"("D","PB",[1193046,0,0,8,8,240],)"},
        {"PatBltWithBrushBitmap: 1-bits colour first",
         [](RdpApi::Display& d) { d.PatBltWithBrushBitmap(240, kRect, kAllOnes, QColor(0x000001), QColor(0x000002)); },
         false, R"("D","PBWBB",[[255,255,255,255,255,255,255,255],2,1,10,20,30,40,240],)"},
        {"PatBltWithCachedColorBrush", [](RdpApi::Display& d) { d.PatBltWithCachedColorBrush(240, kRect, 3); },
         false, R"("D","PBWCCB",[10,20,30,40,3,240],)"},
        {"PatBltWithCachedBrushBitmap: 0-bits colour first",
         [](RdpApi::Display& d) { d.PatBltWithCachedBrushBitmap(240, kRect, 3, QColor(0x000002), QColor(0x000001)); },
         false, R"("D","PBWCBB",[1,2,3,10,20,30,40,240],)"},
        {"MemBlt with cache id -1",
         [](RdpApi::Display& d) { d.MemBlt(204, kRect, -1, 4095, QPoint(7, 8)); }, false,
         R"("D","MB",[10,20,30,40,-1,4095,7,8,204],)"},
        {"ScrBlt", [](RdpApi::Display& d) { d.ScrBlt(204, kRect, QPoint(7, 8)); }, false,
         R"("D","SB",[10,20,30,40,7,8,204],)"},
        {"DrawRect", [](RdpApi::Display& d) { d.DrawRect(QRect(0, 0, 20, 20), Qt::red); }, false,
         R"("D","DR",[16711680,0,0,20,20],)"},
        {"DrawLine", [](RdpApi::Display& d) { d.DrawLine(13, QPoint(1, 2), QPoint(3, 4), Qt::black); }, false,
         R"("D","DL",[[1,2],[3,4],0,13],)"},
        {"DrawPolyline",
         [](RdpApi::Display& d) { d.DrawPolyline(13, {QPoint(1, 2), QPoint(-3, 4)}, QColor(0x0000FF)); }, false,
         R"("D","DP",[[[1,2],[-3,4]],255,13],)"},
        {"DrawPolyline of one point", [](RdpApi::Display& d) { d.DrawPolyline(13, {QPoint(5, 6)}, Qt::black); },
         false, R"("D","DP",[[[5,6]],0,13],)"},
        {"DrawPolyline without points", [](RdpApi::Display& d) { d.DrawPolyline(13, {}, Qt::black); }, false,
         R"("D","DP",[null,0,13],)"},
        {"DrawEllipse", [](RdpApi::Display& d) { d.DrawEllipse(13, kRect, QColor(0x010203)); }, false,
         R"("D","DE",[66051,10,20,30,40,13],)"},
        {"FillEllipse", [](RdpApi::Display& d) { d.FillEllipse(13, kRect, QColor(0x010203)); }, false,
         R"("D","FE",[66051,10,20,30,40,13],)"},
        {"FillEllipse with a pattern: 0-bits colour first",
         [](RdpApi::Display& d) { d.FillEllipse(13, kRect, kPattern, QColor(0x000001), QColor(0x000002)); }, false,
         R"("D","FECB",[[1,2,4,8,16,32,64,128],1,2,10,20,30,40,13],)"},
        {"DesktopSave", [](RdpApi::Display& d) { d.DesktopSave(4000000000u, kRect); }, false,
         R"("D","BS",[4000000000,10,20,30,40],)"},
        {"DesktopRestore", [](RdpApi::Display& d) { d.DesktopRestore(12, kRect); }, false,
         R"("D","BR",[12,10,20,30,40],)"},
        {"CacheColorBrush: PNG inline", [&](RdpApi::Display& d) { d.CacheColorBrush(2, brush); }, false,
         "\"D\",\"CCB\",[" + pngUrl(brush) + ",2],"},
        {"PatBltWithColorBrush: PNG inline", [&](RdpApi::Display& d) { d.PatBltWithColorBrush(240, kRect, brush); },
         false, "\"D\",\"PBWCB\",[" + pngUrl(brush) + ",10,20,30,40,240],"},
        {"CaretPos 0 sends only the id", [](RdpApi::Display& d) { d.CaretPos(0, kRect); }, true,
         R"("D","CP",[0],)"},
        {"CaretPos 7", [](RdpApi::Display& d) { d.CaretPos(7, kRect); }, true, R"("D","CP",[7,10,20,30,40],)"},
        {"SetCursor", [](RdpApi::Display& d) { d.SetCursor(65535); }, true, R"("D","SC",[65535],)"},
        {"SetNullCursor", [](RdpApi::Display& d) { d.SetNullCursor(); }, true, R"("D","SC",null,)"},
        {"SetDefaultCursor", [](RdpApi::Display& d) { d.SetDefaultCursor(); }, true, R"("D","SDC",null,)"},
        {"MoveCursor", [](RdpApi::Display& d) { d.MoveCursor(QPoint(-1, 700)); }, true, R"("D","MC",[-1,700],)"},
        {"CacheCursor: hot x beyond 0x7FFF is 0", [&](RdpApi::Display& d) { d.CacheCursor(3, shape, 40000, 3); },
         true, "\"D\",\"CC\",[" + pngUrl(shape) + ",0,3,3],"},
        {"CacheCursor: 32767 passes, 32768 does not",
         [&](RdpApi::Display& d) { d.CacheCursor(3, shape, 32767, 32768); }, true,
         "\"D\",\"CC\",[" + pngUrl(shape) + ",32767,0,3],"},
        {"CacheCursor of two planes, plane 1 first",
         [&](RdpApi::Display& d) { d.CacheCursor(4, plane, shape, 1, 2); }, true,
         "\"D\",\"CC\",[" + pngUrl(plane) + "," + pngUrl(shape) + ",1,2,4],"},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.label);
        // The frame buffer grows with each instruction and gets its opening bracket with the first
        // one. Clearing it for each row gives every row that same start.
        session->frameBuffer().clear();
        socketLog->pending.clear();
        clearWritten();
        c.call(display());
        if (c.immediate) {
            EXPECT_TRUE(session->frameBuffer().isEmpty());
            // An immediate instruction is wrapped and closed on its own, for example
            // ["D","CP",[0],"!"], and must leave the frame buffer untouched.
            EXPECT_EQ(texts(), QList<QByteArray>{"[" + c.expected + "\"!\"]"});
        } else {
            // The buffer stays open: it ends in a comma, ready for the next instruction, and
            // nothing reaches the socket yet.
            EXPECT_EQ(session->frameBuffer(), "[" + c.expected);
            EXPECT_TRUE(socketLog->written.isEmpty());
        }
        // Pointer and brush images never travel as binary messages.
        EXPECT_TRUE(socketLog->pending.isEmpty());
    }
}

TEST_F(DisplayInstructions, LongNamesWhenTheSessionAsksForThem)
{
    jpeg->setup.renderMode = 1;
    // Called after the mode is set, so that the session takes over the changed value before the
    // first instruction is written.
    session->SetInfo();
    display().SetNullCursor();
    // Black goes in first and white second, but the wire has 16777215 before 0, the same reversal
    // as with the short names.
    display().PatBltWithCachedBrushBitmap(240, kRect, 3, Qt::black, Qt::white);
    display().DesktopSave(1, kRect);
    EXPECT_EQ(texts(), QList<QByteArray>{R"(["display","SetCursor",null,"!"])"});
    // Two instructions share one opening bracket. The long name is not always the method's name:
    // DesktopSave is written as BitmapSave.
    EXPECT_EQ(session->frameBuffer(), R"(["display","PatBltWithCachedBrushBitmap",[16777215,0,3,10,20,30,40,240],)"
                                      R"("display","BitmapSave",[1,10,20,30,40],)");
}

// Cache images and image blits carry a display image that follows the
// binary-frames switch; both forms of CacheImage write the same instruction.
TEST_F(DisplayInstructions, ImagesFollowTheBinaryFramesSwitch)
{
    const QImage tile = noiseImage(16, 16);
    for (bool binaryFrames : {true, false}) {
        SCOPED_TRACE(binaryFrames ? "binary frames" : "text only");
        configure(80, 0, true, binaryFrames);
        session->frameBuffer().clear();
        socketLog->pending.clear();
        // The two CacheImage forms get the same tile and quality, once packed in a RemoteImage and
        // once as separate arguments, so their payloads can be compared.
        display().CacheImage(static_cast<unsigned char>(2), 4095, RemoteImage(tile, 50));
        display().CacheImage(2, 4095, tile, 50);
        display().ImageBlt(kRect, RemoteImage(tile, 50));
        const QJsonArray list = closedList(session->frameBuffer());
        // Three instructions of three entries each: prefix, name and arguments.
        ASSERT_EQ(list.size(), 9);
        QList<sessiontest::SentFrame> binaries = socketLog->pending;
        EXPECT_EQ(binaries.size(), binaryFrames ? 3 : 0);
        QByteArray previous;
        // Steps from instruction to instruction: 0 and 3 are the two CacheImage calls, 6 is the
        // ImageBlt.
        for (int i = 0; i < 9; i += 3) {
            EXPECT_EQ(list.at(i + 1).toString(), i < 6 ? "CI" : "IB");
            const QJsonArray arguments = list.at(i + 2).toArray();
            const Payload payload = payloadOf(arguments.at(0).toString(), binaries);
            EXPECT_EQ(payload.binary, binaryFrames);
            EXPECT_EQ(payload.mime, "image/lz4");
            if (i < 6) {
                EXPECT_EQ(arguments.at(1).toInt(), 2);
                EXPECT_EQ(arguments.at(2).toInt(), 4095);
                // Still null at the first CacheImage, which has nothing to compare with; the
                // second must then yield identical bytes.
                if (!previous.isNull()) {
                    EXPECT_EQ(payload.bytes, previous);
                }
                previous = payload.bytes;
            } else {
                // The image reference followed by the four numbers of the rectangle.
                EXPECT_EQ(arguments.size(), 5);
            }
        }
    }
}

TEST_F(DisplayInstructions, RemoteImageCarriesItsOwnQuality)
{
    // The 80 configured here must not be used: the images bring 33, 66 and 77, all different, so a
    // mixed-up or default quality would be noticed.
    configure(80, 0, false);
    display().ImageBlt(kRect, RemoteImage(noiseImage(40, 40), 33));
    display().CacheImage(static_cast<unsigned char>(1), 1, RemoteImage(noiseImage(40, 40), 66));
    display().CacheImage(1, 1, noiseImage(40, 40), 77);
    ASSERT_EQ(jpeg->calls.size(), 3u);
    EXPECT_EQ(jpeg->calls[0].quality, 33);
    EXPECT_EQ(jpeg->calls[1].quality, 66);
    EXPECT_EQ(jpeg->calls[2].quality, 77);
}

TEST_F(DisplayInstructions, NothingWithoutTheSession)
{
    // The braces matter: with parentheses this line could be read as a function declaration. With
    // an empty weak pointer there is no session to reach, and the three calls below must simply
    // return.
    RdpApi::Display detached{std::weak_ptr<PortavoSession>()};
    detached.DrawRect(QRect(0, 0, 20, 20), Qt::red);
    detached.SetNullCursor();
    detached.EndUpdate(true);
    // The second case: the session object lives on without its RDP side. Both routes are tried,
    // DrawRect for the frame buffer and the caret and cursor calls for immediate sending.
    dropRdp();
    display().DrawRect(QRect(0, 0, 20, 20), Qt::red);
    display().CaretPos(7, kRect);
    display().MoveCursor(QPoint(1, 1));
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    EXPECT_TRUE(session->immediateBuffer().isEmpty());
    EXPECT_TRUE(socketLog->written.isEmpty());
}

} // namespace
