// The immediate frame detector in a real RDP session made through the
// server's wiring: its image reaches the real browser session through the
// session's display view, ends the frame there, and decodes in the model
// browser.

#include "SessionTestSupport.h"

#include "DisplayFakes.h"
#include "display/FerrowJpeg.h"
#include "display/detectors/FrameDetectorImmediate.h"
#include "display/detectors/FrameDetectorFactory.h"
#include "display/session/SessionDisplayFactories.h"
#include "display/surface/RdpGdi.h"

namespace {

class ImmediateSession : public SessionTest {
protected:
    RdpGdi* surface() const { return static_cast<RdpGdi*>(rdp().surfaces().drawing.get()); }
};

TEST_F(ImmediateSession, AnImagePaintOfTheHostReachesTheBrowserAsOneEndedFrame)
{
    RdpSessionServices services;
    services.display = makeSessionDisplayFactories(frameDetectors());
    // The browser session's compressor, as the server wires it.
    makeBrowserSession(services, {}, [](std::weak_ptr<ISessionCanceller> c) -> std::shared_ptr<IImageCompressor> {
        return std::make_shared<FerrowJpeg>(std::move(c));
    });
    ASSERT_TRUE(machine().session());
    ASSERT_TRUE(rdp().createContext(connectionArguments({QStringLiteral("/v:host1"), QStringLiteral("/w:256"),
                                                         QStringLiteral("/h:192")})));
    ASSERT_TRUE(rdp().window().ui_create_window());
    browser->SetInfo();
    // The default algorithm has no detector of the display pipeline yet;
    // the immediate one is installed as the browser's debug command does.
    surface()->initFrameDetection(true, FrameDetectionImmediate);
    ASSERT_NE(dynamic_cast<FrameDetectorImmediate*>(surface()->currentDetector()), nullptr);
    EXPECT_EQ(rdp().debugFlags().frameDetectionAlgorithm, FrameDetectionImmediate);
    socketLog->written.clear();
    socketLog->pending.clear();

    QImage picture(24, 24, QImage::Format_RGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            picture.setPixel(x, y, qRgb(60 + 6 * x, 200 - 5 * y, 120));
    surface()->ui_paint_bitmap(QRect(40, 30, 24, 24), RemoteImage(picture, 0));
    EXPECT_EQ(browser->output().displayDataToSendLen(), browser->frameBuffer().size()) << "the frame ended";
    ASSERT_TRUE(browser->SendCurrentData("test"));

    model_browser::ModelBrowser model(QSize(256, 192));
    for (const sessiontest::SentFrame& frame : socketLog->written)
        model.receive(frame.binary, frame.bytes);
    EXPECT_TRUE(model.applied().contains(QStringLiteral("IB"))) << model.applied().join(',').toStdString();
    ASSERT_TRUE(model.errors().isEmpty()) << model.errors().join('\n').toStdString();
    const QImage shown = model.screen().copy(40, 30, 24, 24);
    long long sum = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            for (int shift : {0, 8, 16})
                sum += std::abs(int((shown.pixel(x, y) >> shift) & 0xFF) - int((picture.pixel(x, y) >> shift) & 0xFF));
    // A smooth picture at quality 88; the black screen around it, or the
    // image at another place, would be far off.
    EXPECT_LT(double(sum) / (3 * 24 * 24), 2.0);
}

} // namespace
