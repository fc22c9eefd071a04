// The security negotiation: the exact Connection Request, the handling of
// every kind of Connection Confirm, parking until the confirm is complete,
// and what the completion leaves in the settings.

#include "ConnectFakes.h"

#include "rdp/core/Transport.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

namespace {

// X.224 Connection Confirm: TPKT, CC header, then the negotiation data.
QByteArray confirm(const QByteArray& negotiationData, int li = -1) {
    // The fixed 11 bytes are 4 of TPKT and 7 of confirm header, so 8 bytes of negotiation data
    // give a 19-byte packet.
    const int length = 11 + negotiationData.size();
    // A negative li asks for the right value. The indicator counts neither itself nor the TPKT
    // header, so a 19-byte packet carries 14 and a bare confirm 6. Any other argument, 0 included,
    // is written as given, which is how the refusal table builds inconsistent packets.
    if (li < 0)
        li = 6 + negotiationData.size();
    // The TPKT length is big-endian, unlike the little-endian length inside the negotiation data.
    return bytes({3, 0, length >> 8, length & 0xFF, li, 0xD0, 0, 0, 0x12, 0x34, 0}) + negotiationData;
}

// Builds the 8-byte negotiation structure, whose own length field counts all of it. For example,
// type 2 with flags 1 and value 0 starts 02 01 08 00 and ends in four zero bytes.
QByteArray negotiation(int type, int flags, uint32_t value) {
    QByteArray out = bytes({type, flags, 8, 0});
    put32(out, value);
    return out;
}

// Each test starts from a negotiation that offers all protocols and has not connected yet. Tests
// with a table call fresh again for every row, so that sent PDUs, cancels and counters from one
// row cannot satisfy the next.
class RdpNegotiation : public ::testing::Test, public ConnectFixture {
protected:
    void SetUp() override { fresh(); }

    // A new session, context and negotiation, for each case of a table.
    void fresh() {
        // The negotiation is built on the context's transport, so it goes before the fixture that
        // owns that context is replaced. On the first call the pointer is null and this does
        // nothing.
        nego.reset();
        // The cast limits the assignment to the ConnectFixture part; the test base and this
        // class's own members are not assigned and are set up again one by one below.
        static_cast<ConnectFixture&>(*this) = ConnectFixture();
        connected = 0;
        nego = std::make_unique<rdpNego>(rdp->transport());
        nego->reset();
        nego->set_target(QStringLiteral("host.example"), 3389);
        nego->enable_rdp(true);
        nego->enable_tls(true);
        nego->enable_nla(true);
        // A count, not a flag, so that a completion running twice would fail the checks for 1.
        nego->onConnected = [this](StateJumper&) { ++connected; };
    }

    // Starts the negotiation and answers the request that went out.
    QByteArray start() {
        // False is the normal result here: the confirm has not arrived, so connect cannot finish
        // and leaves its continuation in the slot.
        EXPECT_FALSE(nego->connect(session->slot));
        EXPECT_FALSE(session->slot.empty()) << "the wait for the confirm parks";
        // Taking the last element of an empty list is not allowed in Qt, so a request that never
        // went out becomes an empty array and fails the caller's comparison.
        return session->host.sent.isEmpty() ? QByteArray() : session->host.sent.last();
    }
    // The bytes must be queued before the resume, because the resumed step reads what is there and
    // parks again if the confirm is still short.
    void arrive(const QByteArray& data) {
        session->host.arrive(data);
        session->slot.resume();
    }

    std::unique_ptr<rdpNego> nego;
    int connected = 0;
};

// Checks the request byte by byte while the part between the X.224 header and the negotiation
// request varies. That trailing part is the same in every row, even with negotiation disabled.
TEST_F(RdpNegotiation, ConnectionRequestBytes) {
    const QByteArray negReq = bytes({0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00});
    struct Case {
        const char* name;
        QByteArray cookie;
        QByteArray token;
        bool negotiationEnabled;
        QByteArray between;  // what lies between the X.224 header and the RDP_NEG_REQ
        // Rows that leave this out use 9; the last row raises it to 1000 so that the length
        // indicator, not this limit, does the cutting.
        uint32_t cookieMaxLength = 9;
    } cases[] = {
        {"no user, no token", {}, {}, true, {}},
        {"negotiation disabled still asks for standard security", {}, {}, false, {}},
        {"short user name", "alice", {}, true, "Cookie: mstshash=alice\r\n"},
        {"user name cut to 9 bytes", "abcdefghijkl", {}, true, "Cookie: mstshash=abcdefghi\r\n"},
        {"routing token replaces the cookie", "alice", "tok\x01en", true, "tok\x01en\r\n"},
        // The length indicator (one byte, 255 reserved) reaches 254.
        {"longest routing token", {}, QByteArray(238, 't'), true, QByteArray(238, 't') + "\r\n"},
        {"long cookie cut to the length indicator", QByteArray(300, 'c'), {}, true,
         "Cookie: mstshash=" + QByteArray(221, 'c') + "\r\n", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        session->host.sent.clear();
        // All of these go in before start, since connect builds and sends the request at once.
        nego->set_cookie(c.cookie);
        nego->set_cookie_max_length(c.cookieMaxLength);
        nego->set_routing_token(c.token);
        nego->set_negotiation_enabled(c.negotiationEnabled);
        const QByteArray sent = start();
        // The fixed 19 bytes are 4 of TPKT, 7 of X.224 header and 8 of negotiation request, and
        // the indicator is the length less 5. With the 238-byte token and its line end the length
        // is 259, written 01 03, and the indicator is 254. The long cookie reaches the same size:
        // 17 bytes of prefix, 221 of name and 2 of line end.
        const int length = 19 + c.between.size();
        const QByteArray expected = bytes({3, 0, length >> 8, length & 0xFF, length - 5, 0xE0, 0, 0,
                                           0, 0, 0}) +
                                    c.between + negReq;
        EXPECT_EQ(sent.toHex(' '), expected.toHex(' '));
    }
    // The one given in full.
    fresh();
    session->host.sent.clear();
    // The literal bytes check the arithmetic used for the expected values above: 0x13 is the
    // 19-byte length and 0x0e the indicator of 14.
    EXPECT_EQ(start().toHex(' '), QByteArray("03 00 00 13 0e e0 00 00 00 00 00 01 00 08 00 00 00 00 00"));
}

// A token is opaque and cannot be shortened as a cookie can, so one that does not fit stops the
// connection before anything is written or parked.
TEST_F(RdpNegotiation, RoutingTokenBeyondTheLengthIndicatorIsRefused) {
    // With 239 bytes the indicator would be the reserved 255. With 240 it would be 256, which is 0
    // in one byte, and with 491 it would be 507, which is 251 in one byte and would look valid.
    for (int size : {239, 240, 491}) {
        SCOPED_TRACE(size);
        fresh();
        session->host.sent.clear();
        nego->set_routing_token(QByteArray(size, 't'));
        LogCapture log;
        EXPECT_FALSE(nego->connect(session->slot));
        EXPECT_TRUE(session->slot.empty()) << "nothing to wait for";
        EXPECT_TRUE(session->host.sent.isEmpty()) << "no misframed request goes out";
        EXPECT_TRUE(log.contains(QStringLiteral("routing token of %1 bytes").arg(size)))
            << log.lines.join('\n').toStdString();
        // The assertion ends the test before the index below could run past an empty list.
        ASSERT_EQ(session->stateMessages.size(), 1);
        EXPECT_EQ(session->stateMessages[0].type, eRdpNegotiationError);
        EXPECT_EQ(connected, 0);
    }
}

// The preconnection PDU is a write of its own ahead of the Connection Request. Its first field is
// its total size: 18 with no blob, and 24 for "ab", which becomes two 16-bit units and a zero
// unit. The unit count before the text is therefore 3, while an empty blob has count 0 and no
// terminator.
TEST_F(RdpNegotiation, PreconnectionPduGoesFirst) {
    struct Case {
        const char* name;
        QByteArray blob;
        QByteArray expected;
    } cases[] = {
        {"empty blob", {}, bytes({18, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0})},
        {"blob", "ab",
         bytes({24, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 'a', 0, 'b', 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        session->host.sent.clear();
        nego->set_send_preconnection_pdu(true);
        nego->set_preconnection_id(7);
        nego->set_preconnection_blob(c.blob);
        start();
        ASSERT_EQ(session->host.sent.size(), 2);
        EXPECT_EQ(session->host.sent[0].toHex(' '), c.expected.toHex(' '));
        // The sixth byte holds the TPDU code, so 0xE0 shows that the second write is the
        // Connection Request.
        EXPECT_EQ(static_cast<uint8_t>(session->host.sent[1][5]), 0xE0);
    }
}

// A confirm without negotiation data and one that selects protocol 0 must end in the same state.
// They differ only in the flags, which are 0 when the host sent none.
TEST_F(RdpNegotiation, AcceptedConfirmCompletesWithStandardSecurity) {
    struct Case {
        const char* name;
        QByteArray confirm;
        uint32_t flags;
    } cases[] = {
        {"bare confirm of an older host", confirm({}), 0},
        {"response selecting standard security", confirm(negotiation(2, 0x01, 0)), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        rdpSettings& settings = *rdp->settings();
        // Both values are cleared first, so what is found after the confirm was set by the
        // completion and is not left from the defaults.
        settings.Encryption = false;
        settings.EncryptionMethods = 0;
        start();
        arrive(c.confirm);
        EXPECT_TRUE(session->slot.empty());
        EXPECT_EQ(nego->state(), NEGO_STATE_FINAL);
        EXPECT_EQ(connected, 1);
        EXPECT_TRUE(nego->securityConnected());
        EXPECT_TRUE(session->cancels.isEmpty());
        EXPECT_EQ(settings.SelectedProtocol, PROTOCOL_RDP);
        EXPECT_EQ(settings.NegotiationFlags, c.flags);
        // A bare confirm carries no flags, so it counts as a host without extended client data,
        // just as a response with that bit clear would.
        EXPECT_EQ(session->lacksExtendedData, c.flags == 0);
        EXPECT_TRUE(settings.Encryption);
        EXPECT_EQ(settings.EncryptionMethods, 0x13u);
        EXPECT_EQ(settings.EncryptionLevel, 2u);
    }
}

// Every refusal ends in the same place: the connection closed, the session
// cancelled with the negotiation error and the state's name, and the MCS
// phase never started. Some add a user text first.
TEST_F(RdpNegotiation, RefusedConfirms) {
    // Each row is one confirm and the traces it must leave. In the length rows a bare confirm has
    // room for an indicator of 6 and a 19-byte packet for 14, so values too small, too large or
    // short of the negotiation data are each refused with the number in the text.
    struct Case {
        const char* name;
        QByteArray confirm;
        bool rdpEnabled;
        const char* userText;  // through rdp_error; null for none
        const char* cause;     // behind "NEGO_STATE_RDP: " in the cancel and in a warning
    } cases[] = {
        {"host selects TLS", confirm(negotiation(2, 0x01, 1)), true, "selected the security protocol TLS",
         "selected the security protocol TLS"},
        {"host selects CredSSP", confirm(negotiation(2, 0x01, 2)), true, "protocol CredSSP", "protocol CredSSP"},
        {"host selects extended CredSSP", confirm(negotiation(2, 0x01, 8)), true, "extended CredSSP",
         "extended CredSSP"},
        {"bare confirm with standard security disabled", confirm({}), false, nullptr,
         "standard RDP security only, which is disabled"},
        {"response for disabled standard security", confirm(negotiation(2, 0x01, 0)), false, nullptr,
         "selected standard RDP security, which is disabled"},
        {"failure SSL required", confirm(negotiation(3, 0, 1)), true, "Error: SSL required by RDP server.",
         "SSL required"},
        {"failure NLA required", confirm(negotiation(3, 0, 5)), true,
         "Error: The RDP server requires Network Level Authentication, which your client does not "
         "support. Please use Accelerated Mode.",
         "Network Level Authentication"},
        {"failure with unknown code", confirm(negotiation(3, 0, 9)), true,
         "Error: Unknown protocol security error9", "Unknown protocol security error9"},
        {"negotiation response cut short", confirm(bytes({2, 1, 8})), true, nullptr,
         "RDP Negotiation Response is cut short"},
        {"unknown negotiation type", confirm(negotiation(5, 0, 0)), true, nullptr, "unknown type 0x05"},
        {"length indicator 0", confirm({}, 0), true, nullptr, "length indicator 0 is below 6"},
        {"length indicator below 6", confirm({}, 5), true, nullptr, "length indicator 5 is below 6"},
        {"length indicator past the packet", confirm({}, 40), true, nullptr,
         "length indicator 40 runs past"},
        {"length indicator that leaves out the negotiation data", confirm(negotiation(2, 0x01, 0), 6), true,
         nullptr, "length indicator 6 is short of its 19-byte packet"},
        {"length indicator short of the negotiation data", confirm(negotiation(2, 0x01, 0), 13), true, nullptr,
         "length indicator 13 is short of its 19-byte packet"},
        {"data TPDU instead of a confirm", bytes({3, 0, 0, 11, 2, 0xF0, 0x80, 0, 0, 0, 0}), true, nullptr,
         "TPDU code 0xf0, not a Connection Confirm"},
        // Framed as a 5-byte fast-path PDU by its first two bytes.
        {"garbage before the confirm", bytes({0x48, 0x05, 'x', 'y', 'z'}) + confirm({}), true, nullptr,
         "no TPKT packet (first byte 0x48)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // This must follow fresh, which enables standard security again for every row.
        nego->enable_rdp(c.rdpEnabled);
        start();
        // The capture begins after the request has gone out, so the warnings found below come from
        // handling the confirm.
        LogCapture log;
        arrive(c.confirm);
        EXPECT_TRUE(session->slot.empty());
        EXPECT_EQ(connected, 0);
        // The state is already the rejected one here, while the details below begin with
        // NEGO_STATE_RDP. The cancel therefore names the state in which the refusal arose, not the
        // one it led to.
        EXPECT_EQ(nego->state(), NEGO_STATE_SECURITY_TYPE_REJECTED);
        EXPECT_FALSE(nego->tcpConnected());
        EXPECT_EQ(session->host.closed, 1);
        ASSERT_EQ(session->cancels.size(), 1);
        EXPECT_EQ(session->cancels[0].type, eRdpNegotiationError);
        const QString& details = session->cancels[0].details;
        EXPECT_TRUE(details.startsWith(QStringLiteral("NEGO_STATE_RDP: "))) << details.toStdString();
        EXPECT_TRUE(details.contains(QString::fromLatin1(c.cause))) << details.toStdString();
        EXPECT_TRUE(log.warnings().join('\n').contains(QString::fromLatin1(c.cause)))
            << log.all().toStdString();
        // A user text goes through the session's error path, which also marks the session closed.
        // Without one the session is cancelled but that mark stays unset, so rows with a null text
        // expect it to be false.
        if (c.userText) {
            EXPECT_TRUE(session->closed);
            EXPECT_TRUE(session->errorText.contains(QString::fromLatin1(c.userText)))
                << session->errorText.toStdString();
        } else {
            EXPECT_FALSE(session->closed);
        }
    }
}

// TCP may split the confirm anywhere, even inside the TPKT header, so the step has to park after
// every partial read without sending the request again or completing early.
TEST_F(RdpNegotiation, ConfirmInChunksResumesUntilComplete) {
    const QByteArray whole = confirm(negotiation(2, 0x01, 0));
    struct Case {
        const char* name;
        int chunkSize;
    } cases[] = {{"two segments", 10}, {"byte by byte", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        start();
        int resumes = 0;
        for (int at = 0; at < whole.size(); at += c.chunkSize) {
            // Checked before each chunk, because resuming an empty slot would leave the bytes
            // unread by the negotiation.
            ASSERT_FALSE(session->slot.empty()) << "parked again after a partial confirm";
            arrive(whole.mid(at, c.chunkSize));
            ++resumes;
        }
        // The division rounds up: 19 bytes in chunks of 10 take 2 resumes, the second with 9
        // bytes, and in chunks of 1 they take 19.
        EXPECT_EQ(resumes, (whole.size() + c.chunkSize - 1) / c.chunkSize);
        EXPECT_TRUE(session->slot.empty());
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(session->host.sent.size(), 1) << "one request, however the confirm arrives";
    }
}

// The connection completes in both cases. Without the extended data bit, seamless mode 3 falls
// back to 0 and the remote application setting is cleared; with it both stay as they were.
TEST_F(RdpNegotiation, HostWithoutExtendedDataEndsMicrosoftRemoteApp) {
    for (int flags : {0x00, 0x01}) {
        SCOPED_TRACE(flags);
        fresh();
        rdpSettings& settings = *rdp->settings();
        session->seamless = 3;
        settings.RemoteApplicationMode = true;
        start();
        arrive(confirm(negotiation(2, flags, 0)));
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(session->seamless, flags ? 3 : 0);
        EXPECT_EQ(settings.RemoteApplicationMode, flags != 0);
    }
}

TEST_F(RdpNegotiation, FailedRequestWriteRecordsTheStateMessage) {
    // Connecting first lets the output be taken away between the connection and the write, so the
    // failure is that of the request and not of the connect.
    ASSERT_TRUE(nego->tcp_connect());
    rdp->transport()->clearOutput();  // the write of the request fails
    EXPECT_FALSE(nego->connect(session->slot));
    EXPECT_TRUE(session->slot.empty()) << "nothing to wait for";
    // A failed write ends in the final state rather than the rejected one, and leaves a state
    // message instead of cancelling the session.
    EXPECT_EQ(nego->state(), NEGO_STATE_FINAL);
    EXPECT_EQ(connected, 0);
    ASSERT_EQ(session->stateMessages.size(), 1);
    EXPECT_EQ(session->stateMessages[0].type, eRdpNegotiationError);
    EXPECT_EQ(session->stateMessages[0].details,
              QStringLiteral("NEGO_STATE_RDP: the X.224 Connection Request could not be sent"));
    EXPECT_TRUE(session->cancels.isEmpty());
}

// The check before the reset matters: it shows that the negotiation is not yet the receiver, so
// the equality afterwards is the work of the reset.
TEST_F(RdpNegotiation, ResetInstallsTheReceiveHandler) {
    rdp->rdp_set_blocking_mode(false);
    ASSERT_NE(rdp->transport()->recvExtra(), nego.get());
    nego->reset();
    EXPECT_EQ(rdp->transport()->recvExtra(), nego.get());
    EXPECT_EQ(nego->state(), NEGO_STATE_INITIAL);
}

// These names are visible text, since the cancel details and state messages begin with them.
TEST(RdpNegotiationNames, StateNames) {
    EXPECT_STREQ(nego_state_name(NEGO_STATE_RDP), "NEGO_STATE_RDP");
    EXPECT_STREQ(nego_state_name(NEGO_STATE_SECURITY_TYPE_REJECTED),
                 "NEGO_STATE_SECURITY_TYPE_REJECTED");
    EXPECT_STREQ(nego_state_name(NEGO_STATE_FINAL), "NEGO_STATE_FINAL");
}

}  // namespace
