/*
 * Drives one gateway session from creation to teardown against recording fakes, then reads back
 * what the fake RDP session, the socket log and the state machine log have taken down. A test that
 * needs other fakes or settings replaces them first and then calls makeSession(), so that the new
 * session is wired to them. The path followed is hello, setup text, SetInfo(), use, and at last a
 * close or the destructor. Further tests cover the manager's static entry points, cookie splitting
 * and the pointers that share an RdpApi object's life.
 */
#include "SessionFakes.h"
#include "gateway/session/PortavoSessionManager.h"
#include "gateway/session/RdpApi.h"

#include "gateway/BrowserBudget.h"
#include "gateway/ConnectionBudget.h"
#include "gateway/BudgetExceeded.h"
#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <QFile>
#include <QTemporaryDir>

using namespace sessiontest;

namespace {

class SessionLifecycle : public SessionFixture {};

TEST_F(SessionLifecycle, InitAttachesTheStateMachinesRdpSession)
{
    // One fake serves as connection state, keyboard and pointer, so the three checks compare the
    // same object seen through different interfaces.
    EXPECT_EQ(session->rdpSide().connection.lock(), std::shared_ptr<IConnectionState>(rdp));
    EXPECT_EQ(session->rdpApi()->userInput.lockKeyboard(), std::shared_ptr<IHostKeyboard>(rdp));
    EXPECT_EQ(session->rdpApi()->userInput.lockPointer(), std::shared_ptr<IHostPointer>(rdp));
    // The test still holds rdp, so a null link below shows that it was cleared with the RDP side
    // and did not merely expire.
    session->setRdpSession(RdpSide());
    EXPECT_EQ(session->rdpApi()->userInput.lockKeyboard(), nullptr);
    EXPECT_EQ(session->rdpApi()->userInput.lockPointer(), nullptr);
}

// The session layer is handed the parts of the browser session as families
// that share its life: none is left once it has gone, even while its RdpApi
// object, which the display and channel layers hold, lives on.
TEST_F(SessionLifecycle, TheSessionLayersFamiliesAreItsPartsAndGoWithIt)
{
    // Both are taken before the reset. The members of side are weak and do not keep the session
    // alive, while api is a strong pointer that carries the RdpApi object past the session's end.
    const BrowserSide side = session->browserSide();
    const std::shared_ptr<RdpApi> api = session->rdpApi();
    EXPECT_EQ(side.life.lock(), session);
    EXPECT_EQ(side.link.lock().get(), session.get());
    EXPECT_EQ(side.client.lock().get(), &session->profile());
    EXPECT_EQ(side.connection.lock().get(), &session->socket());
    EXPECT_EQ(side.output.lock().get(), &session->output());
    EXPECT_EQ(side.pass.lock().get(), &session->hostPduPass());
    EXPECT_EQ(side.control.lock().get(), &api->control);
    EXPECT_EQ(side.protocol.lock().get(), &api->protocol);
    EXPECT_EQ(side.display.lock().get(), session.get());
    EXPECT_EQ(side.api.lock(), api);

    // This has to drop the last strong reference. The pointers locked above were temporaries that
    // ended with their statements, so nothing else in the test holds the session.
    session.reset();
    EXPECT_TRUE(side.life.expired());
    EXPECT_TRUE(side.link.expired());
    EXPECT_TRUE(side.client.expired());
    EXPECT_TRUE(side.connection.expired());
    EXPECT_TRUE(side.output.expired());
    EXPECT_TRUE(side.pass.expired());
    EXPECT_TRUE(side.control.expired()) << "the control family goes with the browser session, not its RdpApi";
    EXPECT_TRUE(side.protocol.expired()) << "the protocol family goes with the browser session, not its RdpApi";
    EXPECT_TRUE(side.display.expired());
    EXPECT_EQ(side.api.lock(), api) << "the RdpApi object lives as long as its holders";
}

TEST_F(SessionLifecycle, HelloSetsTheClientsSwitches)
{
    // A native protocol of 1 or 2 turns lz4 on. The XOR cursor is asked for at protocol 2 with a
    // Windows user agent in any letter case, so "wINdows" gives 1 and protocol 1 on Windows gives
    // 0. CaretPos is found inside a comma-separated list but must match in case: "caretpos" gives
    // false.
    const struct {
        const char* label;
        int protocol;
        const char* userAgent;
        const char* features;
        bool lz4;
        int xorCursor;
        bool caretPos;
    } cases[] = {
        {"plain browser", 0, "Windows NT", "", false, 0, false},
        {"native protocol 1", 1, "Windows NT", "CaretPos", true, 0, true},
        {"native protocol 2 on Windows", 2, "wINdows", "a,CaretPos,b", true, 1, true},
        {"native protocol 2 elsewhere", 2, "Linux", "caretpos", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new fake for each row, because xorCursor is recorded in it: the 1 of the third row
        // could otherwise still be there when the fourth expects 0.
        rdp = std::make_shared<FakeRdpSession>();
        makeSession();
        session->onHello("Client", 7, 3, 1, 2, c.userAgent, 1, c.protocol, c.features);
        EXPECT_EQ(session->lz4Images(), c.lz4);
        EXPECT_EQ(session->profile().lz4Packing(), c.lz4);
        EXPECT_EQ(rdp->xorCursor, c.xorCursor);
        EXPECT_EQ(session->profile().caretPos(), c.caretPos);
        EXPECT_EQ(session->profile().clientVersion(), QStringLiteral("Client 7.3.1.2"));
        EXPECT_EQ(session->clientType(), 1);
    }
}

TEST_F(SessionLifecycle, HelloLogLineKeepsBrowserTextOnOneLine)
{
    // The line break in the client's name would otherwise start a second line in the log that
    // reads like an entry of its own.
    session->onHello("Client\r\nforged line", 7, 3, 0, 0, "UA", 0, 0, "");
    ASSERT_EQ(socketLog->logLines.size(), 1);
    EXPECT_TRUE(socketLog->logLines[0].startsWith(QLatin1String("Hello from client: Client")));
    EXPECT_FALSE(socketLog->logLines[0].contains(QLatin1Char('\n')));
}

TEST_F(SessionLifecycle, SetInfoTakesTheSettingsOfTheConnection)
{
    // With client type 0 the setup has the last word on lz4: protocol 1 in the hello turns it on,
    // and the empty names in the setup turn it off again. With client type 1 the same setup leaves
    // the hello's choice standing. In the last row the two numbers of the setup switch off binary
    // frames and short names.
    const struct {
        const char* label;
        int clientType;
        int helloProtocol;
        RdpSetupView setup;
        bool lz4Images;
        bool lz4Packing;
        bool binaryFrames;
        bool shortNames;
    } cases[] = {
        {"browser defaults", 0, 0, {0, "", "", 0}, false, false, true, true},
        {"browser with lz4", 0, 0, {0, "lz4", "lz4", 0}, true, true, true, true},
        {"capital LZ4 is not lz4", 0, 0, {0, "LZ4", "LZ4", 0}, false, false, true, true},
        {"browser overrides the hello", 0, 1, {0, "", "", 0}, false, false, true, true},
        {"native client keeps the hello", 1, 1, {0, "", "", 0}, true, true, true, true},
        {"text only, long names", 0, 0, {1, "", "", 3}, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both fakes are renewed, so that the setup and the socket's lz4 record checked below
        // belong to this row's session alone.
        rdp = std::make_shared<FakeRdpSession>();
        socketLog = std::make_shared<SocketLog>();
        makeSession();
        session->onHello("Client", 0, 0, 0, 0, "UA", c.clientType, c.helloProtocol, "");
        rdp->setup = c.setup;
        rdp->imageQuality = 55;
        // SetInfo() has to follow both the hello and the changes to the fake: it reads the setup
        // and the image quality from there and settles them against what the hello chose.
        session->SetInfo();
        EXPECT_EQ(session->lz4Images(), c.lz4Images);
        EXPECT_EQ(session->profile().lz4Packing(), c.lz4Packing);
        EXPECT_EQ(socketLog->lz4Enabled, c.lz4Packing ? 1 : 0);
        EXPECT_EQ(session->profile().binaryFrames(), c.binaryFrames);
        EXPECT_EQ(session->profile().shortNames(), c.shortNames);
        EXPECT_EQ(session->imageQuality(), 55);
    }
}

TEST_F(SessionLifecycle, ImageQuality)
{
    // Until a quality has been taken, reading it throws instead of returning a default that could
    // pass for a real setting.
    EXPECT_THROW(session->imageQuality(), SessionCorruptedException);
    // Without a connection context nothing is taken.
    rdp->hasContext = false;
    // The call itself does not throw; it leaves the quality unset, so the read after it fails just
    // as before.
    session->SetInfo();
    EXPECT_THROW(session->imageQuality(), SessionCorruptedException);

    // Values from 1 to 100 are kept, and those outside become 100 rather than the nearest bound:
    // -5 is stored as 100, not as 1.
    const struct {
        int given;
        int stored;
    } cases[] = {{0, 100}, {101, 100}, {-5, 100}, {1, 1}, {100, 100}, {42, 42}};
    for (const auto& c : cases) {
        session->profile().setImageQuality(c.given, 2);
        EXPECT_EQ(session->imageQuality(), c.stored) << c.given;
        // The lossless type is stored as given even when the quality beside it is replaced.
        EXPECT_EQ(session->profile().losslessType(), 2);
    }
}

TEST_F(SessionLifecycle, CloseSendsOneCloseAndStopsTheTick)
{
    session->Close(QString());
    // The second close does nothing: its text is missing from the messages below and the timer is
    // not stopped again.
    session->Close(QStringLiteral("again"));
    // The null QString of the first call is written as an empty JSON string, not as null.
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"P\",\"C\",[\"\"],\"!\"]"});
    EXPECT_EQ(socketLog->timerStops, 1);
    EXPECT_TRUE(session->isClosed());
}

TEST_F(SessionLifecycle, TheStateMachineIsCancelledOnce)
{
    // Both calls end the session, and the second finds the machine already cancelled, so the log
    // holds one reason instead of two.
    session->CloseHTML5Session();
    session->EndHTML5Session();
    EXPECT_EQ(machineLog->cancels, QList<int>{eClosedByWebSocket});
    session.reset();
    EXPECT_EQ(machineLog->cancels.size(), 1) << "the destructor does not cancel again";

    // A session that is only destroyed is cancelled by its destructor.
    machineLog = std::make_shared<MachineLog>();
    // The log was replaced just before, so the one cancel expected below can come from this
    // session's destructor and from nowhere else.
    makeSession();
    session.reset();
    EXPECT_EQ(machineLog->cancels, QList<int>{eClosedByWebSocket});
}

TEST_F(SessionLifecycle, ConfigureGoesToTheStateMachine)
{
    // onConfig() answers 1 for a setup the machine has taken and 0 for one it has not.
    EXPECT_EQ(session->onConfig("full address:s:host"), 1);
    EXPECT_EQ(machineLog->configured, QList<QByteArray>{"full address:s:host"});
    machineLog->acceptConfigure = false;
    EXPECT_EQ(session->onConfig("x"), 0);
    // A setup the machine took but refused while taking it (a cancel
    // recorded) is not reported as taken either.
    machineLog->acceptConfigure = true;
    machineLog->cancelledWhileConfiguring = true;
    EXPECT_EQ(session->onConfig("x"), 0);
    machineLog->cancelledWhileConfiguring = false;
    // Once cancelled, a configure is not reported as taken.
    machineLog->acceptConfigure = true;
    // Both switches are back to accepting, so the 0 that follows is owed to the session's own
    // cancel.
    session->CloseHTML5Session();
    EXPECT_EQ(session->onConfig("x"), 0);
}

// Before a setup is taken the connection may hold little of what its
// browser sends; a taken setup lifts that, a refused one does not.
TEST_F(SessionLifecycle, ATakenSetupLiftsTheSmallBudgetOfTheConnection)
{
    // The limits are chosen so that the 2000 bytes sent below are too many before a setup is taken
    // and fit after it.
    const auto process = std::make_shared<BrowserBudget>(qint64(1) << 30, 10, 1000);
    connectionBudget = std::make_shared<ConnectionBudget>(process);
    makeSession();
    EXPECT_THROW(session->processBinary(QByteArray(2000, 'x')), BudgetExceeded);
    machineLog->acceptConfigure = false;
    EXPECT_EQ(session->onConfig("x"), 0);
    EXPECT_FALSE(connectionBudget->configured());
    // The same message is tried again after the refused setup, to show that the attempt alone
    // lifts nothing.
    EXPECT_THROW(session->processBinary(QByteArray(2000, 'x')), BudgetExceeded);
    machineLog->acceptConfigure = true;
    EXPECT_EQ(session->onConfig("full address:s:host"), 1);
    EXPECT_TRUE(connectionBudget->configured());
    // The message that was refused twice now passes; an exception here would fail the test.
    session->processBinary(QByteArray(2000, 'x'));
    // The connection's bytes are counted in the process budget too. The check asks for at least
    // 2000, which leaves room for whatever else the session holds.
    EXPECT_GE(process->held(), 2000);
    // What the session's items held goes back with the session.
    session.reset();
    // The test still owns both budget objects, so zero means that the bytes were given back, not
    // that the counter went away.
    EXPECT_EQ(process->held(), 0);
}

// Makes no session in SetUp(), because the configuration has to be in place first: a test calls
// configure() and then makeSession().
class SessionConfiguredLifecycle : public SessionFixture {
protected:
    void SetUp() override {}
    // Replaces the ini file with the given text and points the configuration at it. Opening with
    // WriteOnly empties the file, so no setting of an earlier call remains. An ASSERT that fails
    // in here leaves this method and marks the test as failed, but does not end the calling test.
    void configure(const QByteArray& text)
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("test.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing flushes the buffered text to disk before the configuration is told to use the
        // file.
        file.close();
        ServerConfiguration::SetFilename(path);
        ServerConfiguration::Reset();
    }
    // Removes the directory and the ini file with the fixture, so the file lasts as long as the
    // test that wrote it.
    QTemporaryDir m_dir;
};

TEST_F(SessionConfiguredLifecycle, DownloadTimeoutIsAtLeastFiveSeconds)
{
    // Five is both the lower bound and the value without a setting: 2, 0 and a missing line all
    // give 5, while 30 stays 30.
    const struct {
        const char* line;
        int stored;
    } cases[] = {{"TimeOutForSecureFerrowFileDownload=2\n", 5},
                 {"TimeOutForSecureFerrowFileDownload=0\n", 5},
                 {"TimeOutForSecureFerrowFileDownload=30\n", 30},
                 {"", 5}};
    for (const auto& c : cases) {
        configure(QByteArray("[SERVER Side]\n") + c.line);
        makeSession();
        EXPECT_EQ(session->secureFileTimeout(), c.stored) << c.line;
    }
}

TEST_F(SessionConfiguredLifecycle, LoggedSetupHasItsSecretsMasked)
{
    configure("[General]\nLogFerrowFileContent=1\n");
    makeSession();
    session->onConfig("full address:s:host\r\nPassword:s:hunter2\r\nGatewayAccessToken:s:tok123\r\n"
                      "SmartCardPIN:s:4711\r\nusername:s:alice\r\n");
    // All log lines are joined so that one search covers them, wherever a secret might have been
    // written.
    const QString all = socketLog->logLines.join(QLatin1Char('|'));
    // Proves that the setup was logged at all; with an empty log the checks for missing secrets
    // would pass without meaning anything.
    EXPECT_TRUE(all.contains(QLatin1String("full address:s:host"))) << qPrintable(all);
    for (const char* secret : {"hunter2", "tok123", "4711"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret << ": " << qPrintable(all);
    EXPECT_EQ(machineLog->configured.size(), 1);
}

TEST(SessionHelpers, SplitCookie)
{
    // The item is cut at its first "=" and both parts are trimmed, so "a=b=c" gives "a" and "b=c".
    // An empty name is allowed: "=x" gives "" and "x".
    const struct {
        QByteArray item;
        QByteArray name;
        QByteArray value;
    } cases[] = {
        {" sid = abc ", "sid", "abc"},
        {"a=b=c", "a", "b=c"},
        {"=x", "", "x"},
    };
    for (const auto& c : cases) {
        const QPair<QByteArray, QByteArray> pair = splitCookie(c.item);
        EXPECT_EQ(pair.first, c.name) << c.item.constData();
        EXPECT_EQ(pair.second, c.value) << c.item.constData();
    }
    const QPair<QByteArray, QByteArray> none = splitCookie("novalue");
    // isNull() is needed here, since == treats null and empty byte arrays alike. Null tells an
    // item without "=" apart from one with an empty name.
    EXPECT_TRUE(none.first.isNull());
    EXPECT_TRUE(none.second.isNull());
}

TEST_F(SessionLifecycle, UnknownCookieIsEmpty)
{
    EXPECT_TRUE(session->profile().cookie(QStringLiteral("sid")).isEmpty());
}

TEST_F(SessionLifecycle, ManagerEntryPoints)
{
    // Closing through the manager does two things: it cancels the state machine and sends the
    // browser the given text.
    PortavoSessionManager::CloseClient(session, "host went away");
    EXPECT_EQ(machineLog->cancels, QList<int>{eClosedByWebSocket});
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"P\",\"C\",[\"host went away\"],\"!\"]"});

    clearWritten();
    // The session is closed by now, yet the user message and the keep-alive are still written; the
    // part further down shows that a dropped RDP session does stop the keep-alive.
    PortavoSessionManager::UserMessage(session, "careful", false);
    PortavoSessionManager::OnKeepAlive(session);
    EXPECT_EQ(texts(), (QList<QByteArray>{"[\"C\",\"M\",[\"careful\",false],\"!\"]", "[\"P\",\"K\",null,\"!\"]"}));

    rdp->connected = true;
    PortavoSessionManager::OnRdpServerLost(session);
    EXPECT_FALSE(rdp->connected);

    // Without an RDP session nothing is sent, and the keep-alive says so.
    clearWritten();
    dropRdpSession();
    // Has to exist before the calls below, whose messages it is to catch.
    MessageCapture capture;
    PortavoSessionManager::CloseClient(session, "x");
    PortavoSessionManager::OnKeepAlive(session);
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_TRUE(capture.contains(QStringLiteral("session was expired: PortavoSession")));
    // Passes by returning: a null session has to be tolerated, and there is nothing to look at
    // afterwards.
    PortavoSessionManager::OnClientData(nullptr, "x", 1, false);
}

// A session on a clock of the test's.
class SessionOnItsClock : public SessionFixture {
protected:
    void SetUp() override
    {
        // Set before makeSession(), so that the session takes its starting time from m_now. The
        // lambda reads the member at each call, so advancing m_now moves the session's time.
        clock = [this] { return m_now; };
        makeSession();
    }
    // As the start is not zero, a time counted from the session's start (5250 - 5000 = 250)
    // differs from the bare clock value.
    int64_t m_now = 5000;
};

TEST_F(SessionOnItsClock, SoundInstructionsMarkTheTimeOfLastSound)
{
    EXPECT_EQ(session->sound().lastSoundTime(), 0);
    m_now += 250;
    {
        // The instruction is finished when the builder is destroyed, so the block has to end
        // before the time and the text are checked.
        AudioMsgBuilder builder(session, "Play", "P");
    }
    EXPECT_EQ(session->sound().lastSoundTime(), 250);
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"A\",\"P\",null,\"!\"]"});
}

} // namespace

// A part that sends into one family holds it through a pointer that shares
// the whole object's life: locked, it keeps the object; weak, it expires with
// it.
TEST(RdpApiFamily, AFamilyPointerSharesTheLifeOfItsObject)
{
    auto api = std::make_shared<RdpApi>(std::shared_ptr<PortavoSession>());
    const std::weak_ptr<RdpApi> watch = api;
    // The strong pointer returned here ends with the statement, so display watches the object
    // without holding it.
    const std::weak_ptr<RdpApi::Display> display = rdpApiFamily(api, &RdpApi::display);
    EXPECT_EQ(display.lock().get(), &api->display);
    std::shared_ptr<RdpApi::Audio> held = rdpApiFamily(api, &RdpApi::audio);
    EXPECT_EQ(held.get(), &api->audio);

    // From here held is the sole owner. It points to the audio family but keeps the whole object,
    // which is why display, another family, has not expired either.
    api.reset();
    EXPECT_FALSE(watch.expired()) << "a locked family keeps its object";
    EXPECT_FALSE(display.expired());
    held.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(display.expired()) << "the family goes with its object";

    // A null object gives a null pointer, not the address of a member worked out from null.
    EXPECT_EQ(rdpApiFamily(std::shared_ptr<RdpApi>(), &RdpApi::protocol), nullptr);
}
