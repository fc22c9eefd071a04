// The negotiation against xrdp under each security_layer: "rdp" and
// "negotiate" answer standard RDP security, "tls" refuses it with
// SSL_REQUIRED_BY_SERVER, which ends the session with its message.

#include "PeerDriver.h"

#include "rdp/settings/Settings.h"

namespace {

// One run covers one branch, since the peer is configured with a single layer. The client offers
// every protocol in each case, so the layer alone decides the outcome. The request has to be
// flushed to the socket before receive can get an answer, and the answer then goes through the
// parked step.
TEST(NegotiationPeer, AnswerForTheSecurityLayer) {
    const auto layer = portavo::test::peerSetting("security_layer");
    ASSERT_TRUE(layer.has_value());

    PeerDriver peer;
    ASSERT_TRUE(peer.open());
    rdpNego nego(peer.rdp->transport());
    nego.reset();
    nego.set_target(QStringLiteral("127.0.0.1"), 3389);
    nego.set_cookie("portavo-peer");
    nego.enable_rdp(true);
    nego.enable_tls(true);
    nego.enable_nla(true);
    int connected = 0;
    nego.onConnected = [&](StateJumper&) { ++connected; };

    EXPECT_FALSE(nego.connect(peer.session->slot));
    ASSERT_FALSE(peer.session->slot.empty());
    ASSERT_EQ(peer.session->host.sent.size(), 1);
    // The request keeps the first 9 bytes of the 12-byte cookie, so "portavo-peer" goes out as
    // "portavo-p".
    EXPECT_TRUE(peer.session->host.sent[0].contains("Cookie: mstshash=portavo-p\r\n"));
    ASSERT_TRUE(peer.flush());

    const QByteArray confirm = peer.receive();
    ASSERT_FALSE(confirm.isEmpty());
    // The first half leaves the confirm incomplete and the step parks once more; the second half
    // completes it and leaves the slot empty.
    EXPECT_EQ(peer.deliverInTwo(confirm), 1) << "half a confirm parks the step again";
    EXPECT_TRUE(peer.session->slot.empty());

    const rdpSettings& settings = *peer.rdp->settings();
    if (*layer == "rdp" || *layer == "negotiate") {
        EXPECT_EQ(nego.state(), NEGO_STATE_FINAL);
        EXPECT_EQ(connected, 1);
        EXPECT_TRUE(peer.session->cancels.isEmpty());
        EXPECT_EQ(settings.SelectedProtocol, PROTOCOL_RDP);
        // Only this bit is compared, so other flags in the peer's response do not matter.
        EXPECT_EQ(settings.NegotiationFlags & EXTENDED_CLIENT_DATA_SUPPORTED, 1u);
        EXPECT_FALSE(peer.session->lacksExtendedData);
        EXPECT_EQ(settings.EncryptionMethods, 0x13u);
    } else {
        // An unknown layer name stops here instead of passing for "tls".
        ASSERT_EQ(*layer, "tls");
        EXPECT_EQ(nego.state(), NEGO_STATE_SECURITY_TYPE_REJECTED);
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(peer.session->errorText, QStringLiteral("Error: SSL required by RDP server."));
        ASSERT_EQ(peer.session->cancels.size(), 1);
        EXPECT_EQ(peer.session->cancels[0].type, eRdpNegotiationError);
        EXPECT_EQ(peer.session->cancels[0].details,
                  QStringLiteral("NEGO_STATE_RDP: Error: SSL required by RDP server."));
        EXPECT_EQ(peer.session->host.closed, 1);
    }
}

}  // namespace
