// The seamless-window agent protocol against a recording session: what the
// agent's lines do, what the server writes and when, and the requests.

#include "channels/agent/VelisseProtocol.h"
#include "runtime/Stream.h"

#include "AgentFakes.h"
#include "ShellFakes.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Each test gets a fresh session and protocol. The session must be declared first, because the
// protocol's initialiser reads it.
struct Agent : ::testing::Test {
    std::shared_ptr<FakeAgentSession> session = std::make_shared<FakeAgentSession>();
    VelisseProtocol protocol{lockOf(session)};

    // One call is one channel message. The view ends at the last byte of the message, without the
    // NUL that QByteArray keeps behind its data.
    void feed(const QByteArray& message)
    {
        // A heap block of exactly the message's size: a read past it fails under ASan.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(message.size())]);
        std::memcpy(copy.get(), message.constData(), size_t(message.size()));
        wStreamView view(copy.get(), uint32_t(message.size()));
        protocol.ProcessChannelData(&view);
    }
    // The fields after the description are filler; a hello with the description alone is answered
    // too. A description that ends in -vdi changes whether apps are started.
    void hello(const QByteArray& description = "ZvTSAgent 4.1") { feed("g;h;" + description + ";1;2;3;4;x\n"); }
    QByteArray lastWrite() const { return session->writes.empty() ? QByteArray() : session->writes.back(); }
};

// Takes the first write apart field by field: a letter, a text and eight numbers. The text is
// compared in pieces, because what lies between them depends on the machine and the moment of the
// run.
TEST_F(Agent, ServerHelloCarriesTheSeamlessTypeUnsignedAndTheAgentHelloIsAnsweredInOrder)
{
    feed("g;h;ZvTSAgent 4.1\n");  // only the description
    ASSERT_GE(session->writes.size(), 1u);
    const QByteArray serverHello = session->writes.front();
    CAsciiInStream in(serverHello);
    char letter = 0;
    QString text;
    unsigned int v[8] = {};
    ASSERT_TRUE(in.GetChar(letter));
    ASSERT_TRUE(in.GetQString(text));
    for (unsigned int& x : v)
        ASSERT_TRUE(in.GetUInt32(x));
    EXPECT_EQ(letter, 'h');
    EXPECT_TRUE(text.startsWith(QStringLiteral("Corvan Portavo for Web Browser ver 9.2.2.59404 (0) on "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" started successfully ")));
    EXPECT_EQ(v[0], 7u);
    EXPECT_EQ(v[1], 2u);            // no window-drag character
    EXPECT_EQ(v[2], 4294967295u);   // seamless type not given (−1)
    EXPECT_EQ(v[3], 5u);
    EXPECT_EQ(v[4], 7u);
    EXPECT_EQ(v[5], 0u);
    EXPECT_EQ(v[6], 0u);
    // Pins the tail of the line: a last digit of 0, then a line feed with no NUL behind it.
    EXPECT_TRUE(serverHello.endsWith("0\n"));
    // Both transfer rights are granted by default, so no Disable call follows the state.
    EXPECT_EQ(session->calls, QStringList({QStringLiteral("state Active")}));
    EXPECT_TRUE(protocol.appsStarted());
}

// A hello is answered in full each time it comes, so a second one repeats the state, the caret
// request and the checks of the transfer rights.
TEST_F(Agent, HelloAsksForTheCaretAndChecksTransferRightsTwiceForTwoHellos)
{
    session->wantsCaret = true;
    session->upload = false;
    session->download = false;
    hello();
    hello();
    int serverHellos = 0;
    int caretRequests = 0;
    // The hello's text is not fixed, so hellos are counted by their first two bytes, while the
    // caret request is compared whole.
    for (const QByteArray& w : session->writes) {
        serverHellos += w.startsWith("h;");
        caretRequests += (w == "^;");
    }
    EXPECT_EQ(serverHellos, 2);
    EXPECT_EQ(caretRequests, 2);
    // The order matters here: the state is reported first, then upload, then download.
    const QStringList once = {QStringLiteral("state Active"), QStringLiteral("DisableUpload"),
                              QStringLiteral("DisableDownload")};
    EXPECT_EQ(session->calls, once + once);
}

// Requests made before the hello collect in pending(). The hello then causes three writes: the
// server's own hello, the configured application, and the collected queue.
TEST_F(Agent, RequestsWaitForTheHelloThenTheConfiguredAppGoesFirstAndUrlsInOneWrite)
{
    // The two leading bars are a prefix and do not reach the agent: the line read back below names
    // calc.exe.
    session->settings.remoteApplicationProgram = QStringLiteral("||calc.exe");
    session->settings.remoteApplicationCmdLine = QStringLiteral("-x");
    session->settings.shellWorkingDirectory = QStringLiteral("C:\\work");
    session->settings.connectionName = QStringLiteral("Calc");
    // The list is split at the semicolon and each URL becomes a u line of its own.
    protocol.OpenUrls(QStringLiteral("http://a.example/;http://b.example/"));
    protocol.FileTransfer(QStringLiteral("-u name"));
    EXPECT_TRUE(session->writes.empty());

    hello();
    ASSERT_EQ(session->writes.size(), 3u);
    CAsciiInStream x(session->writes[1]);
    char letter = 0;
    QString program, args, dir, title;
    unsigned int show = 0;
    ASSERT_TRUE(x.GetChar(letter) && x.GetQString(program) && x.GetQString(args) && x.GetQString(dir) &&
                x.GetUInt32(show) && x.GetQString(title));
    EXPECT_EQ(letter, 'X');
    EXPECT_EQ(program, QStringLiteral("calc.exe"));
    EXPECT_EQ(args, QStringLiteral("-x"));
    EXPECT_EQ(dir, QStringLiteral("C:\\work"));
    // The session's show-window character is '+' by default, which maps to 3.
    EXPECT_EQ(show, 3u);
    EXPECT_EQ(title, QStringLiteral("Calc"));
    // The queue in one write, with its NUL.
    EXPECT_EQ(session->writes[2], QByteArray("u;http://a.example/;0\nu;http://b.example/;0\n"
                                             "x;<FileTransfer>;-u name;;1;Corvan Portavo\n") + '\0');
    EXPECT_TRUE(protocol.pending().isEmpty());

    // From now on at once.
    protocol.SetLocale(0x409);
    // 0x409 is 1033 in decimal. A line written directly has no NUL behind it, unlike the flushed
    // queue.
    EXPECT_EQ(lastWrite(), QByteArray("c;1033\n"));
}

// The first application start uses the letter X and later ones x. Names that name no program queue
// nothing.
TEST_F(Agent, ProgramNamesAndLettersTable)
{
    struct Case {
        const char* program;
        // An empty string means that the start is dropped: pending() stays empty, and so does its
        // first character.
        const char* letterOrNothing;
    } const cases[] = {
        {"||notepad.exe", "X"}, {"|||notepad.exe", ""}, {"#NoRemoteProgram#", ""},
        {"", ""},               {"|", ""},              {"|write.exe", "X"},
    };
    // Each row needs its own protocol, since one accepted start would turn the letter of the next
    // from X to x.
    for (const Case& c : cases) {
        auto s = std::make_shared<FakeAgentSession>();
        VelisseProtocol p(lockOf(s));
        p.StartApp(QString::fromLatin1(c.program), QString(), QString(), QLatin1Char('-'), QStringLiteral("T"));
        EXPECT_EQ(QByteArray(p.pending().left(1)), QByteArray(c.letterOrNothing)) << c.program;
    }
    // One later start of any kind uses "x"; transfers and associations do not count.
    protocol.FileTransfer(QStringLiteral("-d a"));
    protocol.StartFileAssoc(QStringLiteral("doc.docx"), QStringLiteral("/open"), QString());
    protocol.StartApp(QStringLiteral("a.exe"), QString(), QString(), QLatin1Char('_'), QString());
    protocol.StartApp(QStringLiteral("b.exe"), QString(), QString(), QLatin1Char('?'), QString());
    // Every line ends in a line feed, so four lines split into five parts, the last one empty.
    const QList<QByteArray> lines = protocol.pending().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("x;<FileTransfer>;"));
    // The missing directory still takes its place as an empty last field.
    EXPECT_EQ(lines[1], QByteArray("a;doc.docx;/open;"));
    // An empty title is replaced by the session's client name. The show character '_' gives 2, and
    // '?' in the next line falls to 1.
    EXPECT_EQ(lines[2], QByteArray("X;a.exe;;;2;Corvan Portavo"));
    EXPECT_EQ(lines[3], QByteArray("x;b.exe;;;1;Corvan Portavo"));
}

// The value -assoc in the working directory is a switch, not a path: it turns the configured
// program into an a line. The desktop application follows in the same hello.
TEST_F(Agent, AssocDirectoryStartsByAssociationAndDesktopAppIsSplitInSeamlessNone)
{
    session->seamless = 1;
    session->settings.remoteApplicationProgram = QStringLiteral("report.pdf");
    session->settings.shellWorkingDirectory = QStringLiteral("-assoc");
    session->settings.desktopApplication = QStringLiteral("\"C:\\Program Files\\app.exe\" -a b");
    hello(QByteArrayLiteral("agent-vdi"));  // seamless type 1 starts apps even for -vdi
    ASSERT_EQ(session->writes.size(), 3u);
    EXPECT_TRUE(session->writes[1].startsWith("a;report.pdf;"));
    // The quotes end the program name, and the rest becomes the arguments with its leading space
    // kept. Backslashes are doubled on the wire, so each group of four in this literal is two
    // bytes. The letter is still X because a start by association does not count as the first
    // application.
    EXPECT_EQ(session->writes[2], QByteArray("X;C:\\\\Program Files\\\\app.exe; -a b;;3;Corvan Portavo\n"))
        << session->writes[2].constData();
}

// With seamless type 0, an agent whose description ends in -vdi gets the server hello, but no
// applications are started and the queue is not flushed.
TEST_F(Agent, VdiAgentInOtherModesKeepsTheQueue)
{
    session->seamless = 0;
    protocol.OpenUrls(QStringLiteral("https://a.example/;"));
    hello(QByteArrayLiteral("ZvTSAgent-vdi"));
    ASSERT_EQ(session->writes.size(), 1u);  // the server hello only
    // The list ends in a semicolon, so splitting it leaves an empty second part, which is queued
    // as a u line with no address.
    EXPECT_EQ(protocol.pending(), QByteArray("u;https://a.example/;0\nu;;0\n"));
    EXPECT_EQ(session->calls, QStringList({QStringLiteral("state Active")}));
}

// The queue may be emptied after a successful write alone; clearing it on a refused one would lose
// the request.
TEST_F(Agent, QueueIsKeptWhenThereIsNoSendingChannelAndGoesOutWithTheNextHello)
{
    session->hasChannel = false;
    protocol.SetLocale(7);
    hello();
    // The hello ran while writes were refused, and the locale line is still waiting.
    EXPECT_EQ(protocol.pending(), QByteArray("c;7\n"));
    session->hasChannel = true;
    hello();
    EXPECT_TRUE(protocol.pending().isEmpty());
    // The length is given so that the NUL counts: c, semicolon, 7, line feed and NUL make five
    // bytes.
    EXPECT_EQ(lastWrite(), QByteArray("c;7\n\0", 5));
}

// CR, LF and NUL end a line, so a field that holds one would start a second line of its own. Such
// a request is dropped whole instead of being cut or cleaned.
TEST_F(Agent, FieldsWithLineBreaksOrNulAreNotSent)
{
    session->settings.remoteApplicationProgram = QStringLiteral("calc.exe");
    session->settings.connectionName = QStringLiteral("name\rgx;javascript:alert(1);;;0;0");
    protocol.StartApp(QStringLiteral("a.exe"), QStringLiteral("x\ry"), QString(), QLatin1Char('+'), QString());
    protocol.StartApp(QStringLiteral("a.exe"), QString(QStringLiteral("x")) + QChar(0) + "y", QString(),
                      QLatin1Char('+'), QString());
    protocol.StartFileAssoc(QStringLiteral("a.doc"), QString(QStringLiteral("x")) + QChar(0) + "y", QString());
    protocol.FileTransfer(QStringLiteral("-u a\rb"));
    // One bad URL drops the whole list: the first address is well formed and is not queued either.
    protocol.OpenUrls(QStringLiteral("http://a/;http://b/\r"));
    EXPECT_TRUE(protocol.pending().isEmpty());
    // A dropped start must not use up the first-application mark, or the next good one would go
    // out as x.
    EXPECT_FALSE(protocol.firstAppSent());
    hello();  // the configured app's title holds a CR: not sent either
    ASSERT_EQ(session->writes.size(), 1u);
    // The result is 0, the same as for a variable that is written, so the number of writes is what
    // tells the two apart.
    EXPECT_EQ(protocol.SendLvVar(QStringLiteral("a"), QStringLiteral("b\rc")), 0);
    EXPECT_EQ(session->writes.size(), 1u);
}

// One line from the agent per row, with the calls and log lines it must cause. Rows with two empty
// lists are lines that are ignored or refused.
TEST_F(Agent, AgentMessagesTable)
{
    session->trace = 1;
    // Caret rows give position and size: 7;10;20;30;40 has its right edge at 10 + 30 - 1 = 39 and
    // its bottom at 20 + 40 - 1 = 59. Missing or unusable numbers give an empty rectangle, which
    // reads 0,0,-1,-1. The last URL row is eight characters over kAgentUrlMaxLength, the length of
    // its scheme and slashes.
    struct Case {
        QByteArray line;
        QStringList calls;
        QStringList logs;
    } const cases[] = {
        {"g;L\n", {"resize off"}, {}},
        {"g;U\n", {"resize on", "doResizeDesktop"}, {}},
        {"g;S;0\n", {"state Start"}, {}},
        {"g;S;1\n", {"state End"}, {}},
        {"g;S;2\n", {}, {}},
        {"g;e;0;5;disk full;unused\n", {"rdp_error Corvan Terminal Server Agent Error (5): disk full"}, {}},
        {"g;e;1;5;disk full;unused\n", {}, {}},
        {"g;q;USERNAME\n", {"QueryLvVar USERNAME"}, {}},
        {"g;s;a;b\n", {}, {"dbgFT VelisseProtocol::OnSetVariableMessage 'a', 'b'"}},
        {"g;^;0\n", {"caret 0 0,0,-1,-1"}, {}},
        {"g;^;7;10;20;30;40\n", {"caret 7 10,20,39,59"}, {}},
        {"g;^;7;2147483647;0;2;1\n", {"caret 7 0,0,-1,-1"}, {}},  // x + width − 1 out of range
        {"g;w;1;2\n", {}, {}},
        {"h;L\n", {}, {}},
        {"g;LL\n", {}, {}},
        {"g;x;https://example.com/a?b=1;;;0;0\n", {"url https://example.com/a?b=1"}, {}},
        {"g;x;mailto:a@example.com;;;0;0\n", {"url mailto:a@example.com"}, {}},
        {"g;x;javascript:alert(1);;;0;0\n", {}, {}},
        {"g;x;data:text/html,x;;;0;0\n", {}, {}},
        {"g;x;file:///etc/passwd;;;0;0\n", {}, {}},
        {"g;x;HTTP://EXAMPLE.COM/;;;0;0\n", {"url HTTP://EXAMPLE.COM/"}, {}},
        {"g;x;http:///nohost;;;0;0\n", {}, {}},
        {"g;x;https://a.example/;;;z;0\n", {}, {}},  // a field that does not parse
        {"g;x;https://" + QByteArray(kAgentUrlMaxLength, 'a') + ";;;0;0\n", {}, {}},
    };
    // All rows share one protocol, so the records are cleared before each line is fed.
    for (const Case& c : cases) {
        session->calls.clear();
        session->logs.clear();
        feed(c.line);
        // Shortened to 60 bytes so that the over-long URL does not flood a failure message.
        EXPECT_EQ(session->calls, c.calls) << c.line.left(60).constData();
        EXPECT_EQ(session->logs, c.logs) << c.line.left(60).constData();
    }
    // The same kind of error line that gave an rdp_error above is silent for this type of client.
    session->lvClient = true;
    session->calls.clear();
    feed("g;e;0;5;x;y\n");
    EXPECT_TRUE(session->calls.isEmpty());
}

// An agent that repeats URLs the server refuses costs one log line a run
// (before, every refused URL wrote its line: tens of thousands a minute
// from an agent in a loop). The first refusal of the run is the one logged;
// a URL that is taken ends the run, so the next refusal is logged again.
TEST_F(Agent, ARunOfRefusedUrlsIsOneWarning)
{
    // Covers different grounds for refusal: two schemes that are not allowed, a URL without a
    // host, and one that is too long. A change of ground does not end a run.
    const QByteArray refused[] = {
        "g;x;javascript:alert(1);;;0;0\n",
        "g;x;file:///etc/passwd;;;0;0\n",
        "g;x;http:///nohost;;;0;0\n",
        "g;x;https://" + QByteArray(kAgentUrlMaxLength, 'a') + ";;;0;0\n",
    };
    const auto run = [&] {
        for (int round = 0; round < 10; ++round)
            for (const QByteArray& line : refused)
                feed(line);
    };
    // Starts before the first refusal, since the one line expected for the run comes from that
    // refusal.
    LogCapture log;
    run();
    // Ten rounds of four URLs are forty refusals and one warning. It gives the scheme and the
    // length instead of the URL: javascript:alert(1) has 19 characters.
    ASSERT_EQ(log.warnings(), QStringList{QStringLiteral("Agent URL refused: scheme javascript length 19")})
        << log.all().toStdString();
    EXPECT_TRUE(session->calls.isEmpty());

    feed("g;x;https://a.example/;;;0;0\n");
    EXPECT_EQ(session->calls, QStringList{QStringLiteral("url https://a.example/")});
    run();
    EXPECT_EQ(log.warnings().size(), 2) << log.all().toStdString();
    // value() gives an empty string when there is no second entry, so a failure of the size check
    // above does not turn into a read past the list.
    EXPECT_EQ(log.warnings().value(1), QStringLiteral("Agent URL refused: scheme javascript length 19"));
}

TEST_F(Agent, LinesSplitAtNulLfAndCrAndNeverSpanMessages)
{
    // The length is spelled out because of the NUL inside: 5 + 2 + 5 + 1 + 3 = 16 bytes. CR and LF
    // each end a line, so the empty line between them must do nothing, and the last line counts
    // without any terminator.
    feed(QByteArray("g;S;0\r\ng;S;1\0g;L", 16));
    EXPECT_EQ(session->calls, QStringList({"state Start", "state End", "resize off"}));
    session->calls.clear();
    // A line cut between two messages is two lines: "g;S;" reads state 0,
    // the tail "1" is no line of the agent's.
    feed("g;S;");
    feed("1\n");
    EXPECT_EQ(session->calls, QStringList({"state Start"}));
}

// An answer to a variable query skips the queue, which the other requests wait in until the hello.
TEST_F(Agent, VariableAnswerIsWrittenAtOnceEvenBeforeTheHello)
{
    EXPECT_EQ(protocol.SendLvVar(QStringLiteral("CLIENTNAME"), QStringLiteral("pc 1")), 0);
    EXPECT_EQ(lastWrite(), QByteArray("v;CLIENTNAME;pc 1\n"));
    EXPECT_TRUE(protocol.pending().isEmpty());
}

TEST_F(Agent, GoneSessionDoesNothingButTheServerHello)
{
    protocol.SetLocale(1);
    // Drops the test's strong reference; from here on the protocol's lock yields null.
    session.reset();
    hello();  // must not crash; nothing to write to
    feed("g;L\ng;U\ng;q;a\ng;x;https://a.example/;;;0;0\n");
    protocol.FileTransfer(QStringLiteral("-u a"));
    protocol.StartApp(QStringLiteral("a.exe"), QString(), QString(), QLatin1Char('+'), QString());
    // Requests are still queued without a session. The title stays empty, because there is no
    // session to give its client name.
    EXPECT_EQ(protocol.pending(), QByteArray("c;1\nX;a.exe;;;3;\n"));
    // A hello that finds no session must not mark the applications as started.
    EXPECT_FALSE(protocol.appsStarted());
}

TEST_F(Agent, MonitorStoreKeepsRightAndBottomOnePastWithoutOverflow)
{
    // The count makes the slots, and the metrics then fill them by index, so it has to come first.
    protocol.SaveScreenCount(1);
    // This QRect constructor takes inclusive corners: right() is 1929 and the store keeps 1930,
    // which is 10 plus a width of 1920.
    protocol.SaveClientMonitorMetrics(QRect(QPoint(10, 20), QPoint(1929, 1099)), 0);
    ASSERT_EQ(protocol.monitors().size(), 1u);
    EXPECT_EQ(protocol.monitors()[0].left, 10);
    EXPECT_EQ(protocol.monitors()[0].right, 1930);
    EXPECT_EQ(protocol.monitors()[0].bottom, 1100);
    protocol.SaveClientMonitorMetrics(QRect(QPoint(0, 0), QPoint(INT_MAX, INT_MAX)), 0);
    // One past INT_MAX wraps to INT_MIN. The sum must not be done in plain int, where the overflow
    // is undefined behaviour.
    EXPECT_EQ(protocol.monitors()[0].right, INT_MIN);
    protocol.SaveClientMonitorMetrics(QRect(0, 0, 5, 5), 1);  // index past the count: ignored
    protocol.SaveClientMonitorMetrics(QRect(0, 0, 5, 5), -1);  // and one before the first
    EXPECT_EQ(protocol.monitors().size(), 1u);
    EXPECT_EQ(protocol.monitors()[0].right, INT_MIN);
    // A negative count is taken as none and empties the store, so it never reaches a resize as a
    // huge unsigned number.
    protocol.SaveScreenCount(-3);
    EXPECT_TRUE(protocol.monitors().empty());
}

TEST(AgentCodes, WindowDragAndShowWindowValues)
{
    EXPECT_EQ(VelisseProtocol::get_window_drag_value(QLatin1Char('f')), 0u);
    EXPECT_EQ(VelisseProtocol::get_window_drag_value(QLatin1Char('s')), 1u);
    EXPECT_EQ(VelisseProtocol::get_window_drag_value(QChar()), 2u);
    // The low byte of 0x166 is 0x66, the letter f. Cutting the character to eight bits would
    // wrongly give 0.
    EXPECT_EQ(VelisseProtocol::get_window_drag_value(QChar(0x166)), 2u);
    EXPECT_EQ(VelisseProtocol::get_show_window_value(QLatin1Char('+')), 3u);
    EXPECT_EQ(VelisseProtocol::get_show_window_value(QLatin1Char('-')), 2u);
    EXPECT_EQ(VelisseProtocol::get_show_window_value(QLatin1Char('_')), 2u);
    EXPECT_EQ(VelisseProtocol::get_show_window_value(QLatin1Char('x')), 1u);
}

}  // namespace
