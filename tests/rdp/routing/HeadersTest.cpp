// Slow-path headers on the wire: the share control reader's limits, the
// layout of sent PDUs, and browser-built PDUs.

#include "RoutingFakes.h"

#include "rdp/core/Headers.h"
#include "rdp/core/Security.h"

#include <gtest/gtest.h>

namespace {

// Each row runs through the reader twice, with and without a place for the cause, and both runs
// must agree on acceptance.
TEST(RdpShareControlHeader, ReadsNormalAndFlowControlPdus) {
    struct Case {
        QByteArray bytes;
        bool ok;
        uint16_t totalLength, type, source;
        // Stream offset after the call; a refused header must leave it at 0.
        size_t consumed;
    };
    // The type is the low four bits of the second word, so 0x17 reads as 7. A first word of 0x8000
    // selects the flow control form: 8 bytes in all, type 0x42 kept whole and source 0, although
    // the bytes end in 0xEA, 3 (1002). Length 4 ends before pduSource, while length 5 holds only
    // half of it and is refused.
    const Case cases[] = {
        {le16(10) + le16(0x17) + le16(1002) + QByteArray(4, 0), true, 10, 7, 1002, 6},
        {le16(4) + le16(0x16), true, 4, 6, 0, 4},  // no pduSource
        {le16(0x8000) + bytes({0x42, 0, 1, 2, 0xEA, 3}), true, 8, 0x42, 0, 8},
        {le16(0) + le16(0x17) + le16(1002), false, 0, 0, 0, 0},
        {le16(3) + le16(0x17), false, 0, 0, 0, 0},
        {le16(5) + le16(0x17) + bytes({1}), false, 0, 0, 0, 0},
        {le16(12) + le16(0x17) + le16(1002), false, 0, 0, 0, 0},  // beyond what is left
        {le16(0x8000) + bytes({0x42, 0, 1, 2, 3}), false, 0, 0, 0, 0},
        {bytes({6}), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().constData());
        wStream s(c.bytes.constData(), static_cast<uint32_t>(c.bytes.size()));
        uint16_t totalLength = 0, type = 0, source = 0;
        ASSERT_EQ(rdp_read_share_control_header(&s, &totalLength, &type, &source), c.ok);
        EXPECT_EQ(Stream_Offset(&s), c.consumed);
        if (c.ok) {
            EXPECT_EQ(totalLength, c.totalLength);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(source, c.source);
        }
        // Given a place for the cause, a refusal writes no line of the
        // reader's but the cause, for the caller's report.
        wStream again(c.bytes.constData(), static_cast<uint32_t>(c.bytes.size()));
        QString cause;
        LogCapture log;
        EXPECT_EQ(rdp_read_share_control_header(&again, &totalLength, &type, &source, &cause), c.ok);
        // A refusal has to name a cause, and a success must leave the string empty.
        EXPECT_EQ(cause.isEmpty(), c.ok) << qPrintable(cause);
        EXPECT_TRUE(log.messages().isEmpty()) << qPrintable(log.all());
    }
}

// 63 is still inside the table but has no name; 64 is the first value past it and gets a different
// fallback.
TEST(RdpDataPduTypeNames, NamedUnnamedAndOutOfRange) {
    EXPECT_STREQ(rdp_data_pdu_type_name(36), "Shutdown Request");
    EXPECT_STREQ(rdp_data_pdu_type_name(55), "Monitor Layout?");
    EXPECT_STREQ(rdp_data_pdu_type_name(63), "?");
    EXPECT_STREQ(rdp_data_pdu_type_name(64), "???");
}

class RdpSending : public RoutingFixture {
protected:
    QVector<QByteArray>& sent() { return session->host.sent; }
    // The 15 bytes below the share headers: 4 of TPKT, 3 of X.224 and 8 of MCS, big-endian unlike
    // the rest. For total 36 the MCS length is 21, written as 0x80, 0x15. The initiator 6 is user
    // 1007 less the MCS base of 1001.
    static QByteArray lower(int total, int channel = 1003) {
        return bytes({3, 0, total >> 8, total & 0xFF, 2, 0xF0, 0x80, 25 << 2, 0, 6, channel >> 8, channel & 0xFF,
                      0x70, 0x80 | ((total - 15) >> 8), (total - 15) & 0xFF});
    }
};

// The room is 15 lower bytes, 6 of share control and 12 of share data header. With a 3-byte body
// the total is 36 and the share control length 21. A junk byte left in place would break the
// comparison.
TEST_F(RdpSending, BrowserBuiltDataPduGetsRealHeaders) {
    rdp->settings()->ShareId = 0x000103EA;
    const QByteArray body = bytes({0x11, 0x22, 0x33});
    // 33 bytes of room the browser left, filled with junk the server overwrites.
    ASSERT_TRUE(rdp_send_data_pdu(*rdp, 31, QByteArray(33, '\x7E') + body));
    const int total = 33 + body.size();
    EXPECT_EQ(sent(), QVector<QByteArray>{lower(total) + le16(18 + body.size()) + le16(0x17) + le16(1007) +
                                         le32(0x000103EA) + bytes({0, 1}) + le16(body.size()) + bytes({31, 0}) +
                                         le16(0) + body});
}

// Here the room is 15 + 6 = 21 bytes, as there is no share data header. Type 3 goes out as 0x13.
TEST_F(RdpSending, BrowserBuiltSharePdu) {
    ASSERT_TRUE(rdp_send_pdu(*rdp, 3, QByteArray(21, '\x7E') + bytes({9, 8})));
    EXPECT_EQ(sent(), QVector<QByteArray>{lower(23) + le16(8) + le16(0x13) + le16(1007) + bytes({9, 8})});
}

TEST_F(RdpSending, BrowserBuiltPdusTooShortOrTooLongAreRefused) {
    // Shorter than the header room the server writes into, or too long for
    // the MCS length field: nothing is written.
    EXPECT_FALSE(rdp_send_pdu(*rdp, 3, QByteArray(20, 0)));
    // One byte less than the 33 of header room.
    EXPECT_FALSE(rdp_send_data_pdu(*rdp, 31, QByteArray(32, 0)));
    EXPECT_FALSE(rdp_send_data_pdu(*rdp, 31, QByteArray()));
    EXPECT_FALSE(rdp_send_data_pdu(*rdp, 31, QByteArray(0x7FFF + 15, 0)));
    // The room grows with pending security flags.
    rdp->security.secFlags = SEC_INFO_PKT;
    // SEC_INFO_PKT adds a 4-byte security header, so the room is 25; 24 bytes would do without the
    // flag.
    EXPECT_FALSE(rdp_send_pdu(*rdp, 3, QByteArray(24, 0)));
    EXPECT_TRUE(sent().isEmpty());
}

// Channel data follows the 15 lower bytes directly, without share headers, so 4 bytes of data make
// a total of 19.
TEST_F(RdpSending, VirtualChannelPduLayout) {
    wStream* s = rdp_send_stream_init(*rdp);
    EXPECT_EQ(Stream_Offset(s), 15u);
    Stream_Put_U32(s, 0xAABBCCDD);
    ASSERT_TRUE(rdp_send(*rdp, s, 1004));
    EXPECT_EQ(sent(), QVector<QByteArray>{lower(19, 1004) + le32(0xAABBCCDD)});
}

TEST_F(RdpSending, StreamSetUpReservesTheSecurityHeader) {
    struct Case {
        int doCrypt, secureChecksum;
        uint32_t methods, pendingBefore;
        size_t offset;
        uint32_t pendingAfter;
        int secBytes;
    };
    // The offset is 15 plus the security bytes: none, 4 for flags alone, 12 with encryption, 16
    // with method 0x10. The secure checksum adds a flag but no bytes.
    const Case cases[] = {
        {0, 0, 0, 0, 15, 0, 0},
        {0, 0, 0, SEC_INFO_PKT, 19, SEC_INFO_PKT, 4},
        {1, 0, 2, 0, 27, SEC_ENCRYPT, 12},
        {1, 1, 2, 0, 27, SEC_ENCRYPT | SEC_SECURE_CHECKSUM, 12},
        {1, 0, 0x10, 0, 31, SEC_ENCRYPT, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        rdp->security.doCrypt = c.doCrypt;
        rdp->security.doSecureChecksum = c.secureChecksum;
        rdp->settings()->EncryptionMethods = c.methods;
        // Set afresh for each case, because stream set-up adds SEC_ENCRYPT and leaves it pending.
        rdp->security.secFlags = c.pendingBefore;
        wStream s(wStream::Stack, 64u);
        rdp_init_stream(*rdp, &s);
        EXPECT_EQ(Stream_Offset(&s), c.offset);
        EXPECT_EQ(rdp->security.secFlags, c.pendingAfter);
        EXPECT_EQ(rdp_get_sec_bytes(*rdp), c.secBytes);
    }
    // The last case leaves encryption on and a flag pending; both are cleared before the fixture
    // is torn down.
    rdp->security.doCrypt = 0;
    rdp->security.secFlags = 0;
}

}  // namespace
