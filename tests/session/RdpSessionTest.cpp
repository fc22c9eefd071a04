// The RDP session object: its initialisation, the window of a connection
// (desktop size, local size, monitor metrics, the screen image), context
// renewal through the real context and argument parser, and what its
// destruction leaves behind.

#include "SessionTestSupport.h"

#include "gateway/session/RdpApi.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <vector>

namespace {

// Gives a test two things: `m`, a state machine that owns a session, and `made`, where the
// factories wired into that session leave the parts they build. A test acts on the session and
// then reads `made` to see what reached the surface, the seamless part or the channel managers.
// Other machines built from `recordingServices(made)` write to the same record, so a test that
// mixes machines has to mind whose part it is reading.
class RdpSessionTest : public SessionTest {
protected:
    // The order matters: `made` has to exist before `recordingServices` is given it, and the
    // machine comes last because its session is initialised with those services while it is being
    // made.
    void SetUp() override
    {
        SessionTest::SetUp();
        made = std::make_shared<MadeParts>();
        m = makeMachine(recordingServices(made));
    }
    void TearDown() override
    {
        // The session goes before the base fixture is taken down, so whatever its destruction does
        // still finds the base's state. A test that has already reset `m` loses nothing, since
        // resetting an empty pointer has no effect.
        m.reset();
        SessionTest::TearDown();
    }
    // Dereferences `m` without a check, so it must not be called once a test has reset `m`.
    RdpSession& session() { return *m->session(); }
    // Makes a context from an argument list and returns its settings. The check inside is an
    // EXPECT because a function that returns a value cannot use ASSERT, so callers assert on the
    // returned pointer where they go on to use it. That pointer shares ownership: the settings
    // stay readable after a renewal has replaced their context.
    std::shared_ptr<rdpSettings> connect(const QStringList& arguments)
    {
        EXPECT_TRUE(session().createContext(connectionArguments(arguments)));
        return session().settings();
    }

    // Declared before `m`, so even without `TearDown` the machine would be destroyed first and the
    // record would outlive it.
    std::shared_ptr<MadeParts> made;
    std::shared_ptr<SessionStateMachine> m;
};

TEST_F(RdpSessionTest, InitNeedsAnOwningSharedPointer)
{
    // An object on the stack has no shared owner, so `init` cannot get a shared or weak pointer to
    // itself and throws `std::bad_weak_ptr`. It is given empty services, which keeps it from
    // adding anything to `made`; the counts below belong to the fixture's session.
    RdpSession loose(BrowserSide(), m.get(), RdpSessionServices());
    EXPECT_THROW(loose.init(), std::bad_weak_ptr);

    // Owned, it made its parts through the wiring, and asked the surface
    // for a frame detector once.
    ASSERT_TRUE(made->surface);
    ASSERT_TRUE(made->seamless);
    EXPECT_EQ(made->surface->frameDetections, 1);
    EXPECT_EQ(session().surface(), made->surface);
}

TEST_F(RdpSessionTest, EmptyWiringGivesTheStandIns)
{
    // No factories at all: the session still has to come up with a surface that can draw and a
    // seamless protocol object, while the optional parts, the graphics handle and the agent, stay
    // empty.
    auto bare = makeMachine();
    RdpSession& s = *bare->session();
    ASSERT_TRUE(s.surface());
    EXPECT_TRUE(s.surfaces().drawing);
    EXPECT_FALSE(s.surfaces().gdi);
    ASSERT_TRUE(s.velisseProtocol());
    EXPECT_FALSE(s.seamlessParts().agent);
    // A context gets a channel manager with an empty static list.
    ASSERT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:host1")})));
    ASSERT_TRUE(s.context()->channels);
    EXPECT_TRUE(s.context()->channels->staticChannels().isEmpty());
}

TEST_F(RdpSessionTest, TheBrowserSidesFamiliesAreTheirOwnersAndGoWithTheSession)
{
    const RdpSide side = session().rdpSide();
    // The addresses are compared as `const void*`, so each owner is first cast to the very
    // interface that the family points to. One object can serve two families, as `input()` does
    // for keyboard and pointer, and its base subobjects may lie at different addresses; without
    // the casts equal objects could compare as different.
    const struct {
        const char* family;
        const void* reached;
        const void* owner;
    } cases[] = {
        {"keyboard", side.keyboard.lock().get(), static_cast<IHostKeyboard*>(&session().input())},
        {"pointer", side.pointer.lock().get(), static_cast<IHostPointer*>(&session().input())},
        {"traffic", side.traffic.lock().get(), static_cast<IHostTraffic*>(&session().hostConnection())},
        {"sound", side.sound.lock().get(), static_cast<IHostSound*>(&session().channelRelay())},
        {"clipboard", side.clipboard.lock().get(), static_cast<IHostClipboard*>(&session().channelRelay())},
        {"heartbeat", side.heartbeat.lock().get(), static_cast<IBrowserHeartbeat*>(&session().heartbeat())},
        {"connection", side.connection.lock().get(), static_cast<IConnectionState*>(&session().reports())},
        {"desktop", side.desktop.lock().get(), static_cast<IHostDesktop*>(&session().window())},
        {"parts", side.parts.lock().get(), static_cast<ISessionParts*>(&session())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reached, c.owner) << c.family;

    // None keeps the session: with it every family has gone.
    m.reset();
    // `side` is a copy that outlives the session, so this asks whether the weak pointers in it
    // kept anything alive. The raw pointers in `cases` dangle from here on and must not be
    // followed.
    EXPECT_TRUE(side.keyboard.expired() && side.pointer.expired() && side.traffic.expired() && side.sound.expired()
                && side.clipboard.expired() && side.heartbeat.expired() && side.connection.expired()
                && side.desktop.expired() && side.parts.expired());
}

// Graphics decoding that makes nothing: the core then fails what would
// have gone to it.
class NoGraphics final : public IRdpGraphicsFactory {
public:
    std::shared_ptr<IRdpConnectionGraphics> connection_new(rdpContext&) override { return nullptr; }
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp&) override { return nullptr; }
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override { return nullptr; }
};

TEST_F(RdpSessionTest, GraphicsDecodingIsMadeOnceOverTheSessionsSurface)
{
    RdpSessionServices services = recordingServices(made);
    // The surface's handle as graphics decoding calls it; only its owner
    // is compared, nothing is drawn on it.
    const std::shared_ptr<IRdpGdi> gdi(std::make_shared<int>(0), nullptr);
    // The recording maker is copied out before the member is replaced. The new maker calls that
    // copy and changes just `gdi`, so the surface is still recorded in `made`; calling back
    // through `services` instead would reach the replacement itself.
    const auto makeSurface = services.display.makeSurface;
    services.display.makeSurface = [makeSurface, gdi](SessionSurfaceView session) {
        SessionSurfaces parts = makeSurface(std::move(session));
        parts.gdi = gdi;
        return parts;
    };
    // Declared before the machine because the maker writes to it by reference, and so it has to
    // outlive the session that holds the maker.
    std::vector<std::weak_ptr<IRdpGdi>> handed;
    const auto factory = std::make_shared<NoGraphics>();
    services.makeGraphics = [&handed, factory](std::weak_ptr<IRdpGdi> surface) {
        handed.push_back(std::move(surface));
        return factory;
    };
    auto machine = makeMachine(services);
    RdpSession& s = *machine->session();
    // One handle after construction alone, before any context exists: the factory belongs to the
    // session and not to a connection. The same count is checked again after two contexts.
    ASSERT_EQ(handed.size(), 1u);
    // `gdi` shares ownership of an int but points to null, so comparing the pointers would also
    // succeed for an unrelated empty handle. Two handles have the same owner exactly when neither
    // is ordered before the other by `owner_before`.
    EXPECT_FALSE(handed[0].owner_before(gdi) || gdi.owner_before(handed[0])) << "not the session's surface";
    // Every connection of the session, a renewed one too, is wired with it.
    for (const char* host : {"/v:host1", "/v:host2"}) {
        ASSERT_TRUE(s.createContext(connectionArguments({QLatin1String(host)})));
        EXPECT_EQ(s.context()->graphicsFactory(), factory.get()) << host;
    }
    EXPECT_EQ(handed.size(), 1u);

    // Without a maker, or when it makes none, the session's stand-in takes
    // the updates.
    services.makeGraphics = [](std::weak_ptr<IRdpGdi>) { return nullptr; };
    // The first entry has no graphics maker set, the second has one that returns null. Both have
    // to end with a factory in the context that is not the `NoGraphics` object from above.
    for (const RdpSessionServices& other : {recordingServices(made), services}) {
        auto bare = makeMachine(other);
        ASSERT_TRUE(bare->session()->createContext(connectionArguments({QStringLiteral("/v:host1")})));
        ASSERT_TRUE(bare->session()->context()->graphicsFactory());
        EXPECT_NE(bare->session()->context()->graphicsFactory(), factory.get());
    }
}

// Rounding goes down to a multiple of four: 1023 becomes 1020 (4 × 255) and 767 becomes 764 (4 ×
// 191). For the local size this applies to a plain desktop, while full screen and a remote
// application keep 1023 by 767. The monitor metrics are rounded in all four cases, so in the last
// two they are smaller than the local size.
TEST_F(RdpSessionTest, WindowSizesAndMonitorMetrics)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        bool fullscreen;
        int seamless;
        uint32_t localWidth, localHeight;
        QRect metrics;
    };
    const std::vector<Case> cases = {
        {"a plain desktop is aligned to four", 1023, 767, false, kSeamlessNone, 1020, 764, QRect(0, 0, 1020, 764)},
        {"an aligned desktop stays", 1280, 720, false, kSeamlessNone, 1280, 720, QRect(0, 0, 1280, 720)},
        {"full screen keeps the size", 1023, 767, true, kSeamlessNone, 1023, 767, QRect(0, 0, 1020, 764)},
        {"a remote application keeps the size", 1023, 767, false, kSeamlessRemoteApp, 1023, 767,
         QRect(0, 0, 1020, 764)},
    };
    const auto s = connect({QStringLiteral("/v:host1")});
    ASSERT_TRUE(s);
    // The cases share one context, so each writes every input it depends on, and the record of the
    // previous case is emptied before `ui_init` runs again. Otherwise the monitor list could not
    // be expected to hold exactly one entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s->DesktopWidth = c.width;
        s->DesktopHeight = c.height;
        s->Fullscreen = c.fullscreen;
        session().record().seamlessType = c.seamless;
        made->seamless->monitors.clear();
        made->seamless->screenCount = 0;
        ASSERT_TRUE(session().window().ui_init());
        EXPECT_EQ(session().record().ferrow.localWidth, c.localWidth);
        EXPECT_EQ(session().record().ferrow.localHeight, c.localHeight);
        // The requested desktop width stays as it was; rounding shows in the local size and the
        // metrics, not in the settings.
        EXPECT_EQ(s->DesktopWidth, c.width);
        EXPECT_EQ(made->seamless->screenCount, 1);
        ASSERT_EQ(made->seamless->monitors.size(), 1);
        EXPECT_EQ(made->seamless->monitors[0].first, c.metrics);
        EXPECT_EQ(made->seamless->monitors[0].second, 0);
    }
    // The two-point `QRect` takes its bottom right corner as inclusive, so (1022, 766) means 1023
    // by 767. That is the unrounded desktop of the last case in the table, and a change to that
    // row has to be made here too.
    EXPECT_EQ(session().window().get_workarea_geometry(0), QRect(QPoint(0, 0), QPoint(1022, 766)));
}

TEST_F(RdpSessionTest, CreatingTheWindowMakesTheScreenImage)
{
    const auto s = connect({QStringLiteral("/v:host1"), QStringLiteral("/w:1366"), QStringLiteral("/h:768")});
    ASSERT_TRUE(s);
    // Called without `ui_init` before it. 1366 is not a multiple of four (4 × 341 is 1364), so the
    // expected sizes show that the image and the local width take the requested size unrounded
    // here. Comparing the whole list also pins that the surface was sized once.
    ASSERT_TRUE(session().window().ui_create_window());
    EXPECT_EQ(made->surface->sizes, QList<QSize>{QSize(1366, 768)});
    ASSERT_TRUE(made->surface->screenImage());
    EXPECT_EQ(made->surface->screenImage()->size(), QSize(1366, 768));
    EXPECT_EQ(session().record().ferrow.localWidth, 1366u);
}

TEST_F(RdpSessionTest, NoContextMeansNoWindowAndTheBrowserIsTold)
{
    EXPECT_FALSE(session().window().ui_init());
    // A desktop of size zero in the inclusive form: the right and bottom edges are 0 - 1, which
    // gives a rectangle of no width and no height.
    EXPECT_EQ(session().window().get_workarea_geometry(0), QRect(QPoint(0, 0), QPoint(-1, -1)));
    EXPECT_FALSE(session().window().can_resize_local_screen());

    // The second half needs a browser to talk to. `rdp()` and `machine()` now mean the session
    // made here and not the fixture's `m`; it has no context either, so creating the window fails,
    // cancels the machine and sends the one message compared below.
    makeBrowserSession(recordingServices(made));
    hello();
    EXPECT_FALSE(rdp().window().ui_create_window());
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_EQ(controlMessages(), QList<QByteArray>{QByteArray(R"(["C","M",["Failed to initialize UI",true],"!"])")});
}

// The server's H.264 probe decides, through the session, whether a
// connection asking for the graphics pipeline offers H.264.
TEST_F(RdpSessionTest, TheServicesH264ProbeDecidesWhetherTheConnectionOffersH264)
{
    struct Case {
        const char* what;
        std::function<bool()> probe;
        bool offered;
    };
    const Case cases[] = {
        {"no probe", {}, false},
        {"probe says no", [] { return false; }, false},
        {"probe says yes", [] { return true; }, true},
    };
    // The probe is part of the services a machine is built from, so every case needs a machine of
    // its own. The request for the graphics pipeline stays in force in all three; what the probe
    // changes is the H.264 flag, and an empty probe counts as a no.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RdpSessionServices services = recordingServices(made);
        services.h264Supported = c.probe;
        auto machine = makeMachine(services);
        RdpSession& s = *machine->session();
        ASSERT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:host1"), QStringLiteral("/gfx:h264")})));
        ASSERT_TRUE(s.settings());
        EXPECT_TRUE(s.settings()->SupportGraphicsPipeline);
        EXPECT_EQ(s.settings()->GfxH264, c.offered);
    }
}

// Two sources meet in a renewal: the argument list is parsed again, and values the old connection
// picked up are laid over it. The port shows the difference. `ServerPort` returns to the list's
// 3390 in every row, while the displayed name is built from the old DNS name and the old port:
// 3389 and 0 add nothing, 3390 gives `dns.example:3390`.
TEST_F(RdpSessionTest, RenewalCarriesCredentialsHostAndQuality)
{
    struct Case {
        const char* name;
        int32_t oldPort;
        QString displayHost;
    };
    const std::vector<Case> cases = {
        {"the default port is not shown", 3389, QStringLiteral("dns.example")},
        {"port 0 is not shown", 0, QStringLiteral("dns.example")},
        {"another port is shown", 3390, QStringLiteral("dns.example:3390")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto old = connect({QStringLiteral("/v:host1:3390"), QStringLiteral("/u:alice"),
                                  QStringLiteral("/p:secret"), QStringLiteral("/d:corp"),
                                  QStringLiteral("/g:gw.example"), QStringLiteral("/gu:gwuser"),
                                  QStringLiteral("/gp:gwpass")});
        ASSERT_TRUE(old);
        ASSERT_EQ(old->ServerPort, 3390);
        // What the connection changed since the list was parsed.
        old->ServerDnsName = QStringLiteral("dns.example");
        old->ServerPort = c.oldPort;
        old->ServerHostname = QStringLiteral("host2");
        old->Username = QStringLiteral("bob");
        old->Password = QStringLiteral("pw2");
        old->Domain = QStringLiteral("corp2");
        old->GatewayUsername = QStringLiteral("gw2");
        old->GatewayPassword = QStringLiteral("gwpw2");
        old->AcceleratedClientHost = QStringLiteral("accel.example");
        // Held weakly so that the test itself does not keep the context alive. `old` keeps just
        // the settings, which also means their address cannot be reused and the comparison of `s`
        // with `old` is meaningful.
        std::weak_ptr<rdpContext> previous = session().context();

        session().RenewContext(true);
        const auto s = session().settings();
        ASSERT_TRUE(s);
        EXPECT_NE(s, old);
        EXPECT_TRUE(previous.expired()) << "the previous context is released";
        EXPECT_EQ(s->ServerHostname, QStringLiteral("host2"));
        EXPECT_EQ(s->ServerPort, 3390) << "the port comes from the list again";
        EXPECT_EQ(s->ServerNameText, c.displayHost);
        EXPECT_EQ(s->AcceleratedClientHost, QStringLiteral("accel.example"));
        EXPECT_EQ(s->Username, QStringLiteral("bob"));
        EXPECT_EQ(s->Password, QStringLiteral("pw2"));
        EXPECT_EQ(s->Domain, QStringLiteral("corp2"));
        EXPECT_EQ(s->GatewayUsername, QStringLiteral("gw2"));
        EXPECT_EQ(s->GatewayPassword, QStringLiteral("gwpw2"));
        EXPECT_EQ(s->ImageQuality, old->ImageQuality);
        // The new connection's window was prepared.
        EXPECT_EQ(made->seamless->screenCount, 1);
    }
}

// Here an accelerated port is set, and it replaces the list's port: the new context dials 3399.
// The displayed name stays plain `host1`, so that port is not shown. The size moves from the
// list's 1600 by 900 to the 1280 by 1024 the old connection ended with, and the quality from 0 to
// 40.
TEST_F(RdpSessionTest, RenewalAfterAFallbackCarriesTheSizeAndQuality)
{
    const auto old = connect({QStringLiteral("/v:host1"), QStringLiteral("/w:1600"), QStringLiteral("/h:900")});
    ASSERT_TRUE(old);
    ASSERT_EQ(old->ImageQuality, 0u);
    old->ImageQuality = 40;
    old->AcceleratedClientPort = 3399;
    old->DesktopWidth = 1280;
    old->DesktopHeight = 1024;
    session().RenewContext(true);
    const auto s = session().settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ImageQuality, 40u);
    EXPECT_EQ(s->ServerPort, 3399);
    EXPECT_EQ(s->DesktopWidth, 1280u);
    EXPECT_EQ(s->DesktopHeight, 1024u);
    EXPECT_EQ(s->ServerNameText, QStringLiteral("host1"));
}

TEST_F(RdpSessionTest, ARedirectionIsAppliedAndKeptAfterTheRecordIsCleared)
{
    ASSERT_TRUE(connect({QStringLiteral("/v:host1"), QStringLiteral("/u:alice"), QStringLiteral("/d:corp")}));
    rdpRedirection& r = session().record().redirection;
    // The flags say which fields of the record count; a field filled in without its flag is not
    // taken. `r` refers to the session's own record, so these writes are what the core reads.
    r.flags = LB_TARGET_NET_ADDRESS | LB_USERNAME | LB_DOMAIN;
    r.TargetNetAddress = QStringLiteral("10.0.0.9");
    r.Username = QStringLiteral("ruser");
    r.Domain = QStringLiteral("rdom");
    // The host's redirection as the core takes it: the current settings
    // follow the record and the machine gets the redirect event (Starting
    // ignores it).
    ASSERT_TRUE(rdp_client_redirect(*session().context()->rdp(), nullptr));
    session().RenewContext(true);
    auto s = session().settings();
    EXPECT_EQ(s->ServerHostname, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(s->Username, QStringLiteral("ruser"));
    EXPECT_EQ(s->Domain, QStringLiteral("rdom"));

    // The core clears the record after the auto-reconnect cookie; the next
    // renewal still connects to the target with its credentials.
    session().record().reset_R_R();
    // With the record empty, the target and credentials found after the second renewal must have
    // been carried by the session from elsewhere than the record.
    EXPECT_EQ(session().record().redirection.flags, 0u);
    EXPECT_TRUE(session().record().redirection.TargetNetAddress.isEmpty());
    session().RenewContext(true);
    s = session().settings();
    EXPECT_EQ(s->ServerHostname, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(s->Username, QStringLiteral("ruser"));
    EXPECT_EQ(s->Domain, QStringLiteral("rdom"));
    // One channel manager per context.
    EXPECT_EQ(made->channelManagers, 3);
}

// Every row fills in all the target fields and varies the flags alone, so the result shows the
// order of preference: FQDN, NetBIOS name, address, and with a routing token the original host.
// The choice is read in three places that have to agree: the current settings after the redirect,
// the renewed context, and a context parsed afresh.
TEST_F(RdpSessionTest, TheHostTheCoreLeavesForIsTheHostTheNextContextDials)
{
    struct Case {
        const char* name;
        uint32_t flags;
        const char* host;
    } cases[] = {
        {"FQDN before NetBIOS name and address", LB_TARGET_FQDN | LB_TARGET_NETBIOS_NAME | LB_TARGET_NET_ADDRESS,
         "fqdn.example"},
        {"NetBIOS name before the address", LB_TARGET_NETBIOS_NAME | LB_TARGET_NET_ADDRESS, "NBHOST"},
        {"the address alone", LB_TARGET_NET_ADDRESS, "10.0.0.9"},
        {"a routing token keeps the host", LB_LOAD_BALANCE_INFO | LB_TARGET_NET_ADDRESS, "host1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A context parsed from the list follows the record too, so a redirection left from the
        // previous row would decide the host `connect` starts from. The last row depends on this:
        // it expects `host1` right after a row that ended on 10.0.0.9.
        session().record().reset_R_R();
        ASSERT_TRUE(connect({QStringLiteral("/v:host1")}));
        rdpRedirection& r = session().record().redirection;
        r.flags = c.flags;
        r.TargetFQDN = QStringLiteral("fqdn.example");
        r.TargetNetBiosName = QStringLiteral("NBHOST");
        r.TargetNetAddress = QStringLiteral("10.0.0.9");
        r.LoadBalanceInfo = "Cookie: msts=1";
        ASSERT_TRUE(rdp_client_redirect(*session().context()->rdp(), nullptr));
        EXPECT_EQ(session().settings()->ServerHostname, QString::fromLatin1(c.host)) << "the core's choice";
        session().RenewContext(true);
        EXPECT_EQ(session().settings()->ServerHostname, QString::fromLatin1(c.host)) << "the new context's";
        // A context made from the argument list alone (a reconnect's) too.
        ASSERT_TRUE(connect({QStringLiteral("/v:host1")}));
        EXPECT_EQ(session().settings()->ServerHostname, QString::fromLatin1(c.host)) << "the argument parser's";
    }
}

TEST_F(RdpSessionTest, RenewalWithoutAContextDoesNothing)
{
    session().RenewContext(true);
    EXPECT_FALSE(session().context());
    EXPECT_EQ(made->channelManagers, 0);
}

TEST_F(RdpSessionTest, DestructionCleansUpOnce)
{
    // The login count is shared beyond one session, and the checks below compare it with exactly 1
    // and 0, so it has to start from nothing.
    PortavoStatus::ResetForTest();
    const QString kept = tempPath(QStringLiteral("script-1.sh"));
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Put on the list of temporary files without being created, so that deleting it fails and the
    // destructor has something to log.
    const QString missing = tempPath(QStringLiteral("never-made.sh"));
    const QString logFile = tempPath(QStringLiteral("session.log"));

    makeBrowserSession();
    hello();
    // A machine of the test's own over the live browser session, attached
    // as the browser session's RDP side.
    auto own = std::make_shared<SessionStateMachine>(browser->browserSide());
    RdpSession& s = *own->session();
    browser->setRdpSession(own->rdpSide());
    ASSERT_EQ(browser->rdpSide().connection.lock(), own->rdpSide().connection.lock());
    s.record().temporaryFiles.append(kept);
    s.record().temporaryFiles.append(missing);
    s.reports().setSessionLogFile(logFile);
    ASSERT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:host1")})));
    // Marked twice on purpose: a session counts as one login however often it is reported, and its
    // destruction takes that one away again.
    s.reports().mark_logged_in();
    s.reports().mark_logged_in();
    EXPECT_EQ(loggedInSessions(), 1);

    LogCapture log;
    // `s` refers into the machine and is dangling after this line; what follows looks at the file
    // system, the log, the browser session and the count instead.
    own.reset();
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_TRUE(log.contains(QStringLiteral("error unlinking temporary file ") + missing));
    EXPECT_TRUE(browser->rdpSide().connection.expired()) << "detached from the browser session";
    EXPECT_EQ(loggedInSessions(), 0);
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Session closed\nNumberOfBytesReceived: 0\nNumberOfBytesSent: 0\n"));
}

// What the session hands its display and channel factories reaches the
// session's owners and the browser session's RdpApi families while the
// session lives, and nothing of the session once it is gone: no view holds
// it, even with the browser session still there.
TEST_F(RdpSessionTest, TheFactoriesViewsReachTheSessionOnlyWhileItLives)
{
    // Boxes shared with the wrapped makers. Each maker copies its view into the box before moving
    // it on to the recording maker, so the test can keep the view after the session is gone.
    auto surface = std::make_shared<SessionSurfaceView>();
    auto seamless = std::make_shared<SessionSeamlessView>();
    auto channels = std::make_shared<SessionChannelsView>();
    RdpSessionServices services = recordingServices(made);
    const auto makeSurface = services.display.makeSurface;
    services.display.makeSurface = [makeSurface, surface](SessionSurfaceView view) {
        *surface = view;
        return makeSurface(std::move(view));
    };
    const auto makeSeamless = services.channels.makeSeamless;
    services.channels.makeSeamless = [makeSeamless, seamless](SessionSeamlessView view) {
        *seamless = view;
        return makeSeamless(std::move(view));
    };
    const auto makeChannels = services.channels.makeChannels;
    services.channels.makeChannels = [makeChannels, channels](SessionChannelsView view) {
        *channels = view;
        return makeChannels(std::move(view));
    };
    makeBrowserSession(services);
    // A box holds the view that was handed out last, so this machine is built after the browser
    // session, which was given the same services.
    auto own = std::make_shared<SessionStateMachine>(browser->browserSide(), services);
    RdpSession& s = *own->session();
    // Channel managers are made with a context, not with the session, so the channels view is
    // empty until this call.
    ASSERT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:host1")})));
    const std::shared_ptr<RdpApi> api = browser->rdpApi();
    ASSERT_TRUE(api);

    EXPECT_EQ(surface->display.lock().get(), &api->display);
    EXPECT_EQ(surface->control.lock().get(), &api->control);
    EXPECT_EQ(surface->browser.lock(), browser);
    EXPECT_EQ(surface->debugFlags, &s.debugFlags());
    EXPECT_EQ(surface->thread, s.thread());
    EXPECT_EQ(surface->context(), s.context());

    EXPECT_EQ(seamless->display.lock().get(), &api->display);
    EXPECT_EQ(seamless->control.lock().get(), &api->control);
    EXPECT_EQ(seamless->browser.lock(), browser);
    EXPECT_EQ(seamless->client.lock().get(), &browser->profile());
    EXPECT_EQ(seamless->connection.lock().get(), &browser->socket());
    EXPECT_EQ(seamless->channelRelay.lock().get(), &s.channelRelay());
    EXPECT_EQ(seamless->settings(), s.settings());
    EXPECT_EQ(seamless->seamlessType(), s.record().seamlessType);

    EXPECT_EQ(channels->protocol().get(), &api->protocol);
    EXPECT_EQ(channels->audio().get(), &api->audio);
    EXPECT_EQ(channels->clipboard().get(), &api->clipboard);
    EXPECT_EQ(channels->connection().get(), &browser->socket());
    EXPECT_EQ(channels->debugFlags.lock().get(), &s.debugFlags());
    EXPECT_EQ(channels->channelRelay.lock().get(), &s.channelRelay());
    EXPECT_EQ(channels->seamless.lock(), s.velisseProtocol());
    EXPECT_TRUE(channels->logon.lock());

    // `api` is still held by the test and the browser session lives on, so the null answers below
    // come from the session being gone and not from their targets having been destroyed. The
    // views' calls, such as `settings()` and `protocol()`, have to give an empty result in that
    // state.
    own.reset();
    ASSERT_TRUE(browser->rdpApi()) << "the browser session is still there";
    EXPECT_TRUE(surface->session.expired());
    EXPECT_TRUE(seamless->session.expired());
    EXPECT_TRUE(seamless->channelRelay.expired());
    EXPECT_FALSE(seamless->settings());
    EXPECT_TRUE(seamless->corvanFerrowClient().isEmpty());
    EXPECT_FALSE(channels->protocol());
    EXPECT_FALSE(channels->audio());
    EXPECT_FALSE(channels->clipboard());
    EXPECT_FALSE(channels->connection());
    EXPECT_TRUE(channels->debugFlags.expired());
    EXPECT_TRUE(channels->channelRelay.expired());
    EXPECT_TRUE(channels->logon.expired());
    EXPECT_TRUE(channels->seamless.expired());
}

TEST_F(RdpSessionTest, DestructionWithoutTheBrowserSessionStillLogs)
{
    const QString logFile = tempPath(QStringLiteral("alone.log"));
    session().reports().setSessionLogFile(logFile);
    // This machine was made without a browser session, so its destructor has nobody to detach from
    // and must still write the log. The byte counts that follow the first line are left unchecked.
    m.reset();
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("Session closed\n"));
}

} // namespace
