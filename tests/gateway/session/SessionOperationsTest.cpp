/*
 * Checks what the session does with operations requested by the browser, run through
 * inboundOperations(), and with the host's soft reconnect. A test sets up the RDP side through
 * ops, runs operations and reads the records: ops->calls for what reached the RDP side, the
 * agent's requests for what it was asked to do, and texts() for the answers to the browser.
 * hello() comes first where the client type matters, since whole PDUs pass for a native client
 * only. Where a whole list is compared, an extra call fails the test just as a missing one does.
 */
#include "OperationsFakes.h"

using namespace sessiontest;

namespace {

class SessionOperations : public OperationsFixture {
protected:
    // The operations the session's instruction table runs.
    InboundOperations on() { return session->inboundOperations(); }
    QStringList agentRequests() const { return ops->agent->requests; }
    // The control messages the browser got, as their JSON texts.
    QList<QByteArray> messages() const
    {
        // Filters by prefix, so other texts, such as a keep-alive answer starting with ["P","K",
        // don't disturb the counts made on this list.
        QList<QByteArray> out;
        for (const QByteArray& text : texts()) {
            if (text.startsWith("[\"C\",\"M\","))
                out << text;
        }
        return out;
    }
};

TEST_F(SessionOperations, PassThroughReachesTheHostUnchanged)
{
    hello(1, 3);
    // The bytes include 0xff, which is not valid UTF-8 on its own, so a detour through text would
    // show up in the recorded hex.
    const QByteArray bytes("\x01\x02\xff", 3);
    on().OnChannelDataById(1004, bytes);
    on().OnChannelDataByName("cliprdr", bytes);
    // 0x10017 loses its top bit and leaves 0x17, recorded below as "pdu 23".
    on().OnPdu(0x10017, bytes); // the type is narrowed to 16 bits
    on().OnDataPdu(0x1F, bytes);
    on().OnDvcData(7, bytes);
    on().OnSurfaceFrameAcknowledge(42);
    // Fast-path input PDUs from the browser are parsed and ignored.
    EXPECT_FALSE(on().OnFastpathInputPdus);
    session->processJSON(R"(["p","f",[2,"gh"]])");
    EXPECT_EQ(ops->calls, QStringList({"channel 1004 0102ff", "channel cliprdr 0102ff", "pdu 23 0102ff",
                                       "datapdu 31 0102ff", "dvc 7 0102ff", "ack 42"}));
}

TEST_F(SessionOperations, PassThroughNeedsTheConnectionContext)
{
    // A native client is announced first; otherwise the two PDU calls would be refused for the
    // client type and would prove nothing about the context.
    hello(1, 3);
    ops->context = false;
    on().OnChannelDataById(1004, "x");
    on().OnChannelDataByName("cliprdr", "x");
    on().OnPdu(1, "x");
    on().OnDataPdu(1, "x");
    on().OnDvcData(7, "x");
    on().OnSurfaceFrameAcknowledge(42);
    EXPECT_TRUE(ops->calls.isEmpty()) << qPrintable(ops->calls.join('|'));
}

TEST_F(SessionOperations, WholePdusAreTakenOnlyFromTheNativeClient)
{
    // Both conditions are needed: a client type of 1 and a native protocol other than 0. The
    // second row shows that a protocol number alone does not open the way.
    const struct {
        const char* label;
        int clientType;
        int nativeProtocol;
        bool sent;
    } cases[] = {
        {"web browser", 0, 0, false},
        {"web browser claiming a protocol", 0, 3, false},
        {"native client without native RDP", 1, 0, false},
        {"native client", 1, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All rows share one session and one record, so the calls of the row before must go.
        // Clearing ahead of hello() also means that hello() itself may not add a call.
        ops->calls.clear();
        hello(c.clientType, c.nativeProtocol);
        on().OnPdu(3, "a");
        on().OnDataPdu(4, "b");
        EXPECT_EQ(ops->calls.size(), c.sent ? 2 : 0) << qPrintable(ops->calls.join('|'));
    }
}

TEST_F(SessionOperations, StartDisplayMakesANativeClientsConnectionActive)
{
    hello(1, 3);
    // Starts from Connecting so that "engine active" in the record stands for a real change of
    // state.
    ops->engine = IConnectionState::EngineState::Connecting;
    on().OnClientStartDisplay(16, 1280, 800);
    EXPECT_EQ(ops->calls, QStringList({"display 16 1280 800", "engine active"}));
    // From now on the pump runs for it.
    ops->link.available = 5;
    session->OnRdpData(true, 5);
    EXPECT_TRUE(ops->recordingDetector.events.contains(QStringLiteral("parse")));
}

TEST_F(SessionOperations, StartDisplayFromAWebBrowserChangesNothing)
{
    hello(0);
    // Set after hello(), so the final check compares against a state that only the start display
    // request could have changed.
    ops->engine = IConnectionState::EngineState::Connecting;
    on().OnClientStartDisplay(16, 1280, 800);
    EXPECT_TRUE(ops->calls.isEmpty()) << qPrintable(ops->calls.join('|'));
    EXPECT_EQ(ops->engine, IConnectionState::EngineState::Connecting);
}

TEST_F(SessionOperations, LoggedInIsPassedToTheRdpSession)
{
    on().OnClientLoggedIn();
    EXPECT_EQ(ops->calls, QStringList({"logged in"}));
}

TEST_F(SessionOperations, ResizeIsStoredButTheRunningDesktopKeepsItsSize)
{
    // Every size is stored for the next connection, one with a zero too;
    // none starts the soft reconnect that would resize the desktop.
    on().OnResizeDesktop(1280, 800);
    on().OnResizeDesktop(0, 800);
    EXPECT_EQ(ops->calls, QStringList({"resize 1280x800", "resize 0x800"}));
    // Kept in a separate record: ops->calls shows the sizes being stored, while this counter would
    // show the running desktop being resized.
    EXPECT_EQ(opsLog->resizes, 0);
}

TEST_F(SessionOperations, SoftReconnectResizesOnlyForTheExactReason)
{
    // The match is on case and full length: "RESIZE " with its trailing blank fails, and a null
    // reason must be tolerated rather than read.
    const struct {
        const char* reason;
        int resizes;
    } cases[] = {{"resize", 0}, {"RESIZE ", 0}, {"", 0}, {nullptr, 0}, {"RESIZE", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "(null)");
        // Reset for each row, so the count belongs to this reason alone.
        opsLog->resizes = 0;
        session->hostRequests().OnSoftReconnect(c.reason);
        EXPECT_EQ(opsLog->resizes, c.resizes);
    }
}

TEST_F(SessionOperations, UploadCommandLinesKeepTheirFormatForValidInput)
{
    ops->uploadAllowed = true;
    ops->downloadAllowed = true;
    // The name may hold blanks because it is the one field put in quotes; the id is written bare.
    on().OnUploadFile("f17", 123456, "My Report 2024.pdf");
    on().OnUploadToFolder("{a1-b2}", 42);
    on().OnDownloadFile();
    EXPECT_EQ(agentRequests(), QStringList({"transfer -u f17 123456 \"My Report 2024.pdf\"", "transfer -U {a1-b2} 42",
                                            "transfer -d"}));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(SessionOperations, UploadWithAnUnsafeIdOrNameIsRefused)
{
    ops->uploadAllowed = true;
    // Each row spoils one argument and leaves the other valid, so a refusal can be traced to it.
    // The name with a NUL is built with an explicit length of 3, as it would otherwise end after
    // "a".
    const struct {
        const char* label;
        QString id;
        QString name;
    } cases[] = {
        {"quote in the name", "f1", "a\" -d \"b"},
        {"line feed in the name", "f1", "a\nb"},
        {"NUL in the name", "f1", QString::fromLatin1("a\0b", 3)},
        {"blank in the id", "f 1", "a"},
        {"quote in the id", "f\"1", "a"},
        {"id read as an option", "-d", "a"},
        {"empty id", "", "a"},
        {"over-long id", QString(65, QLatin1Char('a')), "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        clearWritten();
        on().OnUploadFile(c.id, 1, c.name);
        // A folder upload carries no name. The rows with a spoiled name use the valid id "f1",
        // which a folder upload would accept, so only the rows with a spoiled id, recognised by
        // the name "a", make this second call.
        if (c.name == QLatin1String("a"))
            on().OnUploadToFolder(c.id, 1);
        EXPECT_TRUE(agentRequests().isEmpty()) << qPrintable(agentRequests().join('|'));
        const QList<QByteArray> sent = messages();
        ASSERT_FALSE(sent.isEmpty());
        for (const QByteArray& text : sent) {
            EXPECT_TRUE(text.contains("File upload refused")) << text.constData();
            EXPECT_TRUE(text.contains(",false]")) << "a warning: " << text.constData();
        }
    }
}

TEST_F(SessionOperations, TransfersThatAreNotAllowedAreWarnedAbout)
{
    on().OnUploadFile("f1", 1, "a");
    on().OnUploadToFolder("f1", 1);
    on().OnDownloadFile();
    EXPECT_TRUE(agentRequests().isEmpty());
    const QList<QByteArray> sent = messages();
    // One warning per request, in the order of the calls: two for uploads, one for the download.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[0].contains("[\"File upload is disabled\",false]")) << sent[0].constData();
    EXPECT_TRUE(sent[1].contains("[\"File upload is disabled\",false]")) << sent[1].constData();
    EXPECT_TRUE(sent[2].contains("[\"File download is disabled\",false]")) << sent[2].constData();
}

TEST_F(SessionOperations, AgentRequestsCarryTheBrowsersValuesAsFields)
{
    // Quotes in the URL list are expected to arrive as they are, unlike those in an upload's file
    // name, which cause a refusal.
    on().OnOpenUrls("https://a.example/x;https://b.example/\"y\"");
    on().OnStartApp("notepad.exe", "C:\\a b.txt", "C:\\", QChar('3'));
    EXPECT_EQ(agentRequests(), QStringList({"open https://a.example/x;https://b.example/\"y\"",
                                            "start [notepad.exe] [C:\\a b.txt] [C:\\] [3] Nimbrel"}));
}

TEST_F(SessionOperations, AgentRequestsThatWouldEndTheAgentsLineAreRefused)
{
    // A carriage return or NUL is tried in the URL list and in two different fields of the start
    // request, once as the very last character. Each request must be refused with its own message,
    // hence the count of 3.
    on().OnOpenUrls("https://a.example/\rX;evil.exe");
    on().OnStartApp("notepad.exe", QString::fromLatin1("a\0b", 3), "", QChar('1'));
    on().OnStartApp("notepad.exe", "", "C:\\\r", QChar('1'));
    EXPECT_TRUE(agentRequests().isEmpty()) << qPrintable(agentRequests().join('|'));
    EXPECT_EQ(messages().size(), 3);
}

TEST_F(SessionOperations, NothingHappensWithoutAgentOrRdpSession)
{
    // With uploads allowed, the "disabled" warning is ruled out, so the silence checked below
    // comes from the absent agent.
    ops->uploadAllowed = true;
    ops->withAgent = false;
    on().OnOpenUrls("https://a.example/");
    on().OnUploadFile("f1", 1, "a");
    EXPECT_TRUE(messages().isEmpty());

    // This copy keeps the recorder readable after the drop, when it can no longer be counted on to
    // be reachable through ops.
    std::shared_ptr<RecordingAgent> agent = ops->agent;
    dropOperationsSession();
    // The browser session itself is still alive here; only its RDP side has gone, and each
    // operation has to cope with that.
    on().OnOpenUrls("https://a.example/");
    on().OnStartApp("a", "b", "c", QChar('1'));
    on().OnUploadFile("f1", 1, "a");
    on().OnDownloadFile();
    on().OnResizeDesktop(1, 1);
    on().OnClientLoggedIn();
    session->hostRequests().OnSoftReconnect("RESIZE");
    EXPECT_TRUE(agent->requests.isEmpty());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(opsLog->resizes, 0);
}

TEST_F(SessionOperations, NothingRunsBeforeTheSessionHoldsItsRdpApi)
{
    // A session that already reaches its RDP side but was not initialised:
    // without its RdpApi, no operation of the browser's may run, neither
    // those a part carries out nor the families' (a keep-alive answers).
    const int textsBefore = texts().size();
    // Writes to the same log as the fixture's session, whose texts may already be in it. That is
    // why the check below compares with the count taken beforehand instead of expecting none.
    auto fake = std::make_unique<FakeSocket>(socketLog);
    FakeSocket* earlySocket = fake.get();
    auto early = std::make_shared<PortavoSession>(std::move(fake), SessionServices::unconnected());
    earlySocket->session = early.get();
    // Connects the RDP side but leaves init() out, so the operations below have a target and only
    // the absent RdpApi can hold them back.
    early->setRdpSession(RdpSide::of(ops));
    const InboundOperations before = early->inboundOperations();
    const QByteArray bytes("\x01", 1);
    before.OnChannelDataById(1004, bytes);
    before.OnChannelDataByName("cliprdr", bytes);
    before.OnDvcData(7, bytes);
    before.OnSurfaceFrameAcknowledge(42);
    before.OnClientLoggedIn();
    before.OnHeartbeat();
    before.OnResizeDesktop(1280, 800);
    before.OnOpenUrls("https://a.example/");
    before.OnKeepAlive1();
    EXPECT_TRUE(ops->calls.isEmpty()) << qPrintable(ops->calls.join('|'));
    EXPECT_TRUE(ops->agent->requests.isEmpty());
    EXPECT_EQ(texts().size(), textsBefore) << "nothing was sent to the browser";

    // The same operations of the initialised session reach the RDP side.
    on().OnClientLoggedIn();
    // Shows that the recorder does take these calls, so its emptiness above means something. The
    // list must hold these two alone, which also rules out a late arrival from the early session.
    on().OnHeartbeat();
    EXPECT_EQ(ops->calls, QStringList({"logged in", "heartbeat"}));
}

} // namespace
