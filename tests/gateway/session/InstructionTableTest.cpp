// The instruction table: which operation each browser instruction runs, with
// which converted arguments; how channels are looked up; the refused Send
// operations; and, through a real session with recording stand-ins, the
// operations that already act (configure, file transfer refusals, the
// protocol and sound answers).

#include "SessionFakes.h"

#include "gateway/instructions/InstructionProcessor.h"
#include "gateway/session/InstructionTable.h"


#include <functional>
#include <memory>
#include <set>
#include <utility>

using namespace sessiontest;

namespace {

// Every call as "Operation(arg,arg,...)"; byte arrays as their text.
class Recorder {
public:
    // Copies of a Recorder share one log through the shared pointer, so calls made through
    // different slots land in a single list in the order they ran.
    explicit Recorder(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}

    // A callback of the table that records its calls under the given name.
    template <class... A>
    void bind(std::function<void(A...)>& slot, const char* name) const
    {
        // The lambda holds a copy, so the slot keeps working after the Recorder that bound it is
        // gone, as happens when recordingOperations returns. name is kept as a bare pointer and
        // has to be a string literal or live as long as the slot.
        const Recorder self = *this;
        // A is deduced from the slot, so arguments are logged as the operation declares them,
        // after conversion and narrowing: a mouse position of 65541 is logged as 5.
        slot = [self, name](A... args) { self.rec(name, args...); };
    }

private:
    // These exact overloads win over the template further down, which prints the remaining types
    // as numbers; without the one for bool, true would be logged as 1.
    static QString text(const QString& v) { return v; }
    static QString text(const QByteArray& v) { return QString::fromLatin1(v); }
    static QString text(const char* v) { return QString::fromLatin1(v); }
    static QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
    // The code unit follows U+ in decimal, not hex: a letter A would read U+65, and a null
    // character reads U+0.
    static QString text(const QChar& v) { return QStringLiteral("U+%1").arg(v.unicode()); }
    template <class N>
    static QString text(N v)
    {
        return QString::number(v);
    }
    template <class... A>
    void rec(const char* name, const A&... args) const
    {
        // The braces keep the argument order. Without arguments the list is empty and the entry is
        // Name(), while empty texts still leave their commas, as in OnHello(,0,0,0,0,,0,0,).
        QStringList parts{text(args)...};
        *m_log << QString::fromLatin1(name) + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    std::shared_ptr<QStringList> m_log;
};

// A table of operations that records every call into the log.
InboundOperations recordingOperations(std::shared_ptr<QStringList> log)
{
    const Recorder r(std::move(log));
    // A slot that is not bound below stays an empty std::function, and calling one throws
    // std::bad_function_call, so a new operation needs its own line here before a case can expect
    // it.
    InboundOperations on;
    r.bind(on.OnHello, "OnHello");
    r.bind(on.OnGoodbye, "OnGoodbye");
    r.bind(on.OnNativeRdp, "OnNativeRdp");
    // The two channel operations get different labels, [id] and [name], so that the expected calls
    // show which of them ran.
    r.bind(on.OnChannelDataById, "OnChannelData[id]");
    r.bind(on.OnChannelDataByName, "OnChannelData[name]");
    r.bind(on.OnPdu, "OnPdu");
    r.bind(on.OnDataPdu, "OnDataPdu");
    r.bind(on.OnDvcData, "OnDvcData");
    r.bind(on.OnFastpathInputPdus, "OnFastpathInputPdus");
    r.bind(on.OnClientLoggedIn, "OnClientLoggedIn");
    r.bind(on.OnClientStartDisplay, "OnClientStartDisplay");
    r.bind(on.OnClientRedirectAudio, "OnClientRedirectAudio");
    r.bind(on.OnClientRedirectAudin, "OnClientRedirectAudin");
    r.bind(on.OnAudin, "OnAudin");
    r.bind(on.OnKeepAlive1, "OnKeepAlive1");
    r.bind(on.OnSurfaceFrameAcknowledge, "OnSurfaceFrameAcknowledge");
    r.bind(on.OnHeartbeat, "OnHeartbeat");

    r.bind(on.OnPacketSize, "OnPacketSize");
    r.bind(on.OnResizeDesktop, "OnResizeDesktop");
    r.bind(on.OnConfig, "OnConfig");
    r.bind(on.OnUploadFile, "OnUploadFile");
    r.bind(on.OnDownloadFile, "OnDownloadFile");
    r.bind(on.OnUploadToFolder, "OnUploadToFolder");
    r.bind(on.OnOpenUrls, "OnOpenUrls");
    r.bind(on.OnStartApp, "OnStartApp");

    r.bind(on.OnMouseMove, "OnMouseMove");
    r.bind(on.OnMouseWheel, "OnMouseWheel");
    r.bind(on.OnMouseButton, "OnMouseButton");
    r.bind(on.OnKeyboardUnicode, "OnKeyboardUnicode");
    r.bind(on.OnKeyboardScanCode, "OnKeyboardScanCode");
    r.bind(on.OnRdpSynchronize, "OnRdpSynchronize");
    r.bind(on.OnFocusIn, "OnFocusIn");
    r.bind(on.OnTouchUpdate, "OnTouchUpdate");
    r.bind(on.OnTouchBegin, "OnTouchBegin");
    r.bind(on.OnTouchEnd, "OnTouchEnd");

    r.bind(on.OnTraining, "OnTraining");
    r.bind(on.OnPlay, "OnPlay");

    r.bind(on.OnFormatList, "OnFormatList");
    r.bind(on.OnFormatRequest, "OnFormatRequest");
    r.bind(on.OnData, "OnData");
    return on;
}

// Feeds frames to a processor whose operations only write to calls. No session takes part, so
// these tests see just the parsing, the routing and the argument conversion.
class InstructionTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The raw pointer is taken before the move, because owned is empty afterwards. It is valid
        // for as long as the processor keeps the endpoint.
        auto owned = std::make_unique<NB_instructions_server>(recordingOperations(calls));
        endpoint = owned.get();
        processor = std::make_unique<NB_InstructionProcessor>(std::move(owned));
    }

    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    NB_instructions_server* endpoint = nullptr; // owned by the processor
    std::unique_ptr<NB_InstructionProcessor> processor;
};

struct RouteCase {
    const char* frame;
    QStringList expected;
    QList<QByteArray> binaries = {}; // binary messages sent before the frame
};

// The conversion is lenient: missing arguments become 0, false or an empty text, surplus ones are
// dropped, and the operation runs all the same.
TEST_F(InstructionTable, EachInstructionRunsItsOperationWithConvertedArguments)
{
    // For the unsigned 16-bit mouse position 10.6 rounds to 11, "x" becomes 0, 65541 - 65536
    // leaves 5 and -1 becomes 65535, while the wheel keeps -120 as a signed number. u/S and u/s
    // run the same operation and differ in its last argument. c/p is a known instruction that runs
    // no operation. c/x lacks its fourth argument here, which therefore arrives as a null
    // character, U+0.
    const std::vector<RouteCase> cases = {
        // Protocol.
        {R"(["p","h",["Nimbrel",7,3,1,2,"Mozilla",1,3,"CaretPos"]])",
         {"OnHello(Nimbrel,7,3,1,2,Mozilla,1,3,CaretPos)"}},
        {R"(["p","h",[]])", {"OnHello(,0,0,0,0,,0,0,)"}},
        {R"(["p","g",["bye"]])", {"OnGoodbye(bye)"}},
        {R"(["p","r",["$application/octet-stream"]])", {"OnNativeRdp(PDU)"}, {"PDU"}},
        {R"(["p","i",[1004,"^application/octet-stream"]])", {"OnChannelData[id](1004,chunk)"}, {"chunk"}},
        {R"(["p","n",["cliprdr","xy"]])", {"OnChannelData[name](cliprdr,xy)"}},
        {R"(["p","p",[7,"ab"]])", {"OnPdu(7,ab)"}},
        {R"(["p","d",[31,"cd"]])", {"OnDataPdu(31,cd)"}},
        {R"(["p","y",[3,"ef"]])", {"OnDvcData(3,ef)"}},
        {R"(["p","f",[2,"gh"]])", {"OnFastpathInputPdus(2,gh)"}},
        {R"(["p","k",[]])", {"OnKeepAlive1()"}},
        {R"(["p","sfa",[99]])", {"OnSurfaceFrameAcknowledge(99)"}},
        {R"(["p","hb",[1,2]])", {"OnHeartbeat()"}},
        // Control.
        {R"(["c","s",[7,812,0,4500]])", {"OnPacketSize(7,812,0,4500)"}},
        {R"(["c","S",[1280,800]])", {"OnResizeDesktop(1280,800)"}},
        {R"(["c","c",["full address:s:h\nscreen mode id:i:2"]])",
         {"OnConfig(full address:s:h\nscreen mode id:i:2)"}},
        {R"(["c","c",[]])", {"OnConfig()"}},
        {R"(["c","p",[1]])", {}},
        {R"(["c","u",["id",5,"n"]])", {"OnUploadFile(id,5,n)"}},
        {R"(["c","d",[]])", {"OnDownloadFile()"}},
        {R"(["c","U",["id",9]])", {"OnUploadToFolder(id,9)"}},
        {R"(["c","o",["https://a/ https://b/"]])", {"OnOpenUrls(https://a/ https://b/)"}},
        {R"(["c","x",["app","args","dir"]])", {"OnStartApp(app,args,dir,U+0)"}},
        // User input: numbers are rounded, strings that spell an integer
        // convert, anything else is 0, and the result is narrowed.
        {R"(["u","m",[10.6,20]])", {"OnMouseMove(11,20)"}},
        {R"(["u","m",[]])", {"OnMouseMove(0,0)"}},
        {R"(["u","m",["12","x",3]])", {"OnMouseMove(12,0)"}},
        {R"(["u","m",[65541,-1]])", {"OnMouseMove(5,65535)"}},
        {R"(["u","w",[100,200,-120]])", {"OnMouseWheel(100,200,-120)"}},
        {R"(["u","b",[4096,10,20,true]])", {"OnMouseButton(4096,10,20,true)"}},
        {R"(["u","b",[1,10,20]])", {"OnMouseButton(1,10,20,false)"}},
        {R"(["u","u",[97]])", {"OnKeyboardUnicode(97)"}},
        {R"(["u","S",[65,30,0]])", {"OnKeyboardScanCode(65,30,0,false)"}},
        {R"(["u","s",[65,30,0]])", {"OnKeyboardScanCode(65,30,0,true)"}},
        {R"(["u","syn",[3]])", {"OnRdpSynchronize(3)"}},
        {R"(["u","fi",[-1,300,400]])", {"OnFocusIn(-1,300,400)"}},
        {R"(["u","tu",[1,-2,3]])", {"OnTouchUpdate(1,-2,3)"}},
        {R"(["u","tb",[4,5,-6]])", {"OnTouchBegin(4,5,-6)"}},
        {R"(["u","te",[7,8,9]])", {"OnTouchEnd(7,8,9)"}},
        // Audio: the microphone goes to the protocol family.
        {R"(["a","t",[1000,4]])", {"OnTraining(1000,4)"}},
        {R"(["a","p",[1001,7]])", {"OnPlay(1001,7)"}},
        {R"(["a","m",["$audio/ogg"]])", {"OnAudin(opus)"}, {"opus"}},
        // Clipboard.
        {R"(["C","f",["text/plain"]])", {"OnFormatList(text/plain)"}},
        {R"(["C","r",["text/plain"]])", {"OnFormatRequest(text/plain)"}},
        {R"(["C","d",["data:text/plain,a%0Ab"]])", {"OnData(data:text/plain,a%0Ab)"}},
        // Several instructions of one frame run in order.
        {R"(["p","k",[],"u","m",[1,2],"!"])", {"OnKeepAlive1()", "OnMouseMove(1,2)"}},
    };
    for (const RouteCase& c : cases) {
        // Emptied, not replaced, because the bound slots hold this same list.
        calls->clear();
        // Binary messages go in first: a "$" or "^" reference in the text that follows is replaced
        // by the bytes already waiting.
        for (const QByteArray& binary : c.binaries)
            processor->BinaryDataReceived(binary);
        processor->TextDataReceived(QByteArray(c.frame));
        EXPECT_EQ(*calls, c.expected) << c.frame;
    }
}

// The first argument of p/s picks the operation and the others become its arguments. The match is
// exact, so another case or a trailing space runs nothing, and neither does an empty list.
TEST_F(InstructionTable, ClientStateSelectsItsOperationByExactText)
{
    const std::vector<RouteCase> cases = {
        {R"(["p","s",["user_logged_in"]])", {"OnClientLoggedIn()"}},
        {R"(["p","s",["start-rdp-display",32,1024,768]])", {"OnClientStartDisplay(32,1024,768)"}},
        {R"(["p","s",["start-rdp-display"]])", {"OnClientStartDisplay(0,0,0)"}},
        {R"(["p","s",["redirect-audio",2,"opus"]])", {"OnClientRedirectAudio(2,opus)"}},
        {R"(["p","s",["redirect-audio",1,"^application/octet-stream"]])", {"OnClientRedirectAudio(1,pcm)"}, {"pcm"}},
        {R"(["p","s",["redirect-audin",5,"opus"]])", {"OnClientRedirectAudin(5,opus)"}},
        {R"(["p","s",["USER_LOGGED_IN"]])", {}},
        {R"(["p","s",["user_logged_in "]])", {}},
        {R"(["p","s",["other",1]])", {}},
        {R"(["p","s",[]])", {}},
    };
    for (const RouteCase& c : cases) {
        calls->clear();
        for (const QByteArray& binary : c.binaries)
            processor->BinaryDataReceived(binary);
        processor->TextDataReceived(QByteArray(c.frame));
        EXPECT_EQ(*calls, c.expected) << c.frame;
    }
}

// Only the first character of the channel counts, while the instruction name has to match in full:
// protocol works as p, but keepalive does not work as k.
TEST_F(InstructionTable, ChannelIsChosenByItsFirstLetterCaseSensitive)
{
    // clipboard and Clipboard reach different tables, so the same d is a download request in one
    // and clipboard data in the other. A channel that is empty or not a string, like 5, runs
    // nothing and must not throw either.
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {R"(["protocol","k",[]])", {"OnKeepAlive1()"}},
        // "clipboard" begins with a lower-case c: the control table.
        {R"(["clipboard","d",[]])", {"OnDownloadFile()"}},
        {R"(["Clipboard","d",["x"]])", {"OnData(x)"}},
        {R"(["userinput","m",[1,2]])", {"OnMouseMove(1,2)"}},
        {R"(["audio","t",[1,2]])", {"OnTraining(1,2)"}},
        // Unknown channels and names, and names in the wrong case.
        {R"(["x","k",[]])", {}},
        {R"(["P","k",[]])", {}},
        {R"(["","k",[]])", {}},
        {R"([5,"k",[]])", {}},
        {R"(["p","K",[]])", {}},
        {R"(["p","keepalive",[]])", {}},
        {R"(["c","D",[]])", {}},
        {R"(["a","d",[]])", {}},
    };
    for (const auto& c : cases) {
        calls->clear();
        processor->TextDataReceived(QByteArray(c.first));
        EXPECT_EQ(*calls, c.second) << c.first;
    }
    // No row asks for EndUpdate, whether it ran or not.
    EXPECT_FALSE(endpoint->ExecuteInstruction(QStringLiteral("p"), QStringLiteral("k"), {}));
    // An unknown channel gives the same false as a known one, so the result cannot be used to find
    // out whether an instruction exists.
    EXPECT_FALSE(endpoint->ExecuteInstruction(QStringLiteral("x"), QStringLiteral("k"), {}));
}

TEST(InstructionTableRows, OneRowPerInstructionAndRegisteringAgainAddsNone)
{
    const QList<NB_instructions_server::NB_InstructionInfo*>& rows = NB_instructions_server::AllInstructions();
    ASSERT_EQ(rows.size(), 39);
    std::set<std::pair<std::string, std::string>> seen;
    for (const NB_instructions_server::NB_InstructionInfo* row : rows) {
        EXPECT_TRUE(QByteArray("pcuaC").contains(row->channel[0])) << row->channel;
        EXPECT_STREQ(row->longName, row->shortName);
        EXPECT_FALSE(row->update);
        EXPECT_TRUE(seen.insert({row->channel, row->shortName}).second) << row->channel << " " << row->shortName;
    }
    // Equal texts in other storage: the comparison is of the bytes.
    const std::string channel = "c", name = "p";
    // c/p is registered already, so this call must find that row and return it. The texts lie in
    // std::string buffers; comparing pointers would miss the match and add a fortieth row.
    NB_instructions_server::NB_InstructionInfo* again = NB_instructions_server::RegisterInstruction(
        channel.c_str(), name.c_str(), &NB_instructions_server::ChControlPong);
    EXPECT_EQ(rows.size(), 39);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->channel, "c");
    EXPECT_EQ(again->handler, &NB_instructions_server::ChControlPong);
}

// The Send operations listed here must both log a message with their own name and throw, so a call
// on the wrong side cannot pass silently.
TEST(InstructionTableSend, ServerEndpointRefusesTheBrowserSideOperations)
{
    NB_instructions_server endpoint(recordingOperations(std::make_shared<QStringList>()));
    const QByteArray bytes("x");
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"SendKeyboardEvent", [&] { endpoint.SendKeyboardEvent(1, 2, true); }},
        {"SendMouseEvent", [&] { endpoint.SendMouseEvent(1, 2, 3, false); }},
        {"SendSynchronizeEvent", [&] { endpoint.SendSynchronizeEvent(1); }},
        {"SendFocusInEvent", [&] { endpoint.SendFocusInEvent(1, 2, 3); }},
        {"SendResizeEvent", [&] { endpoint.SendResizeEvent(1, 2); }},
        {"SendTouchUpdateEvent", [&] { endpoint.SendTouchUpdateEvent(1, 2, 3); }},
        {"SendTouchBeginEvent", [&] { endpoint.SendTouchBeginEvent(1, 2, 3); }},
        {"SendTouchEndEvent", [&] { endpoint.SendTouchEndEvent(1, 2, 3); }},
        {"SendNativeRdp", [&] { endpoint.SendNativeRdp(bytes); }},
        {"SendChannelData", [&] { endpoint.SendChannelData(1, bytes); }},
        {"SendChannelData", [&] { endpoint.SendChannelData("rdpdr", bytes); }},
        {"SendPdu", [&] { endpoint.SendPdu(1, bytes); }},
        {"SendDataPdu", [&] { endpoint.SendDataPdu(1, bytes); }},
        {"SendDvcData", [&] { endpoint.SendDvcData(1, bytes); }},
        {"SendFastpathInputPdus", [&] { endpoint.SendFastpathInputPdus(1, bytes); }},
        {"SendAudin", [&] { endpoint.SendAudin(bytes); }},
        {"SendClientState", [&] { endpoint.SendClientState(bytes); }},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so that a message from the case before cannot satisfy the
        // check.
        MessageCapture capture;
        EXPECT_THROW(c.second(), std::exception) << c.first;
        const QString expected =
            QStringLiteral("should not get to NB_instructions_server::%1 on the server side").arg(c.first);
        EXPECT_TRUE(capture.contains(expected)) << qPrintable(capture.messages().join('\n'));
    }
    endpoint.EndUpdate();
}

// ---------------------------------------------------------------------------
// Through a real session: the table reaches the session's own RdpApi.

class SessionInstructions : public SessionFixture {
protected:
    // Clears what was written earlier, so the result holds the answers to this frame alone. Logs
    // such as machineLog are not cleared here and add up over several runs in one test.
    QList<QByteArray> run(const char* frame)
    {
        clearWritten();
        session->processJSON(QByteArray(frame));
        return texts();
    }
};

TEST_F(SessionInstructions, ConfigureHandsTheSetupTextToTheStateMachine)
{
    // In the raw string \n stays a backslash and an n, which JSON decodes to a line break; that is
    // why the expected text below has a real one. The ö is two bytes in UTF-8, and the same two
    // must arrive.
    run(u8R"(["c","c",["full address:s:höst\nusername:s:bob"]])");
    // An instruction without arguments still configures, with an empty text, and is not skipped:
    // two entries are expected.
    run(R"(["c","c",[]])");
    ASSERT_EQ(machineLog->configured.size(), 2);
    EXPECT_EQ(machineLog->configured.at(0), QByteArray(u8"full address:s:höst\nusername:s:bob"));
    EXPECT_TRUE(machineLog->configured.at(1).isEmpty());
}

TEST_F(SessionInstructions, FileTransferRequestsAreRefusedWhileNotAllowed)
{
    // Refusals go to the browser as clipboard-channel messages, the text followed by false. Both
    // upload instructions, u and U, give the same one.
    const QByteArray uploadOff = R"(["C","M",["File upload is disabled",false],"!"])";
    const QByteArray downloadOff = R"(["C","M",["File download is disabled",false],"!"])";
    EXPECT_EQ(run(R"(["c","u",["id",5,"n"]])"), QList<QByteArray>{uploadOff});
    EXPECT_EQ(run(R"(["c","U",["id",5]])"), QList<QByteArray>{uploadOff});
    EXPECT_EQ(run(R"(["c","d",[]])"), QList<QByteArray>{downloadOff});
    EXPECT_EQ(run(R"(["clipboard","d",[]])"), QList<QByteArray>{downloadOff});

    // Allowed: the browser is not told anything.
    rdp->uploadAllowed = true;
    rdp->downloadAllowed = true;
    EXPECT_TRUE(run(R"(["c","u",["id",5,"n"],"c","U",["id",5],"c","d",[]])").isEmpty());

    // Without an RDP session nothing is answered.
    rdp->uploadAllowed = false;
    // Both are false again, so the silence that follows comes from the missing session and not
    // from a permission. They are set before dropRdpSession, while rdp is still in use.
    rdp->downloadAllowed = false;
    dropRdpSession();
    EXPECT_TRUE(run(R"(["c","u",["id",5,"n"],"c","U",["id",5],"c","d",[]])").isEmpty());
}

TEST_F(SessionInstructions, ProtocolAndSoundInstructionsReachTheirOperations)
{
    rdp->connected = true;
    EXPECT_EQ(run(R"(["p","k",[]])"), QList<QByteArray>{R"(["P","K",null,"!"])"});
    EXPECT_EQ(run(R"(["p","h",["n",7,2,0,0,"UA",0,0,""]])"),
              QList<QByteArray>{R"(["P","C",["Client version not supported. Please upgrade."],"!"])"});
    run(R"(["p","g",["good bye"]])");
    EXPECT_EQ(socketLog->goodbyes, QList<QByteArray>{"good bye"});
    // Two values are narrowed on the way: 70000 - 65536 leaves 4464 in 16 bits, and 257 - 256
    // leaves 1 in 8 bits. 4 and 1001 fit and pass unchanged.
    run(R"(["a","t",[70000,4],"a","p",[1001,257]])");
    EXPECT_EQ(rdp->confirms, (QStringList{"training 4464 4", "wave 1001 1"}));
    // Of the four numbers just the first, 3, is recorded as acknowledged.
    run(R"(["c","s",[3,100,0,5]])");
    EXPECT_EQ(flowLog->acknowledged, QList<int>{3});
    // Operations not wired in yet accept their instructions quietly.
    EXPECT_TRUE(run(R"(["u","m",[1,2],"C","d",["x"],"p","s",["user_logged_in"],"c","x",["a","b","c","d"]])")
                    .isEmpty());
}

} // namespace
