// MCS and GCC against xrdp under each crypt_level: the Connect Response read
// by our own parsers (channel ids, security parameters, server random, and
// the certificate's key compared with the peer's key file), then Erect
// Domain, Attach User and the first channel joins.

#include "PeerDriver.h"

#include "rdp/core/Mcs.h"
#include "rdp/crypto/certificate.h"
#include "rdp/settings/Settings.h"

#include <QFile>

namespace {

// The public modulus (little-endian) from the peer's key file; only the
// "pub_mod" line is read.
QByteArray peerModulus() {
    // An unset path, an unreadable file and a file without the line all give an empty array, which
    // the test must reject before it compares keys.
    const auto path = portavo::test::peerSetting("rsakeys");
    if (!path)
        return {};
    QFile f(QString::fromStdString(*path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.startsWith("pub_mod="))
            continue;
        QByteArray out;
        // The prefix is eight characters long, so mid(8) leaves the comma-separated hex items.
        // Base 16 accepts an optional 0x, so "0x1f,0xa0" becomes the bytes 1f a0. An item that
        // does not parse becomes 0 without an error and would only show up as a modulus mismatch.
        for (const QByteArray& item : line.mid(8).split(','))
            out.append(static_cast<char>(item.trimmed().toUInt(nullptr, 16)));
        return out;
    }
    return {};
}

struct Expected {
    uint32_t method;
    uint32_t level;
};

// Any name other than "low" and "fips" gets the values for high, so a further level needs its own
// branch here.
Expected expectedFor(const std::string& cryptLevel) {
    if (cryptLevel == "low")
        return {0x01, 1};
    if (cryptLevel == "fips")
        return {0x10, 4};
    return {0x02, 3};  // high
}

bool read(rdpRdp& rdp, const QByteArray& pdu, bool (*reader)(rdpRdp&, wStreamView*)) {
    wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));
    return reader(rdp, &s);
}

TEST(McsPeer, ConnectResponseAndDomainPdus) {
    const auto level = portavo::test::peerSetting("crypt_level");
    ASSERT_TRUE(level.has_value());
    const Expected expected = expectedFor(*level);

    PeerDriver peer;
    ASSERT_TRUE(peer.open());
    peer.addChannels({"rdpsnd", "cliprdr", "drdynvc"});  // an odd count: SC_NET is padded
    rdpNego nego(peer.rdp->transport());
    nego.reset();
    nego.set_target(QStringLiteral("127.0.0.1"), 3389);
    nego.enable_rdp(true);
    bool sent = false;
    // Set before connect() so that it is in place when the negotiation reply is delivered. It
    // stores the send result, so the later check on sent fails both when the callback never runs
    // and when the send itself fails.
    nego.onConnected = [&](StateJumper&) { sent = mcs_send_connect_initial(*peer.rdp); };
    nego.connect(peer.session->slot);
    ASSERT_TRUE(peer.flush());
    peer.deliverInTwo(peer.receive());
    ASSERT_TRUE(sent) << "the negotiation hands over to MCS";
    // The Connect Initial was queued during delivery of the reply, so it needs its own flush
    // before a response can be awaited.
    ASSERT_TRUE(peer.flush());

    // Connect Response
    const QByteArray response = peer.receive();
    ASSERT_FALSE(response.isEmpty());
    ASSERT_TRUE(read(*peer.rdp, response, mcs_recv_connect_response));
    const rdpSettings& settings = *peer.rdp->settings();
    EXPECT_EQ(settings.EncryptionMethods, expected.method);
    EXPECT_EQ(settings.EncryptionLevel, expected.level);
    EXPECT_EQ(peer.rdp->security.serverRandom.size(), 32);
    ASSERT_NE(peer.rdp->security.serverCertificate, nullptr);
    const rdpCertInfo& key = peer.rdp->security.serverCertificate->cert_info;
    // Both moduli are little-endian, so they are compared without reversing, and a difference in
    // length fails too.
    const QByteArray modulus(reinterpret_cast<const char*>(key.Modulus), static_cast<int>(key.ModulusLength));
    const QByteArray fromFile = peerModulus();
    ASSERT_FALSE(fromFile.isEmpty()) << "the peer's key file";
    EXPECT_EQ(modulus.toHex(), fromFile.toHex()) << "the key of the certificate we read is the peer's";
    // Ids are expected to follow the order passed to addChannels: rdpsnd 1004, cliprdr 1005,
    // drdynvc 1006. Reordering that list breaks these checks and the two on the session state.
    const QVector<rdpChannelDef>& channels = peer.channels->list;
    EXPECT_EQ(channels[0].channelId, 1004);
    EXPECT_EQ(channels[1].channelId, 1005);
    EXPECT_EQ(channels[2].channelId, 1006);
    EXPECT_EQ(peer.session->state.SoundOutputChannelId, 1004);
    EXPECT_EQ(peer.session->state.DrdynvcChannelId, 1006);
    EXPECT_EQ(settings.RdpVersion, 7u);

    // Erect Domain and Attach User, then the user channel and the I/O channel.
    ASSERT_TRUE(mcs_send_erect_domain_request(*peer.rdp));
    ASSERT_TRUE(mcs_send_attach_user_request(*peer.rdp));
    ASSERT_TRUE(peer.flush());
    {
        const QByteArray confirm = peer.receive();
        wStream s(confirm.constData(), static_cast<uint32_t>(confirm.size()));
        ASSERT_TRUE(mcs_recv_attach_user_confirm(peer.rdp->mcs, &s)) << confirm.toHex(' ').toStdString();
        EXPECT_GT(peer.rdp->mcs.userId, MCS_GLOBAL_CHANNEL_ID);
    }
    // The cast gives both list elements the same type, which the braced list needs. Each join is
    // confirmed before the next is requested.
    for (uint16_t channel : {peer.rdp->mcs.userId, static_cast<uint16_t>(MCS_GLOBAL_CHANNEL_ID)}) {
        SCOPED_TRACE(channel);
        ASSERT_TRUE(mcs_send_channel_join_request(*peer.rdp, channel));
        ASSERT_TRUE(peer.flush());
        const QByteArray confirm = peer.receive();
        wStream s(confirm.constData(), static_cast<uint32_t>(confirm.size()));
        // Zero matches neither requested channel, so a reader that leaves it unset fails the
        // comparison.
        uint16_t joined = 0;
        ASSERT_TRUE(mcs_recv_channel_join_confirm(peer.rdp->mcs, &s, &joined));
        EXPECT_EQ(joined, channel);
    }
}

}  // namespace
