/*
 * Checks the WebSocket server end to end over loopback connections: upgrades, framing, closing,
 * packing, the tick that drives a session, and the limits on size, time and logging. The fixture
 * writes a configuration, starts a fresh server for each test and lets scripted fake sessions
 * answer the text commands the clients send. Results are read from two sides, the bytes a client
 * receives and what the shared recorder and captured log hold. Connections run on other threads,
 * so a test waits for an answer, a close or a recorded value before it compares. Derived fixtures
 * differ just in the configuration lines their constructors add.
 */
#include "LoopbackSupport.h"

#include "gateway/websocket/Handshake.h"

#include <QRegularExpression>

#include <lz4.h>

using namespace wstest;

namespace {

class WebSocketLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the configuration must be in place before the server reads its
        // limits, and recorder and log are emptied before a connection can write to them.
        app();
        ASSERT_TRUE(m_dir.isValid());
        configure(m_dir, m_config);
        resetRecorder();
        captureMessages();
        m_server.reset(new Server(fakeSessions()));
        ASSERT_TRUE(m_server->listener()->isListeningOk());
    }
    void TearDown() override
    {
        // The server goes first, while messages are still being captured; then Qt's default
        // handler is put back for whatever runs next.
        m_server.reset();
        qInstallMessageHandler(nullptr);
    }
    // Every connection is over and its objects are gone; `sessions` of
    // them (all when not given) were upgraded and had a browser session.
    void expectAllReleased(int connections, int sessions = -1)
    {
        if (sessions < 0)
            sessions = connections;
        // Sessions are waited for first, then connections, and the counters are compared last.
        // With destroyed at the expected number, an equal created count shows that no further
        // session exists, and an equal closed count that each was told of its end. The clients
        // must be closed by now, or the waits run into their time limit.
        EXPECT_TRUE(spinUntil([&] {
            QMutexLocker lock(&recorder().mutex);
            return recorder().destroyed == sessions;
        }));
        EXPECT_TRUE(spinUntil([&] { return m_server->listener()->connectionCount() == 0; }));
        QMutexLocker lock(&recorder().mutex);
        EXPECT_EQ(recorder().created, sessions);
        EXPECT_EQ(recorder().closed, sessions);
    }
    // Takes a C string, so the text ends at the first zero byte; use clientFrame directly for
    // payloads that contain one.
    QByteArray text(const char* t) { return clientFrame(WsOpcode::Text, t); }

    QTemporaryDir m_dir;
    // Filled by the constructors of derived fixtures, which run before SetUp writes the file.
    QStringList m_config;
    std::unique_ptr<Server> m_server;
};

TEST_F(WebSocketLoopback, Rfc6455UpgradeInPiecesThenMaskedFramesInPieces)
{
    Client client(m_server->port());
    ASSERT_TRUE(client.connected());
    // Pieces of 9 bytes cut through header names and values, so the server has to collect the
    // request over several reads.
    client.sendInPieces(rfcRequest("Sec-WebSocket-Protocol: corvan\r\nUser-Agent: loop/1.0\r\n"), 9);
    const QByteArray reply = client.readUntil("\r\n\r\n");
    // The accept value is the one RFC 6455 gives for its sample key, which rfcRequest sends by
    // default. The anchors at both ends make an extra, missing or reordered header fail the match.
    const QRegularExpression expected(QStringLiteral(
        "^HTTP/1\\.1 101 Switching Protocols\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK\\+xOo=\r\n"
        "Sec-WebSocket-Protocol: corvan\r\n"
        "Corvan-Sec-WebSocket-Protocol: corvan\\|NBX\r\n"
        "Server: Corvan HTML\r\n"
        "Date: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"
        "Access-Control-Allow-Credentials: true\r\n\r\n$"));
    EXPECT_TRUE(expected.match(QString::fromLatin1(reply)).hasMatch()) << reply.constData();

    // One byte at a time splits the frame header and the mask as well as the payload.
    client.sendInPieces(text("[\"p\",\"k\",[]]"), 1);
    Frame f = client.readFrame();
    EXPECT_EQ(f.opcode, WsOpcode::Text);
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.payload, QByteArray("echo:[\"p\",\"k\",[]]"));

    client.send(text("agent"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("loop/1.0"));
    {
        // Two entries in sending order show that the pieces were joined into one message and not
        // delivered in parts.
        QMutexLocker lock(&recorder().mutex);
        EXPECT_EQ(recorder().texts, (QList<QByteArray>{"[\"p\",\"k\",[]]", "agent"}));
    }
    // The client leaves without a Close frame, and the session must be released all the same.
    client.close();
    expectAllReleased(1);
}

TEST_F(WebSocketLoopback, PingsLengthFormsAndFragments)
{
    Client client(m_server->port());
    upgrade(client);

    client.send(clientFrame(WsOpcode::Ping, "x"));
    // 0x8A is the FIN bit plus opcode 10, a pong, and the ping's payload comes back in it. The
    // lengths are given explicitly because the empty pong contains a zero byte.
    EXPECT_EQ(client.readExact(3), QByteArray("\x8A\x01x", 3));
    client.send(clientFrame(WsOpcode::Ping, ""));
    EXPECT_EQ(client.readExact(2), QByteArray("\x8A\x00", 2));

    // The server answers each binary with the same bytes: 126 and 127 forms.
    for (int size : {300, 70000}) {
        QByteArray payload(size, '\0');
        // The pattern repeats every 251 bytes, which is no multiple of the 4-byte mask or of a
        // power-of-two buffer, so a shifted or repeated block shows up in the comparison.
        for (int i = 0; i < size; ++i)
            payload[i] = char(i % 251);
        client.send(clientFrame(WsOpcode::Binary, payload));
        const QByteArray header = client.readExact(size > 65535 ? 10 : 4);
        EXPECT_EQ(quint8(header[0]), 0x82);
        EXPECT_EQ(quint8(header[1]), size > 65535 ? 127 : 126);
        EXPECT_EQ(client.readExact(size), payload);
    }

    // Each frame has its own mask, so the server must unmask fragment by fragment. The ping stands
    // between fragments and is answered before the text, which is complete only with the last one:
    // "ec" + "ho" + "ed" gives "echoed".
    client.send(clientFrame(WsOpcode::Text, "ec", false, "\x01\x02\x03\x04")
                + clientFrame(WsOpcode::Continuation, "ho", false, "\xF0\xE0\xD0\xC0")
                + clientFrame(WsOpcode::Ping, "p", true, "\x10\x20\x30\x40")
                + clientFrame(WsOpcode::Continuation, "ed", true, "\x7F\x6E\x5D\x4C"));
    EXPECT_EQ(client.readFrame().opcode, WsOpcode::Pong);
    EXPECT_EQ(client.readFrame().payload, QByteArray("echo:echoed"));
}

// A connection costs no browser session until its upgrade is accepted: the
// connections of a port scan or a burst that never send a request make none.
TEST_F(WebSocketLoopback, TheBrowserSessionIsMadeWithTheUpgrade)
{
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 20; ++i)
        silent.emplace_back(new Client(m_server->port()));
    Client browser(m_server->port());
    // 20 silent clients and the browser make 21. The wait also serves the events in which the
    // listener accepts them.
    ASSERT_TRUE(spinUntil([&] { return m_server->listener()->connectionCount() == 21; }));
    // The first 30 bytes hold no blank line, so the request is still unfinished when the session
    // count is checked.
    browser.send(rfcRequest().left(30));
    {
        QMutexLocker lock(&recorder().mutex);
        EXPECT_EQ(recorder().created, 0);
    }
    browser.send(rfcRequest().mid(30));
    EXPECT_TRUE(browser.readUntil("\r\n\r\n").startsWith("HTTP/1.1 101 "));
    browser.send(text("x"));
    EXPECT_EQ(browser.readFrame().payload, QByteArray("echo:x"));
    {
        QMutexLocker lock(&recorder().mutex);
        EXPECT_EQ(recorder().created, 1);
    }
    silent.clear();
    browser.close();
    // 21 connections have to end, but just the one that was upgraded had a session.
    expectAllReleased(21, 1);
}

// Pongs the server did not ask for are allowed (RFC 6455 5.5.3) and a
// browser may send them in a loop: one warning for the connection.
TEST_F(WebSocketLoopback, UnaskedPongsAreOneWarningAConnection)
{
    Client client(m_server->port());
    upgrade(client);
    // Starts the capture afresh, so the count below covers just what follows the upgrade.
    captureMessages();
    for (int i = 0; i < 30; ++i)
        client.send(clientFrame(WsOpcode::Pong, "p"));
    // Frames are handled in order, so the echo of this text tells that all 30 pongs before it have
    // been dealt with and the log can be counted.
    client.send(text("after"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("echo:after"));
    EXPECT_EQ(capturedMessages(QtWarningMsg).filter(QStringLiteral("Unexpected WS opcode")).size(), 1)
        << capturedMessages().join('|').toStdString();
}

TEST_F(WebSocketLoopback, ProtocolErrorsReachTheBrowser)
{
    {
        // Reading goes on after an unmasked frame.
        Client client(m_server->port());
        upgrade(client);
        // The empty mask makes clientFrame send the payload unmasked. The client gets two answers:
        // the error from the session's controlError, then the echo of the message itself.
        client.send(clientFrame(WsOpcode::Text, "plain", true, QByteArray()));
        EXPECT_EQ(client.readFrame().payload,
                  QByteArray("error:WebSocket Protocol Error:\nUnmasked frame received from WebSocket client."));
        EXPECT_EQ(client.readFrame().payload, QByteArray("echo:plain"));
    }
    {
        // A reserved opcode: the error text, then the connection fails.
        Client client(m_server->port());
        upgrade(client);
        // Opcode 3 is reserved in RFC 6455. The text frame travels in the same write, so the
        // server probably has it at hand already and must still leave it unhandled.
        client.send(clientFrame(3, "abc") + text("after"));
        EXPECT_EQ(client.readFrame().payload,
                  QByteArray("error:WebSocket Protocol Error:\nThis version of Corvan Portavo support only text "
                             "mode WebSocket messages. 0x00000003"));
        const Frame close = client.readFrame();
        EXPECT_EQ(close.opcode, WsOpcode::Close);
        EXPECT_EQ(close.payload, QByteArray("\x03\xEA", 2)); // 1002
        EXPECT_TRUE(client.waitClosed());
        // waitClosed collected whatever came after the Close frame; an empty rest shows that Close
        // was the last thing sent.
        EXPECT_TRUE(client.rest().isEmpty());
    }
    // Once both sessions are gone nothing more can be recorded, so the missing "after" is final.
    expectAllReleased(2);
    QMutexLocker lock(&recorder().mutex);
    EXPECT_FALSE(recorder().texts.contains("after"));
}

TEST_F(WebSocketLoopback, CloseFrameIsAnsweredAndTheConnectionEnds)
{
    Client client(m_server->port());
    upgrade(client);
    // 0x03E8 is 1000, and with "done" the payload has 6 bytes. The literal is split because the
    // "d" would otherwise be read as part of the hex escape.
    client.send(clientFrame(WsOpcode::Close, QByteArray("\x03\xE8" "done", 6)) + text("late"));
    const Frame close = client.readFrame();
    EXPECT_EQ(close.opcode, WsOpcode::Close);
    // The answer repeats the status code without the reason text.
    EXPECT_EQ(close.payload, QByteArray("\x03\xE8", 2));
    EXPECT_TRUE(client.waitClosed());
    expectAllReleased(1);
    // The session's write after the close went nowhere.
    EXPECT_TRUE(waitForMessage(QStringLiteral("trying to write on a closed connection.")));
    QMutexLocker lock(&recorder().mutex);
    // "late" followed the Close frame in the same write and must not reach the session.
    EXPECT_TRUE(recorder().texts.isEmpty());
}

TEST_F(WebSocketLoopback, FailingMessageEndsOnlyItsConnectionAndFreesIt)
{
    // Stays open throughout, to show that a failure on one connection leaves its neighbour alone.
    Client other(m_server->port());
    upgrade(other);
    {
        Client client(m_server->port());
        upgrade(client);
        client.send(text("throw"));
        const Frame close = client.readFrame();
        EXPECT_EQ(close.opcode, WsOpcode::Close);
        // 0x03F3 is 3 * 256 + 243 = 1011, the code for an internal error.
        EXPECT_EQ(close.payload, QByteArray("\x03\xF3", 2)); // 1011
        EXPECT_TRUE(client.waitClosed());
    }
    EXPECT_TRUE(waitForMessage(QStringLiteral("Exception std::exception bad instruction list")));
    // The next client must not connect before the failed connection's thread is idle; otherwise a
    // further thread could be started and the count of 2 below would not hold.
    EXPECT_TRUE(spinUntil([&] { return m_server->listener()->idleCount() == 1; }));
    EXPECT_EQ(m_server->listener()->connectionCount(), 1);

    // The other connection is served, and the freed thread serves the next.
    other.send(text("still here"));
    EXPECT_EQ(other.readFrame().payload, QByteArray("echo:still here"));
    Client next(m_server->port());
    upgrade(next);
    next.send(text("next"));
    EXPECT_EQ(next.readFrame().payload, QByteArray("echo:next"));
    // Three connections were served by two threads, so the third one reused the thread of the
    // failed one.
    EXPECT_EQ(m_server->listener()->threadCount(), 2);
    other.close();
    next.close();
    expectAllReleased(3);
}

TEST_F(WebSocketLoopback, Hixie76UpgradeAndFrames)
{
    Client client(m_server->port());
    ASSERT_TRUE(client.connected());
    // The 8 bytes after the blank line belong to the hixie-76 handshake, so the server must read
    // on past the end of the headers. This is the example request of that protocol's draft.
    client.sendInPieces("GET /demo HTTP/1.1\r\n"
                        "Host: example.com\r\n"
                        "Connection: Upgrade\r\n"
                        "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                        "Upgrade: WebSocket\r\n"
                        "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                        "Origin: http://example.com\r\n"
                        "\r\n"
                        "^n:ds[4U",
                        40);
    const QByteArray reply = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 101 Web Socket Protocol Handshake\r\n")) << reply.constData();
    EXPECT_TRUE(reply.contains("\r\nSec-WebSocket-Location: ws://example.com/demo\r\n"));
    EXPECT_TRUE(reply.contains("\r\nDate:2"));
    // The MD5 of both key numbers and the 8 trailing bytes. A key number is its digits divided by
    // its count of spaces: Key1 gives 4146546015 / 5 = 829309203, Key2 gives 1299853100 / 5 =
    // 259970620.
    EXPECT_EQ(client.readExact(16), QByteArray("8jKS'y:G*Co,Wxa-"));

    // Hixie text runs from a 0x00 byte to a 0xFF byte without a length. Pieces of 2 separate the
    // start, the text and the end marker.
    client.sendInPieces(QByteArray("\x00" "abc\xFF", 5), 2);
    // The server writes RFC 6455 frames on hixie connections too.
    const Frame f = client.readFrame();
    EXPECT_EQ(f.opcode, WsOpcode::Text);
    EXPECT_EQ(f.payload, QByteArray("echo:abc"));
    // 0xFF 0x00 is the closing handshake of hixie-76.
    client.send(QByteArray("\xFF\x00", 2));
    EXPECT_TRUE(client.waitClosed());
    expectAllReleased(1);
}

TEST_F(WebSocketLoopback, StatusPageIsServedAndTheConnectionClosed)
{
    Client client(m_server->port());
    ASSERT_TRUE(client.connected());
    client.send("GET /astatus HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n");
    const QByteArray head = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\nServer: Corvan HTML\r\nDate: ")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nConnection: close\r\n"));
    // This header has no space after its colon, and the pattern insists on that form.
    const QRegularExpression lengthLine(QStringLiteral("\r\nContent-Length:(\\d+)\r\n"));
    const auto m = lengthLine.match(QString::fromLatin1(head));
    ASSERT_TRUE(m.hasMatch());
    // The body is complete only when the connection has ended, so the close is awaited before its
    // size is compared with the announced length.
    EXPECT_TRUE(client.waitClosed());
    const QByteArray body = client.rest();
    EXPECT_EQ(body.size(), m.captured(1).toInt());
    EXPECT_TRUE(body.startsWith("<Status>\r\n  <Version>9.2.2.59404</Version>\r\n"));
    EXPECT_TRUE(body.endsWith("</Status>\r\n\r\n"));
    // No session may be made for a plain page request.
    expectAllReleased(1, 0);
}

TEST_F(WebSocketLoopback, PackedOutputIsOneLz4FrameAndItsAnnouncement)
{
    Client client(m_server->port());
    upgrade(client);
    client.send(text("lz4"));
    // The first round reads the echo of the "lz4" command, the second the text that the end of the
    // first round asked for. Both must arrive as a binary frame followed by its announcement.
    for (const QByteArray& expected : {QByteArray("echo:lz4"), QByteArray("xyz")}) {
        const Frame packed = client.readFrame();
        ASSERT_EQ(packed.opcode, WsOpcode::Binary);
        const Frame announce = client.readFrame();
        ASSERT_EQ(announce.opcode, WsOpcode::Text);
        const QRegularExpression re(QStringLiteral("^\\[\"P\",\"P\",\\[\"\\$pack/lz4\",(\\d+)\\],\"!\"\\]$"));
        const auto m = re.match(QString::fromLatin1(announce.payload));
        ASSERT_TRUE(m.hasMatch()) << announce.payload.constData();
        const int n = m.captured(1).toInt();
        QByteArray frames(n, '\0');
        // The announced number is the unpacked size. LZ4_decompress_safe returns the bytes it
        // produced, or a negative value on bad input, so equality with n shows that the number is
        // exact.
        ASSERT_EQ(LZ4_decompress_safe(packed.payload.constData(), frames.data(), packed.payload.size(), n), n);
        QByteArray plain;
        // What was packed is a whole WebSocket frame, header included, and not the bare text:
        // "xyz" unpacks to 2 + 3 = 5 bytes.
        appendFrame(plain, expected, WsOpcode::Text);
        EXPECT_EQ(frames, plain);
        if (expected == "echo:lz4")
            client.send(text("pending:xyz"));
    }
    // The flush reports the packed bytes that were written. The report
    // follows the write, so the client can have read the frame before it.
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        return !recorder().pendingCallbacks.isEmpty();
    }));
    QMutexLocker lock(&recorder().mutex);
    // One report for two outputs: the urgent echo caused none, the explicit flush of "pending:xyz"
    // caused this one.
    ASSERT_EQ(recorder().pendingCallbacks.size(), 1);
    // The bound is 37, well above the 5 bytes of the unpacked frame, so a report of the queued
    // text's size alone would fail.
    EXPECT_GT(recorder().pendingCallbacks[0], 5 + 2 + 30);
}

TEST_F(WebSocketLoopback, TickDrivesTheSessionAndSurvivesAnException)
{
    {
        QMutexLocker lock(&recorder().mutex);
        // Both flags have to be set before the client connects: the session reads withHost when it
        // is made, and the first pass may follow at once.
        recorder().withHost = true;
        recorder().throwOnTick = true;
    }
    Client client(m_server->port());
    upgrade(client);
    EXPECT_TRUE(waitForMessage(QStringLiteral("ServerWebSocket::onTimeout exception")));
    // The first pass threw, so a count of 3 means the tick went on after the exception.
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        return recorder().rdpData.size() >= 3;
    }));
    // Four commands in one write are handled in order, so the host is gone by the time
    // "upstream:lost" arrives. It is still answered with "sent", but the list below holds just
    // "raw".
    client.send(text("upstream:raw") + text("goodbye") + text("drop-host") + text("upstream:lost"));
    for (const char* answer : {"sent", "gone", "dropped", "sent"})
        EXPECT_EQ(client.readFrame().payload, QByteArray(answer));
    {
        QMutexLocker lock(&recorder().mutex);
        EXPECT_EQ(recorder().upstream, QList<QByteArray>{"raw"});
        EXPECT_EQ(recorder().hostClosed, 1);
        EXPECT_EQ(recorder().rdpData.first(), 42);
        // The failed pass went on to the host connection's owner, once
        // (before, the tick's catch kept it to a debug line).
        EXPECT_EQ(recorder().turnFailures, QStringList{QStringLiteral("tick failed")});
    }
}

// The session's word after each pass stops the tick while nothing is
// pending; the next browser message arms it again, and so does the session
// once something is.
TEST_F(WebSocketLoopback, TheTickStopsWhileTheSessionHasNoPassPending)
{
    Client client(m_server->port());
    upgrade(client);
    client.send(text("host") + text("quiet"));
    for (const char* answer : {"hosted", "quiet"})
        EXPECT_EQ(client.readFrame().payload, QByteArray(answer));
    // The end of the message armed the tick again, as after every message;
    // its first pass finds nothing pending and stops it.
    int ticks = 0;
    // Keeps the count in ticks as the base for the later comparison.
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        ticks = recorder().rdpData.size();
        return ticks >= 1;
    }));
    // The question is answered while its message is being handled, before the end of that message
    // arms the tick again; that is why "tick:off" can be seen at all.
    client.send(text("tick?"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("tick:off"));
    client.send(text("busy") + text("tick?"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("busy"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("tick:on"));
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        // One more pass would prove little, as the end of a message brings one even for a quiet
        // session. Two more show that the tick keeps running.
        return recorder().rdpData.size() >= ticks + 2;
    }));
    client.send(text("tick?"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("tick:on"));
}

// An idle connection has no tick: the tick runs while the session has a
// host connection to drive and stops when a tick finds none.
TEST_F(WebSocketLoopback, TheTickRunsOnlyWhileTheSessionHasAHostConnection)
{
    Client client(m_server->port());
    upgrade(client);
    // The fixture leaves withHost false, so the session starts without a host and the first answer
    // is "tick:off"; the second command attaches one.
    client.send(text("tick?") + text("host") + text("tick?"));
    for (const char* answer : {"tick:off", "hosted", "tick:on"})
        EXPECT_EQ(client.readFrame().payload, QByteArray(answer));
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        return recorder().rdpData.size() >= 2;
    }));
    int lookups = 0;
    {
        QMutexLocker lock(&recorder().mutex);
        // Lookups without a host were possible before "host" was sent, so the number is taken as a
        // base while a host exists. Anything above it came after the drop.
        lookups = recorder().lookupsWithoutHost;
    }
    client.send(text("drop-host"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("dropped"));
    // The next tick finds no host and stops.
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        return recorder().lookupsWithoutHost > lookups;
    }));
    client.send(text("tick?"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("tick:off"));
    int ticks = 0;
    {
        QMutexLocker lock(&recorder().mutex);
        // Taken while the tick is stopped, so a higher count later can come only from passes after
        // the new host.
        ticks = recorder().rdpData.size();
    }
    // A message that brings a host back starts it again.
    client.send(text("host") + text("tick?"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("hosted"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("tick:on"));
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        return recorder().rdpData.size() > ticks;
    }));
}

// A proxy may forward the field names in lower case (HAProxy does).
TEST_F(WebSocketLoopback, ClientAddressHeaderFromATrustedProxyInAnyCase)
{
    Client client(m_server->port());
    // The IPv4-mapped form is reported as the plain address. This fixture sets no
    // TrustedProxyAddresses, and the header is accepted from the loopback peer.
    upgrade(client, "Corvan-Nimbrel-Client-Address: ::ffff:10.1.2.3\r\n");
    client.send(text("id"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("10.1.2.3"));

    Client lower(m_server->port());
    // Lower-case name and no space after the colon: neither may matter.
    upgrade(lower, "corvan-nimbrel-client-address:10.9.9.9\r\n");
    lower.send(text("id"));
    EXPECT_EQ(lower.readFrame().payload, QByteArray("10.9.9.9"));
}

// An upgrade the server cannot answer whole gets 400 and the connection
// ends, also when the client sent more after its request; one warning.
TEST_F(WebSocketLoopback, IncompleteUpgradeIsAnsweredWith400AndClosed)
{
    // The second case sends 100000 bytes behind its request, so the 400 has to reach the client
    // although unread input may be waiting at the server.
    const struct {
        const char* name;
        QByteArray request;
        const char* reason;
    } cases[] = {
        {"no version", "GET /portavo HTTP/1.1\r\nhost: 127.0.0.1\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                       "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "an upgrade with a key but neither Sec-WebSocket-Version nor Sec-WebSocket-Key2"},
        {"hixie-76 with one key", "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                                  "Upgrade: WebSocket\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U"
                                  + QByteArray(100000, 'x'),
         "a hixie-76 upgrade without Sec-WebSocket-Key1"},
    };
    int connections = 0;
    // Each case comes one log interval after the one before.
    std::atomic<qint64> now{0};
    // The clock reads a local variable by reference, so it is removed before the test ends. The
    // variable is atomic because the clock may be asked from a thread other than the one that sets
    // it.
    m_server->listener()->refusedUpgradeLog().setClock([&] { return now.load(); });
    for (const auto& c : cases) {
        // All cases come from the same address. Without this step the second refusal would fall
        // into the first one's interval and be held back, and no warning would be found.
        now += TcpServer::kRefusedUpgradeLogIntervalMs;
        captureMessages();
        Client client(m_server->port());
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        ++connections;
        EXPECT_TRUE(client.waitClosed()) << c.name;
        // The whole reply is compared after the close, so the end of the headers is also the end
        // of all that was sent: there is no body.
        const QByteArray reply = client.rest();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 400 Bad Request\r\n")) << c.name << ": " << reply.constData();
        EXPECT_TRUE(reply.endsWith("\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")) << c.name;
        const QStringList warnings = capturedMessages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1) << c.name << ": " << warnings.join('|').toStdString();
        EXPECT_EQ(warnings[0], QStringLiteral("Browser connection from 127.0.0.1 refused (400 Bad Request): %1")
                                   .arg(QLatin1String(c.reason)));
    }
    // Refused upgrades must not create a session.
    expectAllReleased(connections, 0);
    m_server->listener()->refusedUpgradeLog().setClock(nullptr);
    QMutexLocker lock(&recorder().mutex);
    EXPECT_TRUE(recorder().texts.isEmpty());
}

// The browser's socket sends small replies at once (TCP_NODELAY) and the
// instructions of one pass in one write, not one write each.
TEST_F(WebSocketLoopback, ThePassesOutputLeavesInOneWriteWithoutDelay)
{
    Client client(m_server->port());
    upgrade(client);
    client.send(text("socket?"));
    // Zero writes: neither the upgrade reply nor this answer, which is queued after the count was
    // read, is included.
    EXPECT_EQ(client.readFrame().payload, QByteArray("nodelay:1 writes:0"));
    for (int parts : {1, 5, 40}) {
        client.send(text(QByteArray("burst:" + QByteArray::number(parts)).constData()));
        for (int i = 0; i < parts; ++i)
            EXPECT_EQ(client.readFrame().payload, "part:" + QByteArray::number(i)) << parts;
    }
    // The first answer, then one write for each burst.
    client.send(text("socket?"));
    // 1 for the first answer and 1 for each of the three bursts gives 4, although the bursts made
    // 1 + 5 + 40 = 46 frames. A write per frame would give 47.
    EXPECT_EQ(client.readFrame().payload, QByteArray("nodelay:1 writes:4"));
}

// A client that sends bad requests in a loop: one line per interval for its
// address, the next one with the count of those held back.
TEST_F(WebSocketLoopback, RefusedUpgradesOfOnePeerAreOneLinePerInterval)
{
    std::atomic<qint64> now{1000000};
    m_server->listener()->refusedUpgradeLog().setClock([&] { return now.load(); });
    const QByteArray request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    const QString line = QStringLiteral("Browser connection from 127.0.0.1 refused (400 Bad Request): "
                                        "not a WebSocket upgrade");
    // The connections come one after another, each awaited until closed, so the refusals fall at
    // the clock value set before the call.
    const auto refuse = [&](int times) {
        for (int i = 0; i < times; ++i) {
            Client client(m_server->port());
            ASSERT_TRUE(client.connected());
            client.send(request);
            ASSERT_TRUE(client.waitClosed());
            EXPECT_TRUE(client.rest().startsWith("HTTP/1.1 400 Bad Request\r\n"));
        }
    };
    captureMessages();
    refuse(20);
    // 20 refusals give one line; the other 19 are held back and counted.
    EXPECT_EQ(capturedMessages(QtWarningMsg), QStringList{line});

    // One millisecond short of the interval: these 5 are silent too, which brings the held-back
    // count to 19 + 5 = 24.
    now += TcpServer::kRefusedUpgradeLogIntervalMs - 1;
    captureMessages();
    refuse(5);
    EXPECT_TRUE(capturedMessages(QtWarningMsg).isEmpty()) << capturedMessages().join('|').toStdString();

    // Now exactly one interval has passed since the line. The next refusal is reported again, with
    // the 24 that were held back.
    now += 1;
    captureMessages();
    refuse(1);
    EXPECT_EQ(capturedMessages(QtWarningMsg),
              QStringList{line + QStringLiteral(" (24 more refused since the last report)")});
    expectAllReleased(26, 0);
    m_server->listener()->refusedUpgradeLog().setClock(nullptr);
}

class UntrustedLoopback : public WebSocketLoopback {
protected:
    UntrustedLoopback() { m_config << QStringLiteral("TrustedProxyAddresses = 192.0.2.1,10.0.0.0/8"); }
};

TEST_F(UntrustedLoopback, ClientAddressHeaderFromAnyoneElseIsIgnored)
{
    Client client(m_server->port());
    upgrade(client, "Corvan-Nimbrel-Client-Address: 10.1.2.3\r\n");
    client.send(text("id"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("127.0.0.1"));
}

class LimitedLoopback : public WebSocketLoopback {
protected:
    LimitedLoopback()
    {
        // Small values that a test reaches quickly. They apply to each connection of the tests
        // that use this fixture.
        m_config << QStringLiteral("MaxWebSocketMessageSize = 1000") << QStringLiteral("MaxHandshakeSize = 512")
                 << QStringLiteral("HandshakeTimeoutMs = 300");
    }
};

TEST_F(LimitedLoopback, MessageAboveTheLimitClosesTheConnection)
{
    Client client(m_server->port());
    upgrade(client);
    // Exactly 1000 bytes must pass, so the limit itself is still allowed.
    client.send(clientFrame(WsOpcode::Binary, QByteArray(1000, 'b')));
    EXPECT_EQ(client.readFrame().payload.size(), 1000);
    // Announces 2^40 bytes and sends none: refused at once.
    client.send(announcedHeader(WsOpcode::Binary, 1ull << 40));
    const Frame close = client.readFrame();
    EXPECT_EQ(close.opcode, WsOpcode::Close);
    // 0x03F1 is 3 * 256 + 241 = 1009, message too big. It comes although no payload byte was sent,
    // so the length in the header was enough.
    EXPECT_EQ(close.payload, QByteArray("\x03\xF1", 2)); // 1009
    EXPECT_TRUE(client.waitClosed());
    expectAllReleased(1);
}

// A connection without a configured session may hold 64 KiB here: a frame
// announcing more, or fragments adding up to more, close it with 1009 as
// soon as the header says so, with one warning; another connection goes on.
class BudgetLoopback : public WebSocketLoopback {
protected:
    // The first line is a section heading: configure() opens the file with "[Communication]", and
    // this setting belongs under "[Server]".
    BudgetLoopback() { m_config << QStringLiteral("[Server]") << QStringLiteral("UnconfiguredConnectionBudgetKiB = 64"); }
};

TEST_F(BudgetLoopback, AConnectionAnnouncingMoreThanItsBudgetIsClosedWith1009)
{
    Client other(m_server->port());
    upgrade(other);
    const QByteArray fits(30000, 'f');
    other.send(clientFrame(WsOpcode::Binary, fits));
    EXPECT_EQ(other.readFrame().payload, fits);

    // The budget is 65536 bytes. The single frame announces 102400. The fragments are 40960 each,
    // so either would fit alone and their sum of 81920 does not; the second is announced without
    // its bytes.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"one frame announcing 100 KiB", announcedHeader(WsOpcode::Binary, 100 * 1024)},
        {"fragments adding up to 80 KiB",
         clientFrame(WsOpcode::Binary, QByteArray(40 * 1024, 'a'), false) + announcedHeader(WsOpcode::Continuation, 40 * 1024)},
    };
    int closed = 0;
    for (const auto& c : cases) {
        // Restarted for each case, so exactly one warning is expected for each closed connection.
        captureMessages();
        Client client(m_server->port());
        upgrade(client);
        client.send(c.bytes);
        const Frame close = client.readFrame();
        EXPECT_EQ(close.opcode, WsOpcode::Close) << c.name;
        EXPECT_EQ(close.payload, QByteArray("\x03\xF1", 2)) << c.name;
        EXPECT_TRUE(client.waitClosed()) << c.name;
        ++closed;
        const QStringList warnings = capturedMessages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1) << c.name << ": " << warnings.join('|').toStdString();
        EXPECT_TRUE(warnings[0].startsWith(QLatin1String("Browser connection from 127.0.0.1 closed (1009): it would "
                                                         "hold ")))
            << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(QLatin1String("UnconfiguredConnectionBudgetKiB"))) << warnings[0].toStdString();
    }
    // The same payload as before passes again, so the neighbour's share was not touched by the
    // closed connections.
    other.send(clientFrame(WsOpcode::Binary, fits));
    EXPECT_EQ(other.readFrame().payload, fits);
    // The session of the connection still open remains, so expectAllReleased() can't be used here;
    // the destroyed count is compared with the closed clients alone.
    EXPECT_TRUE(spinUntil([&] {
        QMutexLocker lock(&recorder().mutex);
        return recorder().destroyed == closed;
    }));
}

TEST_F(LimitedLoopback, IncompleteOrOversizedRequestIsDropped)
{
    // Three ways to fail before an upgrade: a request that never gets its blank line, one that is
    // far above the 512 bytes allowed, and a client that sends nothing. The wait serves all three
    // at once, so the order of the checks below doesn't matter.
    Client slow(m_server->port());
    slow.send("GET /portavo HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    Client big(m_server->port());
    big.send("GET /portavo HTTP/1.1\r\nCookie: " + QByteArray(2000, 'c'));
    Client silent(m_server->port());
    EXPECT_TRUE(big.waitClosed());
    EXPECT_TRUE(slow.waitClosed());
    EXPECT_TRUE(silent.waitClosed());
    // Dropped connections get no reply at all, unlike a complete but unusable request, which is
    // answered with 400.
    EXPECT_TRUE(slow.rest().isEmpty());
    EXPECT_TRUE(big.rest().isEmpty());
    expectAllReleased(3, 0);
}

} // namespace
