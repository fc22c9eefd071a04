// A browser's configure instruction, end to end: the real browser session
// takes the hello and the configure instruction as JSON text, hands the
// connection text to a small test state machine, which builds the real
// connection configuration and starts it; the start builds the argument
// list and creates the real RDP context, whose settings come from the real
// argument parser. Each case compares the settings with the expected ones.

#include "ClientOptionsFakes.h"
#include "SessionFakes.h"

#include "rdp/locale/TimeZones.h"
#include "settings/ClientArgumentParser.h"
#include "settings/PasswordCipher.h"
#include "settings/RdpConfiguration.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCodec>

#include <functional>
#include <ostream>
#include <tuple>
#include <vector>

using sessiontest::FakeFlowControl;
using sessiontest::FakeRdpSession;
using sessiontest::FakeSocket;
using sessiontest::FlowLog;
using sessiontest::SocketLog;

namespace {

// The browser session as the configuration and the argument parser see it.
class SettingsBrowser : public IClientBrowser, public IBrowserSession {
public:
    // Holds the session weakly: the session owns the state machine, the machine owns the
    // connection and the connection holds this object. A shared_ptr here would close that ring,
    // and resetting the fixture's session would free nothing.
    explicit SettingsBrowser(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

    // IClientBrowser
    int clientType() const override { return locked([](PortavoSession& s) { return int(s.clientType()); }, 0); }
    int downloadTimeoutSeconds() const override
    {
        // The fallback once the session is gone is 5 seconds, not the 0 that the other numeric
        // queries return.
        return locked([](PortavoSession& s) { return s.secureFileTimeout(); }, 5);
    }
    int secureSetupLog() const override { return locked([](PortavoSession& s) { return s.secureFileLog(); }, 0); }
    void writeToLog(const QString& line) override
    {
        if (auto s = m_session.lock())
            s->socket().writeLog(line);
    }
    void echoConfig(const QByteArray& text) override
    {
        if (auto s = m_session.lock())
            s->rdpApi()->control.Config(text);
    }
    void SetInfo() override
    {
        if (auto s = m_session.lock())
            s->SetInfo();
    }
    void Close(const QString& reason) override
    {
        if (auto s = m_session.lock())
            s->Close(reason);
    }

    // Tells whether the session still exists. ConnectionSession::closeBrowserSession asks this
    // first, because Close itself silently does nothing on an expired session.
    bool present() const override { return !m_session.expired(); }
    QString jsUserAgent() const override
    {
        return locked([](PortavoSession& s) { return s.profile().userAgent(); }, QString());
    }
    QString wsUserAgent() const override
    {
        return locked([](PortavoSession& s) { return s.socket().GetWebSocketUserAgent(); }, QString());
    }
    QString wsCookie(const QString& name) const override
    {
        return locked([&name](PortavoSession& s) { return s.profile().cookie(name); }, QString());
    }

    // IBrowserSession
    int ClientType() const override { return clientType(); }
    int NativeRdpProtocol() const override
    {
        return locked([](PortavoSession& s) { return int(s.profile().nativeRdpProtocol()); }, 0);
    }
    // The protocol output calls below are dropped, as the cases look only at settings, log lines
    // and control traffic.
    void NativeRdp(const QByteArray&) override {}
    void NativeRdpOrders(const QByteArray&) override {}
    void ServerDataBlocks(const QByteArray&) override {}
    void AutoReconnectCookie(const QByteArray&) override {}
    void ControlError(const QString& text) override
    {
        if (auto s = m_session.lock())
            s->controlError(text);
    }

    // Not part of either interface: ConnectionSession::enableClipboard calls it. The call goes
    // through the real control API, which is how the clipboard frame that the first test searches
    // for gets into the socket traffic.
    void enableClipboard(bool on)
    {
        if (auto s = m_session.lock())
            s->rdpApi()->control.EnableClipboard(on);
    }

private:
    // Runs f on the live session, or returns the fallback when the session is gone. Both arms of
    // the conditional need a common type, so callers cast enums to int inside their lambda.
    template <typename F, typename T>
    T locked(F f, T otherwise) const
    {
        // The shared_ptr lives until the return, so the session cannot be destroyed while f is
        // still using the reference.
        auto s = m_session.lock();
        return s ? f(*s) : otherwise;
    }
    std::weak_ptr<PortavoSession> m_session;
};

// The reason a session ended. Type 0 means that no reason has been recorded yet, which
// TestStateMachine::Cancel relies on.
struct CancelRecord {
    int type = 0;
    QString text;
};

// The RDP client side of the session: the protocol core's session and the
// connection settings' session, one object as in the server. Its end
// reasons go to the state machine.
class ConnectionSession : public OptionsSession {
public:
    ConnectionSession()
    {
        // The layout a connection gets when its setup has no kbd key; it has to agree with the
        // default of Expected::keyboardLayout.
        keyboardLayoutValue = 0x407;
        parseResult = 1;  // not parsed yet
    }
    // Dereferences the raw machine pointer, so the TestStateMachine constructor must have run
    // first; it sets the pointer.
    ISessionCanceller& canceller() override { return *machine; }
    bool createContext(const QStringList& arguments) override
    {
        // Recorded before the context is built, so the list can be inspected even if creating the
        // context fails. One entry is added per call, which lets the tests count starts by the
        // size of lists.
        lists.append(arguments);
        return rdpContext::New(wiring(), arguments);
    }

    // IRdpSession: the new context's settings come from the list.
    int rdpc_client_parse_command_line_arguments(rdpContext& context, const QStringList& arguments) override
    {
        // The leading :: selects the real parser, a free function; the unqualified name would find
        // this member and hide it. The result is kept so that a test can tell a refused parse from
        // one that never ran.
        parseResult = ::rdpc_client_parse_command_line_arguments(arguments, context.rdp()->settings(), clientSession());
        return parseResult;
    }
    // Null until TestStateMachine::Configure has created the browser side.
    std::shared_ptr<IBrowserSession> browserSession() override { return browserSide; }

    // Closing goes to the real browser session.
    bool closeBrowserSession(const QString& reason) override
    {
        // Without a live browser session nothing is closed and nothing is added to closes, and the
        // caller learns this from the false result.
        if (!browserSide || !browserSide->present())
            return false;
        closes.append(reason);
        browserSide->Close(reason);
        return true;
    }

    void enableClipboard(bool enabled) override
    {
        if (browserSide)
            browserSide->enableClipboard(enabled);
    }
    // Has no null check: browserSide must be set before the configuration is built, which is the
    // order TestStateMachine::Configure keeps.
    const IClientBrowser& browserFacts() const override { return *browserSide; }
    bool configlibGetBoolValue(const QByteArray& name) const override
    {
        return setupRecord.configlibGetBoolValue(name);
    }

    // The settings of the current context, or null before a context exists. After a second start
    // this returns the new context's settings, so a caller that wants to compare the two must keep
    // the first pointer.
    std::shared_ptr<rdpSettings> settings() const
    {
        return context && context->rdp() ? context->rdp()->settings() : nullptr;
    }

    // Not owned. The machine owns this connection, so a shared_ptr back to it would be a cycle.
    ISessionCanceller* machine = nullptr;
    std::shared_ptr<SettingsBrowser> browserSide;
    QList<QStringList> lists;
};

// What the browser session sees of the RDP session: the image settings of
// the connection's settings record, read by PortavoSession::SetInfo.
class GatewaySide : public FakeRdpSession {
public:
    // Reads the settings at the time of the call, so the values follow the current context. On
    // false both output arguments are left untouched.
    bool connectionImageSettings(int& quality, int& lossless) const override
    {
        const auto c = connection.lock();
        const auto s = c ? c->settings() : nullptr;
        if (!s)
            return false;
        quality = int(s->ImageQuality);
        lossless = int(s->TrueLosslessType);
        return true;
    }
    // Set by the TestStateMachine constructor. It is weak, so the gateway does not keep the
    // connection alive.
    std::weak_ptr<ConnectionSession> connection;
};

// A test double of the session state machine: what its Configure and its
// starting state do, and the first-reason-wins rule of its cancel. It does
// not connect.
class TestStateMachine : public ISessionLifecycle {
public:
    // The machine of `session`, which owns it.
    explicit TestStateMachine(std::weak_ptr<PortavoSession> session) : m_session(std::move(session))
    {
        // Both objects come from default member initialisers, which run before this body, so they
        // can be linked here. The links are needed before Configure: the connection cancels
        // through machine, and the gateway reads its image settings through connection.
        gateway->connection = connection;
        connection->machine = this;
    }

    // The result says only whether the instruction was taken. It is true even when the setup is
    // refused; a refusal shows in cancelled and reason.
    bool Configure(const QByteArray& setup) override
    {
        // A session is configured once. A second instruction is turned down and leaves the running
        // configuration as it is.
        if (configuration)
            return false;
        // Has to come before the configuration is built, since that object is handed this pointer
        // and the connection's browserFacts dereferences it.
        connection->browserSide = std::make_shared<SettingsBrowser>(m_session);
        configuration = std::make_shared<RdpConfiguration>(connection, connection->browserSide, setup);
        // The flag is read after construction, so a Cancel that came before or during it keeps
        // start from running and no context is created. A failed start cancels with eClosedByUser,
        // the one reason that gives way: if start has already reported eCmdLineMissingParamater,
        // that reason and its text stay.
        if (!cancelled && !configuration->start())
            Cancel(eClosedByUser, QString(), 0);
        return true;
    }
    void Cancel(SessionMessageType type, const QString& details, int) override
    {
        // A recorded reason is replaced only if it is empty or eClosedByUser. For example,
        // eClosedByUser followed by eSecureFerrowError ends as eSecureFerrowError, while the
        // reverse order also ends as eSecureFerrowError.
        if (reason.type == 0 || reason.type == eClosedByUser) {
            reason.type = type;
            reason.text = details;
        }
        // Set on each call, also when the reason was not replaced.
        cancelled = true;
    }
    void SetStateMessage(SessionMessageType, const QString&, int) override {}
    void ClearStateMessage() override {}
    void Resize() override {}
    RdpSide rdpSide() const override { return RdpSide::of(gateway); }
    bool isCancelled() const override { return cancelled; }

    std::shared_ptr<ConnectionSession> connection = std::make_shared<ConnectionSession>();
    std::shared_ptr<GatewaySide> gateway = std::make_shared<GatewaySide>();
    // Null until Configure succeeds in taking an instruction; a non-null value is what marks the
    // machine as configured. The reconnect check calls start on it again.
    std::shared_ptr<RdpConfiguration> configuration;
    CancelRecord reason;
    bool cancelled = false;

private:
    std::weak_ptr<PortavoSession> m_session;
};

// The settings that the cases look at. The defaults are what the minimal
// setup (a computer name only) gives: an accelerated connection (image
// quality 40, so the server port stays 0) to a full-screen desktop, with the
// session's keyboard layout and code page.
struct Expected {
    QString host = QStringLiteral("host1");
    int32_t port = 0;
    // Takes the port of the address when the connection is accelerated; port takes it otherwise.
    // With 3390 in the address, one of the two is 3390 and the other stays 0.
    int32_t acceleratedPort = 0;
    QString serverNameText = QStringLiteral("host1");
    QString user;
    QString domain;
    QString password;
    uint32_t width = 1024;
    uint32_t height = 768;
    bool fullscreen = true;
    uint32_t colorDepth = 32;
    bool disableWallpaper = false;
    bool disableFullWindowDrag = true;
    bool disableMenuAnims = true;
    bool disableThemes = false;
    bool allowDesktopComposition = false;
    // 0xE6 is 0x80 for font smoothing, 0x2 for no full window drag and the constant 0x64. It has
    // to agree with the separate switches above, which are compared as well.
    uint32_t performanceFlags = 0xE6;
    uint32_t keyboardLayout = 0x407;
    uint32_t codePage = 1252;
    // Codes are 16 bits wide: 70000 in a setup is kept as 70000 & 0xffff = 4464. Empty entries,
    // words such as abc and 0X2a with a capital X are left out of the list.
    QList<uint16_t> scancodesToIgnore;
    bool gfx = false;
    bool gfxH264 = false;
    bool remoteApplicationMode = false;
    QString remoteApplicationProgram;
    QString remoteApplicationCmdLine;
    QString alternateShell;
    uint32_t imageQuality = 40;
    bool redirectClipboard = true;
    // Comes from the connection session and not from rdpSettings. It is 1 for a desktop and 3 for
    // a remote application that was split into program and arguments; a shell such as ||calc
    // leaves it at 1.
    int seamlessType = 1;

    // Both ties must list the same fields in the same order. A new field has to be added to both,
    // and to actual and PrintTo; left out here, a difference in it would pass unnoticed.
    bool operator==(const Expected& o) const
    {
        return std::tie(host, port, acceleratedPort, serverNameText, user, domain, password, width, height, fullscreen, colorDepth,
                        disableWallpaper, disableFullWindowDrag, disableMenuAnims, disableThemes,
                        allowDesktopComposition, performanceFlags, keyboardLayout, codePage, scancodesToIgnore, gfx,
                        gfxH264, remoteApplicationMode, remoteApplicationProgram, remoteApplicationCmdLine,
                        alternateShell, imageQuality, redirectClipboard, seamlessType)
               == std::tie(o.host, o.port, o.acceleratedPort, o.serverNameText, o.user, o.domain, o.password, o.width, o.height,
                           o.fullscreen, o.colorDepth, o.disableWallpaper, o.disableFullWindowDrag,
                           o.disableMenuAnims, o.disableThemes, o.allowDesktopComposition, o.performanceFlags,
                           o.keyboardLayout, o.codePage, o.scancodesToIgnore, o.gfx, o.gfxH264,
                           o.remoteApplicationMode, o.remoteApplicationProgram, o.remoteApplicationCmdLine,
                           o.alternateShell, o.imageQuality, o.redirectClipboard, o.seamlessType);
    }
};

// GoogleTest finds this function by argument-dependent lookup and uses it in the message of a
// failed EXPECT_EQ; without it the message would show the object's raw bytes. It must stay in the
// namespace of Expected to be found.
void PrintTo(const Expected& e, std::ostream* os)
{
    QStringList codes;
    // Written in decimal, so 0x1d appears as 29 in a failure message.
    for (uint16_t c : e.scancodesToIgnore)
        codes << QString::number(c);
    *os << "accelerated port=" << e.acceleratedPort << " "
        << QStringLiteral("{host=%1 port=%2 nameText=%3 user=%4 domain=%5 password=%6 size=%7x%8 fullscreen=%9 "
                          "bpp=%10 ")
               .arg(e.host)
               .arg(e.port)
               .arg(e.serverNameText, e.user, e.domain, e.password)
               .arg(e.width)
               .arg(e.height)
               .arg(e.fullscreen)
               .arg(e.colorDepth)
               .toStdString()
        << QStringLiteral("noWallpaper=%1 noWindowDrag=%2 noMenuAnims=%3 noThemes=%4 composition=%5 perf=0x%6 "
                          "kbd=0x%7 codepage=%8 ignore=[%9] ")
               .arg(e.disableWallpaper)
               .arg(e.disableFullWindowDrag)
               .arg(e.disableMenuAnims)
               .arg(e.disableThemes)
               .arg(e.allowDesktopComposition)
               .arg(e.performanceFlags, 0, 16)
               .arg(e.keyboardLayout, 0, 16)
               .arg(e.codePage)
               .arg(codes.join(QLatin1Char(',')))
               .toStdString()
        << QStringLiteral("gfx=%1 h264=%2 remoteApp=%3 app=%4 appCmd=%5 shell=%6 quality=%7 clipboard=%8 "
                          "seamless=%9}")
               .arg(e.gfx)
               .arg(e.gfxH264)
               .arg(e.remoteApplicationMode)
               .arg(e.remoteApplicationProgram, e.remoteApplicationCmdLine, e.alternateShell)
               .arg(e.imageQuality)
               .arg(e.redirectClipboard)
               .arg(e.seamlessType)
               .toStdString();
}

// Copies the compared part of the real settings into the form of the expected ones. The seamless
// type is a separate argument because the connection session holds it, not the settings record.
Expected actual(const rdpSettings& s, int seamlessType)
{
    Expected a;
    a.host = s.ServerHostname;
    a.port = s.ServerPort;
    a.acceleratedPort = s.AcceleratedClientPort;
    a.serverNameText = s.ServerNameText;
    a.user = s.Username;
    a.domain = s.Domain;
    a.password = s.Password;
    a.width = s.DesktopWidth;
    a.height = s.DesktopHeight;
    a.fullscreen = s.Fullscreen;
    a.colorDepth = s.ColorDepth;
    a.disableWallpaper = s.DisableWallpaper;
    a.disableFullWindowDrag = s.DisableFullWindowDrag;
    a.disableMenuAnims = s.DisableMenuAnims;
    a.disableThemes = s.DisableThemes;
    a.allowDesktopComposition = s.AllowDesktopComposition;
    a.performanceFlags = s.PerformanceFlags;
    a.keyboardLayout = s.KeyboardLayout;
    a.codePage = s.CodePage;
    a.scancodesToIgnore = s.ScancodesToIgnore;
    a.gfx = s.SupportGraphicsPipeline;
    a.gfxH264 = s.GfxH264;
    a.remoteApplicationMode = s.RemoteApplicationMode;
    a.remoteApplicationProgram = s.RemoteApplicationProgram;
    a.remoteApplicationCmdLine = s.RemoteApplicationCmdLine;
    a.alternateShell = s.AlternateShell;
    a.imageQuality = s.ImageQuality;
    a.redirectClipboard = s.RedirectClipboard;
    a.seamlessType = seamlessType;
    return a;
}

// Turns managed mode off, without which an unsigned setup is refused. Tests append further keys to
// this text, so it must end with a newline and with the [General] section still open.
const QString kUnmanaged = QStringLiteral("[General]\nManagedModeOnly=false\n");

// The stored form of a password on this machine (the fixture's identity).
QString storedPassword(const QString& plain)
{
    // Hex leaves only digits and letters, so the value fits into one line of a setup whatever
    // characters the password holds. The result depends on the identity the fixture sets up, so it
    // is to be called from a test body.
    return QString::fromLatin1(PasswordEncrypt(plain, true, true).toHex());
}

// Runs one connection text at a time through a real browser session. configure builds the session
// and feeds it, settings gives the parsed outcome and browserTraffic what the browser and the log
// got. It may be called repeatedly in one test; each call replaces the session, the machine and
// the socket log.
class BrowserConfigure : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
    }
    void TearDown() override
    {
        // The session goes first, while the configuration and identity of the base fixture are
        // still in place. It takes the state machine with it, so machine must not be used after
        // this.
        session.reset();
        SettingsTest::TearDown();
    }

    // A fresh browser session under this server configuration, greeted as
    // this client type and then sent this connection text.
    void configure(const QString& ini, int clientType, const QString& text)
    {
        // The server configuration must be in force before the session is built and reads it.
        useConfiguration(ini);
        // A new log for each call, so that the traffic of an earlier case in a loop cannot satisfy
        // or spoil a check of this one.
        socketLog = std::make_shared<SocketLog>();
        // Cleared because the old machine dies with the old session, and so that the assertion
        // after init proves that a new one was made.
        machine = nullptr;
        SessionServices services;
        // The factory receives the address of the member and writes the raw pointer through it,
        // which gives the test access to a machine that the session owns.
        TestStateMachine** made = &machine;
        services.makeStateMachine = [made](std::shared_ptr<PortavoSession> session) {
            auto m = std::make_shared<TestStateMachine>(session);
            *made = m.get();
            return m;
        };
        auto flow = std::make_shared<FlowLog>();
        services.makeFlowControl = [flow](PortavoSession*) { return std::make_unique<FakeFlowControl>(flow); };
        auto fake = std::make_unique<FakeSocket>(socketLog);
        // Taken before the move below, which leaves fake empty; the session owns the socket from
        // then on.
        FakeSocket* socket = fake.get();
        // The new session is built first and the old one released by the assignment, so for a
        // moment both exist.
        session = std::make_shared<PortavoSession>(std::move(fake), services);
        // The fake socket needs its way back to the session before init starts to use it.
        socket->session = session.get();
        session->init();
        // A failed ASSERT leaves this function at once, so no instruction is sent to a session
        // that has no state machine.
        ASSERT_NE(machine, nullptr);

        // The raw string needs its own delimiter j, because the user agent ends in a bracket and a
        // quote, which would close a plain raw string. For client type 0 the text ends in
        // (X11)",0,0,""]]. The hello has to come before the configure instruction, as the client
        // type decides how the connection text is read: 0 as a setup, 1 as an argument list.
        session->processJSON(QByteArray(R"j(["p","h",["Nimbrel",8,0,0,0,"Mozilla/5.0 (X11)",)j")
                             + QByteArray::number(clientType) + R"j(,0,""]])j");
        // Building the array through QJson escapes the text: line breaks, quotes and the backslash
        // of C:\a.txt arrive intact, which joining strings by hand would not ensure.
        const QJsonArray instruction{QStringLiteral("c"), QStringLiteral("c"), QJsonArray{text}};
        session->processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
        session->SendAllData();
    }

    // Needs a prior configure. Null if the setup was refused before a context was created.
    std::shared_ptr<rdpSettings> settings() const { return machine->connection->settings(); }

    // Everything that left through the socket or reached its log.
    QString browserTraffic() const
    {
        // Log lines come first, then the sent frames, then the waiting ones. The frames keep their
        // sending order, so positions in the joined text can be compared to tell which of two
        // frames went out earlier.
        QStringList all = socketLog->logLines;
        for (const auto& frame : socketLog->written + socketLog->pending)
            all << QString::fromUtf8(frame.bytes);
        return all.join(QLatin1Char('\n'));
    }

    std::shared_ptr<SocketLog> socketLog;
    std::shared_ptr<PortavoSession> session;
    // Not owned; valid until the next configure or TearDown.
    TestStateMachine* machine = nullptr;
};

TEST_F(BrowserConfigure, SetupTextsBecomeTheContextSettings)
{
    // Each case starts from the default Expected and change edits only what its text should alter,
    // so an unwanted side effect on another field fails the case.
    struct Case {
        const char* name;
        QString ini;
        QString text;
        std::function<void(Expected&)> change;
    };
    const QString configurationWithGfx = kUnmanaged + QStringLiteral("GFXEnabled=1\n");
    // An empty change means that the keys must leave no trace: prompt for credentials drops the
    // stored password, and the explorer as a remote application falls back to the plain desktop.
    const std::vector<Case> cases = {
        {"minimal desktop", kUnmanaged, QStringLiteral("full address:s:host1\n"), [](Expected&) {}},
        {"desktop size", kUnmanaged,
         QStringLiteral("full address:s:host1\nscreen mode id:i:1\ndesktopwidth:i:1280\ndesktopheight:i:720\n"
                        "session bpp:i:16\n"),
         [](Expected& e) {
             e.fullscreen = false;
             e.width = 1280;
             e.height = 720;
             e.colorDepth = 16;
         }},
        {"host with port, the host name key first", kUnmanaged,
         QStringLiteral("full address:s:other.example\nserverHostname:s:desk.example:3390\nhost dns name:s:Desk\n"),
         [](Expected& e) {
             // An accelerated connection: the port goes to the accelerated
             // client, and the server port of 0 is not shown.
             e.host = QStringLiteral("desk.example");
             e.acceleratedPort = 3390;
             // A host dns name replaces the shown name but not the host that is connected to.
             e.serverNameText = QStringLiteral("Desk");
         }},
        {"host with port, not accelerated", kUnmanaged,
         QStringLiteral("full address:s:desk.example:3390\nferrow acceleration:i:0\n"),
         [](Expected& e) {
             e.host = QStringLiteral("desk.example");
             // Without acceleration the port goes to the server port and stays visible in the
             // shown name, while acceleratedPort remains 0.
             e.port = 3390;
             e.serverNameText = QStringLiteral("desk.example:3390");
             // Image quality is 0 when acceleration is off, against 40 in the minimal setup.
             e.imageQuality = 0;
         }},
        {"user with a yen-sign domain separator", kUnmanaged,
         QStringLiteral("full address:s:host1\nusername:s:CORP\u00a5bob\n"),
         [](Expected& e) { e.user = QStringLiteral("CORP\\bob"); }},
        {"stored password", kUnmanaged,
         QStringLiteral("full address:s:host1\nusername:s:bob\nferrow password:s:%1\n").arg(storedPassword(QStringLiteral("s3cret pw!"))),
         [](Expected& e) {
             e.user = QStringLiteral("bob");
             e.password = QStringLiteral("s3cret pw!");
         }},
        {"stored password with separators of the list and the setup", kUnmanaged,
         QStringLiteral("full address:s:host1\nferrow password:s:%1\n").arg(storedPassword(QStringLiteral("a:b,c\"d/e \u00e9"))),
         [](Expected& e) { e.password = QStringLiteral("a:b,c\"d/e \u00e9"); }},
        {"non-ASCII user name", kUnmanaged, QStringLiteral("full address:s:host1\nusername:s:j\u00fcrgen\n"),
         [](Expected& e) { e.user = QStringLiteral("j\u00fcrgen"); }},
        {"stored password while credentials are prompted for", kUnmanaged,
         QStringLiteral("full address:s:host1\nprompt for credentials:i:1\nferrow password:s:%1\n").arg(storedPassword(QStringLiteral("pw"))),
         [](Expected&) {}},
        {"display switches", kUnmanaged,
         QStringLiteral("full address:s:host1\ndisable wallpaper:i:1\ndisable themes:i:1\n"
                        "disable full window drag:i:0\nallow desktop composition:i:1\nallow font smoothing:i:0\n"),
         [](Expected& e) {
             e.disableWallpaper = true;
             e.disableThemes = true;
             // Clearing this switch removes 0x2, and turning font smoothing off removes 0x80, so
             // neither is in the flags below; the sum is 0x16D.
             e.disableFullWindowDrag = false;
             e.allowDesktopComposition = true;
             // 0x100 composition, 0x1 wallpaper, 0x8 themes, 0x64 always.
             e.performanceFlags = 0x100 | 0x1 | 0x8 | 0x64;
         }},
        {"keyboard layout and code page", kUnmanaged,
         QStringLiteral("full address:s:host1\nkbd:x:0000040c\ncodepage:x:000004e2\n"),
         [](Expected& e) {
             e.keyboardLayout = 0x40c;
             // The x type is hexadecimal: 4e2 is 4*256 + 14*16 + 2 = 1250.
             e.codePage = 1250;
         }},
        {"keyboard layout without a code page, no acceleration", kUnmanaged,
         QStringLiteral("full address:s:host1\nferrow acceleration:i:0\nkbd:x:00000409\n"),
         [](Expected& e) {
             e.keyboardLayout = 0x409;
             // With a kbd key but no codepage key, the code page takes the layout number, 0x409 or
             // 1033, and not the 1252 of the minimal setup.
             e.codePage = 0x409;
             e.imageQuality = 0;
             // The address names no port, so the unaccelerated connection gets the standard RDP
             // port.
             e.port = 3389;
         }},
        {"scan codes to ignore", kUnmanaged,
         QStringLiteral("full address:s:host1\nscancodes to ignore:s:0x1d,56,,0X2a,abc,70000\n"),
         [](Expected& e) { e.scancodesToIgnore = {0x1d, 56, uint16_t(70000 & 0xffff)}; }},
        {"graphics pipeline from the server configuration", configurationWithGfx,
         QStringLiteral("full address:s:host1\nsession bpp:i:16\n"),
         [](Expected& e) {
             // H.264 is asked for but not available here.
             e.gfx = true;
             // The setup asks for 16 bits, which the desktop size case gets; the graphics pipeline
             // overrides it with 32.
             e.colorDepth = 32;
         }},
        {"remote application with a file argument", kUnmanaged,
         QStringLiteral("full address:s:host1\nremoteapplicationmode:i:1\nalternate shell:s:notepad.exe C:\\a.txt\n"),
         [](Expected& e) {
             e.remoteApplicationMode = true;
             // The shell line is divided into the program and its argument, and the alternate
             // shell becomes the agent's command line with the program in quotes.
             e.remoteApplicationProgram = QStringLiteral("notepad.exe");
             e.remoteApplicationCmdLine = QStringLiteral("C:\\a.txt");
             e.alternateShell = QStringLiteral("ZvTSAgent.exe -rdp6 -s \"notepad.exe\"");
             e.seamlessType = 3;
             e.disableWallpaper = true;
             e.disableThemes = true;
             e.allowDesktopComposition = false;
             // This is 0xEF: the default 0xE6 plus 0x1 for the wallpaper and 0x8 for the themes,
             // which a remote application switches off although the setup has no key for them.
             e.performanceFlags = 0x80 | 0x1 | 0x2 | 0x8 | 0x64;
         }},
        {"remote application passed whole as the shell", kUnmanaged,
         QStringLiteral("full address:s:host1\nremoteapplicationmode:i:1\nalternate shell:s:||calc\n"),
         [](Expected& e) { e.alternateShell = QStringLiteral("||calc"); }},
        {"the explorer as a remote application is the desktop", kUnmanaged,
         QStringLiteral("full address:s:host1\nremoteapplicationmode:i:1\n"
                        "alternate shell:s:\"%systemroot%\\explorer.exe\"\n"),
         [](Expected&) {}},
        {"clipboard off", kUnmanaged, QStringLiteral("full address:s:host1\nredirectclipboard:i:0\n"),
         [](Expected& e) { e.redirectClipboard = false; }},
    };
    for (const Case& c : cases) {
        // Adds the case name to each failure of this round, as the checks below are shared by all
        // cases.
        SCOPED_TRACE(c.name);
        configure(c.ini, 0, c.text);
        EXPECT_FALSE(machine->cancelled) << machine->reason.type << " " << machine->reason.text.toStdString();
        // One configure instruction means one start and so one list. The assertion also protects
        // the access to the list further down.
        ASSERT_EQ(machine->connection->lists.size(), 1);
        EXPECT_EQ(machine->connection->parseResult, 0);
        const auto s = settings();
        ASSERT_TRUE(s);
        Expected expected;
        c.change(expected);
        EXPECT_EQ(actual(*s, machine->connection->seamless), expected);
        // The context's image settings reached the browser session.
        EXPECT_EQ(session->profile().losslessType(), int(s->TrueLosslessType));
        // ... and the keyboard layout reached the session's locale mapper.
        EXPECT_EQ(machine->connection->localeLayout, s->KeyboardLayout);
        // The browser got the configuration echoed and then the clipboard
        // switch of the settings.
        const QString traffic = browserTraffic();
        // The pattern expects the echoed setup to begin with the full address line, which is how
        // each text in this table begins.
        const int echo = traffic.indexOf(QLatin1String(R"(["C","C",["full address:s:)"));
        const int clipboard = traffic.indexOf(s->RedirectClipboard ? QLatin1String(R"(["C","C",[{"clipboard":true}])")
                                                                   : QLatin1String(R"(["C","C",[{"clipboard":false}])"));
        // indexOf gives -1 for a missing frame. This check must accompany the next one, since a
        // missing echo at -1 would let a clipboard frame at position 0 or later pass as coming
        // after it.
        EXPECT_GE(echo, 0) << traffic.toStdString();
        EXPECT_GT(clipboard, echo) << traffic.toStdString();

        // A reconnect builds the list again into a new context: the same
        // list and the same settings, nothing carried over twice.
        ASSERT_TRUE(machine->configuration->start());
        ASSERT_EQ(machine->connection->lists.size(), 2);
        EXPECT_EQ(machine->connection->lists.at(1), machine->connection->lists.at(0));
        // Comparing addresses is sound here because s still holds the first settings: their memory
        // cannot have been reused for the second record.
        ASSERT_NE(settings(), s);
        EXPECT_EQ(actual(*settings(), machine->connection->seamless), expected);
    }
}

TEST_F(BrowserConfigure, AcceleratedClientSendsTheArgumentList)
{
    // Client type 1 sends the arguments themselves, one per line with the program name first. The
    // line break is the separator, so the blank in the password does not split it.
    configure(kUnmanaged, 1,
              QStringLiteral("portavo\n/v:host9:3391\n/u:bob\n/d:CORP\n/p:pw 1\n/size:1600x900\n/kbd:0x00000407\n"));
    ASSERT_FALSE(machine->cancelled) << machine->reason.text.toStdString();
    const auto s = settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ServerHostname, QStringLiteral("host9"));
    // The port is cut off the host name but kept in the shown name.
    EXPECT_EQ(s->ServerNameText, QStringLiteral("host9:3391"));
    EXPECT_EQ(s->Username, QStringLiteral("bob"));
    EXPECT_EQ(s->Domain, QStringLiteral("CORP"));
    EXPECT_EQ(s->Password, QStringLiteral("pw 1"));
    EXPECT_EQ(s->DesktopWidth, 1600u);
    EXPECT_EQ(s->DesktopHeight, 900u);
    EXPECT_EQ(s->KeyboardLayout, 0x407u);
    // The list is not a setup text: nothing is echoed back.
    EXPECT_FALSE(browserTraffic().contains(QLatin1String("\"Config\"")));
}

TEST_F(BrowserConfigure, ClientTimeZoneOfTheSetup)
{
    // Biases are minutes to be added to local time to get UTC, so a zone one hour ahead of UTC has
    // -60. The daylight bias comes on top: -60 + -60 = -120 in summer.
    configure(kUnmanaged, 0,
              QStringLiteral("full address:s:host1\ntimezone bias:i:-60\n"
                             "timezone standard name:s:W. Europe Standard Time\n"
                             "timezone standard time:s:2024-10-27 3:00\ntimezone standard bias:i:0\n"
                             "timezone daylight name:s:W. Europe Daylight Time\n"
                             "timezone daylight time:s:2024-3-31 2:00\ntimezone daylight bias:i:-60\n"));
    const auto s = settings();
    ASSERT_TRUE(s);
    // Checked before the dereference below, as a setup need not carry a time zone.
    ASSERT_TRUE(s->ClientTimeZone);
    const TIME_ZONE_INFORMATION& tz = *s->ClientTimeZone;
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(timezoneName(tz.StandardName), QStringLiteral("W. Europe Standard Time"));
    EXPECT_EQ(timezoneName(tz.DaylightName), QStringLiteral("W. Europe Daylight Time"));
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, -60);
    // Numbers are printed without padding, so 3:00 reads 3:0. Day of week 0 is Sunday, which both
    // dates are, and a year other than 0 marks a single date instead of a yearly rule.
    const auto date = [](const SYSTEMTIME& d) {
        return QStringLiteral("%1-%2-%3 %4:%5 dow %6")
            .arg(d.wYear).arg(d.wMonth).arg(d.wDay).arg(d.wHour).arg(d.wMinute).arg(d.wDayOfWeek);
    };
    EXPECT_EQ(date(tz.StandardDate), QStringLiteral("2024-10-27 3:0 dow 0"));
    EXPECT_EQ(date(tz.DaylightDate), QStringLiteral("2024-3-31 2:0 dow 0"));
}

TEST_F(BrowserConfigure, ConnectionTextIsUtf8WhateverTheLocale)
{
    // A service started without a UTF-8 locale.
    QTextCodec* previous = QTextCodec::codecForLocale();
    // With this codec, a step that decoded the text by locale would turn the two UTF-8 bytes of
    // the u-umlaut, C3 BC, into two characters, and the user names below would differ.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const QString user = QStringLiteral("j\u00fcrgen");
    configure(kUnmanaged, 1, QStringLiteral("portavo\n/v:host9\n/u:%1\n").arg(user));
    // Kept as a shared_ptr, because the next configure replaces the session and the machine that
    // this record came from.
    const auto fromList = settings();
    configure(kUnmanaged, 0, QStringLiteral("full address:s:host9\nusername:s:%1\n").arg(user));
    const auto fromSetup = settings();
    // The codec is global to the process. It is restored before the assertions, since a failed
    // ASSERT returns at once and would leave it changed for the tests that follow.
    QTextCodec::setCodecForLocale(previous);
    ASSERT_TRUE(fromList);
    ASSERT_TRUE(fromSetup);
    EXPECT_EQ(fromList->Username, user);
    EXPECT_EQ(fromSetup->Username, user);
}

TEST_F(BrowserConfigure, RefusedSetupsCancelWithTheirReason)
{
    // A refusal can show in two places: the reason kept by the state machine and a message in the
    // browser traffic. Each case states both.
    struct Case {
        const char* name;
        QString ini;
        QString text;
        int reason;
        QString cancelText;
        // A text that the browser must have been sent, if any.
        QString toBrowser;
    };
    const std::vector<Case> cases = {
        {"no computer", kUnmanaged, QStringLiteral("username:s:bob\n"), eCmdLineMissingParamater,
         QStringLiteral("Missing computer name"), QString()},
        {"secured copy that cannot be fetched", kUnmanaged,
         QStringLiteral("full address:s:host1\nBrokerData5:s:conn-1\n"), eSecureFerrowError,
         QStringLiteral("Access to remote host was denied. Please contact your System Administrator"),
         QStringLiteral("RDP Session access denied.")},
        {"managed mode without a signature", QString(), QStringLiteral("full address:s:host1\n"),
         eClosedByUser, QString(),
         QStringLiteral("This Portavo is configured for Managed mode. Please contact your system administrator for "
                        "assistance.")},
        {"expired setup", kUnmanaged,
         QStringLiteral("full address:s:host1\nexpiration time:s:2001-01-01T00:00:00\n"), eClosedByUser,
         QString(), QStringLiteral("The session configuration data has expired. Please try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.ini, 0, c.text);
        EXPECT_TRUE(machine->cancelled);
        // For the missing computer name this also covers the rule in Cancel: the specific reason
        // must survive the eClosedByUser of a failed start. The managed mode and expiry cases keep
        // eClosedByUser with no text, as their explanation goes to the browser instead.
        EXPECT_EQ(machine->reason.type, c.reason);
        EXPECT_EQ(machine->reason.text, c.cancelText);
        // The case without a computer name expects no particular message, so there is nothing to
        // look for.
        if (!c.toBrowser.isEmpty()) {
            EXPECT_TRUE(browserTraffic().contains(c.toBrowser)) << browserTraffic().toStdString();
        }
    }
}

TEST_F(BrowserConfigure, SignedSetupsInManagedMode)
{
    // What the issuing party computes: MD5 of user, server, application and
    // expiry, followed by the shared salt.
    const QString salt = QStringLiteral("issuer-salt-42");
    // The parts are joined without separators, in this order, and hashed as UTF-8; the signature
    // is the lower-case hex form. Changing any part, the order or the encoding gives a different
    // digest.
    const auto sign = [&salt](const QString& user, const QString& server, const QString& app, const QString& expiry) {
        return QString::fromLatin1(
            QCryptographicHash::hash((user + server + app + expiry + salt).toUtf8(), QCryptographicHash::Md5).toHex());
    };
    // Far in the future, so that a refusal in this test comes from the signature and not from the
    // expiry. The same string must be signed and sent.
    const QString expiry = QStringLiteral("2099-01-01T00:00:00");
    // The server is signed as it stands in the address, port included. A desktop has no
    // application, so that part is empty.
    const QString desktop = sign(QStringLiteral("alice"), QStringLiteral("rdp.example:3390"), QString(), expiry);
    // The application part is the whole shell line with its argument, which is why swapping a.txt
    // for b.txt must be refused.
    const QString app = sign(QStringLiteral("alice"), QStringLiteral("rdp.example"),
                             QStringLiteral("notepad.exe C:\\a.txt"), expiry);
    const QString invalid = QStringLiteral("The session configuration data is invalid.  Please contact your system "
                                           "administrator for assistance.");
    struct Case {
        const char* name;
        QString text;
        bool accepted;
    };
    // Shared end of each setup. The expiry line repeats the signed value exactly, as it is part of
    // the digest.
    const QString tail = QStringLiteral("digital signature version:s:1\nexpiration time:s:") + expiry + QLatin1Char('\n');
    const std::vector<Case> cases = {
        {"signed desktop",
         QStringLiteral("username:s:alice\nfull address:s:rdp.example:3390\ndigital signature:s:") + desktop + "\n" + tail,
         true},
        {"signed desktop, user changed",
         QStringLiteral("username:s:mallory\nfull address:s:rdp.example:3390\ndigital signature:s:") + desktop + "\n" + tail,
         false},
        {"signed desktop, host changed",
         QStringLiteral("username:s:alice\nfull address:s:other.example:3390\ndigital signature:s:") + desktop + "\n"
             + tail,
         false},
        {"signed remote application",
         QStringLiteral("username:s:alice\nfull address:s:rdp.example\nremoteapplicationmode:i:1\n"
                        "alternate shell:s:notepad.exe C:\\a.txt\ndigital signature:s:")
             + app + "\n" + tail,
         true},
        {"signed remote application, file changed",
         QStringLiteral("username:s:alice\nfull address:s:rdp.example\nremoteapplicationmode:i:1\n"
                        "alternate shell:s:notepad.exe C:\\b.txt\ndigital signature:s:")
             + app + "\n" + tail,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No ManagedModeOnly key is given here, so managed mode stays on and the signature is
        // needed. The salt must be the one that sign uses.
        configure(QStringLiteral("[Setup Secrets]\nSignatureSalt=") + salt + QLatin1Char('\n'), 0, c.text);
        EXPECT_EQ(machine->cancelled, !c.accepted);
        // A refused setup still reaches the parser and fails there, so the value is the parser's
        // failure code and not the initial 1.
        EXPECT_EQ(machine->connection->parseResult, c.accepted ? 0 : kClientParseFailed);
        // Comparing the whole list also shows that an accepted setup closes nothing and a refused
        // one closes the browser session exactly once.
        EXPECT_EQ(machine->connection->closes, c.accepted ? QStringList() : QStringList{invalid});
        if (!c.accepted) {
            EXPECT_TRUE(browserTraffic().contains(invalid));
        }
    }
}

TEST_F(BrowserConfigure, PasswordsReachTheSettingsButNoLogOrBrowser)
{
    const QString plain = QStringLiteral("Plain-Secret-42");
    // The encrypted form counts as a secret too: it is searched for below along with the two clear
    // texts.
    const QString stored = storedPassword(QStringLiteral("Stored-Secret-42"));
    // Turns on logging of the setup and of the RDP settings. With logging off, the absence of a
    // password from the log would prove nothing.
    const QString ini = kUnmanaged + QStringLiteral("LogFerrowFileContent=1\n[LOG]\nLogRDPSettings=1\n");
    for (const QString& text :
         {QStringLiteral("full address:s:host1\nusername:s:bob\nferrow password:s:%1\n").arg(stored),
          QStringLiteral("full address:s:host1\nusername:s:bob\nhtml password:s:%1\n").arg(plain)}) {
        // Created before configure so that it sees the whole run, and anew in each round.
        LogCapture capture;
        configure(ini, 0, text);
        ASSERT_FALSE(machine->cancelled);
        const auto s = settings();
        ASSERT_TRUE(s);
        // Both rounds share this check, so either password is accepted. It makes sure that the
        // password really arrived; otherwise its absence from the logs would be no result.
        EXPECT_TRUE(s->Password == plain || s->Password == QStringLiteral("Stored-Secret-42")) << s->Password.toStdString();
        const QString seen = browserTraffic() + capture.all();
        for (const QString& secret : {plain, QStringLiteral("Stored-Secret-42"), stored})
            EXPECT_FALSE(seen.contains(secret)) << secret.toStdString();
        // The log was on: the setup was logged, its user name included.
        EXPECT_TRUE(seen.contains(QLatin1String("username:s:bob")));
    }
}

} // namespace
