// The session lifecycle behind a real browser session: what the browser
// receives when a session ends before it connected, and the browser
// session's JPEG compressor (the display's FerrowJpeg, made through the
// wiring) as its image path uses it.

#include "SessionTestSupport.h"

#include "display/FerrowJpeg.h"
#include "rdp/core/IBrowserSession.h"
#include "rdp/core/IRdpSession.h"
#include "session/SessionStates.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

namespace {

// Drives a real browser session through the SessionTest fixture and checks what the browser and
// the state machine see. A test makes the session, gives it the browser's hello and a setup text
// where the case needs them, then reads the machine's state, the control messages or the frames in
// the socket log. Some tests swap in a part: recording services show what a start created, and a
// compressor factory over a chosen TurboJPEG function table runs the image path with working or
// failing entry points.
class BrowserSessionTest : public SessionTest {};

TEST_F(BrowserSessionTest, AMissingComputerIsShownOnce)
{
    makeBrowserSession();
    hello();
    // The setup has a user but no "full address" line, so the start ends before any connection.
    // Comparing the whole list proves that the message comes once and that the closing "!" follows
    // it.
    configure(QStringLiteral("username:s:bob\n"));
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_EQ(controlMessages(),
              QList<QByteArray>{QByteArray(R"(["C","M",["Missing remote computer parameter.\nPlease contact your )"
                                           R"(system administrator.\nMissing computer name",true],"!"])")});
}

TEST_F(BrowserSessionTest, EndsTheUserOrTheBrowserCausedShowNothing)
{
    {
        // Closed by the browser (eClosedByWebSocket) before anything.
        makeBrowserSession();
        hello();
        browser->CloseHTML5Session();
        EXPECT_TRUE(machine().isCancelled());
        EXPECT_TRUE(controlMessages().isEmpty());
    }
    {
        // A managed server refuses the unsigned setup: the parser closes the
        // browser session itself, and the start ends as eClosedByUser.
        useConfiguration(QString());
        makeBrowserSession();
        hello();
        configure(QStringLiteral("full address:s:host1\n"));
        EXPECT_TRUE(machine().isCancelled());
        EXPECT_FALSE(rdp().context() && !machine().isCancelled());
        EXPECT_TRUE(controlMessages().isEmpty()) << controlMessages().value(0).toStdString();
    }
}

TEST_F(BrowserSessionTest, AStartedSessionHasItsContextAndWindow)
{
    auto made = std::make_shared<MadeParts>();
    makeBrowserSession(recordingServices(made));
    hello();
    // The port belongs to the address line: "host1:3390" has to arrive in the settings as the bare
    // host name "host1".
    configure(QStringLiteral("full address:s:host1:3390\nusername:s:bob\n"));
    EXPECT_FALSE(machine().isCancelled());
    EXPECT_EQ(machine().currentState()->objectName(), QStringLiteral("Connecting"));
    const auto s = rdp().settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ServerHostname, QStringLiteral("host1"));
    EXPECT_EQ(s->Username, QStringLiteral("bob"));
    ASSERT_TRUE(made->surface);
    // A single entry means the surface was given its size once during the start, not again by a
    // later step.
    EXPECT_EQ(made->surface->sizes.size(), 1);
    // The browser session sees this session as its RDP side.
    EXPECT_EQ(browser->rdpSide().connection.lock(), rdp().rdpSide().connection.lock());
    EXPECT_TRUE(browser->rdpSide().connection.lock()->hasConnectionContext());
    EXPECT_TRUE(controlMessages().isEmpty());
}

// Three smooth gradients, as 32-bit blue, green, red, unused: smooth, so
// that the compressor's chroma subsampling (4:2:2) stays within a few steps.
std::vector<unsigned int> picture(int w, int h)
{
    std::vector<unsigned int> p(size_t(w) * size_t(h));
    // Each ramp runs from 0 to 255 across the picture, so w and h must be at least 2 or the
    // division is by zero. For 48 x 32, the pixel at x = 47, y = 0 has red 255, green 0 and blue
    // 47 * 255 / 78 = 153, which gives 0xFFFF0099.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y * w + x)] = 0xFF000000u | unsigned((x * 255) / (w - 1)) << 16 | unsigned((y * 255) / (h - 1)) << 8
                                   | unsigned(((x + y) * 255) / (w + h - 2));
    return p;
}

std::function<std::shared_ptr<IImageCompressor>(std::weak_ptr<ISessionCanceller>)>
jpegCompressor(const TurboJpegEntryPoints& entryPoints)
{
    // The lambda keeps a pointer, not a copy, so the table must still exist whenever the session
    // calls the factory.
    const TurboJpegEntryPoints* table = &entryPoints;
    return [table](std::weak_ptr<ISessionCanceller> c) -> std::shared_ptr<IImageCompressor> {
        return std::make_shared<FerrowJpeg>(std::move(c), *table);
    };
}

TEST_F(BrowserSessionTest, TheCoresWindowOrdersReachTheBrowserAsTheirOwnInstruction)
{
    makeBrowserSession();
    hello(1);
    const std::shared_ptr<IBrowserSession> link = rdp().rdpSessionAdapter()->browserSession();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->ClientType(), 1);
    const QByteArray order = QByteArray::fromHex("2e0a000000000100aabbcc");
    // The order goes in through the core's link, not through the browser object, so the test
    // covers the path the RDP side uses.
    link->NativeRdpOrders(order);
    browser->SendCurrentData("test");
    int binary = 0;
    bool instruction = false;
    // A frame may already be written or still be queued, so both lists are read. The instruction
    // is a text frame and the order's bytes are a binary frame of their own, which must arrive
    // unchanged.
    for (const sessiontest::SentFrame& f : socketLog->written + socketLog->pending) {
        if (f.binary) {
            ++binary;
            EXPECT_EQ(f.bytes, order);
        } else {
            instruction |= f.bytes.contains(R"(["P","N",)");
        }
    }
    EXPECT_TRUE(instruction) << QString::fromUtf8(texts().join('\n')).toStdString();
    EXPECT_EQ(binary, 1);
    // With the browser session gone the core's link sends nothing.
    browser.reset();
    // The link is held by its own shared pointer and so outlives the browser session. The call has
    // no assertion after it: returning normally is what is checked.
    link->NativeRdpOrders(order);
}

TEST_F(BrowserSessionTest, JpegThroughTheWiringDecodesBack)
{
    makeBrowserSession({}, {}, jpegCompressor(TurboJpegEntryPoints::linked()));
    std::shared_ptr<IConnectionState> side = browser->rdpSide().connection.lock();
    ASSERT_TRUE(side);
    const int w = 48, h = 32;
    const std::vector<unsigned int> pixels = picture(w, h);
    std::vector<unsigned char> out(64 * 1024);
    std::string error;
    // The arguments after the pixels are 4 bytes per pixel, a row length of 48 * 4 = 192 bytes and
    // quality 95. The raw picture is 6144 bytes, so the 64 KiB buffer leaves ample room.
    const int n = browser->imageCompressor().turbo_jpeg_compress(out.data(), int(out.size()), w, h, pixels.data(), 4,
                                                                 w * 4, 95, error);
    ASSERT_GT(n, 0) << error;
    // A JPEG stream starts with the marker bytes FF D8.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);

    tjhandle d = tjInitDecompress();
    ASSERT_NE(d, nullptr);
    int dw = 0, dh = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(d, out.data(), (unsigned long)n, &dw, &dh, &sub, &space), 0);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    std::vector<unsigned char> back(size_t(w) * size_t(h) * 4);
    // BGRX puts blue in the first byte, which matches bits 0 to 7 of the source pixels; another
    // format would compare the wrong colours below.
    ASSERT_EQ(tjDecompress2(d, out.data(), (unsigned long)n, back.data(), w, w * 4, h, TJPF_BGRX, 0), 0);
    tjDestroy(d);
    long worst = 0;
    // Channel c sits at bit 8 * c of the source and at byte i * 4 + c of the decoded picture. The
    // fourth byte is unused and left out, and the largest single difference decides.
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::labs(long((pixels[i] >> (8 * c)) & 0xFF) - long(back[i * 4 + size_t(c)])));
    EXPECT_LE(worst, 24) << "quality 95 stays close to the picture";
    EXPECT_FALSE(machine().isCancelled());
}

// Takes the place of the compressor's init function; a null handle is how TurboJPEG reports that
// it could not start.
void* noHandle()
{
    return nullptr;
}

TEST_F(BrowserSessionTest, ACompressorThatCannotStartCancelsTheSession)
{
    // A copy of the linked table, so that replacing one entry leaves the other tests' table as it
    // was.
    TurboJpegEntryPoints failing = TurboJpegEntryPoints::linked();
    failing.initCompress = &noHandle;
    makeBrowserSession({}, {}, jpegCompressor(failing));
    hello();
    std::shared_ptr<IConnectionState> side = browser->rdpSide().connection.lock();
    ASSERT_TRUE(side);
    const std::vector<unsigned int> pixels = picture(8, 8);
    std::vector<unsigned char> out(16 * 1024);
    std::string error;
    // The failure shows when the first picture is compressed: the call returns 0 bytes, and the
    // compressor cancels the session through the canceller its factory was given.
    EXPECT_EQ(browser->imageCompressor().turbo_jpeg_compress(out.data(), int(out.size()), 8, 8, pixels.data(), 4, 32,
                                                             80, error),
              0);
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_EQ(controlMessages(),
              QList<QByteArray>{QByteArray(R"(["C","M",["Failed to load library \nCorvanFerrow",true],"!"])")});
}

} // namespace
