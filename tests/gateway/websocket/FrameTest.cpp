/*
 * Checks the building of server frame headers and the reading of client frames, byte for byte.
 * Most reader tests build their bytes with clientFrame or announcedHeader, let feed cut them into
 * pieces for a fresh Rfc6455FrameReader, and compare the list of events that drain collects after
 * each piece. How the bytes are cut must not change the events, which is why many tests use pieces
 * of one byte. The hixie-76 test appends and calls next by hand, because it looks at the reader
 * between two pieces.
 */
#include "gateway/websocket/WebSocketFrame.h"

#include "WsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One appended piece can complete several frames, so next is called until it reports NeedMore.
// That last event is dropped, and a piece that completes nothing gives an empty list.
std::vector<WsEvent> drain(Rfc6455FrameReader& reader)
{
    std::vector<WsEvent> events;
    for (;;) {
        WsEvent e = reader.next();
        if (e.kind == WsEvent::NeedMore)
            break;
        // Stored before failed is checked, so that the event naming the fault is the last one in
        // the list.
        events.push_back(e);
        if (reader.failed())
            break;
    }
    return events;
}

// Feeds the bytes in pieces of `piece` bytes, collecting every event.
std::vector<WsEvent> feed(const QByteArray& bytes, int piece, qint64 limit = 1 << 20)
{
    Rfc6455FrameReader reader(limit);
    std::vector<WsEvent> events;
    // The last piece may be shorter, since mid stops at the end of the array. A piece of 0 would
    // never advance i.
    for (int i = 0; i < bytes.size(); i += piece) {
        reader.append(bytes.mid(i, piece));
        for (const WsEvent& e : drain(reader))
            events.push_back(e);
        // The bytes after a failure are not appended, so a test sees just what was reported up to
        // the fault.
        if (reader.failed())
            break;
    }
    return events;
}

// A length up to 125 sits in the second byte; 126 there announces two length bytes and 127
// announces eight. So 125 gives 81 7D, 126 gives 81 7E 00 7E, and 65536, one more than two bytes
// hold, takes ten bytes. The mask bit stays clear, as server frames are not masked.
TEST(ServerFrameHeader, LengthFormsAtEachBoundary)
{
    struct Case {
        qint64 length;
        // Built with an explicit size, because the headers contain zero bytes at which a plain C
        // string would end.
        QByteArray header;
    } cases[] = {
        {0, QByteArray("\x81\x00", 2)},
        {125, QByteArray("\x81\x7D", 2)},
        {126, QByteArray("\x81\x7E\x00\x7E", 4)},
        {65535, QByteArray("\x81\x7E\xFF\xFF", 4)},
        {65536, QByteArray("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildFrameHeader(c.length, WsOpcode::Text).toHex(), c.header.toHex()) << c.length;
        EXPECT_EQ(frameHeaderSize(c.length), c.header.size()) << c.length;
    }
    // 0x8A is the final-fragment bit 0x80 plus the pong opcode 10.
    EXPECT_EQ(buildFrameHeader(1, WsOpcode::Pong).toHex(), QByteArray("8a01"));
}

TEST(ServerFrameHeader, NetworkIntegersRoundTrip)
{
    EXPECT_EQ(toNetworkInt16(0xABCD).toHex(), QByteArray("abcd"));
    EXPECT_EQ(fromNetworkInt16(QByteArray("\xAB\xCD", 2)), 0xABCD);
    EXPECT_EQ(fromNetworkInt64(toNetworkInt64(0x0102030405060708ull)), 0x0102030405060708ull);
    // Fewer than eight bytes give 0 and are not read as a shorter number.
    EXPECT_EQ(fromNetworkInt64(QByteArray("\x01", 1)), 0u);
}

TEST(Rfc6455Reader, MaskedTextInAnyPiecesIsDeliveredOnceWhole)
{
    const QByteArray frame = clientFrame(WsOpcode::Text, "[\"p\",\"k\",[]]");
    // In the shortest form a frame here has 2 header, 4 mask and 12 text bytes, 18 in all. With
    // pieces of 7 the third piece holds bytes 14 to 20, the end of the first frame and the start
    // of the second; 100 delivers both at once.
    for (int piece : {1, 2, 3, 7, 100}) {
        const auto events = feed(frame + frame, piece);
        ASSERT_EQ(events.size(), 2u) << piece;
        for (const WsEvent& e : events) {
            EXPECT_EQ(e.kind, WsEvent::Text);
            EXPECT_EQ(e.payload, QByteArray("[\"p\",\"k\",[]]"));
        }
    }
}

TEST(Rfc6455Reader, AllThreeLengthFormsCarryTheirPayload)
{
    QByteArray big(70000, '\0');
    // The pattern repeats only after 256 bytes, so a payload shifted by a few bytes or unmasked
    // out of step does not compare equal.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    struct Case {
        int size;
        // The width of the length field in bits. The pairs 5/16 and 5/64 use a longer form than
        // the size needs, and the reader takes them too.
        int form;
    } cases[] = {{5, 7}, {300, 16}, {5, 16}, {70000, 64}, {5, 64}};
    for (const Case& c : cases) {
        const QByteArray payload = big.left(c.size);
        const auto events = feed(clientFrame(WsOpcode::Binary, payload, true, "\x9A\x01\xFE\x42", c.form), 4096);
        ASSERT_EQ(events.size(), 1u) << c.size << "/" << c.form;
        EXPECT_EQ(events[0].kind, WsEvent::Binary);
        EXPECT_EQ(events[0].payload, payload);
    }
}

// The mask position starts again at 0 in each frame: "Hel" ends after three mask bytes, yet "lo, "
// begins with the first byte of its own mask. The ping event comes first because the text is
// complete only with its last fragment.
TEST(Rfc6455Reader, FragmentsUseTheirOwnMasksAndTheFirstOpcode)
{
    // A ping between the fragments is answered on its own (RFC 6455 5.4).
    const QByteArray bytes = clientFrame(WsOpcode::Text, "Hel", false, "\x01\x02\x03\x04")
        + clientFrame(WsOpcode::Ping, "x", true, "\x55\x66\x77\x88")
        + clientFrame(WsOpcode::Continuation, "lo, ", false, "\xA0\xB0\xC0\xD0")
        + clientFrame(WsOpcode::Continuation, "world", true, "\x0F\x1E\x2D\x3C");
    for (int piece : {1, 5, 1000}) {
        const auto events = feed(bytes, piece);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, WsEvent::Ping);
        EXPECT_EQ(events[0].payload, QByteArray("x"));
        EXPECT_EQ(events[1].kind, WsEvent::Text);
        EXPECT_EQ(events[1].payload, QByteArray("Hello, world"));
    }
}

// Fed byte by byte, an empty frame must be reported once its header is complete, without waiting
// for a payload byte.
TEST(Rfc6455Reader, PingAndEmptyMessages)
{
    const auto events = feed(clientFrame(WsOpcode::Ping, "") + clientFrame(WsOpcode::Text, "")
                                 + clientFrame(WsOpcode::Pong, "p"),
                             1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, WsEvent::Ping);
    EXPECT_TRUE(events[0].payload.isEmpty());
    EXPECT_EQ(events[1].kind, WsEvent::Text);
    EXPECT_TRUE(events[1].payload.isEmpty());
    EXPECT_EQ(events[2].kind, WsEvent::Pong);
}

// The missing mask is an event of its own ahead of the message and does not set failed, or drain
// would have stopped before the text.
TEST(Rfc6455Reader, UnmaskedFrameIsReportedAndStillRead)
{
    const auto events = feed(clientFrame(WsOpcode::Text, "abc", true, QByteArray()), 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, WsEvent::UnmaskedFrame);
    EXPECT_EQ(events[1].kind, WsEvent::Text);
    EXPECT_EQ(events[1].payload, QByteArray("abc"));
}

TEST(Rfc6455Reader, CloseFrameCarriesItsStatusAndStopsTheReader)
{
    // Must give no event, though it is a valid frame.
    const QByteArray afterClose = clientFrame(WsOpcode::Text, "late");
    // 03 E9 is 1001 in network order. The literal is split because the b of "bye" would otherwise
    // be read as part of the hex escape.
    auto events = feed(clientFrame(WsOpcode::Close, QByteArray("\x03\xE9" "bye", 5)) + afterClose, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WsEvent::Close);
    EXPECT_EQ(events[0].closeCode, 1001);

    // A close without a payload is legal and reports 1005, the RFC 6455 code for no status
    // received.
    events = feed(clientFrame(WsOpcode::Close, ""), 10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].closeCode, 1005);
}

// The opcode in the event is that of the offending frame, so a text inside a fragmented message
// reports 1. Control frames may be neither fragmented nor longer than 125 bytes, and a close
// payload needs two bytes for its status. A length with the top bit set is negative as a qint64
// and would pass a plain comparison with the limit; it has to give ProtocolError.
TEST(Rfc6455Reader, BrokenFramingFailsTheConnection)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        WsEvent::Kind kind;
        int opcode;
    } cases[] = {
        {"opcode 3", clientFrame(3, "abc"), WsEvent::UnknownOpcode, 3},
        {"opcode 11", clientFrame(11, ""), WsEvent::UnknownOpcode, 11},
        {"continuation first", clientFrame(WsOpcode::Continuation, "a"), WsEvent::ProtocolError, 0},
        {"text inside a fragmented message",
         clientFrame(WsOpcode::Text, "a", false) + clientFrame(WsOpcode::Text, "b"), WsEvent::ProtocolError, 1},
        {"fragmented ping", clientFrame(WsOpcode::Ping, "a", false), WsEvent::ProtocolError, 9},
        {"long ping", clientFrame(WsOpcode::Ping, QByteArray(126, 'p')), WsEvent::ProtocolError, 9},
        {"close with one byte", clientFrame(WsOpcode::Close, "x"), WsEvent::ProtocolError, 8},
        {"length with the top bit", announcedHeader(WsOpcode::Binary, 0x8000000000000000ull),
         WsEvent::ProtocolError, 2},
    };
    for (const Case& c : cases) {
        const auto events = feed(c.bytes + clientFrame(WsOpcode::Text, "after"), 1);
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back().kind, c.kind) << c.name;
        EXPECT_EQ(events.back().opcode, c.opcode) << c.name;
        for (const WsEvent& e : events)
            EXPECT_NE(e.kind, WsEvent::Text) << c.name << ": nothing after the fault is read";
    }
}

TEST(Rfc6455Reader, AnnouncedSizeAboveTheLimitIsRefusedBeforeBuffering)
{
    // 2^40 bytes announced, cut to 32 bits that would be 0: refused at once.
    auto events = feed(announcedHeader(WsOpcode::Binary, 1ull << 40), 14, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WsEvent::TooBig);

    // Fragments count together.
    events = feed(clientFrame(WsOpcode::Text, QByteArray(600, 'a'), false)
                      + clientFrame(WsOpcode::Continuation, QByteArray(600, 'b')),
                  4096, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WsEvent::TooBig);

    // The limit is inclusive: exactly 1000 bytes still pass.
    events = feed(clientFrame(WsOpcode::Text, QByteArray(1000, 'a')), 4096, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WsEvent::Text);
}

TEST(HixieReader, FramesClosingHandshakeAndLimit)
{
    // Text frames run from 0x00 to 0xFF. The first append holds one whole frame, stray bytes that
    // are skipped, and the 0x00 that opens the next frame, whose text arrives with the second
    // append.
    HixieFrameReader reader(8);
    reader.append(QByteArray("\x00" "abc\xFF" "junk\x00", 10));
    WsEvent e = reader.next();
    EXPECT_EQ(e.kind, WsEvent::Text);
    EXPECT_EQ(e.payload, QByteArray("abc"));
    EXPECT_EQ(reader.next().kind, WsEvent::NeedMore);
    reader.append(QByteArray("de\xFF", 3));
    e = reader.next();
    EXPECT_EQ(e.payload, QByteArray("de"));
    // The closing handshake: 0xFF 0x00 outside a frame; the old text is not
    // delivered again.
    reader.append(QByteArray("\xFF\x00", 2));
    EXPECT_EQ(reader.next().kind, WsEvent::Close);

    // Five bytes against a limit of 4, with no 0xFF yet: the size is checked while the frame is
    // still open.
    HixieFrameReader small(4);
    small.append(QByteArray("\x00" "12345", 6));
    EXPECT_EQ(small.next().kind, WsEvent::TooBig);
}

} // namespace
