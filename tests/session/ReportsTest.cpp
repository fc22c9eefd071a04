// What the session tells the browser about its connection: the quality
// names, the title, the state texts of the milestones, the host's desktop
// size, and the browser's resize requests that cannot reach the host.

#include "SessionTestSupport.h"

#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "session/SessionStates.h"

#include <QRegularExpression>

#include <vector>

namespace {

// Drives a browser session without a live host: connected() opens the session, says hello and
// gives the RDP session a context from an argument list, after which each test sets fields on the
// settings or the session record by hand and calls the reporting method itself. What went out is
// read back through sent() and its filter control(), which compare the raw JSON text of the
// messages. Messages add up over a session's life, so expectations are either running totals or
// look at the last entry. The resize test at the end goes without this setup and builds a state
// machine of its own.
class ReportsTest : public SessionTest {
protected:
    // A browser session whose RDP session has a context for the arguments.
    std::shared_ptr<rdpSettings> connected(const QStringList& arguments, const RdpSessionServices& services = {})
    {
        makeBrowserSession(services);
        hello();
        // An ASSERT cannot be used in a function that returns a value, so a failed context is only
        // recorded here. Callers therefore check the returned settings with ASSERT_TRUE before
        // they use them.
        EXPECT_TRUE(rdp().createContext(connectionArguments(arguments)));
        return rdp().settings();
    }
    QList<QByteArray> sent()
    {
        // Has the browser side hand over what is pending before the texts are read; without it a
        // message just reported could be missing from the list.
        browser->SendCurrentData("test");
        return texts();
    }
    // The messages of that control instruction ("T", "S", "DS"), in order.
    QList<QByteArray> control(const char* name)
    {
        QList<QByteArray> out;
        // The closing quote and comma belong to the prefix: they keep "S" from also matching the
        // "SS" messages.
        const QByteArray prefix = QByteArray("[\"C\",\"") + name + "\",";
        for (const QByteArray& t : sent())
            if (t.startsWith(prefix))
                out << t;
        return out;
    }
};

TEST_F(ReportsTest, QualityNames)
{
    // The values sit on both sides of each threshold: 95, 75, 40, 20 and 1 are the lowest of their
    // names, and 94, 74, 39, 19 and 0 fall to the next one. The second number matters at 100,
    // where 2 gives Lossless and 1 does not; 95 with 3 is still Best Quality.
    const std::vector<std::tuple<int, int, const char*>> cases = {
        {100, 2, "Lossless"},     {100, 1, "Best Quality"}, {95, 3, "Best Quality"}, {94, 0, "High Quality"},
        {75, 0, "High Quality"},  {74, 0, "Good Quality"},  {40, 0, "Good Quality"}, {39, 0, "Fair Quality"},
        {20, 0, "Fair Quality"},  {19, 0, "Low Quality"},   {1, 0, "Low Quality"},   {0, 0, "Not Accelerated"},
        {-5, 0, "Not Accelerated"},
    };
    for (const auto& [quality, lossless, name] : cases)
        EXPECT_EQ(SessionBrowserReports::imageQualityName(quality, lossless), QString::fromLatin1(name))
            << quality << "/" << lossless;
}

TEST_F(ReportsTest, Titles)
{
    struct Case {
        const char* name;
        QStringList arguments;
        // Runs once the context exists and before setTitle(), so the title is built from the
        // changed values.
        std::function<void(RdpSession&, rdpSettings&)> adjust;
        const char* title;
    };
    const std::vector<Case> cases = {
        {"quality 80 at 16 bits", {QStringLiteral("/v:host1")},
         [](RdpSession& s, rdpSettings& st) {
             // 80 lies between 75 and 94, hence High Quality in the title.
             st.ImageQuality = 80;
             s.record().displayState.ColorDepth = 16;
         },
         "host1 -  Corvan Nimbrel Client  -  High Quality (16-bit color)"},
        {"32 bits has no depth; the DNS name is the host", {QStringLiteral("/v:host1")},
         [](RdpSession&, rdpSettings& st) { st.ServerDnsName = QStringLiteral("dns.example"); },
         "dns.example -  Corvan Nimbrel Client  -  Not Accelerated"},
        {"through the gateway", {QStringLiteral("/v:host1")},
         [](RdpSession& s, rdpSettings&) { s.record().setWardlinkMode(); },
         "+host1 -  Corvan Nimbrel Client  -  Not Accelerated"},
        {"recording", {QStringLiteral("/v:host1"), QStringLiteral("/record:demo")},
         [](RdpSession& s, rdpSettings&) { s.record().displayState.ColorDepth = 8; },
         "host1 -  Corvan Nimbrel Client  -  Not Accelerated record:\"demo\"  (8-bit color)"},
        {"a title option is sent as it is", {QStringLiteral("/v:host1"), QStringLiteral("/t:My desk")},
         [](RdpSession& s, rdpSettings&) {
             // Gateway mode and a 16-bit depth would add the "+" and the depth suffix to a built
             // title; both are set to show that the option's text gets neither.
             s.record().setWardlinkMode();
             s.record().displayState.ColorDepth = 16;
         },
         "My desk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = connected(c.arguments);
        ASSERT_TRUE(s);
        c.adjust(rdp(), *s);
        rdp().reports().setTitle();
        EXPECT_EQ(rdp().reports().title(), QString::fromUtf8(c.title));
        const QJsonArray message{QStringLiteral("C"), QStringLiteral("T"), QJsonArray{QString::fromUtf8(c.title)},
                                 QStringLiteral("!")};
        const QList<QByteArray> titles = control("T");
        ASSERT_FALSE(titles.isEmpty());
        // The last title is the one compared, since the list holds every title the session has
        // sent, not just the one from this setTitle().
        EXPECT_EQ(titles.last(), QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
}

TEST_F(ReportsTest, MilestonesReachTheBrowser)
{
    // The logged-in count is kept outside the session, so it is cleared first for the count of 1
    // below to hold.
    PortavoStatus::ResetForTest();
    const auto s = connected({QStringLiteral("/v:host1:3390")});
    ASSERT_TRUE(s);
    s->ServerDnsName = QStringLiteral("dns.example");
    // 0x1F is 31 in decimal, the last field of every state message below.
    s->NegotiationFlags = 0x1F;
    s->OsMajorType = 8;
    s->OsMinorType = 9;
    machine().SetCurrentState(machine().state(QStringLiteral("Connecting")));

    rdp().reports().mark_connected();
    EXPECT_EQ(rdp().record().connectionState, SessionConnectionRecord::Connected);
    EXPECT_TRUE(rdp().record().browserReported);
    EXPECT_EQ(machine().currentState()->objectName(), QStringLiteral("Connected"));
    rdp().reports().sendServerSettings();
    rdp().reports().mark_logged_in();
    // The second call is deliberate: the state texts go out again, but the session must not be
    // counted twice.
    rdp().reports().mark_logged_in();

    const auto state = [](const char* text) {
        // The name comes from ServerDnsName rather than host1, while the port 3390 is the one
        // given in the argument.
        return QByteArray(R"(["C","S",[")") + text + R"(","dns.example:3390","31"],"!"])";
    };
    EXPECT_EQ(control("S"), (QList<QByteArray>{state("Connected"), state("Active"), state("Start"),
                                               state("Logged in"), state("Active"), state("Start"),
                                               state("Logged in")}));
    EXPECT_EQ(control("SS"), QList<QByteArray>{QByteArray(R"(["C","SS",["8","9"],"!"])")});
    EXPECT_TRUE(rdp().record().remoteResizeEnabled);
    EXPECT_EQ(loggedInSessions(), 1) << "counted once per session";
    EXPECT_TRUE(socketLog->logLines.contains(QStringLiteral("RDP host Operating system: 8 9")));
}

TEST_F(ReportsTest, TheHostsDesktopSizeReachesTheBrowserOnceThereIsAnImage)
{
    auto made = std::make_shared<MadeParts>();
    ASSERT_TRUE(connected({QStringLiteral("/v:host1")}, recordingServices(made)));
    // This reference belongs to the first session's record. The second connected() below makes
    // another session, so the code after it fetches the record anew.
    rdpState& display = rdp().record().displayState;
    struct Step {
        int width, height;
        bool sent;
    };
    // A new size, the same size again (the image is kept and the browser,
    // which has it, is not told again: a re-activation at the same size
    // keeps the browser's picture), and a size no image can have.
    const std::vector<Step> steps = {{800, 600, true}, {800, 600, false}, {9000, 600, false}};
    // Taken after the session is set up, so that only detections caused by the steps are counted.
    int frameDetections = made->surface->frameDetections;
    int expectedSent = 0;
    for (const Step& step : steps) {
        display.Width = step.width;
        display.Height = step.height;
        rdp().window().ui_resize_window();
        // A running total, because control() returns all the session's messages: it is 1 after the
        // first 800 x 600 and stays 1 for the repeat and for 9000.
        expectedSent += step.sent ? 1 : 0;
        EXPECT_EQ(control("DS").size(), expectedSent) << step.width;
        EXPECT_EQ(made->surface->frameDetections, frameDetections + (step.sent ? 1 : 0)) << step.width;
        frameDetections = made->surface->frameDetections;
        // The local width follows the display state even when nothing is sent, so it is 9000 after
        // the last step.
        EXPECT_EQ(rdp().record().ferrow.localWidth, uint32_t(step.width));
    }
    EXPECT_EQ(control("DS").value(0), QByteArray(R"(["C","DS",[800,600],"!"])"));

    // The core's desktop resize goes through the drawing surface, which
    // hands it back (the session's own stand-in surface does).
    ASSERT_TRUE(connected({QStringLiteral("/v:host1")}));
    rdp().record().displayState.Width = 640;
    rdp().record().displayState.Height = 480;
    rdp().window().DesktopResize();
    EXPECT_EQ(control("DS"), QList<QByteArray>{QByteArray(R"(["C","DS",[640,480],"!"])")});
}

TEST_F(ReportsTest, ResizeRequestsThatCannotReachTheHost)
{
    auto m = std::make_shared<SessionStateMachine>(BrowserSide());
    RdpSession& s = *m->session();
    s.window().SetResizeDesktop(1280, 720);
    // The request is remembered even though it cannot be passed on yet.
    EXPECT_EQ(s.record().requestedDesktopSize(), QSize(1280, 720));
    // Not enabled (before logon).
    EXPECT_FALSE(s.window().OnResizeDesktop());
    // Enabled, without a context.
    s.record().remoteResizeEnabled = true;
    EXPECT_FALSE(s.window().OnResizeDesktop());
    // With a context but no display control channel: the desktop keeps its
    // size.
    ASSERT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:host1")})));
    EXPECT_FALSE(s.window().OnResizeDesktop());
    // 1024 is the width from before the request; 1280 here would mean that a failed resize had
    // changed the display state.
    EXPECT_EQ(s.record().displayState.Width, 1024) << "the display state is left as it is";
}

} // namespace
