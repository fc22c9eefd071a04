// A window dragged across xrdp's desktop, in a browser session wired as the
// server program wires it (makeRdpSessionServices), with the session's
// order trace on: every screen copy the host draws with (a ScrBlt order,
// seen in the trace as "ui_scrblt") reaches the browser as a screen copy
// ("SB") and not as the pixels it moved, and the model browser, applying
// what the browser was sent, ends with the server's picture. The session
// runs at image quality 100 with LZ4 as its lossless form, so that every
// image is exact, and every packet is acknowledged at once.

#include "SessionTestSupport.h"

#include "PeerPictureTest.h"
#include "PeerSessionSetup.h"
#include "KnownPicture.h"
#include "ModelBrowser.h"
#include "XwdImage.h"
#include "harness/EventLoopWait.h"
#include "harness/HarnessStep.h"
#include "harness/PeerConnection.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"
#include "shell/IHostLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// Moves of the drag and the pause between them (20 a second).
constexpr int kMoves = 20;
constexpr const char* kPause = "0.05";

QCoreApplication& app()
{
    return portavo::test::testApplication("server_drag_peer_test");
}

using peersession::peerDir;

// The order trace's lines of this thread, collected while a test runs.
QStringList s_orders;
// The first lines of the trace, printed with the counts.
QStringList s_firstLines;
constexpr int kLinesShown = 12;
QtMessageHandler s_previousHandler = nullptr;

void collectOrders(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    static const char* const kOrders[] = {"ui_scrblt", "ui_memblt", "ui_paint_bitmap", "ui_opaque_rect",
                                          "ui_multi_opaque_rect", "patblt_solid_color", "ui_dstblt"};
    for (const char* order : kOrders)
        if (text.contains(QLatin1Char(' ') + QLatin1String(order) + QLatin1Char(' '))) {
            s_orders << QLatin1String(order);
            if (s_firstLines.size() < kLinesShown)
                s_firstLines << text;
            return;
        }
    if (s_previousHandler)
        s_previousHandler(type, context, text);
}

class ServerDragPeer : public PeerPictureTest {
protected:
    ServerDragPeer() : PeerPictureTest(QSize(kWidth, kHeight)) {}

    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        s_orders.clear();
        s_firstLines.clear();
        s_previousHandler = qInstallMessageHandler(collectOrders);
    }
    void TearDown() override
    {
        qInstallMessageHandler(s_previousHandler);
        SessionTest::TearDown();
    }

    void connect()
    {
        std::string error;
        const auto login = peersession::login(&error);
        ASSERT_TRUE(login) << error;
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
        peersession::startTick(m_tick, browser, socketLog);
        hello();
        configure(peersession::setup(*login, kWidth, kHeight) + QStringLiteral("session bpp:i:32\n"));
        browser->profile().setImageQuality(100, 2);
        rdp().settings()->Domain = peersession::backend();
        ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                      || machine().isCancelled(); },
                         30000))
            << report();
        ASSERT_FALSE(machine().isCancelled()) << report();
        browser->processJSON(R"(["p","s",["user_logged_in"]])");
        rdp().debugFlags().debugRdpOrder = true;
    }

    // The display instructions applied since the from-th, by short name.
    QMap<QString, int> instructionCounts(int from) const
    {
        QMap<QString, int> counts;
        const QStringList& applied = m_model.applied();
        for (int i = from; i < applied.size(); ++i)
            ++counts[applied.at(i)];
        return counts;
    }
    static QMap<QString, int> orderCounts()
    {
        QMap<QString, int> counts;
        for (const QString& order : s_orders)
            ++counts[order];
        return counts;
    }
};

TEST_F(ServerDragPeer, TheHostsScreenCopiesOfADraggedWindowReachTheBrowserAsCopies)
{
    connect();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spin([&] { return m_model.applied().size() > 0 || machine().isCancelled(); }, 20000)) << report();
    settle();

    const xwd::Picture picture = knownPicture(80, 120);
    const QString picturePath = m_files.filePath(QStringLiteral("picture.xwd"));
    {
        QFile f(picturePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xwd::write(picture, "portavo-known-picture"));
    }
    std::string output;
    ASSERT_TRUE(step({"show", "--dir", peerDir(), "--picture", picturePath.toStdString(), "--at", "+200+150"},
                     &output))
        << output;
    settle();

    // The drag: the window manager moves the picture's frame 20 times a
    // second, a few pixels each time, as a pointer drag does.
    s_orders.clear();
    s_firstLines.clear();
    const int appliedBefore = int(m_model.applied().size());
    const qint64 bytesBefore = m_bytes;
    const std::string script = "w=$(xdotool search --name '^xwud: portavo-known-picture$' | head -n 1); "
                               "[ -n \"$w\" ] || exit 3; i=1; while [ $i -le "
                               + std::to_string(kMoves) + " ]; do xdotool windowmove \"$w\" $((200 + 12 * i)) "
                               "$((150 + 7 * i)) || exit 4; sleep " + kPause + "; i=$((i + 1)); done";
    ASSERT_TRUE(step({"desktop", "--dir", peerDir(), "--bound", "60", "--", "sh", "-c", script}, &output)) << output;
    settle();

    const QMap<QString, int> orders = orderCounts();
    const QMap<QString, int> counts = instructionCounts(appliedBefore);
    std::printf("host orders during the drag:%s\nbrowser instructions:%s\nbytes to the browser: %lld\n",
                countsText(orders).c_str(), countsText(counts).c_str(), (long long)(m_bytes - bytesBefore));
    for (const QString& line : s_firstLines)
        std::printf("  %s\n", qPrintable(line));
    // The trace saw the host draw the moves, and each screen copy of the
    // host is one of the browser's.
    EXPECT_FALSE(orders.isEmpty()) << "no order of the host was traced during the drag";
    EXPECT_EQ(counts.value(QStringLiteral("SB")), orders.value(QStringLiteral("ui_scrblt")))
        << countsText(orders) << " /" << countsText(counts);

    // A terminal printing 40 lines into its 16 rows scrolls them.
    s_orders.clear();
    s_firstLines.clear();
    const int appliedBeforeScroll = int(m_model.applied().size());
    ASSERT_TRUE(step({"term", "--dir", peerDir(), "--text", "portavo lines of text", "--at", "+60+60"}, &output))
        << output;
    settle();
    const QMap<QString, int> scrollOrders = orderCounts();
    const QMap<QString, int> scrollCounts = instructionCounts(appliedBeforeScroll);
    std::printf("host orders during the scroll:%s\nbrowser instructions:%s\n", countsText(scrollOrders).c_str(),
                countsText(scrollCounts).c_str());
    for (const QString& line : s_firstLines)
        std::printf("  %s\n", qPrintable(line));
    EXPECT_EQ(scrollCounts.value(QStringLiteral("SB")), scrollOrders.value(QStringLiteral("ui_scrblt")))
        << countsText(scrollOrders) << " /" << countsText(scrollCounts);

    deliver();
    const std::shared_ptr<IDrawingSurface> surface = rdp().surfaces().drawing;
    const QImage* image = surface ? surface->screenImage() : nullptr;
    ASSERT_TRUE(image);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            wrong += (m_model.screen().pixel(x, y) | 0xFF000000u) != (image->pixel(x, y) | 0xFF000000u);
    EXPECT_EQ(wrong, 0) << "pixels of the model browser that differ from the server's picture";
    EXPECT_TRUE(m_model.errors().isEmpty()) << m_model.errors().join('\n').toStdString();
    EXPECT_FALSE(machine().isCancelled()) << report();
    browser->CloseHTML5Session();
}

} // namespace
