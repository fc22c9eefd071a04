// Channels the browser serves: static and dynamic proxies registered from
// their argument lists, host messages relayed whole to the browser, and the
// browser's writes, which reach only the channels it serves (every channel
// in pass-through mode).

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/ChannelProxy.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"

namespace {

using namespace chantest;

// Tests load add-ins into the fixture's manager, connect, then drive both ends: browserSend and
// browserWriteDvc act as the browser, host acts as the remote side. What went to the host is read
// back with sentChunks or dvcReplies, and what went to the browser with browserTexts and
// browserBinaries. Loading comes before connect(), which gives out channel ids from 1004 in load
// order.
class ChannelProxy : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        // Set before a test loads "drdynvc" by name, so that the lookup does not depend on a
        // provider left by another test.
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
    }
    // The id stays an int up to the manager, so a value such as 70000 arrives as it is and is not
    // cut to 16 bits, where it would become 4464.
    bool browserSend(int id, const QByteArray& data) {
        return manager->browser_send_channel_data(id, reinterpret_cast<const uint8_t*>(data.constData()),
                                                  size_t(data.size()));
    }
    bool browserSend(const char* name, const QByteArray& data) {
        return manager->browser_send_channel_data(QByteArray(name), reinterpret_cast<const uint8_t*>(data.constData()),
                                                  size_t(data.size()));
    }
    bool browserWriteDvc(uint32_t id, const QByteArray& data) {
        return manager->browser_write_dvc_data(id, reinterpret_cast<const uint8_t*>(data.constData()),
                                               size_t(data.size()));
    }
    // One drdynvc PDU from the host on the channel, as one channel message.
    bool host(uint16_t id, const QByteArray& pdu) { return receive(id, channelPdu(uint32_t(pdu.size()), 0x03, pdu)); }
    // The drdynvc PDUs the client sent (each in one chunk here).
    QVector<QByteArray> dvcReplies() {
        QVector<QByteArray> out;
        for (const SentChunk& c : sentChunks())
            out.append(c.data);
        // Reading also empties the record, so each call returns only what was sent since the last
        // one.
        rdpSession->host.sent.clear();
        return out;
    }
};

// Options are read as hex and 0x80000000 is always added: 20000000 becomes 0xA0000000, while "0",
// "xyz" and a missing value all give 0x80000000 alone. Names are cut to seven characters, which
// turns LONGNAME9 into LONGNAM.
TEST_F(ChannelProxy, StaticProxiesTakeTheirNameAndOptionsFromTheList) {
    const struct {
        QStringList arguments;
        QByteArray name;
        uint32_t options;
    } cases[] = {
        {{"cliprdr", "c0a00000", "proxy"}, "cliprdr", 0xC0A00000},
        {{"zero", "0", "proxy"}, "zero", 0x80000000},
        {{"junk", "xyz", "proxy"}, "junk", 0x80000000},
        {{"bare", "proxy"}, "bare", 0x80000000},
        {{"LONGNAME9", "20000000", "proxy"}, "LONGNAM", 0xA0000000},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin(c.arguments)) << qPrintable(c.arguments.join(','));
    // The sizes have to agree before the loop below indexes the channel list by case number.
    ASSERT_EQ(manager->staticChannels().size(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        EXPECT_EQ(manager->staticChannels()[i].name, cases[i].name);
        EXPECT_EQ(manager->staticChannels()[i].options, cases[i].options) << cases[i].name.constData();
    }
}

TEST_F(ChannelProxy, HostMessagesReachTheBrowserWhole) {
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"rdpdr", "c0800000", "proxy"}));
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"cliprdr", "c0a00000", "proxy"}));
    connect();
    // Nine bytes come in three chunks of three. Flag 0x01 marks the first and 0x02 the last, and
    // each chunk carries the total length of 9.
    EXPECT_TRUE(receive(1005, channelPdu(9, 0x01, "abc")));
    EXPECT_TRUE(receive(1005, channelPdu(9, 0x00, "def")));
    // Nothing is relayed until the last chunk is in, so the browser never sees part of a message.
    EXPECT_TRUE(browserTexts().isEmpty());
    EXPECT_TRUE(receive(1005, channelPdu(9, 0x02, "ghi")));
    // The number is the open handle (slot + 1), not the MCS channel id.
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","S",[2,"$application/octet-stream"],"!"])"});
    EXPECT_EQ(browserBinaries(), QList<QByteArray>{"abcdefghi"});

    // Without the browser the message cannot be relayed: the core hears so.
    clearWritten();
    // The manager's links hold only weak pointers to the browser session, so dropping it here
    // makes them return null while the host connection stays up.
    session.reset();
    LogCapture log;
    EXPECT_FALSE(receive(1004, channelPdu(1, 0x03, "x")));
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: svc_plugin")));
}

TEST_F(ChannelProxy, BrowserWritesReachOnlyTheChannelsItServes) {
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"cliprdr", "c0a00000", "proxy"}));
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
    // The list is filled before connect(), since the dynamic plugins and listeners counted below
    // are set up while connecting.
    rdp->settings()->DynamicChannelArray = {{"disp", "Microsoft::Windows::RDS::DisplayControl", "proxy"},
                                            {"audin", "AUDIO_INPUT", "proxy"}};
    connect();
    drdynvcPlugin* dvc = manager->drdynvc;
    ASSERT_NE(dvc, nullptr);
    // "disp" is never proxied: its built-in plugin loads instead, with its
    // own listener; "audin" gets the proxy listener.
    EXPECT_EQ(dvc->dvcman()->pluginCount(), 2);
    EXPECT_EQ(dvc->dvcman()->listenerCount(), 2);
    // Drops whatever connecting sent, so that the chunk count below covers the browser's writes
    // alone.
    rdpSession->host.sent.clear();

    LogCapture log;
    EXPECT_TRUE(browserSend(1004, "clip"));
    EXPECT_TRUE(browserSend("cliprdr", "name"));
    EXPECT_FALSE(browserSend(1005, "dyn")) << "the server's own dynamic channel plugin";
    EXPECT_FALSE(browserSend("drdynvc", "dyn"));
    EXPECT_FALSE(browserSend(1099, "none"));
    EXPECT_FALSE(browserSend(0, "none"));
    EXPECT_FALSE(browserSend(70000, "none"));
    EXPECT_TRUE(log.contains(QStringLiteral("which the browser does not serve: dropped")));
    QVector<SentChunk> chunks = sentChunks();
    // Of the seven writes above, only the two to cliprdr, one by id and one by name, went out to
    // the host.
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].channelId, 1004);
    EXPECT_EQ(chunks[0].data, QByteArray("clip"));
    EXPECT_EQ(chunks[1].data, QByteArray("name"));
    rdpSession->host.sent.clear();

    // Dynamic channels: only those a proxy listener accepted.
    EXPECT_FALSE(browserWriteDvc(5, "early")) << "no such channel yet";
    // A create request: 0x10 is the command with a one-byte channel id, then come the id 5 and the
    // zero-terminated listener name.
    host(1005, bytes({0x10, 5}) + "AUDIO_INPUT" + bytes({0}));
    // The reply repeats the command and id, then gives a four-byte status in which zero means
    // accepted.
    EXPECT_EQ(dvcReplies(), QVector<QByteArray>{bytes({0x10, 5, 0, 0, 0, 0})});
    EXPECT_TRUE(browserWriteDvc(5, "mic"));
    EXPECT_TRUE(browserWriteDvc(5, QByteArray())) << "an empty write closes it at the host";
    // The write goes out as a data PDU (0x30) and the empty one as a close (0x40), both for
    // channel 5.
    EXPECT_EQ(dvcReplies(), (QVector<QByteArray>{bytes({0x30, 5}) + "mic", bytes({0x40, 5})}));

    // The host's data on it reaches the browser.
    clearWritten();
    host(1005, bytes({0x30, 5}) + "pcm");
    // Dynamic data is tagged "D" and carries the dynamic channel id itself, here 5, where static
    // data is tagged "S" and carries the open handle.
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","D",[5,"$application/octet-stream"],"!"])"});
    EXPECT_EQ(browserBinaries(), QList<QByteArray>{"pcm"});

    // In pass-through mode the browser serves every channel.
    rdp->passThrough = true;
    // These two targets were refused above. The mode is switched on an open connection and applies
    // to the next write.
    EXPECT_TRUE(browserSend(1005, "raw"));
    EXPECT_TRUE(browserSend("drdynvc", "raw"));
}

TEST_F(ChannelProxy, DynamicProxiesAreMadeOncePerPluginName) {
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
    rdp->settings()->DynamicChannelArray = {{"echo", "ECHO", "proxy"},
                                            {"echo", "ECHO", "proxy"},
                                            {"other", "OTHER", "proxy"}};
    connect();
    DVCMAN* dvcman = manager->drdynvc->dvcman();
    // Three rows give two plugins, because the second "echo" row adds neither a plugin nor a
    // listener.
    EXPECT_EQ(dvcman->pluginCount(), 2);
    EXPECT_EQ(dvcman->listenerCount(), 2);
    // Plugins are looked up by the first item of the row, "echo", while the host asks for the
    // listener by the second, "ECHO".
    EXPECT_NE(dvcman->dvcman_get_plugin(QByteArray("echo")), nullptr);

    rdpSession->host.sent.clear();
    // drdynvc is the only static channel here, so it has id 1004 and not 1005 as in the test
    // above.
    host(1004, bytes({0x10, 9}) + "ECHO" + bytes({0}));
    EXPECT_EQ(dvcReplies(), QVector<QByteArray>{bytes({0x10, 9, 0, 0, 0, 0})});
    ASSERT_NE(dvcman->dvcman_find_channel_by_id(9), nullptr);
    // The accepted channel carries the proxied mark.
    EXPECT_TRUE(dvcman->dvcman_find_channel_by_id(9)->proxied);
}

}  // namespace
