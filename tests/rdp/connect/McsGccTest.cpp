// MCS domain PDUs and the GCC conference data: exact bytes of what the
// client sends, the Connect Initial decoded back, the client data blocks as
// the settings shape them, and hostile and honest host answers.

#include "ConnectFakes.h"
#include "Traces.h"

#include "rdp/core/Mcs.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/ber.h"
#include "rdp/crypto/certificate.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {


// The GCC Conference Create Response around the host's data blocks, as
// xrdp writes it (with its fixed connectPDU length byte 0x2a).
QByteArray conferenceCreateResponse(const QByteArray& blocks, const char* key = "McDn") {
    // The fixed part is 17 bytes and the key 4, so the PER user data length starts at offset 21.
    // Tests that put a wrong length here cut the response with left(21), so a change to these
    // bytes must change those cuts too.
    return bytes({0x00, 0x05, 0x00, 0x14, 0x7c, 0x00, 0x01, 0x2a, 0x14, 0x76, 0x0a, 0x01, 0x01, 0x00,
                  0x01, 0xc0, 0x00}) +
           QByteArray(key, 4) + perLength(blocks.size()) + blocks;
}

// Wraps the conference data from the inside out: result, called connect id, domain parameters and
// the user data octet string, then tag 102 and the X.224 data header. Each length is computed from
// the bytes it covers, so a test that needs a wrong one has to patch the result or pass damaged
// conference data.
QByteArray connectResponse(const QByteArray& gcc, int result = 0) {
    QByteArray params;
    // In T.125 order: 34 channel ids, 3 user ids, and at the end a PDU size of 127 and protocol
    // version 2. Each goes out as a one-byte BER INTEGER, so a value must stay below 0x80 or it
    // would read as negative. The eight entries make 24 bytes.
    for (int v : {34, 3, 0, 1, 0, 1, 0x7F, 2})
        params += bytes({0x02, 0x01, v});
    // The result is an ENUMERATED of one byte; 0 is rt-successful, and the refusal cases pass
    // another number.
    QByteArray body = bytes({0x0a, 0x01, result, 0x02, 0x01, 0x00, 0x30}) + berLength(params.size()) +
                      params + bytes({0x04}) + berLength(gcc.size()) + gcc;
    return x224Data(bytes({0x7f, 0x66}) + berLength(body.size()) + body);
}

// The body is 8 bytes, which with the 4-byte block header gives the 12 bytes that the length
// mismatch case expects to see left.
QByteArray scCore(uint32_t version = 0x00080004) {
    QByteArray b;
    put32(b, version);
    put32(b, 0);  // clientRequestedProtocols
    return block(0x0C01, b);
}

// The ids stand in the order of the requested channels, behind the I/O channel 1003 and the count.
// Passing pad as false leaves out the filler of an odd list, to build a block the reader must
// refuse.
QByteArray scNet(std::initializer_list<int> ids, bool pad = true) {
    QByteArray b;
    put16(b, 1003);
    put16(b, static_cast<uint32_t>(ids.size()));
    for (int id : ids)
        put16(b, static_cast<uint32_t>(id));
    // One id makes a body of 6 bytes, and the filler brings it to 8, so that the block stays a
    // multiple of 4.
    if (ids.size() % 2 == 1 && pad)
        put16(b, 0);
    return block(0x0C03, b);
}

QByteArray scSecurity(uint32_t method, uint32_t level, int randomLength, const QByteArray& cert) {
    QByteArray b;
    put32(b, method);
    put32(b, level);
    // Without a method and a level the block ends after these two fields, so randomLength and cert
    // have no effect. With either one set, both lengths are written even when they are 0, which is
    // how the empty certificate case is built.
    if (method != 0 || level != 0) {
        put32(b, static_cast<uint32_t>(randomLength));
        put32(b, static_cast<uint32_t>(cert.size()));
        b += QByteArray(randomLength, 'r') + cert;
    }
    return block(0x0C02, b);
}

// Joins the connection fixture to the test framework, so that a test body reaches session, rdp and
// channels directly and can replace the whole connection between the cases of a table.
class RdpMcsGcc : public ::testing::Test, public ConnectFixture {
protected:
    // Assigns a new connection over the fixture part alone; the test framework's own base is left
    // as it is. Pointers and references taken from the old connection, such as a settings
    // reference, must be fetched again afterwards, and channels must be added again.
    void fresh() { static_cast<ConnectFixture&>(*this) = ConnectFixture(); }

    // Runs the reader on the fixture's connection, so what it accepts ends up in rdp's settings,
    // mcs and security members and in the channel list. A second read starts from what the first
    // one left unless fresh() comes between.
    bool readResponse(const QByteArray& pdu) {
        wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));
        return mcs_recv_connect_response(*rdp, &s);
    }
    // The client data blocks as they would go out.
    QByteArray clientBlocks() {
        // 4096 bytes must hold the complete set of blocks; the largest here are the core block of
        // 216 bytes and a monitor block of 72.
        wStream s(wStream::Stack, 4096);
        gcc_write_client_data_blocks(*rdp, &s);
        // Copies just the bytes up to the write position, so the result has no unused tail and
        // outlives the local stream.
        return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(&s)),
                          static_cast<int>(Stream_Offset(&s)));
    }
    // The block of the type, or empty.
    static QByteArray findBlock(const QByteArray& blocks, uint16_t type) {
        // Walks the blocks by their headers: two bytes of type, then two bytes of length that
        // include the header. A core block of 216 bytes at 0 puts the next header at 216. The
        // condition makes sure that a full header can be read at each stop.
        for (int at = 0; at + 4 <= blocks.size();) {
            const int length = static_cast<int>(get16(blocks, at + 2));
            if (get16(blocks, at) == type)
                return blocks.mid(at, length);
            // A length below 4 does not even cover the header, and a length of 0 would leave the
            // position where it is and loop forever.
            if (length < 4)
                break;
            at += length;
        }
        return {};
    }
};

TEST_F(RdpMcsGcc, DomainRequestBytes) {
    // User ids travel as an offset from 1001, so 1007 becomes the 00 06 in the join request.
    // Channel ids are written as they are: 1003 is 03 eb.
    rdp->mcs.userId = 1007;
    struct Case {
        const char* name;
        std::function<bool(rdpRdp&)> send;
        const char* expected;
    } cases[] = {
        {"Erect Domain Request", mcs_send_erect_domain_request, "03 00 00 0c 02 f0 80 04 01 00 01 00"},
        {"Attach User Request", mcs_send_attach_user_request, "03 00 00 08 02 f0 80 28"},
        {"Channel Join Request 1003 by user 1007",
         [](rdpRdp& r) { return mcs_send_channel_join_request(r, 1003); },
         "03 00 00 0c 02 f0 80 38 00 06 03 eb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording session keeps what earlier cases sent; without this the size check and
        // sent[0] would see the previous request.
        session->host.sent.clear();
        ASSERT_TRUE(c.send(*rdp));
        ASSERT_EQ(session->host.sent.size(), 1);
        EXPECT_EQ(session->host.sent[0].toHex(' '), QByteArray(c.expected));
    }
    // The request that passed in the loop is sent again with the output gone, and its false return
    // is what lets a caller stop the connection sequence.
    rdp->transport()->clearOutput();
    EXPECT_FALSE(mcs_send_attach_user_request(*rdp)) << "a failed write is reported";
}

TEST_F(RdpMcsGcc, AttachUserAndChannelJoinConfirms) {
    // The first byte holds the PDU type in its upper six bits: 0x2e >> 2 is 11, attach user
    // confirm, and 0x3e >> 2 is 15, channel join confirm. The result follows, where 0x10 is past
    // the last T.125 value of 15. The initiator is an offset from 1001: 00 06 gives 1007, while ff
    // ff gives 66536, which no 16-bit id can hold.
    struct Case {
        const char* name;
        QByteArray pdu;
        bool attach;  // else channel join
        bool accepted;
        uint16_t value;  // the user id or the confirmed channel
        const char* logged = nullptr;
    } cases[] = {
        {"attach user confirm", x224Data(bytes({0x2e, 0x00, 0x00, 0x06})), true, true, 1007},
        {"attach user confirm with the initiator bit", x224Data(bytes({0x2f, 0x00, 0x00, 0x06})), true,
         true, 1007},
        {"attach user confirm carrying type 15", x224Data(bytes({0x3e, 0x00, 0x00, 0x06})), true, false, 0},
        {"attach user confirm without initiator", x224Data(bytes({0x2e, 0x00})), true, false, 0},
        {"attach user result out of range", x224Data(bytes({0x2e, 0x10, 0x00, 0x06})), true, false, 0},
        {"attach user initiator above 65535", x224Data(bytes({0x2e, 0x00, 0xff, 0xff})), true, false, 0},
        {"channel join confirm", x224Data(bytes({0x3e, 0x00, 0x00, 0x06, 0x03, 0xeb, 0x03, 0xeb})), false,
         true, 1003},
        {"channel join confirm carrying type 11",
         x224Data(bytes({0x2e, 0x00, 0x00, 0x06, 0x03, 0xeb, 0x03, 0xeb})), false, false, 0},
        {"channel join confirm cut short", x224Data(bytes({0x3e, 0x00, 0x00, 0x06, 0x03, 0xeb, 0x03})),
         false, false, 0},
        {"not a data TPDU", bytes({3, 0, 0, 8, 2, 0xE0, 0x80, 0x2e}), true, false, 0},
        // A refusal (T.125 Result other than rt-successful) is no confirm.
        {"attach user refused without initiator", x224Data(bytes({0x2e, 0x0d})), true, false, 0,
         "rt-too-many-users"},
        {"attach user refused with an initiator", x224Data(bytes({0x2f, 0x02, 0x00, 0x06})), true, false, 0,
         "rt-domain-not-hierarchical"},
        {"channel join refused without channelId", x224Data(bytes({0x3e, 0x03, 0x00, 0x06, 0x03, 0xeb})),
         false, false, 0, "rt-no-such-channel"},
        {"channel join refused with all fields",
         x224Data(bytes({0x3e, 0x0f, 0x00, 0x06, 0x03, 0xeb, 0x03, 0xeb})), false, false, 0,
         "rt-user-rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case keeps the reason logged by an earlier refusal from satisfying a
        // later one.
        LogCapture log;
        // A new record for each case, so that the user id compared below can't be one left by the
        // previous confirm.
        rdpMcs mcs;
        wStream s(c.pdu.constData(), static_cast<uint32_t>(c.pdu.size()));
        uint16_t channel = 0;
        const bool ok = c.attach ? mcs_recv_attach_user_confirm(mcs, &s)
                                 : mcs_recv_channel_join_confirm(mcs, &s, &channel);
        EXPECT_EQ(ok, c.accepted);
        // The value is compared for accepted confirms alone; the 0 in the refused rows is a filler
        // and says nothing about what the reader leaves behind.
        if (c.accepted) {
            EXPECT_EQ(c.attach ? mcs.userId : channel, c.value);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.lines.join('\n').toStdString();
        }
    }
}

TEST_F(RdpMcsGcc, DomainHeaderNamesTheTypeThatArrived) {
    // The byte behind the X.224 header is 0x21, and 0x21 >> 2 is 8, the disconnect ultimatum.
    const QByteArray ultimatum = bytes({3, 0, 0, 9, 2, 0xF0, 0x80, 0x21, 0x80});
    wStream s(ultimatum.constData(), static_cast<uint32_t>(ultimatum.size()));
    // The type goes in as the one the caller expects and comes back as the one that was read. The
    // call returns false on the mismatch, yet type and length must both be set, so that a caller
    // can tell a disconnect from a broken packet.
    DomainMCSPDU type = DomainMCSPDU_SendDataIndication;
    uint16_t length = 0;
    EXPECT_FALSE(mcs_read_domain_mcspdu_header(&s, &type, &length));
    EXPECT_EQ(type, DomainMCSPDU_DisconnectProviderUltimatum);
    EXPECT_EQ(length, 9);
}

// The Connect Initial decoded back with the BER readers: the proposals and
// the GCC request around the client data blocks.
TEST_F(RdpMcsGcc, ConnectInitialDecodesBack) {
    // The third name has 13 characters, more than the 8 bytes a channel entry has for it, to show
    // the cut further down.
    addChannels({"rdpsnd", "cliprdr", "averylongname"});
    rdp->settings()->Encryption = true;
    // 0x13 is 0x01, 0x02 and 0x10 together; the security block below must carry the same mask.
    rdp->settings()->EncryptionMethods = 0x13;
    ASSERT_TRUE(mcs_send_connect_initial(*rdp));
    ASSERT_EQ(session->host.sent.size(), 1);
    const QByteArray pdu = session->host.sent[0];
    wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));

    // The readers share one stream and each leaves it at the next field, so their order has to be
    // that of the wire. An ASSERT is used where a failure would make the later reads meaningless.
    ASSERT_EQ(tpkt_read_header(&s), pdu.size());
    ASSERT_NE(tpdu_read_data(&s), 0);
    int length = 0;
    ASSERT_TRUE(ber_read_application_tag(&s, 101, &length));
    // The Connect Initial is the last thing in the packet, so its BER length must equal what is
    // left of the stream.
    EXPECT_EQ(static_cast<size_t>(length), Stream_Left(&s));
    // The calling and the called domain selector, each an octet string of the single byte 1.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ber_read_octet_string_tag(&s, &length));
        ASSERT_EQ(length, 1);
        EXPECT_EQ(Stream_Get_U8(&s), 1);
    }
    BOOL upward = 0;
    ASSERT_TRUE(ber_read_BOOL(&s, &upward));
    EXPECT_TRUE(upward);
    // The three sets have the same layout and differ in their values and their order on the wire:
    // target, minimum, maximum.
    DomainParameters target, minimum, maximum;
    ASSERT_TRUE(mcs_read_domain_parameters(&s, &target));
    ASSERT_TRUE(mcs_read_domain_parameters(&s, &minimum));
    ASSERT_TRUE(mcs_read_domain_parameters(&s, &maximum));
    EXPECT_EQ(target.maxChannelIds, 34u);
    EXPECT_EQ(target.maxMCSPDUsize, 65535u);
    EXPECT_EQ(minimum.maxMCSPDUsize, 1056u);
    EXPECT_EQ(maximum.maxUserIds, 64535u);
    EXPECT_EQ(maximum.protocolVersion, 2u);
    ASSERT_TRUE(ber_read_octet_string_tag(&s, &length));
    // The user data is the last field, which is why taking the same number of bytes from the right
    // end of the PDU gives the GCC request.
    ASSERT_EQ(static_cast<size_t>(length), Stream_Left(&s));

    const QByteArray gcc = pdu.right(length);
    // The blocks are written a second time from unchanged settings and compared with those that
    // were sent, so the writer has to give the same bytes for the same settings.
    const QByteArray blocks = clientBlocks();
    // choice, T.124 OID, connectPDU length (user data + 14), then the fixed
    // request up to the H.221 key "Duca" and the user data length.
    QByteArray head = bytes({0x00, 0x05, 0x00, 0x14, 0x7c, 0x00, 0x01});
    // The 14 is made of the 8 fixed bytes and the 4 key bytes of the next line and the 2 bytes of
    // the second length. That length takes two bytes because the blocks are longer than 127 bytes;
    // the core block alone has 216.
    head += perLength(blocks.size() + 14);
    head += bytes({0x00, 0x08, 0x00, 0x10, 0x00, 0x01, 0xc0, 0x00, 'D', 'u', 'c', 'a'});
    head += perLength(blocks.size());
    EXPECT_EQ(gcc.left(head.size()).toHex(' '), head.toHex(' '));
    EXPECT_EQ(gcc.mid(head.size()), blocks);

    EXPECT_EQ(get16(blocks, 0), 0xC001u);
    EXPECT_EQ(get16(blocks, 2), 216u) << "CS_CORE length";
    const QByteArray net = findBlock(blocks, 0xC003);
    // 4 bytes of header and 4 of count, then 12 for each channel: 8 of name and 4 of options. The
    // entries therefore start at 8, 20 and 32, and the options of the first are at 16.
    ASSERT_EQ(net.size(), 8 + 3 * 12);
    EXPECT_EQ(get32(net, 4), 3u);
    EXPECT_EQ(net.mid(8, 8), QByteArray("rdpsnd\0\0", 8));
    EXPECT_EQ(net.mid(32, 8), QByteArray("averylon")) << "names are cut at 8 bytes";
    EXPECT_EQ(get32(net, 16), 0xC0000000u);
    const QByteArray security = findBlock(blocks, 0xC002);
    ASSERT_EQ(security.size(), 12);
    EXPECT_EQ(get32(security, 4), 0x13u);
    EXPECT_EQ(get32(security, 8), 0u);
}

TEST_F(RdpMcsGcc, CoreDataFollowsTheSettings) {
    // A depth of 32 is written as a high colour depth of 24; the 32 bpp wish is carried by flag
    // 0x0002 and the 0x08 in the supported depths. Type 6 adds flag 0x0020, which marks the
    // connection type byte as valid: 0x01 + 0x02 + 0x20 is 0x23. An RdpVersion of 4 gives
    // 0x00080001, and 7 gives 0x00080004.
    struct Case {
        const char* name;
        uint32_t colorDepth;
        uint32_t rdpVersion;
        uint32_t connectionType;
        uint16_t highColorDepth;
        uint16_t supportedDepths;
        uint16_t earlyFlags;
        uint32_t version;
    } cases[] = {
        {"16 bpp", 16, 7, 0, 16, 0x07, 0x0001, 0x00080004},
        {"24 bpp with a connection type", 24, 7, 6, 24, 0x0F, 0x0023, 0x00080004},
        {"32 bpp on an RDP 4 host", 32, 4, 0, 24, 0x0F, 0x0003, 0x00080001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        rdpSettings& settings = *rdp->settings();
        settings.ColorDepth = c.colorDepth;
        settings.RdpVersion = c.rdpVersion;
        settings.ConnectionType = c.connectionType;
        settings.DesktopWidth = 1280;
        settings.DesktopHeight = 720;
        settings.SelectedProtocol = 0;
        const QByteArray core = findBlock(clientBlocks(), 0xC001);
        ASSERT_EQ(core.size(), 216);
        // Offsets count from the start of the block, header included, so the version, the first
        // field of the body, is at 4.
        EXPECT_EQ(get32(core, 4), c.version);
        EXPECT_EQ(get16(core, 8), 1280u);
        EXPECT_EQ(get16(core, 10), 720u);
        EXPECT_EQ(get16(core, 12), 0xCA01u);
        EXPECT_EQ(get16(core, 14), 0xAA03u);
        EXPECT_EQ(get32(core, 20), 2600u) << "client build";
        EXPECT_EQ(get16(core, 140), c.highColorDepth);
        EXPECT_EQ(get16(core, 142), c.supportedDepths);
        EXPECT_EQ(get16(core, 144), c.earlyFlags);
        // Read as an unsigned byte; it is meaningful to the host together with flag 0x0020, so it
        // must be 0 in the rows without that flag.
        EXPECT_EQ(static_cast<uint8_t>(core[210]), c.connectionType);
    }
}

TEST(RdpGccClientName, KqIdRule) {
    // With build 2600 or 0 the id takes the end of a 15-character name: a two-character id leaves
    // 13 for the host name, which is cut or filled with underscores, so "AB" gets 11 of them. With
    // build 7601, an empty id or an id of 11 characters, the name is the host name cut to 15.
    struct Case {
        const char* host;
        const char* kqId;
        uint32_t build;
        const char* expected;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "42", 2600, "ABCDEFGHIJKLM42"},
        {"ABCDEFGHIJKLMNOPQRST", "42", 0, "ABCDEFGHIJKLM42"},
        {"ABCDEFGHIJKLMNOPQRST", "42", 7601, "ABCDEFGHIJKLMNO"},
        {"AB", "42", 2600, "AB___________42"},
        {"ABCDEFGHIJKLMNOPQRST", "", 2600, "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOPQRST", "12345678901", 2600, "ABCDEFGHIJKLMNO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + std::string("/") + c.kqId);
        EXPECT_EQ(gcc_client_name(QString::fromLatin1(c.host), QString::fromLatin1(c.kqId), c.build),
                  QString::fromLatin1(c.expected));
    }
}

TEST_F(RdpMcsGcc, ClientNameAndClusterFieldsOnTheWire) {
    rdpSettings& settings = *rdp->settings();
    settings.ClientHostname = QStringLiteral("AB");
    settings.KqId = QStringLiteral("42");
    QByteArray blocks = clientBlocks();
    const QByteArray core = findBlock(blocks, 0xC001);
    // The name field is 32 bytes: 15 UTF-16 characters and the terminator, which is why the name
    // rule stops at 15.
    EXPECT_EQ(core.mid(24, 32), utf16z(QStringLiteral("AB___________42")));
    EXPECT_EQ(get32(findBlock(blocks, 0xC004), 4), 0x0Du);

    // The session id is read from the redirection record when the blocks are written, so they have
    // to be built again. The flags then gain 0x02, going from 0x0D to 0x0F, and the id follows
    // them at offset 8.
    session->record.sessionID = 9;
    blocks = clientBlocks();
    const QByteArray cluster = findBlock(blocks, 0xC004);
    EXPECT_EQ(get32(cluster, 4), 0x0Fu) << "a redirected session id is valid";
    EXPECT_EQ(get32(cluster, 8), 9u);
}

TEST_F(RdpMcsGcc, ExtendedBlocksNeedTheHostsSupport) {
    // The third monitor lies left of the primary one, so its coordinates are negative, and it
    // reaches lowest. The rectangle around the three runs from -1280, 0 to 3199, 1123, which is
    // what the spanned case must send.
    const QVector<rdpMonitor> three = {{0, 0, 1919, 1079, 1}, {1920, 0, 3199, 1023, 0},
                                       {-1280, 100, -1, 1123, 0}};
    // A monitor block has 12 bytes before its entries and 20 for each: 72 for three monitors, 32
    // for one spanned rectangle. Forcing overrides the missing host support for the monitors but
    // not for the message channel or multitransport.
    struct Case {
        const char* name;
        uint32_t negotiationFlags;
        bool span;
        bool force;
        int monitorBlockLength;  // 0 = absent
        bool messageChannel;
        bool multitransport;
    } cases[] = {
        {"host with extended data, all monitors", 0x01, false, false, 12 + 3 * 20, true, true},
        {"host with extended data, spanned", 0x01, true, false, 32, true, true},
        {"host without extended data", 0x00, false, false, 0, false, false},
        {"host without extended data, forced monitors", 0x00, false, true, 12 + 3 * 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        rdpSettings& settings = *rdp->settings();
        settings.NegotiationFlags = c.negotiationFlags;
        settings.UseMultimon = true;
        settings.SpanMonitors = c.span;
        settings.ForceMultimon = c.force;
        settings.MonitorDefArray = three;
        // Auto-detect and multitransport are requested in every case, so a block that is absent is
        // so because of the negotiation flags and not because nobody wanted it.
        settings.NetworkAutoDetect = true;
        settings.MultitransportFlags = 0x101;
        LogCapture log;
        const QByteArray blocks = clientBlocks();
        const QByteArray monitor = findBlock(blocks, 0xC005);
        EXPECT_EQ(monitor.size(), c.monitorBlockLength);
        // The forced row is also one without host support, so the notice must appear there and in
        // no other row.
        EXPECT_EQ(log.contains(QStringLiteral("Sending multi monitor information anyway")), c.force);
        EXPECT_EQ(!findBlock(blocks, 0xC006).isEmpty(), c.messageChannel);
        EXPECT_EQ(!findBlock(blocks, 0xC00A).isEmpty(), c.multitransport);
        if (c.span) {
            EXPECT_EQ(get32(monitor, 8), 1u);
            // Coordinates are signed on the wire; the cast brings back the value of the monitor
            // left of the origin.
            EXPECT_EQ(static_cast<int32_t>(get32(monitor, 12)), -1280);
            EXPECT_EQ(get32(monitor, 16), 0u);
            EXPECT_EQ(get32(monitor, 20), 3199u);
            EXPECT_EQ(get32(monitor, 24), 1123u);
            EXPECT_EQ(get32(monitor, 28), 1u);
        } else if (c.monitorBlockLength) {
            EXPECT_EQ(get32(monitor, 8), 3u);
            // Entries start at 12 and 32, and the flags follow four 32-bit coordinates, hence the
            // 16.
            EXPECT_EQ(get32(monitor, 12 + 16), 1u) << "first is primary";
            EXPECT_EQ(get32(monitor, 32 + 16), 0u);
        }
    }
}

TEST_F(RdpMcsGcc, ConnectResponseFillsChannelsSecurityAndVersion) {
    addChannels({"rdpsnd", "cliprdr", "DRDYNVC"});
    // Starts from a different version, so that the 7 checked below has to come from the 0x00080004
    // in the host's core block.
    rdp->settings()->RdpVersion = 4;
    const QByteArray cert = hostCertificateChain();
    ASSERT_FALSE(cert.isEmpty());
    // The message channel block carries EF 03, which is 0x03EF in little endian, or 1007.
    const QByteArray blocks =
        scCore() + scNet({1004, 1005, 1006}) + scSecurity(0x02, 3, 32, cert) + block(0x0C04, bytes({0xEF, 0x03}));
    ASSERT_TRUE(readResponse(connectResponse(conferenceCreateResponse(blocks))));

    EXPECT_EQ(rdp->settings()->RdpVersion, 7u);
    const QVector<rdpChannelDef>& list = channels->list;
    EXPECT_EQ(list[0].channelId, 1004);
    EXPECT_EQ(list[1].channelId, 1005);
    EXPECT_EQ(list[2].channelId, 1006);
    EXPECT_EQ(session->state.SoundOutputChannelId, 1004);
    EXPECT_EQ(session->state.DrdynvcChannelId, 1006) << "matched without regard to case";
    EXPECT_EQ(rdp->mcs.messageChannelId, 1007);
    // The 3 is the second domain parameter that connectResponse() writes.
    EXPECT_EQ(rdp->mcs.domainParameters.maxUserIds, 3u);
    EXPECT_EQ(rdp->settings()->EncryptionMethods, 0x02u);
    EXPECT_EQ(rdp->settings()->EncryptionLevel, 3u);
    EXPECT_EQ(rdp->security.serverRandom, QByteArray(32, 'r'));
    // The chain is kept as the host sent it next to the parsed form, whose modulus length is in
    // bytes: 256 for the 2048-bit key.
    EXPECT_EQ(rdp->security.serverCertificateData, cert);
    ASSERT_NE(rdp->security.serverCertificate, nullptr);
    EXPECT_EQ(rdp->security.serverCertificate->cert_info.ModulusLength, 256u);
}

TEST_F(RdpMcsGcc, TypeOnePeerGetsTheHostsBlocks) {
    auto browser = std::make_shared<FakeBrowserSession>();
    session->browser = browser;
    const QByteArray blocks = scCore() + scNet({}) + scSecurity(0, 0, 0, {});
    // Both passes use the same connection, so the recorded blocks are cleared first; otherwise
    // those of the first pass would still be there when pass-through must add none.
    for (bool passThrough : {false, true}) {
        SCOPED_TRACE(passThrough);
        browser->dataBlocks.clear();
        rdp->type1 = true;
        rdp->passThrough = passThrough;
        ASSERT_TRUE(readResponse(connectResponse(conferenceCreateResponse(blocks))));
        if (passThrough) {
            EXPECT_TRUE(browser->dataBlocks.isEmpty());
        } else {
            ASSERT_EQ(browser->dataBlocks.size(), 1);
            // The peer gets the host's blocks byte for byte, without the GCC and MCS wrapping
            // around them.
            EXPECT_EQ(browser->dataBlocks[0], blocks);
        }
    }
}

TEST_F(RdpMcsGcc, MoreChannelsThanRequestedAreLoggedAndSkipped) {
    addChannels({"rdpsnd", "cliprdr", "rdpdr"});
    LogCapture log;
    // Five ids answer three requested channels. The ids are matched by position, so the first
    // three are used and the list must not grow for the other two.
    ASSERT_TRUE(readResponse(connectResponse(
        conferenceCreateResponse(scCore() + scNet({1004, 1005, 1006, 1007, 1008}) + scSecurity(0, 0, 0, {})))));
    EXPECT_EQ(channels->list.size(), 3);
    EXPECT_EQ(channels->list[2].channelId, 1006);
    EXPECT_TRUE(log.contains(QStringLiteral("requested 3 channels, got 5 instead")));
}

TEST_F(RdpMcsGcc, UnknownBlocksAreSkipped) {
    LogCapture log;
    // The unknown block stands first, so the required ones behind it are found only if the reader
    // moves on by the block's own length. The type in the log is decimal: 0x0C99 is 3225.
    ASSERT_TRUE(readResponse(
        connectResponse(conferenceCreateResponse(block(0x0C99, bytes({1, 2, 3})) + scCore() + scNet({}) +
                                                 scSecurity(0, 0, 0, {})))));
    EXPECT_TRUE(log.contains(QStringLiteral("ignoring type: 3225")));
}

// Every malformed answer fails the Connect Response instead of reading past
// its block or its packet.
TEST_F(RdpMcsGcc, MalformedConnectResponses) {
    const QByteArray cert = hostCertificateChain();
    // The certificate length names the full chain while 10 bytes of it follow. The block header
    // matches the shortened body, so the reader has to check the inner length against its block.
    QByteArray shortRandomBlock;
    {
        QByteArray b;
        put32(b, 2);
        put32(b, 3);
        put32(b, 32);
        put32(b, static_cast<uint32_t>(cert.size()));
        b += QByteArray(32, 'r') + cert.left(10);  // the certificate runs past the block
        shortRandomBlock = block(0x0C02, b);
    }
    // Announces 65535 ids and holds one, so the count must be checked against the block before any
    // id is read.
    QByteArray hugeCountBlock;
    {
        QByteArray b;
        put16(b, 1003);
        put16(b, 0xFFFF);
        put16(b, 1004);
        hugeCountBlock = block(0x0C03, b);
    }
    // Each row breaks one thing, and the logged text names the reader that must have refused it,
    // so a row can't pass through some other failure. In the row with 0x81 0x00, the PER length
    // says 256 while the 12 bytes of a core block follow. A null text means that just the failure
    // is checked.
    struct Case {
        const char* name;
        QByteArray pdu;
        const char* logged;
    } cases[] = {
        {"server random of 16 bytes", connectResponse(conferenceCreateResponse(scSecurity(2, 3, 16, cert))),
         "gcc_read_server_security_data failed"},
        {"empty certificate", connectResponse(conferenceCreateResponse(scSecurity(2, 3, 32, {}))),
         "gcc_read_server_security_data failed"},
        {"certificate beyond its block", connectResponse(conferenceCreateResponse(shortRandomBlock)),
         "gcc_read_server_security_data failed"},
        {"garbage certificate",
         connectResponse(conferenceCreateResponse(scSecurity(2, 3, 32, QByteArray(40, '\x02')))),
         "gcc_read_server_security_data failed"},
        {"channel count beyond the block", connectResponse(conferenceCreateResponse(hugeCountBlock)),
         "gcc_read_server_network_data failed"},
        {"odd channel count without padding",
         connectResponse(conferenceCreateResponse(scNet({1004}, false))),
         "gcc_read_server_network_data failed"},
        {"core block without version", connectResponse(conferenceCreateResponse(block(0x0C01, bytes({4, 0})))),
         "gcc_read_server_core_data failed"},
        {"message channel block without id",
         connectResponse(conferenceCreateResponse(block(0x0C04, bytes({1})))),
         "gcc_read_server_message_channel_data failed"},
        {"block length below 4", connectResponse(conferenceCreateResponse(bytes({0x01, 0x0C, 0x02, 0x00}))),
         "gcc_read_user_data_header failed"},
        {"block longer than the data",
         connectResponse(conferenceCreateResponse(bytes({0x01, 0x0C, 0x40, 0x00, 4, 0, 8, 0}))),
         "gcc_read_user_data_header failed"},
        {"user data length beyond the packet",
         connectResponse(conferenceCreateResponse(scCore()).left(21) + bytes({0x81, 0x00}) + scCore()),
         "does not match the 12 bytes left"},
        {"multitransport block cut short",
         connectResponse(conferenceCreateResponse(block(0x0C08, bytes({1, 0})))), nullptr},
        {"wrong H.221 key", connectResponse(conferenceCreateResponse(scCore(), "Duca")), "McDn"},
        // Any T.125 Result but rt-successful refuses the connection.
        {"result rt-domain-merging", connectResponse(conferenceCreateResponse(scCore()), 1),
         "rt-domain-merging"},
        {"result rt-domain-not-hierarchical", connectResponse(conferenceCreateResponse(scCore()), 2),
         "rt-domain-not-hierarchical"},
        {"result rt-too-many-users", connectResponse(conferenceCreateResponse(scCore()), 13),
         "rt-too-many-users"},
        {"connect response cut in the domain parameters",
         connectResponse(conferenceCreateResponse(scCore())).left(20), nullptr},
        {"connect response with userData longer than the packet",
         [] {
             QByteArray p = connectResponse(conferenceCreateResponse(scCore()));
             // Cuts the end off after the lengths were computed, so they still claim the 4 missing
             // bytes.
             p.chop(4);
             return p;
         }(),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused response may have filled part of the connection before it failed, so each case
        // starts on a new one.
        fresh();
        LogCapture log;
        EXPECT_FALSE(readResponse(c.pdu));
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.lines.join('\n').toStdString();
        }
    }
}

// What the Connect Response must hold (MS-RDPBCGR 2.2.1.4): the server
// core, security and network data, inside a Connect-Response whose BER
// length is the rest of its packet. Anything else is refused there, with
// the reason, instead of failing later at the key exchange.
TEST_F(RdpMcsGcc, ConnectResponseWithoutItsRequiredPartsIsRefusedWithTheReason) {
    const QByteArray core = scCore();
    const QByteArray net = scNet({});
    const QByteArray security = scSecurity(0x02, 3, 32, hostCertificateChain());
    const QByteArray whole = connectResponse(conferenceCreateResponse(core + net + security));
    // The BER length of the Connect-Response (tag 102) sits behind the
    // TPKT, X.224 and tag bytes: 0x82 and two length bytes.
    ASSERT_EQ(static_cast<uint8_t>(whole[9]), 0x82);
    // Changes the BER length alone and leaves the TPKT length right, so the two disagree by delta.
    const auto withBerLength = [&](int delta) {
        QByteArray p = whole;
        const int length = (static_cast<uint8_t>(p[10]) << 8 | static_cast<uint8_t>(p[11])) + delta;
        p[10] = static_cast<char>(length >> 8);
        p[11] = static_cast<char>(length & 0xFF);
        return p;
    };
    // The conference response with its user data length off by delta.
    const auto gccWithLength = [](const QByteArray& blocks, int delta) {
        const QByteArray exact = conferenceCreateResponse(blocks);
        return exact.left(21) + perLength(blocks.size() + delta) + blocks;
    };
    struct Case {
        const char* name;
        QByteArray pdu;
        const char* reason;  // in the failure report
        const char* logged;  // in the reader's line
    } cases[] = {
        {"no SC_CORE", connectResponse(conferenceCreateResponse(net + security)), "lacks the SC_CORE block",
         "lacks SC_CORE"},
        {"no SC_SECURITY", connectResponse(conferenceCreateResponse(core + net)), "lacks the SC_SECURITY block",
         "lacks SC_SECURITY"},
        {"no SC_NET", connectResponse(conferenceCreateResponse(core + security)), "lacks the SC_NET block",
         "lacks SC_NET"},
        {"no blocks at all", connectResponse(conferenceCreateResponse({})), "lacks the SC_CORE block",
         "lacks SC_CORE"},
        // The GCC user data length must be the blocks' (the last block
        // would run past a short one; a long one has nothing behind).
        {"GCC user data length short", connectResponse(gccWithLength(core + security + net, -2)),
         "GCC user data length", "user data length"},
        {"GCC user data length short of an optional block",
         connectResponse(gccWithLength(core + security + net + block(0x0C04, le16(1010)), -6)),
         "GCC user data length", "user data length"},
        {"GCC user data length past", connectResponse(gccWithLength(core + security + net, 2)),
         "GCC user data length", "user data length"},
        {"BER length one short", withBerLength(-1), "BER length", "Connect-Response length"},
        {"BER length one long", withBerLength(1), "BER length", "Connect-Response length"},
    };
    // Shows that the parts are accepted when nothing is wrong, so that each refusal below is due
    // to the one change in its row.
    ASSERT_TRUE(readResponse(whole)) << "the complete answer passes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        LogCapture log;
        EXPECT_FALSE(readResponse(c.pdu));
        // The cause is kept on the transport, where it can still be read after the reader has
        // returned false.
        const QString cause = rdp->transport()->failureCause();
        EXPECT_TRUE(cause.contains(QString::fromLatin1(c.reason))) << cause.toStdString();
        // The reader's line is detail: the sequence's failure line names
        // the cause at the default level.
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << log.all().toStdString();
        // A warning from the reader would report the same failure a second time beside the
        // sequence's own line.
        EXPECT_TRUE(log.warnings().isEmpty()) << log.all().toStdString();
    }
}

// A Windows host's Connect Response as MS-RDPBCGR 4.1.4 prints it still
// passes every check above.
TEST_F(RdpMcsGcc, PublishedWindowsConnectResponsePasses) {
    const QByteArray published = publishedPdu("04-mcs-connect-response.hex");
    // Guards the test data itself: a trace that is missing or cut would otherwise look like a
    // fault of the reader.
    ASSERT_EQ(published.size(), 337);
    // The host's ids go to the channels by position, so the names must be added in this order for
    // the ids below to fit.
    addChannels({"rdpdr", "cliprdr", "rdpsnd"});
    LogCapture log;
    ASSERT_TRUE(readResponse(published)) << log.all().toStdString();
    EXPECT_TRUE(log.warnings().isEmpty()) << log.all().toStdString();
    EXPECT_EQ(channels->list[0].channelId, 1004);
    EXPECT_EQ(channels->list[1].channelId, 1005);
    EXPECT_EQ(channels->list[2].channelId, 1006);
    EXPECT_EQ(rdp->settings()->EncryptionMethods, 0x02u);
    EXPECT_EQ(rdp->security.serverRandom.size(), 32);
    ASSERT_NE(rdp->security.serverCertificate, nullptr);
    // In bytes: this host's key has 512 bits, so short keys have to get through the certificate
    // reader.
    EXPECT_EQ(rdp->security.serverCertificate->cert_info.ModulusLength, 64u);
}

// MS-RDPBCGR 2.2.1.4.4: the ids correspond in position to the requested
// channels and 0 is a channel the host did not allocate; a channel the
// host lists no id for is not allocated either. Neither keeps an id that
// a join could use.
TEST_F(RdpMcsGcc, ChannelsTheHostDidNotAllocateKeepNoId) {
    struct Case {
        const char* name;
        QByteArray net;
        std::vector<int> ids;
    } cases[] = {
        {"fewer ids than channels", scNet({1004}), {1004, 0, 0}},
        {"an id of 0 in the middle", scNet({1004, 0, 1006}), {1004, 0, 1006}},
        {"no ids", scNet({}), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        addChannels({"rdpsnd", "cliprdr", "rdpdr"});
        // The list is filled with a value no row expects, so an id of 0 below proves that the
        // reader wrote it and didn't just leave the channel alone.
        for (rdpChannelDef& channel : channels->list)
            channel.channelId = 0x7777;  // whatever an earlier connection left
        ASSERT_TRUE(readResponse(connectResponse(conferenceCreateResponse(scCore() + c.net + scSecurity(0, 0, 0, {})))));
        ASSERT_EQ(channels->list.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(channels->list[i].channelId, c.ids[static_cast<size_t>(i)]) << i;
    }
}

// A host that picks a method outside the client's offer (56-bit, or two
// methods at once) is refused at the Connect Response with that cause
// (before, only the security exchange after the next steps refused it); one
// that picks none at all gets past the GCC reading, and the security
// exchange then refuses the method.
TEST_F(RdpMcsGcc, WeakEncryptionReachesTheSecurityRefusal) {
    const QByteArray cert = hostCertificateChain();
    // The offer is 0x13. 0x08 is not part of it; 0x03 is made of two offered bits, but the host
    // has to choose a single one, so a plain mask test would not be enough.
    struct Case {
        const char* name;
        QByteArray security;
        const char* gccLog;
        bool refusedAtResponse;
    } cases[] = {
        {"56-bit", scSecurity(0x08, 2, 32, cert),
         "the host chose the encryption method 0x00000008, which the client did not offer (0x00000013)", true},
        {"two methods", scSecurity(0x03, 2, 32, cert),
         "the host chose the encryption method 0x00000003, which the client did not offer (0x00000013)", true},
        {"no encryption", scSecurity(0, 0, 0, {}), "the host offers no encryption", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        rdpSettings& settings = *rdp->settings();
        settings.Encryption = true;  // as the negotiation leaves it
        settings.EncryptionMethods = 0x13;
        LogCapture log;
        const bool read = readResponse(connectResponse(conferenceCreateResponse(scCore() + scNet({}) + c.security)));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.gccLog))) << log.all().toStdString();
        if (c.refusedAtResponse) {
            EXPECT_FALSE(read);
            // The stored cause is the same text as the log line, so the table needs one string for
            // both checks.
            EXPECT_EQ(rdp->transport()->failureCause(), QString::fromLatin1(c.gccLog));
            // After a refused response there is no key exchange to try.
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_TRUE(settings.Encryption) << "encryption is never switched off";
        // Cleared before the key exchange, so that an empty record afterwards shows that the
        // refusal came before anything was written.
        session->host.sent.clear();
        // Encryption is still on but the host's method is 0, which is not in the offer, so the
        // exchange has to fail and not go on in plain text.
        EXPECT_FALSE(rdp->security.rdp_client_establish_keys());
        EXPECT_TRUE(log.contains(QStringLiteral("outside the offer")));
        EXPECT_TRUE(session->host.sent.isEmpty()) << "no security exchange goes out";
    }
}

}  // namespace
