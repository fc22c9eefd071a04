/*
 * Fixes the wire form of what the RdpApi encoders send and checks how its handlers treat what the
 * client sends. Immediate instructions leave at once as a JSON list of group, name, arguments and
 * a closing "!", whereas frame instructions stay in the frame buffer without that mark. Most tests
 * call an encoder and compare the fake socket's text messages; the handler tests look at the
 * session's profile, the fake RDP session's confirmations or the bytes passed upstream. Text from
 * outside has to stay inside its JSON string, and nothing is sent once the RDP session is gone.
 */
#include "SessionFakes.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace sessiontest;

namespace {

// Shortens the way to the two encoder groups that most tests use; both are reached through the
// session under test.
class SessionEncoders : public SessionFixture {
protected:
    RdpApi::Protocol& protocol() { return session->rdpApi()->protocol; }
    RdpApi::Control& control() { return session->rdpApi()->control; }
};

// One encoder call and the messages it must produce. An empty `expected` means that the call sends
// nothing, as for an empty redirect address.
struct EncoderCase {
    const char* label;
    std::function<void(RdpApi&)> call;
    QList<QByteArray> expected; // immediate text messages, in order
};

TEST_F(SessionEncoders, ImmediateInstructionsInTheirWireForm)
{
    // Some cases differ in a single input to show a choice. Disabling a transfer direction gives
    // two messages, the instruction and a configuration entry. The greeting lists RDP and LZ4 for
    // a native client of level 3 but not of level 2, nor for a browser of level 3. A redirect
    // leaves out the lines of its empty fields.
    const std::vector<EncoderCase> cases = {
        {"keep-alive", [](RdpApi& a) { a.protocol.Keepalive(); }, {"[\"P\",\"K\",null,\"!\"]"}},
        {"error", [](RdpApi& a) { a.control.Error("x"); }, {"[\"C\",\"M\",[\"x\",true],\"!\"]"}},
        {"warning", [](RdpApi& a) { a.control.Warning("y"); }, {"[\"C\",\"M\",[\"y\",false],\"!\"]"}},
        {"desktop size", [](RdpApi& a) { a.control.DesktopSize(QSize(1024, 768)); },
         {"[\"C\",\"DS\",[1024,768],\"!\"]"}},
        {"server settings", [](RdpApi& a) { a.control.ServerSettings(1, 3); }, {"[\"C\",\"SS\",[\"1\",\"3\"],\"!\"]"}},
        {"codec", [](RdpApi& a) { a.control.Codec("RFX"); }, {"[\"C\",\"C\",[{\"codec\":\"RFX\"}],\"!\"]"}},
        {"clipboard", [](RdpApi& a) { a.control.EnableClipboard(false); },
         {"[\"C\",\"C\",[{\"clipboard\":false}],\"!\"]"}},
        {"config number", [](RdpApi& a) { a.control.Config(QByteArray("key"), 5); },
         {"[\"C\",\"C\",[{\"key\":5}],\"!\"]"}},
        {"disable upload", [](RdpApi& a) { a.control.DisableUpload(); },
         {"[\"C\",\"DU\",null,\"!\"]", "[\"C\",\"C\",[{\"fileUpload\":false}],\"!\"]"}},
        {"disable download", [](RdpApi& a) { a.control.DisableDownload(); },
         {"[\"C\",\"DD\",null,\"!\"]", "[\"C\",\"C\",[{\"fileDownload\":false}],\"!\"]"}},
        {"redirect url", [](RdpApi& a) { a.control.RedirectUrl("http://h/?a=\"b\""); },
         {"[\"C\",\"O\",[3,\"http://h/?a=\\\"b\\\"\",\"\"],\"!\"]"}},
        {"empty redirect url", [](RdpApi& a) { a.control.RedirectUrl(""); }, {}},
        {"title", [](RdpApi& a) { a.control.Title("say \"hi\""); }, {"[\"C\",\"T\",[\"say \\\"hi\\\"\"],\"!\"]"}},
        {"state", [](RdpApi& a) { a.control.State("a\"", "b", "c"); }, {"[\"C\",\"S\",[\"a\\\"\",\"b\",\"c\"],\"!\"]"}},
        {"hello, browser", [](RdpApi& a) { a.protocol.Hello(0, 3); },
         {"[\"P\",\"H\",[\"Corvan Portavo\",9,2,2,59404,\"RemoteApp,NSC,RFX\"],\"!\"]"}},
        {"hello, native level 2", [](RdpApi& a) { a.protocol.Hello(1, 2); },
         {"[\"P\",\"H\",[\"Corvan Portavo\",9,2,2,59404,\"RemoteApp,NSC,RFX\"],\"!\"]"}},
        {"hello, native level 3", [](RdpApi& a) { a.protocol.Hello(1, 3); },
         {"[\"P\",\"H\",[\"Corvan Portavo\",9,2,2,59404,\"RemoteApp,NSC,RFX,RDP,LZ4\"],\"!\"]"}},
        {"close", [](RdpApi& a) { a.protocol.Close(""); }, {"[\"P\",\"C\",[\"\"],\"!\"]"}},
        {"dvc caps", [](RdpApi& a) { a.protocol.DvcCaps(3, 1, 2, 3, 4); }, {"[\"P\",\"DCP\",[3,1,2,3,4],\"!\"]"}},
        {"dvc create", [](RdpApi& a) { a.protocol.DvcCreate(5, "Microsoft::Windows::RDS::Input"); },
         {"[\"P\",\"DCR\",[5,\"Microsoft::Windows::RDS::Input\"],\"!\"]"}},
        {"dvc close", [](RdpApi& a) { a.protocol.DvcClose(5); }, {"[\"P\",\"DCL\",[5],\"!\"]"}},
        {"multitouch", [](RdpApi& a) { a.protocol.MultiTouchSupported(); }, {"[\"P\",\"MTS\",null,\"!\"]"}},
        {"redirect, short", [](RdpApi& a) { a.protocol.Redirect(7, "host", "", "bob", "", ""); },
         {"[\"P\",\"RD\",[\"host\",\"redirectedSessionId:i:7\\nserverHostname:s:host\\nredirectionUsername:s:bob\\n\"],"
          "\"!\"]"}},
        {"redirect, full", [](RdpApi& a) { a.protocol.Redirect(1, "h", "lb", "u", "d", "pw"); },
         {"[\"P\",\"RD\",[\"h\",\"redirectedSessionId:i:1\\nserverHostname:s:h\\nloadBalanceInfo:s:lb\\n"
          "redirectionUsername:s:u\\nredirectionDomain:s:d\\nredirectionPassword:s:cAB3AAAA\\n\"],\"!\"]"}},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one session, so messages of the previous case have to go first.
        clearWritten();
        c.call(*session->rdpApi());
        EXPECT_EQ(texts(), c.expected);
        // An immediate encoder must not leave text in the frame buffer, where it would go out with
        // a later frame.
        EXPECT_TRUE(session->frameBuffer().isEmpty());
    }
}

TEST_F(SessionEncoders, BinaryItemsAlwaysTravelAsBinaryMessages)
{
    // Text-only mode is switched on to show that it does not change how binary data travels.
    rdp->setup.textOnly = 1;
    session->SetInfo();
    protocol().SvcData(4, "chunk");
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    // The data comes first and the instruction second. The instruction holds a "$" placeholder
    // with the content type instead of the bytes, so the receiver already has the data when it
    // reads the reference.
    EXPECT_TRUE(written[0].binary);
    EXPECT_EQ(written[0].bytes, QByteArray("chunk"));
    EXPECT_EQ(written[1].bytes, QByteArray("[\"P\",\"S\",[4,\"$application/octet-stream\"],\"!\"]"));
}

TEST_F(SessionEncoders, FrameInstructionsWaitForTheFrame)
{
    protocol().FramesPerSecond(25);
    protocol().SurfaceFrameMarker(1, 9);
    EXPECT_TRUE(texts().isEmpty());
    // Two instructions share one opening bracket, and the trailing comma keeps the list open for
    // more. The "!" is missing because this is not an immediate message.
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"P\",\"FPS\",[25],\"P\",\"SFM\",[1,9],"));
}

TEST_F(SessionEncoders, AutoReconnectCookieIsBase64)
{
    protocol().AutoReconnectCookie(QByteArray(28, '\x01'));
    ASSERT_EQ(texts().size(), 1);
    // Index 2 is the argument list, after the group and the name. Base64 turns 28 bytes into ten
    // groups of four characters, the last one padded, which makes 40.
    const QJsonArray list = QJsonDocument::fromJson(texts()[0]).array();
    EXPECT_EQ(list.at(2).toArray().at(0).toString().size(), 40);
}

TEST_F(SessionEncoders, CloseLogsItsReasonOnlyWhenThereIsOne)
{
    protocol().Close("");
    EXPECT_TRUE(socketLog->logLines.isEmpty());
    // The percent sign must come through as plain text, and the line break must not reach the log,
    // where it would start a line that looks like a separate entry.
    protocol().Close("100% done\nforged");
    ASSERT_EQ(socketLog->logLines.size(), 1);
    EXPECT_TRUE(socketLog->logLines[0].startsWith(QLatin1String("Closing client session. Reason: 100% done")));
    EXPECT_FALSE(socketLog->logLines[0].contains(QLatin1Char('\n')));
}

TEST_F(SessionEncoders, HostTextCannotBreakOutOfItsString)
{
    // Each call carries text meant to close the string and add an
    // instruction of its own; every message must stay one instruction whose
    // argument is the text unchanged.
    const QString evil = QStringLiteral("x\"],\"C\",\"O\",[3,\"http://evil\",\"\"],\"P\",\"K\",[\"\\\u0001\u001f\r\n");
    // The list covers encoders that build their arguments in different ways: plain strings, a
    // configuration echo, a codec name and the multi-line redirect text.
    const std::vector<std::function<void()>> calls = {
        [&] { control().Title(evil); },
        [&] { control().State(evil, evil, evil); },
        [&] { control().Message(evil, true); },
        [&] { control().Open(1, evil, evil); },
        [&] { control().Config("title:s:" + evil.toUtf8()); },
        [&] { control().Codec(evil.toUtf8().constData()); },
        [&] { protocol().Close(evil); },
        [&] { protocol().DvcCreate(1, evil.toUtf8()); },
        [&] { protocol().Redirect(1, evil, evil, evil, evil, ""); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        clearWritten();
        calls[i]();
        // Exactly one message per call; a second one would already mean that the text had started
        // an instruction.
        ASSERT_EQ(texts().size(), 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(texts()[0], &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << texts()[0].constData();
        const QJsonArray list = doc.array();
        // Group, name, arguments and "!" make four elements. Had the text closed its string, the
        // list would be longer or would not parse.
        EXPECT_EQ(list.size(), 4) << texts()[0].constData();
        EXPECT_EQ(list.last().toString(), QStringLiteral("!"));
        // Guards against passing by dropping the text: a part of it must still be found among the
        // arguments.
        EXPECT_TRUE(QJsonDocument(list.at(2).toArray()).toJson().contains("evil"));
    }
    clearWritten();
    control().Title(evil);
    // Compares the complete text after decoding, so the quotes, the backslash, the control
    // characters and the line break must all come back unchanged.
    EXPECT_EQ(QJsonDocument::fromJson(texts()[0]).array().at(2).toArray().at(0).toString(), evil);
}

TEST_F(SessionEncoders, NothingIsSentOnceTheRdpSessionIsGone)
{
    // The calls below use one control and two protocol encoders, immediate and frame ones. They
    // must neither send nor leave text in a buffer that might go out later.
    dropRdpSession();
    control().Error("x");
    protocol().Keepalive();
    protocol().FramesPerSecond(3);
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_TRUE(session->immediateBuffer().isEmpty());
    EXPECT_TRUE(session->frameBuffer().isEmpty());
}

TEST(SessionConfigEcho, DropsIdentityAndCredentialLines)
{
    // Names are matched regardless of case and also as part of a longer name, so "gatewayusername"
    // and "SmartCardPIN" are dropped too. The last line has one colon where name, type and value
    // need two, and is dropped as well.
    const struct {
        const char* line;
        bool kept;
    } cases[] = {
        {"full address:s:host", true},
        {"screen mode id:i:2", true},
        {"username:s:x", false},
        {"gatewayusername:s:x", false},
        {"UserName:s:x", false},
        {"domain:s:x", false},
        {"serverdomain:s:x", false},
        {"password 51:b:0102", false},
        {"Password:s:x", false},
        {"GatewayAccessToken:s:x", false},
        {"SmartCardPIN:s:1234", false},
        {"only:one colon", false},
    };
    for (const auto& c : cases) {
        // A kept line comes back unchanged with its line break; for a dropped one the result is
        // empty, without a blank line in its place.
        const QString echo = RdpApi::Control::configEcho(QByteArray(c.line) + "\n");
        EXPECT_EQ(echo, c.kept ? QString::fromUtf8(c.line) + QLatin1Char('\n') : QString()) << c.line;
    }
    EXPECT_EQ(RdpApi::Control::configEcho(""), QString());
}

TEST(SessionClientVersion, OldClientsAreRejected)
{
    const struct {
        unsigned long v[4];
        bool ok;
    } cases[] = {
        {{0, 0, 0, 0}, true},  {{7, 3, 0, 0}, true},   {{8, 0, 0, 0}, true},   {{7, 2, 9, 9}, false},
        {{7, 2, 0, 0}, false}, {{6, 99, 0, 0}, false}, {{0, 0, 0, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RdpApi::Protocol::isClientVersionSupported(c.v[0], c.v[1], c.v[2], c.v[3]), c.ok)
            << c.v[0] << "." << c.v[1] << "." << c.v[2] << "." << c.v[3];
}

TEST_F(SessionEncoders, HelloIsAnsweredBeforeTheSessionTakesIt)
{
    // Version 7.3 is just high enough, so the greeting is answered and the session stores the
    // client's name and version.
    protocol().OnHello("Client", 7, 3, 0, 0, "UA", 0, 0, "");
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"P\",\"H\",[\"Corvan Portavo\",9,2,2,59404,\"RemoteApp,NSC,RFX\"],\"!\"]"});
    EXPECT_EQ(session->profile().clientVersion(), QStringLiteral("Client 7.3.0.0"));

    clearWritten();
    // A native client of level 3 gets no exception from the version check: it receives a close
    // message instead of a greeting.
    protocol().OnHello("Old", 7, 2, 0, 0, "UA", 1, 3, "");
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"P\",\"C\",[\"Client version not supported. Please upgrade.\"],\"!\"]"});
    EXPECT_EQ(session->profile().clientVersion(), QStringLiteral("Client 7.3.0.0")) << "the session is not told";
}

TEST_F(SessionEncoders, SoundConfirmationsNeedAConnectedRdpSession)
{
    RdpApi::Audio& audio = session->rdpApi()->audio;
    // Sent before `connected` is set, so it must be dropped and not kept for later.
    audio.OnPlay(0x12345, 0x1FF);
    EXPECT_TRUE(rdp->confirms.isEmpty()) << "not connected yet";
    rdp->connected = true;
    audio.OnPlay(0x12345, 0x1FF);
    audio.OnTraining(0x10001, 0x10002);
    // The values are cut to their field widths: 0x12345 keeps its low 16 bits, 0x2345 or 9029, and
    // 0x1FF its low 8 bits, 255. For the training, 0x10001 and 0x10002 become 1 and 2.
    EXPECT_EQ(rdp->confirms, (QStringList{"wave 9029 255", "training 1 2"}));

    // Being connected is not enough; without a sound channel the count stays at the two
    // confirmations from before.
    rdp->soundChannel = false;
    audio.OnPlay(1, 1);
    EXPECT_EQ(rdp->confirms.size(), 2);

    dropRdpSession();
    // Capturing starts after the drop, so the message found below comes from the call that
    // follows.
    MessageCapture capture;
    audio.OnPlay(1, 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("lock not acquired: PortavoSession"))
                && capture.contains(QStringLiteral("OnPlay")));
}

TEST_F(SessionEncoders, RawHostBytesOnlyFromTheNativeClient)
{
    // No client has said hello yet, so the session does not count it as native and the bytes are
    // not passed on.
    protocol().OnNativeRdp("\x03\x00\x00\x04");
    EXPECT_TRUE(socketLog->upstream.isEmpty());
    // Client type 1 marks the native client. The greeting goes straight to the session, so the
    // version check in OnHello() plays no part here.
    session->onHello("Native", 0, 0, 0, 0, "UA", 1, 2, "");
    protocol().OnNativeRdp("\x03\x00\x00\x04");
    // The same call now reaches the host side, as a single write.
    EXPECT_EQ(socketLog->upstream.size(), 1);
}

} // namespace
