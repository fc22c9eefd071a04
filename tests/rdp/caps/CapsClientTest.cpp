// The client's Confirm Active: the exact bytes with the defaults, the
// conditional sets and the codec entries.

#include "CapsTestSupport.h"

#include "rdp/core/Headers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// One capability set as parse() cuts it out of a written body. The offsets used in the tests count
// from the start of body, so extraFlags, at 14 in the whole general set, is read here at 10.
struct WrittenSet {
    uint16_t type;
    QByteArray body;  // without the 4-byte header
};

// The header fields and sets of one Confirm Active, filled by parse(). The sets keep their wire
// order and a repeated type would stay twice, so that order and number can be compared as well as
// content.
struct ConfirmActive {
    uint32_t shareId = 0;
    uint16_t originatorId = 0;
    QByteArray sourceDescriptor;
    uint16_t lengthCombined = 0;
    uint16_t numberCapabilities = 0;
    std::vector<WrittenSet> sets;
    int totalLength = 0;

    // Types in wire order, for comparing the sequence in which the writer put the sets out.
    std::vector<uint16_t> types() const {
        std::vector<uint16_t> t;
        for (const auto& set : sets)
            t.push_back(set.type);
        return t;
    }
    // Gives the first set of the type, or null when none was written. The pointer leads into sets,
    // so it holds only while this object lives and its vector is unchanged.
    const WrittenSet* find(uint16_t type) const {
        for (const auto& set : sets)
            if (set.type == type)
                return &set;
        return nullptr;
    }
};

// Runs the real writer and returns what it produced. Stream_Offset is the write position, so the
// result has the bytes written and not the stream's capacity; QByteArray copies them before the
// stream goes out of scope.
QByteArray writeBody(CapsConnection& conn) {
    wStream s(wStream::Stack, 64);  // small on purpose: the writers grow it
    // The settings must be complete before this call. They are looked at again afterwards in some
    // tests, because FrameAcknowledge and RemoteFxImageCodec are also checked for the value they
    // have once the body is written.
    rdp_write_confirm_active(conn.rdp(), &s);
    return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(&s)), int(Stream_Offset(&s)));
}

// Splits the body by its own headers; the test fails when they disagree.
ConfirmActive parse(const QByteArray& b) {
    // The fixed part is 10 bytes: shareId at 0, originatorId at 4, the two lengths at 6 and 8. The
    // source descriptor follows, then the count with its pad. With the 6-byte descriptor of the
    // default connection the count is at 16 and the first set at 20.
    ConfirmActive ca;
    ca.totalLength = b.size();
    ca.shareId = get32(b, 0);
    ca.originatorId = get16(b, 4);
    const uint16_t lengthSource = get16(b, 6);
    ca.lengthCombined = get16(b, 8);
    ca.sourceDescriptor = b.mid(10, lengthSource);
    int at = 10 + lengthSource;
    ca.numberCapabilities = get16(b, at);
    // The two pad bytes behind the count must be zero. The checks here are EXPECT and not ASSERT,
    // since gtest allows ASSERT only in functions that return void.
    EXPECT_EQ(get16(b, at + 2), 0);
    // lengthCombined covers the count, the pad and the sets, but not the descriptor: 438 bytes in
    // all less the 16 in front gives 422.
    EXPECT_EQ(ca.lengthCombined, b.size() - at);
    at += 4;
    while (at < b.size()) {
        const uint16_t type = get16(b, at);
        const uint16_t length = get16(b, at + 2);
        EXPECT_GE(length, 4);
        EXPECT_LE(at + length, b.size());
        // A set's length includes its own 4-byte header, so the body is length - 4 bytes, while
        // the step to the next set takes the full length.
        ca.sets.push_back({type, b.mid(at + 4, length - 4)});
        at += length;
    }
    EXPECT_EQ(int(ca.sets.size()), ca.numberCapabilities);
    return ca;
}

// Spaces only group the digits by field and are dropped before decoding. The digits are in wire
// order, so a 16-bit field written "1d04" has the value 0x041D.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The sixteen sets of a default connection, byte for byte.
TEST(CapsClientConfirmActive, DefaultsGiveTheSixteenSetsExactly) {
    CapsConnection conn;
    conn.settings->ShareId = 0x000103EA;
    LogCapture log;
    const ConfirmActive ca = parse(writeBody(conn));

    EXPECT_EQ(ca.shareId, 0x000103EAu);
    EXPECT_EQ(ca.originatorId, 1002);
    // The size 6 takes in the terminating zero of the literal, which is part of the descriptor on
    // the wire.
    EXPECT_EQ(ca.sourceDescriptor, QByteArray("MSTSC", 6));
    EXPECT_EQ(ca.lengthCombined, 422);
    EXPECT_EQ(ca.numberCapabilities, 16);
    // 20 bytes precede the sets: 10 fixed, 6 of descriptor and 4 for count and pad. The sixteen
    // sets add up to 418, headers included.
    EXPECT_EQ(ca.totalLength, 20 + 418);

    // Listed in the order of writing, which is not numeric: type 19 comes fourth, and 17 closes
    // the list. A new set that is always sent, or a changed default, has to be entered here and in
    // the lengths above.
    const WrittenSet expected[] = {
        {1, hex("0100 0300 0002 0000 0000 1d04 0000 0000 0000 00 00")},
        {2, hex("2000 0100 0100 0100 0004 0003 0000 0100 0100 00 0c 0100 0000")},
        {3, hex("00000000000000000000000000000000 00000000 0100 1400 0000 0100 0000 aa00"
                "01010101 00000000 01000001 00000000 00000000 00000100 00000000 00000000"
                "0000 0600 00000000 00840300 0000 0000 e404 0000")},
        {19, hex("0200 00 05 78000000 78000000 00040000 00000000 00000000 000000000000000000000000")},
        {8, hex("0100 1400 1400")},
        {13, hex("3d00 0000 00000000 04000000 00000000 0c000000") + QByteArray(64, '\0')},
        {15, hex("01000000")},
        {16, hex("fe000400 fe000400 fe000800 fe000800 fe001000 fe002000 fe004000 fe008000 fe000001 40000001"
                 "00010001 0000 0000")},
        {20, hex("00000000 40060000")},
        {12, hex("0100 0000")},
        {9, hex("0000 0000")},
        {14, hex("0100 0000")},
        {5, hex("0000 0000 0200 0200")},
        {10, hex("0600 0000")},
        {7, hex("0000 0000 0000 0000")},
        {17, hex("00000000 001e fc09")},
    };
    // The loop indexes expected by the number of sets parsed, so a differing count has to stop the
    // test here.
    ASSERT_EQ(ca.sets.size(), std::size(expected));
    for (size_t i = 0; i < ca.sets.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "set " << i << " type " << expected[i].type);
        EXPECT_EQ(ca.sets[i].type, expected[i].type);
        EXPECT_EQ(ca.sets[i].body.toHex(), expected[i].body.toHex());
    }
    // The dump of the client's own sets finds nothing to warn about.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    // No frame acknowledge set from the host: graphics decoding must not
    // acknowledge frames.
    EXPECT_EQ(conn.settings->FrameAcknowledge, 0u);
}

// Each setting turned off must take away its own bits and leave the rest of the field alone, so
// the expected values are the defaults of the previous test with single bits missing.
TEST(CapsClientConfirmActive, SettingsNarrowTheAlwaysSentSets) {
    CapsConnection conn;
    conn.settings->FastPathInput = false;
    conn.settings->FastPathOutput = false;
    conn.settings->SaltedChecksum = false;
    conn.settings->SoundBeepsEnabled = false;
    conn.session->reconnect = false;
    conn.settings->BitmapCacheV3Enabled = false;
    conn.settings->FrameMarkerCommandEnabled = false;
    conn.settings->OrderSupport[11] = false;  // the host took SaveBitmap away
    conn.settings->BitmapCacheV2CellInfo[2] = {2000, true};
    const ConfirmActive ca = parse(writeBody(conn));

    // The default 0x041D loses 0x0001 (fast-path output), 0x0008 (auto-reconnect) and 0x0010
    // (salted checksum), which leaves 0x0404.
    EXPECT_EQ(get16(ca.find(1)->body, 10), 0x0404);  // extraFlags
    // The default 0x00AA loses 0x0080, the flag that says orderSupportExFlags is in use; that
    // field goes from 0x0006 to 0 below.
    EXPECT_EQ(get16(ca.find(3)->body, 30), 0x002A);  // orderFlags
    EXPECT_EQ(ca.find(3)->body[32 + 11], '\0');
    EXPECT_EQ(get16(ca.find(3)->body, 66), 0);       // orderSupportExFlags
    // By default this field is 0x00038400, that is 230400; it must be 0 once the SaveBitmap order
    // is gone.
    EXPECT_EQ(get32(ca.find(3)->body, 72), 0u);      // desktopSaveSize
    // The default 0x003D loses both fast-path input flags, 0x0008 and 0x0020.
    EXPECT_EQ(get16(ca.find(13)->body, 0), 0x0015);  // inputFlags
    EXPECT_EQ(get16(ca.find(12)->body, 0), 0);
    // The third cell descriptor, at 4 + 2 * 4. The top bit marks the cell as persistent and the
    // rest is the entry count: 2000 is 0x7D0.
    EXPECT_EQ(get32(ca.find(19)->body, 12), 0x800007D0u);
}

// The writer is called directly, with settings whose context is detached, and must still produce a
// set. Only the auto-reconnect bit 0x0008 goes: 0x041D becomes 0x0415.
TEST(CapsClientConfirmActive, GeneralSetWithoutALiveSessionDropsAutoReconnect) {
    CapsConnection conn;
    conn.settings->detachContext();
    wStream s(wStream::Stack, 64);
    rdp_write_general_capability_set(&s, conn.settings);
    const QByteArray set(reinterpret_cast<const char*>(Stream_Buffer(&s)), int(Stream_Offset(&s)));
    // This buffer still has the set's 4-byte header in front, hence 4 + 10 for the field that the
    // parsed bodies have at 10.
    EXPECT_EQ(get16(set, 4 + 10), 0x0415);
}

// For RDP version 4 the first bitmap cache set, type 4, takes the place of type 19. Both are 40
// bytes long, so the combined length stays at 422.
TEST(CapsClientConfirmActive, Rdp4HostGetsEightBitsAndRevisionOneCache) {
    CapsConnection conn;
    conn.settings->RdpVersion = 4;
    const ConfirmActive ca = parse(writeBody(conn));
    EXPECT_EQ(get16(ca.find(2)->body, 0), 8);
    EXPECT_EQ(ca.find(19), nullptr);
    ASSERT_NE(ca.find(4), nullptr);
    // Behind 24 zero bytes come three pairs of entry count and cell size: 200 of 1024, 600 of 4096
    // and 1000 of 16384.
    EXPECT_EQ(ca.find(4)->body.toHex(),
              (QByteArray(24, '\0') + hex("c800 0004 5802 0010 e803 0040")).toHex());
    EXPECT_EQ(ca.lengthCombined, 422);
}

// The 8-byte pointer set is a valid form (pointerCacheSize is optional):
// its dump, on every Confirm Active, logs nothing (before, it warned that it
// expected 10 bytes on every activation).
TEST(CapsClientConfirmActive, WithoutLargePointerThePointerSetIsShortAndItsDumpQuiet) {
    CapsConnection conn;
    conn.settings->LargePointer = 0;
    // The host did send set 27, so its absence from the answer below can only come from the
    // LargePointer setting.
    conn.settings->ReceivedCapabilities[27] = true;
    LogCapture log;
    const ConfirmActive ca = parse(writeBody(conn));
    EXPECT_EQ(ca.find(8)->body.toHex(), hex("0100 1400").toHex());
    EXPECT_EQ(ca.find(27), nullptr);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

// The sixteen default sets come first, and the conditional ones follow in the writer's fixed
// order, not by number: 21, 27, 26, 28, 29, 30, 6. Sets 23 and 24 depend on the client's own mode
// and go out without a set from the host.
TEST(CapsClientConfirmActive, ConditionalSetsFollowTheirConditionsInOrder) {
    struct Case {
        const char* name;
        std::function<void(CapsConnection&)> prepare;
        std::vector<uint16_t> extra;  // types after the sixteen
    } cases[] = {
        {"nothing from the host", [](CapsConnection&) {}, {}},
        {"everything the host can send",
         [](CapsConnection& c) {
             for (int type : {6, 21, 26, 27, 28, 29, 30})
                 c.settings->ReceivedCapabilities[type] = true;
             c.settings->DrawNineGridEnabled = true;
             // Type 6 needs a codec id as well as the host's set: the next case has only the
             // host's set and gets no set 6.
             c.settings->BitmapCacheV3CodecId = 5;
         },
         {21, 27, 26, 28, 29, 30, 6}},
        {"bitmap cache v3 codec id without a setting",
         [](CapsConnection& c) { c.settings->ReceivedCapabilities[6] = true; }, {}},
        {"RemoteApp for a browser", [](CapsConnection& c) { c.settings->RemoteApplicationMode = true; }, {23}},
        {"RemoteApp for the accelerated client",
         [](CapsConnection& c) {
             c.settings->RemoteApplicationMode = true;
             // With RemoteApp on, this flag is what adds the window list set, type 24, behind type
             // 23.
             c.rdp().type1 = true;
         },
         {23, 24}},
        {"frame acknowledge switched off by option",
         [](CapsConnection& c) {
             c.settings->ReceivedCapabilities[30] = true;
             c.settings->FrameAcknowledge = 0;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsConnection conn;
        c.prepare(conn);
        LogCapture log;
        const std::vector<uint16_t> types = parse(writeBody(conn)).types();
        // Without sixteen types, begin() + 16 below would lie past the end of the vector.
        ASSERT_GE(types.size(), 16u);
        EXPECT_EQ(std::vector<uint16_t>(types.begin() + 16, types.end()), c.extra);
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    }
}

// Checks the content of the conditional sets, with settings chosen so that a swapped field shows:
// the nine-grid size 4000 is written a00f and its entries 100 are written 6400.
TEST(CapsClientConfirmActive, ConditionalSetBodies) {
    CapsConnection conn;
    for (int type : {21, 26, 27, 28, 30})
        conn.settings->ReceivedCapabilities[type] = true;
    conn.settings->DrawNineGridEnabled = true;
    conn.settings->DrawNineGridCacheSize = 4000;
    conn.settings->DrawNineGridCacheEntries = 100;
    conn.settings->MultifragMaxRequestSize = 0x3F0000;
    conn.settings->RemoteApplicationMode = true;
    conn.rdp().type1 = true;
    const ConfirmActive ca = parse(writeBody(conn));
    EXPECT_EQ(ca.find(21)->body.toHex(), hex("02000000 a00f 6400").toHex());
    EXPECT_EQ(ca.find(27)->body.toHex(), hex("0100").toHex());
    EXPECT_EQ(ca.find(23)->body.toHex(), hex("01000000").toHex());
    EXPECT_EQ(ca.find(24)->body.toHex(), hex("02000000 03 0c00").toHex());
    EXPECT_EQ(ca.find(26)->body.toHex(), hex("00003f00").toHex());
    EXPECT_EQ(ca.find(28)->body.toHex(), hex("52000000 00000000").toHex());
    EXPECT_EQ(ca.find(30)->body.toHex(), hex("02000000").toHex());
    // Since the host sent set 30, the setting keeps its value. In the default test, where the host
    // sent none, it reads 0 after the write.
    EXPECT_EQ(conn.settings->FrameAcknowledge, 2u);
}

// ---------------------------------------------------------------- codecs

const char* const kRfxGuid = "122f7776 72bd 6344 afb3b73c9c6f7886";
// The GUIDs are in wire form: the first three integers are little-endian and the last eight bytes
// stand as they are.
const char* const kNscGuid = "b91b8dca 0f00 4f15 589fae2d1a87e2d6";
const char* const kJpegGuid = "ed9e0c43 af1b e64c 869acb8b37b66237";
const char* const kImageRfxGuid = "d4cc4427 8a9d 744e 803c0ecbeea19c54";
// The container is 49 bytes, 0x31, the length that each entry carrying it announces as "3100". It
// is sent twice, for RemoteFX and for RemoteFX image.
const char* const kRfxContainer =
    "31000000 01000000 25000000 c0cb 08000000 0100 c1cb 1d000000 01 c0cf 0200 0800"
    "0001 4000 00 01 01 01 0001 4000 00 01 01 04";

// Marks the host's codecs set as received without running the reader, which would switch codecs
// off. A missing set gives an empty array, so a comparison fails instead of following a null
// pointer.
QByteArray codecsBody(CapsConnection& conn) {
    conn.settings->ReceivedCapabilities[29] = true;
    const ConfirmActive ca = parse(writeBody(conn));
    const WrittenSet* set = ca.find(29);
    return set ? set->body : QByteArray();
}

// Once the host has sent its codecs set, the client answers with one even when it has nothing to
// offer: a body of one byte, the count 0.
TEST(CapsClientCodecs, BrowserSessionAfterTheHostsCodecsSetAnnouncesNoCodec) {
    CapsConnection conn;
    ASSERT_TRUE(readSets(conn, capset(29, u8(0)), 1));
    const ConfirmActive ca = parse(writeBody(conn));
    ASSERT_NE(ca.find(29), nullptr);
    EXPECT_EQ(ca.find(29)->body.toHex(), QByteArray("00"));
}

TEST(CapsClientCodecs, AcceleratedClientAnnouncesNSCodec) {
    CapsConnection conn;
    // A quality from 1 to 99 lets the reader keep NSCodec and sets the first of its three property
    // bytes to 1. With quality 100, in the next test, that byte is 0.
    conn.settings->ImageQuality = 80;
    ASSERT_TRUE(readSets(conn, capset(29, u8(0)), 1));
    EXPECT_EQ(codecsBody(conn).toHex(), (hex("01") + hex(kNscGuid) + hex("01 0300 01 00 01")).toHex());
}

TEST(CapsClientCodecs, EveryEntryInItsOrder) {
    CapsConnection conn;
    conn.settings->RemoteFxCodec = true;
    conn.settings->NSCodec = true;
    conn.settings->JpegCodec = true;
    conn.settings->ImageQuality = 100;  // outside 1..99: no dynamic fidelity
    LogCapture log;
    const QByteArray body = codecsBody(conn);
    // Three codecs are switched on but four entries are expected, because RemoteFX brings the
    // RemoteFX image entry with it. Both carry codec id 3; the JPEG entry's single property byte
    // is the quality, 0x64 for 100.
    const QByteArray expected = hex("04") + hex(kRfxGuid) + hex("03 3100") + hex(kRfxContainer) + hex(kNscGuid) +
                                hex("01 0300 00 00 01") + hex(kJpegGuid) + hex("02 0100 64") + hex(kImageRfxGuid) +
                                hex("03 3100") + hex(kRfxContainer);
    EXPECT_EQ(body.toHex(), expected.toHex());
    EXPECT_EQ(hex(kRfxContainer).size(), 49);
    EXPECT_TRUE(conn.settings->RemoteFxImageCodec);  // switched on and kept
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

TEST(CapsClientCodecs, RemoteFxModeGoesIntoBothIcaps) {
    CapsConnection conn;
    conn.settings->RemoteFxCodec = true;
    conn.settings->NSCodec = false;
    conn.settings->RemoteFxCodecMode = 0x02;
    const QByteArray body = codecsBody(conn);
    // The first entry starts behind the count byte and has 19 bytes before its properties: 16 of
    // GUID, 1 of codec id and 2 of length.
    const QByteArray container = body.mid(1 + 19, 49);
    EXPECT_EQ(container[37], '\x02');  // flags of the first ICAP
    EXPECT_EQ(container[45], '\x02');  // and of the second
    EXPECT_EQ(body[0], '\x02');  // RemoteFX and RemoteFX image
}

// ---------------------------------------------------------------- sending

TEST(CapsClientConfirmActive, SentAsShareControlTypeThreeOnTheIoChannel) {
    CapsConnection conn;
    conn.rdp().mcs.userId = 1007;
    ASSERT_TRUE(rdp_send_confirm_active(conn.rdp()));
    ASSERT_EQ(conn.session->host.sent.size(), 1);
    const QByteArray pdu = conn.session->host.sent[0];
    // 15 bytes of outer headers (TPKT 4, X.224 3, MCS 8), the 6-byte share control header and the
    // default body of 438.
    ASSERT_EQ(pdu.size(), 15 + 6 + 438);
    // The MCS channel id is big-endian, unlike the share control fields read with get16 below.
    EXPECT_EQ(uint8_t(pdu[10]) << 8 | uint8_t(pdu[11]), 1003);  // MCS channel id
    EXPECT_EQ(get16(pdu, 15), 6 + 438);                        // totalLength
    // The low four bits are the PDU type, 3 for Confirm Active; 0x10 is the protocol version.
    EXPECT_EQ(get16(pdu, 17), 0x13);                           // pduType
    EXPECT_EQ(get16(pdu, 19), 1007);                           // pduSource
    // originatorId stays at 1002 although the user id is 1007, so the two must not be taken from
    // the same value.
    EXPECT_EQ(get16(pdu, 21 + 4), 1002);                       // originatorId
}

}  // namespace
