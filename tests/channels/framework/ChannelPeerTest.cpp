// The channel framework against xrdp over a real loopback socket, logged in
// to the peer's desktop: the channels announced in the client network data
// in slot order with their options, xrdp's channel ids in the records, its
// drdynvc capability request answered, its display-control channel accepted
// by a listener the browser serves (and refused without one), and what the
// host sends on channels the browser serves reaching the browser.

#include "rdp/sequence/HostSocket.h"
#include "rdp/sequence/PeerLogin.h"
#include "SessionFakes.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"
#include "channels/framework/StaticChannels.h"
#include "gateway/session/RdpApi.h"
#include "gateway/session/SessionServices.h"
#include "harness/PeerConnection.h"
#include "rdp/settings/Settings.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const char* const kDisplayControl = "Microsoft::Windows::RDS::DisplayControl";

// The session's post-connect step: the channels open as soon as the
// connection is active, before the host's next PDU is read.
struct ChannelPeerSession : SequenceSession {
    void PostConnectInternalChannels(rdpContext& context) override {
        SequenceSession::PostConnectInternalChannels(context);
        if (context.channels)
            context.channels->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
    }
};

struct ChannelPeer : SocketSequence {
    ChannelPeer() {
        auto socket = std::make_unique<sessiontest::FakeSocket>(socketLog);
        sessiontest::FakeSocket* raw = socket.get();
        browser = std::make_shared<PortavoSession>(std::move(socket), SessionServices::unconnected());
        raw->session = browser.get();
        browser->init();

        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        rdpChannelsLinks links;
        std::weak_ptr<PortavoSession> weakBrowser = browser;
        links.protocol = [weakBrowser]() -> std::shared_ptr<RdpApi::Protocol> {
            auto s = weakBrowser.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::protocol) : nullptr;
        };
        links.audio = [weakBrowser]() -> std::shared_ptr<RdpApi::Audio> {
            auto s = weakBrowser.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::audio) : nullptr;
        };
        links.clipboard = [weakBrowser]() -> std::shared_ptr<RdpApi::Clipboard> {
            auto s = weakBrowser.lock();
            return s ? rdpApiFamily(s->rdpApi(), &RdpApi::clipboard) : nullptr;
        };
        manager = rdpc_channels_new(links);
        // The driver's own session and context go; these have the real manager.
        auto mine = std::make_shared<ChannelPeerSession>();
        mine->graphics->update = updates;
        mine->graphics->pointer = updates;
        mine->channelManager = manager;
        mine->canResize = true;
        session = mine;
        session->makeContext();
        context = session->context.get();
        rdp = context->rdp();
        auto settings = rdp->settings();
        settings->ServerHostname = QStringLiteral("127.0.0.1");
    }

    bool open(const QList<QStringList>& dynamicChannels) {
        auto settings = rdp->settings();
        const auto port = usePeerLogin(*settings);
        if (!port)
            return false;
        settings->DynamicChannelArray = dynamicChannels;
        // As the add-in choice makes them for a browser that speaks RDP:
        // the clipboard served by the browser, the dynamic channels here.
        if (!manager->rdpc_client_load_static_channel_addin({"cliprdr", "c0a00000", "proxy"}) ||
            !manager->rdpc_client_load_static_channel_addin({"drdynvc"})) {
            ADD_FAILURE() << "add-ins";
            return false;
        }
        return connectAndStart(*port);
    }

    bool up() { return pumpUntil([&] { return active() && manager->connected(); }, 15s); }

    // Binary items the browser got right after a SvcData instruction.
    int svcDataCount() const {
        int n = 0;
        for (const sessiontest::SentFrame& f : socketLog->written)
            if (!f.binary && f.bytes.startsWith(R"(["P","S",)"))
                ++n;
        return n;
    }
    int dvcDataCount() const {
        int n = 0;
        for (const sessiontest::SentFrame& f : socketLog->written)
            if (!f.binary && f.bytes.startsWith(R"(["P","D",)"))
                ++n;
        return n;
    }

    std::shared_ptr<sessiontest::SocketLog> socketLog = std::make_shared<sessiontest::SocketLog>();
    std::shared_ptr<PortavoSession> browser;
    std::shared_ptr<rdpChannels> manager;
};

TEST(ChannelPeer, ChannelsAreAnnouncedJoinedAndServed) {
    ChannelPeer peer;
    ASSERT_TRUE(peer.open({{"dispproxy", kDisplayControl, "proxy"}})) << peer.report();
    ASSERT_TRUE(peer.up()) << peer.report();

    const QVector<rdpChannelDef>& list = peer.manager->staticChannels();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QByteArray("cliprdr"));
    EXPECT_EQ(list[0].options, 0xC0A00000u);
    EXPECT_EQ(list[0].channelId, 1004) << "xrdp gives ids in request order";
    EXPECT_EQ(list[1].name, QByteArray("drdynvc"));
    EXPECT_EQ(list[1].options, 0xC0800000u);
    EXPECT_EQ(list[1].channelId, 1005);
    for (const rdpChannelDef& c : list)
        EXPECT_TRUE(c.joined) << c.name.constData();

    // The client network data (MS-RDPBCGR 2.2.1.3.4) in the MCS Connect
    // Initial: the count, then each name (8 bytes) and its options.
    const QByteArray expected = QByteArray::fromHex("03c0") + QByteArray::fromHex("2000") +
                                QByteArray::fromHex("02000000") + QByteArray("cliprdr\0", 8) +
                                QByteArray::fromHex("0000a0c0") + QByteArray("drdynvc\0", 8) +
                                QByteArray::fromHex("000080c0");
    bool announced = false;
    for (const QByteArray& pdu : peer.session->host.sent)
        announced = announced || pdu.contains(expected);
    EXPECT_TRUE(announced);

    // xrdp's channel server starts with the desktop session: its clipboard
    // capabilities and monitor ready reach the browser, its drdynvc
    // capability request is answered, and its display-control channel is
    // accepted by the browser's listener, whose capabilities go to the
    // browser.
    drdynvcPlugin* dvc = peer.manager->drdynvc;
    ASSERT_NE(dvc, nullptr);
    EXPECT_TRUE(peer.pumpUntil([&] { return peer.svcDataCount() >= 2 && dvc->version() > 0 &&
                                            dvc->dvcman() && dvc->dvcman()->channelCount() >= 1 &&
                                            peer.dvcDataCount() >= 1; },
                               30s))
        << peer.report() << " svc " << peer.svcDataCount() << " version " << dvc->version() << " dvc "
        << peer.dvcDataCount();

    // The browser's answers reach xrdp: an empty Format List (MS-RDPECLIP
    // 2.2.3.1) is answered with a Format List Response to the browser.
    const int svcBefore = peer.svcDataCount();
    const QByteArray formatList = QByteArray::fromHex("0200000000000000");
    EXPECT_TRUE(peer.manager->browser_send_channel_data(
        1004, reinterpret_cast<const uint8_t*>(formatList.constData()), size_t(formatList.size())));
    EXPECT_TRUE(peer.pumpUntil([&] { return peer.svcDataCount() > svcBefore; }, 10s)) << peer.report();

    // A Monitor Layout from the browser (MS-RDPEDISP 2.2.2.2) on the
    // display-control channel resizes the X session: xrdp re-activates the
    // connection at the new size.
    uint32_t displayChannel = 0;
    for (const sessiontest::SentFrame& f : peer.socketLog->written)
        if (!f.binary && f.bytes.startsWith(R"(["P","D",[)"))
            displayChannel = f.bytes.mid(10, f.bytes.indexOf(',', 10) - 10).toUInt();
    ASSERT_NE(displayChannel, 0u);
    const int32_t width = peer.rdp->settings()->DesktopWidth == 800 ? 1024 : 800;
    const int32_t height = width == 800 ? 600 : 768;
    QByteArray layout;
    for (uint32_t v : {2u, 8u + 8u + 40u, 40u, 1u, 1u, 0u, 0u, uint32_t(width), uint32_t(height), 0u, 0u, 0u, 100u, 100u})
        layout += QByteArray(reinterpret_cast<const char*>(&v), 4);
    EXPECT_TRUE(peer.manager->browser_write_dvc_data(
        displayChannel, reinterpret_cast<const uint8_t*>(layout.constData()), size_t(layout.size())));
    EXPECT_TRUE(peer.pumpUntil([&] { return peer.session->state.Width == width && peer.active(); }, 20s))
        << peer.report() << " width " << peer.session->state.Width;
    EXPECT_EQ(peer.session->state.Height, height);
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.report();
}

TEST(ChannelPeer, DisplayControlWithoutAListenerIsRefused) {
    ChannelPeer peer;
    ASSERT_TRUE(peer.open({{"other", "NOTHING", "proxy"}})) << peer.report();
    ASSERT_TRUE(peer.up()) << peer.report();
    drdynvcPlugin* dvc = peer.manager->drdynvc;
    ASSERT_NE(dvc, nullptr);
    // The capability exchange happens; no channel is ever accepted.
    EXPECT_TRUE(peer.pumpUntil([&] { return dvc->version() > 0; }, 30s)) << peer.report();
    peer.pumpUntil([] { return false; }, 2s);
    ASSERT_NE(dvc->dvcman(), nullptr);
    EXPECT_EQ(dvc->dvcman()->channelCount(), 0);
    EXPECT_TRUE(peer.failures.isEmpty() && peer.session->cancels.isEmpty()) << peer.report();
}

}  // namespace
