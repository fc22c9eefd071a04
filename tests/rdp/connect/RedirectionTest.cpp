// Server redirection: the packet read into the session's record, what it
// changes in the settings and the negotiation, and malformed packets.

#include "ConnectFakes.h"

#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <gtest/gtest.h>

namespace {

// The length prefix counts the content alone, not its own 4 bytes.
QByteArray field(const QByteArray& content) {
    QByteArray out;
    put32(out, static_cast<uint32_t>(content.size()));
    return out + content;
}

// RDP_SERVER_REDIRECTION_PACKET (MS-RDPBCGR 2.2.13.1) with the fields in
// their order on the wire; `fields` already holds them encoded.
QByteArray packet(uint32_t redirFlags, const QByteArray& fields, uint32_t sessionId = 77,
                  bool pad = true) {
    QByteArray out;
    put16(out, 0x0400);  // SEC_REDIRECTION_PKT
    // The length covers the 12 header bytes, the fields and the 8 pad bytes, and it counts the pad
    // even when pad is false. A packet built without it therefore claims 8 bytes more than it has.
    put16(out, static_cast<uint32_t>(12 + fields.size() + 8));
    put32(out, sessionId);
    put32(out, redirFlags);
    out += fields;
    if (pad)
        out += QByteArray(8, '\0');
    return out;
}

// Builds the address list: its size, the number of entries, then each entry with a length of its
// own.
QByteArray addresses(const QStringList& list) {
    QByteArray entries;
    for (const QString& a : list)
        entries += field(utf16z(a));
    QByteArray out;
    // The size includes the 4-byte count but not itself. For "a" and "b", each entry is 4 bytes of
    // length and 4 of text, so the size is 20 and the whole list takes 24 bytes.
    put32(out, static_cast<uint32_t>(4 + entries.size()));
    put32(out, static_cast<uint32_t>(list.size()));
    return out + entries;
}

class RdpRedirection : public ::testing::Test, public ConnectFixture {
protected:
    // The host and user name get known values, so a test can tell a setting that was kept from one
    // that was overwritten.
    void SetUp() override {
        nego = std::make_unique<rdpNego>(rdp->transport());
        rdp->settings()->ServerHostname = QStringLiteral("broker.example");
        rdp->settings()->Username = QStringLiteral("before");
    }
    bool receive(const QByteArray& pdu) {
        wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));
        return rdp_recv_server_redirection_pdu(*rdp, &s, nego.get());
    }

    std::unique_ptr<rdpNego> nego;
};

// Every text field has a different value, except the address that is also in the list, so a field
// read into the wrong place shows up.
TEST_F(RdpRedirection, EveryFieldIsRead) {
    // An odd-length cookie ending in a zero unit: kept byte for byte.
    const QByteArray cookie = bytes({0x01, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x7F});
    const uint32_t flags = LB_TARGET_NET_ADDRESS | LB_USERNAME | LB_DOMAIN | LB_PASSWORD |
                           LB_TARGET_FQDN | LB_TARGET_NETBIOS_NAME | LB_CLIENT_TSV_URL |
                           LB_TARGET_NET_ADDRESSES;
    // The order must be that of the wire, because the packet has no tags: the reader knows which
    // field comes next only from the flags.
    const QByteArray fields = field(utf16z("10.0.0.5")) + field(utf16z("alice")) + field(utf16z("CORP")) +
                              field(cookie) + field(utf16z("host.corp.example")) + field(utf16z("HOST")) +
                              field(utf16z("tsv://x")) + addresses({"10.0.0.5", "fe80::1"});
    ASSERT_TRUE(receive(packet(flags, fields)));

    const rdpRedirection& r = session->record;
    EXPECT_EQ(r.sessionID, 77u);
    EXPECT_EQ(r.flags, flags);
    EXPECT_EQ(r.TargetNetAddress, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(r.Username, QStringLiteral("alice"));
    EXPECT_EQ(r.Domain, QStringLiteral("CORP"));
    EXPECT_EQ(r.Password, cookie);
    EXPECT_EQ(r.TargetFQDN, QStringLiteral("host.corp.example"));
    EXPECT_EQ(r.TargetNetBiosName, QStringLiteral("HOST"));
    EXPECT_EQ(r.TsvUrl, QStringLiteral("tsv://x"));
    EXPECT_EQ(r.TargetNetAddresses, (QStringList{"10.0.0.5", "fe80::1"}));

    const rdpSettings& settings = *rdp->settings();
    // The packet also names an address and a NetBIOS name; the host is taken from the FQDN first,
    // then the NetBIOS name, then the address.
    EXPECT_EQ(settings.ServerHostname, QStringLiteral("host.corp.example")) << "the FQDN wins";
    EXPECT_EQ(settings.Username, QStringLiteral("alice"));
    EXPECT_EQ(settings.Domain, QStringLiteral("CORP"));
    EXPECT_TRUE(settings.Password.isEmpty()) << "the cookie stays bytes in the record";
    EXPECT_EQ(session->redirects, 1);
}

// Covers which field becomes the target. Load balance info goes to the negotiation as routing
// token and keeps the host, even when an FQDN comes with it.
TEST_F(RdpRedirection, WhatTheFlagsApply) {
    struct Case {
        const char* name;
        uint32_t flags;
        QByteArray fields;
        const char* host;
        QByteArray routingToken;
        int redirects;
    } cases[] = {
        {"no redirect keeps the settings", LB_NOREDIRECT | LB_TARGET_NET_ADDRESS,
         field(utf16z("10.0.0.9")), "broker.example", {}, 0},
        {"load balance info is the routing token, the host stays",
         LB_LOAD_BALANCE_INFO | LB_TARGET_FQDN,
         field("Cookie: msts=42") + field(utf16z("fqdn.example")), "broker.example", "Cookie: msts=42", 1},
        {"NetBIOS name before the address", LB_TARGET_NET_ADDRESS | LB_TARGET_NETBIOS_NAME,
         field(utf16z("10.0.0.9")) + field(utf16z("NBHOST")), "NBHOST", {}, 1},
        {"address alone", LB_TARGET_NET_ADDRESS, field(utf16z("10.0.0.9")), "10.0.0.9", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static_cast<ConnectFixture&>(*this) = ConnectFixture();
        // Called by hand because the framework runs it once per test, not per row; the new context
        // needs its settings and a negotiation on its own transport.
        SetUp();
        // A value from an earlier redirection, which must not survive a redirect whose packet
        // carries no load balance info.
        session->record.LoadBalanceInfo = "old";
        ASSERT_TRUE(receive(packet(c.flags, c.fields)));
        EXPECT_EQ(rdp->settings()->ServerHostname, QString::fromLatin1(c.host));
        EXPECT_EQ(nego->routingToken(), c.routingToken);
        EXPECT_EQ(session->redirects, c.redirects);
        if (c.redirects && !(c.flags & LB_LOAD_BALANCE_INFO)) {
            EXPECT_TRUE(session->record.LoadBalanceInfo.isEmpty());
        }
        if (!c.redirects) {
            EXPECT_EQ(session->record.TargetNetAddress, QStringLiteral("10.0.0.9"))
                << "the record is updated all the same";
        }
    }
}

// A field missing from the second packet keeps its value, here the password. A list that is
// present replaces the former one whole, so three addresses follow five with none left over.
TEST_F(RdpRedirection, LaterPacketsKeepWhatTheyDoNotCarry) {
    ASSERT_TRUE(receive(packet(LB_PASSWORD | LB_TARGET_NET_ADDRESSES,
                               field("secret") + addresses({"a", "b", "c", "d", "e"}))));
    ASSERT_TRUE(receive(packet(LB_TARGET_NET_ADDRESSES, addresses({"x", "y", "z"}))));
    EXPECT_EQ(session->record.Password, QByteArray("secret"));
    EXPECT_EQ(session->record.TargetNetAddresses, (QStringList{"x", "y", "z"}));
}

// Each packet must be refused with no trace in the record, the settings or the redirect count,
// even if some fields were read before the fault was found.
TEST_F(RdpRedirection, MalformedPacketsChangeNothing) {
    QByteArray hugeLength;
    put32(hugeLength, 0xFFFFFFFF);
    QByteArray hugeCount;
    put32(hugeCount, 8);
    // The count is chosen for its product: at 4 bytes for each entry's length it comes to 2 to the
    // power of 32, which is 0 in 32 bits, so a bounds check by 32-bit multiplication would let it
    // pass.
    put32(hugeCount, 0x40000000);
    struct Case {
        const char* name;
        QByteArray pdu;
    } cases[] = {
        {"shorter than its header", packet(0, {}).left(10)},
        {"cut before the pad bytes", packet(LB_USERNAME, field(utf16z("eve")), 77, false)},
        {"text longer than the packet", packet(LB_USERNAME, hugeLength)},
        {"password longer than the packet", packet(LB_PASSWORD, hugeLength)},
        {"load balance info without its length", packet(LB_LOAD_BALANCE_INFO, {}, 77, false)},
        {"address count beyond the packet", packet(LB_TARGET_NET_ADDRESSES, hugeCount)},
        {"address list cut short", packet(LB_TARGET_NET_ADDRESSES, addresses({"a", "b"}).left(14))},
    };
    // The row with the shortened list still gets its pad bytes, so 18 bytes follow the list's size
    // field while it declares 20. In the row without pad the user name "eve" is complete, so only
    // a reader that stores nothing until the end keeps the old name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row; both values differ from what the packets carry, "eve" and 77.
        session->record.Username = QStringLiteral("kept");
        session->record.sessionID = 1;
        EXPECT_FALSE(receive(c.pdu));
        EXPECT_EQ(session->record.Username, QStringLiteral("kept"));
        EXPECT_EQ(session->record.sessionID, 1u);
        EXPECT_EQ(session->redirects, 0);
        EXPECT_EQ(rdp->settings()->Username, QStringLiteral("before"));
    }
}

// With enhanced security the packet lies between 2 pad bytes and 1 more at the end, and both parts
// are required. The last row has a single byte, too short for the leading pad.
TEST_F(RdpRedirection, EnhancedSecurityWrapping) {
    const QByteArray inner = packet(LB_USERNAME, field(utf16z("bob")));
    struct Case {
        const char* name;
        QByteArray pdu;
        bool accepted;
    } cases[] = {
        {"two pad bytes before, one after", QByteArray(2, '\0') + inner + QByteArray(1, '\0'), true},
        {"trailing pad byte missing", QByteArray(2, '\0') + inner, false},
        {"leading pad bytes missing", QByteArray(1, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wStream s(c.pdu.constData(), static_cast<uint32_t>(c.pdu.size()));
        EXPECT_EQ(rdp_recv_enhanced_security_redirection_packet(*rdp, &s, nego.get()), c.accepted);
    }
    EXPECT_EQ(session->record.Username, QStringLiteral("bob"));
}

TEST_F(RdpRedirection, WithoutTheSessionNothingIsRaised) {
    // Every session has a state machine to redirect; a context that
    // outlives its session raises nothing.
    auto gone = std::make_shared<FakeSession>();
    gone->makeContext();
    std::shared_ptr<rdpContext> kept = gone->context;
    // The session and its context are let go separately, so that kept is what holds the context
    // alive once the session is destroyed.
    gone->context.reset();
    gone.reset();
    rdpRedirection record;
    record.flags = LB_TARGET_NET_ADDRESS;
    // The engine only points at the record, so this one has to stay alive during the call.
    kept->rdp()->redirection = &record;
    EXPECT_FALSE(rdp_client_redirect(*kept->rdp(), nullptr));
}

}  // namespace
