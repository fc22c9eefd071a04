// The graphics pipeline plugin found by the add-in table and driven by the
// real dynamic channel manager over the protocol engine: the host opens
// "Microsoft::Windows::RDS::Graphics", the client advertises its
// capabilities, and a frame the host sends is painted and acknowledged.
#include "ChannelTestSupport.h"
#include "GdiFakes.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"
#include "graphics/gfx/RdpgfxPlugin.h"
#include "graphics/update/ConnectionGraphics.h"

namespace {

using namespace chantest;

constexpr uint8_t kGfxId = 9;
const QByteArray kGfxName("Microsoft::Windows::RDS::Graphics");

QByteArray gfxPdu(uint16_t cmdId, const QByteArray& body)
{
    // The length counts the 8 header bytes as well: a frame end with its 4 byte body states 12.
    return le16(cmdId) + le16(0) + le32(uint32_t(8 + body.size())) + body;
}

class RdpgfxAddin : public ChannelFixture {
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        state = connection_graphics_new(*context, gdi);
        rdpSession->graphics->pipeline = [weak = std::weak_ptr<rdpConnectionGraphics>(state)](
                                             IDRDYNVC_ENTRY_POINTS* entryPoints) {
            return rdpgfx_connection_entry(entryPoints, weak);
        };
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
        rdp->settings()->SupportGraphicsPipeline = true;
        rdp->settings()->GfxThinClient = true;
        rdp->settings()->GfxH264 = false;
        rdp->settings()->DynamicChannelArray = {{"rdpgfx"}};
        connect();
        host(bytes({0x50, 0x00, 0x01, 0x00}));
        // Drops the answer to the host's opening message, so that a test sees only the replies it
        // causes itself.
        replies();
    }
    // The PDU goes out in one chunk, with its own size as the total length.
    void host(const QByteArray& pdu) { EXPECT_TRUE(receive(1004, channelPdu(uint32_t(pdu.size()), 0x03, pdu))); }
    QVector<QByteArray> replies()
    {
        QVector<QByteArray> out;
        for (const SentChunk& c : sentChunks())
            out.append(c.data);
        // Reading empties the log, so each call returns only what was sent since the one before.
        rdpSession->host.sent.clear();
        return out;
    }

    // As large as the 32x32 surface that the frame test creates, and opaque black until something
    // is painted.
    std::shared_ptr<gdi_fakes::FakeGdi> gdi = std::make_shared<gdi_fakes::FakeGdi>(32, 32);
    std::shared_ptr<rdpConnectionGraphics> state;
};

TEST_F(RdpgfxAddin, TheTableNamesThePlugin)
{
    // Compares function addresses: both the static table and the general loader must lead to the
    // same entry point.
    EXPECT_EQ(rdpc_channels_client_find_static_entry("DVCPluginEntry", "rdpgfx").dvcPlugin, &rdpgfx_DVCPluginEntry);
    EXPECT_EQ(rdpc_load_channel_addin_entry("rdpgfx", QString(), QString(), RDPC_ADDIN_CHANNEL_DYNAMIC).dvcPlugin,
              &rdpgfx_DVCPluginEntry);
    DVCMAN* dvcman = manager->drdynvc->dvcman();
    // SetUp lists rdpgfx as the only dynamic channel, so one plugin and one listener are expected.
    EXPECT_EQ(dvcman->pluginCount(), 1);
    EXPECT_EQ(dvcman->listenerCount(), 1);
    EXPECT_NE(dvcman->dvcman_get_plugin("rdpgfx"), nullptr);
}

TEST_F(RdpgfxAddin, TheHostsChannelGetsCapabilitiesAndFrameAcknowledgements)
{
    // The channel name is sent with its closing zero byte.
    host(bytes({0x10, kGfxId}) + kGfxName + bytes({0}));
    const QByteArray caps = gfxPdu(0x0012, le16(2) + le32(0x00080004) + le32(4) + le32(1) + le32(0x00080105) +
                                               le32(4) + le32(1));
    // The order matters: the client first accepts the channel, then sends its capabilities over
    // it.
    EXPECT_EQ(replies(), (QVector<QByteArray>{bytes({0x10, kGfxId, 0, 0, 0, 0}), bytes({0x30, kGfxId}) + caps}));

    // Frame 41 starts, creates surface 1, fills left 4, top 4, right 8, bottom 6 on it, and ends.
    const QByteArray frame =
        gfxPdu(0x000B, le32(0) + le32(41)) + gfxPdu(0x0009, le16(1) + le16(32) + le16(32) + bytes({0x20})) +
        gfxPdu(0x0004, le16(1) + bytes({1, 2, 3, 0}) + le16(1) + le16(4) + le16(4) + le16(8) + le16(6)) +
        gfxPdu(0x000C, le32(41));
    // The two bytes before the frame mark it as a single raw ZGFX segment.
    host(bytes({0x30, kGfxId, 0xE0, 0x04}) + frame);
    // One reply is expected for the whole frame, naming frame 41 and a total of one decoded frame.
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x30, kGfxId}) + gfxPdu(0x000D, le32(0) + le32(41) + le32(1))});
    // The wire bytes 1, 2, 3 are blue, green and red, which reads as 0xFF030201. Pixel (7, 5) is
    // the last one inside the fill and (8, 6) lies just past its corner, so it keeps the black
    // background.
    EXPECT_EQ(gdi->pixel(4, 4), 0xFF030201u);
    EXPECT_EQ(gdi->pixel(7, 5), 0xFF030201u);
    EXPECT_EQ(gdi->pixel(8, 6), 0xFF000000u);

    host(bytes({0x40, kGfxId})); // the host closes the channel
    replies();
}

} // namespace
