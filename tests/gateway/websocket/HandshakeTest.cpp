#include "gateway/websocket/Handshake.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kDate(QDate(2026, 12, 14), QTime(15, 4, 5));

HandshakeReplyContext context(bool tls = false)
{
    HandshakeReplyContext c;
    c.tls = tls;
    c.now = kDate;
    c.statusDocument = [] { return QByteArray("<Status>\r\n</Status>\r\n"); };
    return c;
}

const QByteArray kRfcRequest = "GET /ws HTTP/1.1\r\n"
                               "Host: server.example.com\r\n"
                               "Upgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Origin: http://example.com\r\n"
                               "Sec-WebSocket-Version: 13\r\n"
                               "User-Agent: test-agent\r\n"
                               "\r\n";

// The example of draft-ietf-hybi-thewebsocketprotocol-00 (hixie-76) 1.3.
const QByteArray kHixieRequest = "GET /demo HTTP/1.1\r\n"
                                 "Host: example.com\r\n"
                                 "Connection: Upgrade\r\n"
                                 "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                                 "Sec-WebSocket-Protocol: sample\r\n"
                                 "Upgrade: WebSocket\r\n"
                                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                                 "Origin: http://example.com\r\n"
                                 "\r\n"
                                 "^n:ds[4U";

TEST(WsHandshakeLines, FieldsByExactPrefixAndSuffix)
{
    struct Case {
        QByteArray line;
        QByteArray WebSocketHeader::*field;
        QByteArray value;
        bool accepted;
    } cases[] = {
        {"GET /astatus HTTP/1.1\r\n", &WebSocketHeader::resource, "/astatus", true},
        // Another HTTP version leaves the rest of the line in the resource.
        {"GET /x HTTP/1.0\r\n", &WebSocketHeader::resource, "/x HTTP/1.0\r\n", false},
        {"Sec-WebSocket-Origin: o\r\n", &WebSocketHeader::origin, "o", true},
        {"Sec-WebSocket-Key1: k1\r\n", &WebSocketHeader::key, "k1", true},
        {"Corvan-Nimbrel-Client-Address: 10.1.2.3\r\n", &WebSocketHeader::clientAddress, "10.1.2.3", true},
        // A bare line feed keeps the LF in the value.
        {"Host: h\n", &WebSocketHeader::host, "h\n", false},
        // Case and the blank after the colon matter.
        {"host: h\r\n", &WebSocketHeader::host, "", false},
        {"Host:h\r\n", &WebSocketHeader::host, "", false},
        {"corvan-nimbrel-client-address: 1.2.3.4\r\n", &WebSocketHeader::clientAddress, "", false},
    };
    for (const Case& c : cases) {
        WebSocketHeader h;
        EXPECT_EQ(parseHeaderLine(h, c.line), c.accepted) << c.line.constData();
        EXPECT_EQ(h.*c.field, c.value) << c.line.constData();
    }
}

TEST(WsHandshakeReader, RequestArrivesInAnyNumberOfPieces)
{
    for (int piece : {1, 2, 17, 4096}) {
        HandshakeReader reader(16384);
        HandshakeReader::State state = HandshakeReader::NeedMore;
        const QByteArray bytes = kRfcRequest + "\x81";
        for (int i = 0; i < bytes.size(); i += piece) {
            EXPECT_EQ(state, i < kRfcRequest.size() ? HandshakeReader::NeedMore : HandshakeReader::Complete) << piece;
            state = reader.append(bytes.mid(i, piece));
        }
        ASSERT_EQ(state, HandshakeReader::Complete) << piece;
        EXPECT_EQ(reader.header().key, QByteArray("dGhlIHNhbXBsZSBub25jZQ=="));
        EXPECT_EQ(reader.header().userAgent, QByteArray("test-agent"));
        EXPECT_EQ(reader.versionNumber(), 13);
        EXPECT_EQ(reader.takeRemainder(), QByteArray("\x81"));
    }
}

TEST(WsHandshakeReader, HixieKeyBytesAreExactlyEightAndMayHoldALineFeed)
{
    QByteArray request = kHixieRequest;
    request.chop(8);
    const QByteArray key3("a\nb\r\n\x00\xFF" "c", 8);
    HandshakeReader reader(16384);
    EXPECT_EQ(reader.append(request), HandshakeReader::NeedMore);
    EXPECT_EQ(reader.append(key3.left(7)), HandshakeReader::NeedMore);
    EXPECT_EQ(reader.append(key3.mid(7) + QByteArray("\x00", 1)), HandshakeReader::Complete);
    EXPECT_EQ(reader.header().key3, key3);
    EXPECT_EQ(reader.takeRemainder(), QByteArray("\x00", 1));
}

TEST(WsHandshakeReader, ClientAddressAndVersionText)
{
    HandshakeReader reader(16384);
    ASSERT_EQ(reader.append("GET / HTTP/1.1\r\nCorvan-Nimbrel-Client-Address: ::ffff:10.1.2.3\r\n"
                            "Sec-WebSocket-Version: x13\r\n\r\n"),
              HandshakeReader::Complete);
    EXPECT_EQ(reader.header().clientAddress, QByteArray("10.1.2.3"));
    EXPECT_EQ(reader.versionNumber(), 0);
}

TEST(WsHandshakeReader, OversizedRequestIsRefused)
{
    HandshakeReader reader(64);
    EXPECT_EQ(reader.append("GET / HTTP/1.1\r\n"), HandshakeReader::NeedMore);
    EXPECT_EQ(reader.append("Cookie: " + QByteArray(100, 'c')), HandshakeReader::TooLarge);
    EXPECT_EQ(reader.append("\r\n\r\n"), HandshakeReader::TooLarge);
}

TEST(WsHandshakeCrypto, KnownAnswers)
{
    // RFC 6455 1.3.
    EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    // hixie-76 1.3: the digits divided by the count of spaces.
    EXPECT_EQ(keyToNum("4 @1  46546xW%0l 1 5"), 829309203u);
    EXPECT_EQ(keyToNum("12998 5 Y3 1  .P00"), 259970620u);
    EXPECT_EQ(keyToNum("123"), 0u);
    EXPECT_EQ(keyToNum(""), 0u);
    // Digits wrap in 32 bits.
    EXPECT_EQ(keyToNum("99999999999 "), unsigned(99999999999ull & 0xFFFFFFFFu));
    WebSocketHeader h;
    h.key = "4 @1  46546xW%0l 1 5";
    h.key2 = "12998 5 Y3 1  .P00";
    h.key3 = "^n:ds[4U";
    EXPECT_EQ(md5Trailer(h), QByteArray("8jKS'y:G*Co,Wxa-"));
}

TEST(WsHandshakeReply, Rfc6455)
{
    HandshakeReader reader(16384);
    ASSERT_EQ(reader.append(kRfcRequest), HandshakeReader::Complete);
    EXPECT_EQ(serverHandshakeReply(reader.header(), reader.versionNumber(), context()),
              QByteArray("HTTP/1.1 101 Switching Protocols\r\n"
                         "Upgrade: websocket\r\n"
                         "Connection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                         "Corvan-Sec-WebSocket-Protocol: corvan|NBX\r\n"
                         "Server: Corvan HTML\r\n"
                         "Date: 2026/12/14 15:04:05\r\n"
                         "Access-Control-Allow-Credentials: true\r\n"
                         "\r\n"));
}

// RFC 6455 4.2.2: no protocol line when the page offered none, exactly one
// of the offered values (the first) when it offered several; a single offer
// is named as it was sent.
TEST(WsHandshakeReply, Rfc6455NamesOneOfTheOfferedSubprotocolsOrNone)
{
    const struct {
        const char* offerLine;  // nullptr: no header line at all
        const char* replyLine;  // nullptr: no protocol line in the reply
    } cases[] = {
        {nullptr, nullptr},
        {"Sec-WebSocket-Protocol: \r\n", nullptr},
        {"Sec-WebSocket-Protocol: corvan\r\n", "Sec-WebSocket-Protocol: corvan\r\n"},
        {"Sec-WebSocket-Protocol: corvan, nbx\r\n", "Sec-WebSocket-Protocol: corvan\r\n"},
        {"Sec-WebSocket-Protocol: nbx,corvan,x\r\n", "Sec-WebSocket-Protocol: nbx\r\n"},
        {"Sec-WebSocket-Protocol:  , corvan\r\n", "Sec-WebSocket-Protocol: corvan\r\n"},
        {"Sec-WebSocket-Protocol: , \r\n", nullptr},
    };
    const QByteArray withoutLine = "HTTP/1.1 101 Switching Protocols\r\n"
                                   "Upgrade: websocket\r\n"
                                   "Connection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                                   "Corvan-Sec-WebSocket-Protocol: corvan|NBX\r\n"
                                   "Server: Corvan HTML\r\n"
                                   "Date: 2026/12/14 15:04:05\r\n"
                                   "Access-Control-Allow-Credentials: true\r\n"
                                   "\r\n";
    for (const auto& c : cases) {
        QByteArray request = kRfcRequest;
        if (c.offerLine)
            request.insert(request.indexOf("Sec-WebSocket-Version"), c.offerLine);
        HandshakeReader reader(16384);
        ASSERT_EQ(reader.append(request), HandshakeReader::Complete);
        QByteArray expected = withoutLine;
        if (c.replyLine)
            expected.insert(expected.indexOf("Corvan-Sec"), c.replyLine);
        EXPECT_EQ(serverHandshakeReply(reader.header(), reader.versionNumber(), context()), expected)
            << (c.offerLine ? c.offerLine : "(no offer)");
    }
}

TEST(WsHandshakeReply, Hixie76PlainAndTls)
{
    HandshakeReader reader(16384);
    ASSERT_EQ(reader.append(kHixieRequest), HandshakeReader::Complete);
    const QByteArray expected = "HTTP/1.1 101 Web Socket Protocol Handshake\r\n"
                                "Upgrade: WebSocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Origin: http://example.com\r\n"
                                "Sec-WebSocket-Location: ws://example.com/demo\r\n"
                                "Sec-WebSocket-Protocol: sample\r\n"
                                "Server: Corvan HTML\r\n"
                                "Date:2026/12/14 15:04:05\r\n"
                                "Access-Control-Allow-Credentials: true\r\n"
                                "\r\n"
                                "8jKS'y:G*Co,Wxa-";
    EXPECT_EQ(serverHandshakeReply(reader.header(), reader.versionNumber(), context(false)), expected);
    QByteArray overTls = expected;
    overTls.replace("ws://", "wss://");
    EXPECT_EQ(serverHandshakeReply(reader.header(), reader.versionNumber(), context(true)), overTls);
}

TEST(WsHandshakeReply, StatusPageOnlyForTheExactPath)
{
    WebSocketHeader h;
    h.resource = "/astatus";
    const QByteArray reply = serverHandshakeReply(h, 0, context());
    const QByteArray body = "<Status>\r\n</Status>\r\n\r\n";
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\n"
                     "Server: Corvan HTML\r\n"
                     "Date: 2026/12/14 15:04:05\r\n"
                     "Content-Length:" + QByteArray::number(body.size()) + "\r\n"
                     "Connection: close\r\n"
                     "\r\n" + body);
    // Any HTTP version may ask for it; the request line of a version other
    // than 1.1 leaves its whole rest in the field.
    for (const char* line : {"GET /astatus HTTP/1.0\r\n", "GET /astatus HTTP/2\r\n", "GET /astatus HTTP/1.1\r\n"}) {
        HandshakeReader reader(16384);
        ASSERT_EQ(reader.append(QByteArray(line) + "Host: h\r\n\r\n"), HandshakeReader::Complete);
        EXPECT_EQ(serverHandshakeReply(reader.header(), reader.versionNumber(), context()), reply) << line;
    }
    for (const char* other : {"/astatus?x=1", "/astatus/", "/Astatus", "/astatus?x HTTP/1.0\r\n", "/x HTTP/1.0\r\n",
                              "/astatus HTTP\r\n", " HTTP/1.0\r\n"}) {
        h.resource = other;
        EXPECT_TRUE(serverHandshakeReply(h, 0, context()).startsWith("HTTP/1.1 101 Web Socket Protocol Handshake"));
        EXPECT_TRUE(serverHandshakeReply(h, 13, context()).startsWith("HTTP/1.1 101 Switching Protocols"));
    }
}

} // namespace
