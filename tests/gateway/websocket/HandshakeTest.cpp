/*
 * Checks the opening handshake from single header lines up to the whole reply. HandshakeReader
 * collects a request in pieces until it is Complete, and its header and version number then go to
 * serverHandshakeReply, which answers as RFC 6455, as hixie-76, with the status page or with HTTP
 * 400. Bytes that follow the request must come back from takeRemainder, since they belong to the
 * first frame. Replies are mostly compared as whole byte strings, so the order, case and spacing
 * of each line count; the fixed time in context makes that possible.
 */
#include "gateway/websocket/Handshake.h"

#include <gtest/gtest.h>

namespace {

// The single-digit minute and second show the zero padding, and hour 15 the 24-hour clock:
// 15:04:05.
const QDateTime kDate(QDate(2026, 12, 14), QTime(15, 4, 5));

HandshakeReplyContext context(bool tls = false)
{
    HandshakeReplyContext c;
    c.tls = tls;
    c.now = kDate;
    c.statusDocument = [] { return QByteArray("<Status>\r\n</Status>\r\n"); };
    return c;
}

// Tests derive variants by searching this text for a field name and inserting or removing a line
// there, so a renamed or repeated field would shift those edits. The key is the sample of RFC
// 6455, whose accept value is published.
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

// A refused line can still change the header: with HTTP/1.0 the resource keeps the rest of the
// line, and a line ending in a bare LF stores "h\n". So both the result and the field are checked
// for each line. Sec-WebSocket-Key1 lands in key, the field that also holds Sec-WebSocket-Key,
// while Key2 has its own.
TEST(WsHandshakeLines, RequestLineExactFieldNamesInAnyCase)
{
    struct Case {
        QByteArray line;
        // A pointer to member, so that each row names the field its line should, or should not,
        // fill.
        QByteArray WebSocketHeader::*field;
        QByteArray value;
        bool accepted;
    } cases[] = {
        {"GET /astatus HTTP/1.1\r\n", &WebSocketHeader::resource, "/astatus", true},
        // Another HTTP version leaves the rest of the line in the resource.
        {"GET /x HTTP/1.0\r\n", &WebSocketHeader::resource, "/x HTTP/1.0\r\n", false},
        // The method is case-sensitive.
        {"get /x HTTP/1.1\r\n", &WebSocketHeader::resource, "", false},
        {"Sec-WebSocket-Origin: o\r\n", &WebSocketHeader::origin, "o", true},
        {"Sec-WebSocket-Key1: k1\r\n", &WebSocketHeader::key, "k1", true},
        {"Corvan-Nimbrel-Client-Address: 10.1.2.3\r\n", &WebSocketHeader::clientAddress, "10.1.2.3", true},
        // A bare line feed keeps the LF in the value.
        {"Host: h\n", &WebSocketHeader::host, "h\n", false},
        // Names in any case, the blanks after the colon optional; blanks
        // (spaces and tabs) around the value are not part of it, those
        // inside are.
        {"host: h\r\n", &WebSocketHeader::host, "h", true},
        {"HOST:h\r\n", &WebSocketHeader::host, "h", true},
        {"Host:  h \r\n", &WebSocketHeader::host, "h", true},
        {"Host:\t \t h i\t \r\n", &WebSocketHeader::host, "h i", true},
        {"Host:   \r\n", &WebSocketHeader::host, "", true},
        {"Host:\r\n", &WebSocketHeader::host, "", true},
        {"corvan-nimbrel-client-address: 1.2.3.4\r\n", &WebSocketHeader::clientAddress, "1.2.3.4", true},
        {"sec-websocket-key2: 1 2\r\n", &WebSocketHeader::key2, "1 2", true},
        // Not the name: a blank before the colon, a longer or shorter name.
        {"Host : h\r\n", &WebSocketHeader::host, "", false},
        {"Hosts: h\r\n", &WebSocketHeader::host, "", false},
        {"Hos: h\r\n", &WebSocketHeader::host, "", false},
        {"Sec-WebSocket-Key3: k\r\n", &WebSocketHeader::key, "", false},
    };
    for (const Case& c : cases) {
        // A new header for each line; a value left by an earlier row would hide a line that stored
        // nothing.
        WebSocketHeader h;
        EXPECT_EQ(parseHeaderLine(h, c.line), c.accepted) << c.line.constData();
        EXPECT_EQ(h.*c.field, c.value) << c.line.constData();
    }
}

TEST(WsHandshakeReader, RequestArrivesInAnyNumberOfPieces)
{
    // The request line is 18 bytes long, so pieces of 17 cut it between its CR and LF. 4096
    // delivers the request and the byte after it in one call.
    for (int piece : {1, 2, 17, 4096}) {
        HandshakeReader reader(16384);
        HandshakeReader::State state = HandshakeReader::NeedMore;
        // The extra byte is the first one of a frame sent right behind the request.
        const QByteArray bytes = kRfcRequest + "\x81";
        for (int i = 0; i < bytes.size(); i += piece) {
            // Looks at the state left by the previous append: i bytes have been fed so far, so it
            // must be NeedMore while i is below the size of the request and Complete from then on.
            // With pieces of 1 the last append goes to a reader that is already complete and must
            // only add to the remainder.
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

// In hixie-76 eight raw bytes follow the empty line and belong to the request. They may hold any
// value, so they are counted, not searched for line ends; a reader still working by lines would
// trip over the CR LF inside this key.
TEST(WsHandshakeReader, HixieKeyBytesAreExactlyEightAndMayHoldALineFeed)
{
    QByteArray request = kHixieRequest;
    // Removes the eight sample bytes, which leaves a request that ends with its empty line.
    request.chop(8);
    // The size is given because of the zero byte, and the literal is split so that c is not taken
    // into the hex escape.
    const QByteArray key3("a\nb\r\n\x00\xFF" "c", 8);
    HandshakeReader reader(16384);
    EXPECT_EQ(reader.append(request), HandshakeReader::NeedMore);
    EXPECT_EQ(reader.append(key3.left(7)), HandshakeReader::NeedMore);
    // The eighth key byte arrives together with the 0x00 that opens the first text frame; that
    // byte must go to the remainder and not into key3.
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
    // The prefix of an IPv4 address mapped into IPv6 is removed, so both spellings of a client
    // address compare equal.
    EXPECT_EQ(reader.header().clientAddress, QByteArray("10.1.2.3"));
    // A version that is not a number counts as 0, the same as a request without the field.
    EXPECT_EQ(reader.versionNumber(), 0);
}

// The first 16 bytes fit into 64. The next piece brings the total to 124 and is refused although
// its line has no end yet, so an endless line cannot grow the buffer. The refusal is final: the
// empty line sent afterwards does not turn it into Complete.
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
    // The digits give 1299853100 and the text has five spaces: 1299853100 / 5 = 259970620.
    EXPECT_EQ(keyToNum("12998 5 Y3 1  .P00"), 259970620u);
    // Without a space there is nothing to divide by, and the result is 0.
    EXPECT_EQ(keyToNum("123"), 0u);
    EXPECT_EQ(keyToNum(""), 0u);
    // Digits wrap in 32 bits.
    EXPECT_EQ(keyToNum("99999999999 "), unsigned(99999999999ull & 0xFFFFFFFFu));
    // The trailer is the MD5 of both key numbers, each as four bytes in network order, followed by
    // the eight bytes of key3. It is 16 raw bytes, which happen to be printable for this sample.
    WebSocketHeader h;
    h.key = "4 @1  46546xW%0l 1 5";
    h.key2 = "12998 5 Y3 1  .P00";
    h.key3 = "^n:ds[4U";
    EXPECT_EQ(md5Trailer(h), QByteArray("8jKS'y:G*Co,Wxa-"));
}

// The request offers no subprotocol, so there is no Sec-WebSocket-Protocol line, but the
// Corvan-Sec-WebSocket-Protocol line is sent regardless.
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
    // Empty items in the list are skipped: " , corvan" names corvan, and ", " counts as no offer.
    // The order of the page decides, so "nbx,corvan,x" gives nbx.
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
    // The reply to a request without an offer; the rows that expect a protocol line have it
    // inserted here.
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
        // The protocol line belongs between the accept line and the Corvan line, so it goes in at
        // the start of "Corvan-Sec". A fresh copy for each row keeps earlier insertions out.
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

// The status page needs no upgrade fields, only the path. Its body is the document plus one more
// CR LF, and the length counts both: 21 + 2 = 23 bytes. Connection: close tells the client that
// nothing follows.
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
    // With both keys set the header can be answered as either protocol, and the version number
    // chooses: 0 gives hixie-76 and 13 gives RFC 6455. A path wrongly taken for the status page
    // would give a 200 instead.
    h.key = "dGhlIHNhbXBsZSBub25jZQ==";
    h.key2 = "1 2";
    // A query, a trailing slash, another case or an "HTTP" without a version each make it a
    // different path, and the last entry has no path at all.
    for (const char* other : {"/astatus?x=1", "/astatus/", "/Astatus", "/astatus?x HTTP/1.0\r\n", "/x HTTP/1.0\r\n",
                              "/astatus HTTP\r\n", " HTTP/1.0\r\n"}) {
        h.resource = other;
        EXPECT_TRUE(serverHandshakeReply(h, 0, context()).startsWith("HTTP/1.1 101 Web Socket Protocol Handshake"));
        EXPECT_TRUE(serverHandshakeReply(h, 13, context()).startsWith("HTTP/1.1 101 Switching Protocols"));
    }
}

// What proxies and gateways forward: the field names in any case, with or
// without the blank after the colon. Each request is answered exactly as the
// request browsers send (the first of each group); an upgrade that is
// neither a whole RFC 6455 nor a whole hixie-76 request gets HTTP 400.
TEST(WsHandshakeReply, UpgradesWhateverTheCaseOfTheNamesIncompleteOnesRefused)
{
    // Blanks: several spaces and tabs around each value, which are not part
    // of it (the accept value and the hixie-76 answer stay the same).
    enum Form { Canonical, Lower, Upper, Mixed, NoBlank, Blanks };
    // The request with its field names (everything before the first colon
    // of each line after the request line, up to the empty line) rewritten.
    const auto rewritten = [](const QByteArray& request, Form form) {
        // Keeps the CR LF of the last field but not the empty line. What follows is appended
        // unchanged at the end, which matters for hixie-76: its key bytes "^n:ds[4U" contain a
        // colon and would otherwise be rewritten as a field.
        const int end = request.indexOf("\r\n\r\n") + 2;
        QList<QByteArray> lines = request.left(end).split('\n');
        // Starts at 1 to leave out the request line, whose method is case-sensitive.
        for (int i = 1; i < lines.size(); ++i) {
            QByteArray& line = lines[i];
            const int colon = line.indexOf(':');
            // Splitting after the final LF leaves an empty last element, which has no colon and
            // must survive for join to restore that LF.
            if (colon < 0)
                continue;
            QByteArray name = line.left(colon);
            if (form == Lower)
                name = name.toLower();
            else if (form == Upper)
                name = name.toUpper();
            // Even positions become upper case and odd ones lower: Host turns into HoSt. The uchar
            // cast keeps a byte above 0x7F from becoming negative.
            for (int k = 0; form == Mixed && k < name.size(); ++k)
                name[k] = k % 2 ? QChar::toLower(uchar(name[k])) : QChar::toUpper(uchar(name[k]));
            QByteArray rest = line.mid(colon + 1);
            if (form == NoBlank && rest.startsWith(' '))
                rest.remove(0, 1);
            // trimmed also takes off the CR that split left at the end of the line, so it is put
            // back. Blanks inside the value stay, and they have to: the hixie-76 numbers depend on
            // the count of spaces in the keys.
            if (form == Blanks && rest.endsWith('\r'))
                rest = " \t  " + rest.trimmed() + " \t\r";
            line = name + ':' + rest;
        }
        return lines.join('\n') + request.mid(end);
    };
    const QByteArray rfcReply = "HTTP/1.1 101 Switching Protocols\r\n"
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                                "Corvan-Sec-WebSocket-Protocol: corvan|NBX\r\n"
                                "Server: Corvan HTML\r\n"
                                "Date: 2026/12/14 15:04:05\r\n"
                                "Access-Control-Allow-Credentials: true\r\n"
                                "\r\n";
    // Offers two subprotocols, of which the reply names the first.
    QByteArray withProtocol = kRfcRequest;
    withProtocol.insert(withProtocol.indexOf("Origin:"), "Sec-WebSocket-Protocol: corvan, nbx\r\n");
    QByteArray rfcReplyWithProtocol = rfcReply;
    rfcReplyWithProtocol.insert(rfcReply.indexOf("Corvan-Sec"), "Sec-WebSocket-Protocol: corvan\r\n");
    const QByteArray hixieReply = "HTTP/1.1 101 Web Socket Protocol Handshake\r\n"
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
    const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\n"
                                  "Server: Corvan HTML\r\n"
                                  "Date: 2026/12/14 15:04:05\r\n"
                                  "Content-Length: 0\r\n"
                                  "Connection: close\r\n"
                                  "\r\n";
    QByteArray badVersion = badRequest;
    // Only an unsupported version gets this line, which tells the client the version it can use
    // for another try.
    badVersion.insert(badRequest.indexOf("Server:"), "Sec-WebSocket-Version: 13\r\n");
    // Removes a whole field line: from the start of the name up to and including its CR LF. The
    // request is a copy, so the constants stay as they are, and the name has to occur in it.
    const auto without = [](QByteArray request, const QByteArray& name) {
        const int at = request.indexOf(name);
        request.remove(at, request.indexOf("\r\n", at) + 2 - at);
        return request;
    };
    QByteArray oldVersion = kRfcRequest;
    oldVersion.replace("Version: 13", "Version: 6");

    // The reason is empty for an accepted request. RFC 6455 without its version and hixie-76
    // without its second key share one reason, because Key and Key1 are stored in the same field
    // and both headers are then left with a key alone.
    const struct {
        const char* name;
        QByteArray request;
        QByteArray reply;
        QByteArray reason;
    } cases[] = {
        {"RFC 6455", kRfcRequest, rfcReply, ""},
        {"RFC 6455 offering subprotocols", withProtocol, rfcReplyWithProtocol, ""},
        {"hixie-76", kHixieRequest, hixieReply, ""},
        {"RFC 6455 without the key", without(kRfcRequest, "Sec-WebSocket-Key"), badRequest,
         "an RFC 6455 upgrade without Sec-WebSocket-Key"},
        {"RFC 6455 without the version", without(kRfcRequest, "Sec-WebSocket-Version"), badRequest,
         "an upgrade with a key but neither Sec-WebSocket-Version nor Sec-WebSocket-Key2"},
        {"a version of 6", oldVersion, badVersion, "Sec-WebSocket-Version is not a version above 6"},
        {"hixie-76 without its first key", without(kHixieRequest, "Sec-WebSocket-Key1"), badRequest,
         "a hixie-76 upgrade without Sec-WebSocket-Key1"},
        {"hixie-76 without its second key", without(kHixieRequest, "Sec-WebSocket-Key2"), badRequest,
         "an upgrade with a key but neither Sec-WebSocket-Version nor Sec-WebSocket-Key2"},
        {"no upgrade", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", badRequest, "not a WebSocket upgrade"},
    };
    for (const auto& c : cases) {
        // Nine requests in six spellings make 54 runs, each with its own reader. The expected
        // reply is the same for all six, so the spelling must not show in the answer.
        for (Form form : {Canonical, Lower, Upper, Mixed, NoBlank, Blanks}) {
            const QByteArray request = rewritten(c.request, form);
            HandshakeReader reader(16384);
            ASSERT_EQ(reader.append(request), HandshakeReader::Complete) << c.name << " " << form;
            EXPECT_EQ(serverHandshakeReply(reader.header(), reader.versionNumber(), context()), c.reply)
                << c.name << " " << form << "\n" << request.constData();
            // Asked separately from the reply, so the reason must agree with it: a text for each
            // 400 and none for a 101.
            EXPECT_EQ(badRequestReason(reader.header(), reader.versionNumber()), c.reason) << c.name << " " << form;
            // Nothing of the request is left for the frames, and a refused
            // hixie-76 request does not wait for the eight key bytes.
            const QByteArray key3 = "^n:ds[4U";
            // An accepted hixie-76 request has taken the eight bytes into key3. The two that lack
            // a key are complete at the empty line, so there the bytes come back as the remainder;
            // the other requests end with the empty line and leave nothing.
            EXPECT_EQ(reader.takeRemainder(), c.reply != hixieReply && c.request.endsWith(key3) ? key3 : QByteArray())
                << c.name;
        }
    }
}

} // namespace
