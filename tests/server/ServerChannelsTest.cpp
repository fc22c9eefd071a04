// The server's wiring of the virtual channels into a real RDP session:
// the session made by the server's own services gets the real channel
// manager for its connection, which loads the add-ins the connection's
// settings choose and announces them to the host; the host's clipboard
// data reaches the browser; the browser's clipboard and channel writes go
// through the manager; the session drives the manager's life cycle.

#include "SessionTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "runtime/Stream.h"
#include "server/ServerContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "server_channels_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool spin(const std::function<bool()>& done, int boundMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A channel PDU's body as the host sends it in one chunk (MS-RDPBCGR
// 2.2.6.1.1: length, CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST).
QByteArray channelPdu(const QByteArray& message)
{
    QByteArray pdu;
    const uint32_t length = uint32_t(message.size());
    for (uint32_t v : {length, 0x03u})
        for (int i = 0; i < 4; ++i)
            pdu.append(char((v >> (8 * i)) & 0xFF));
    return pdu + message;
}

// MS-RDPECLIP 2.2.3.1 Format List of CF_UNICODETEXT (13) with an empty
// short format name (long names are not announced by the client).
const QByteArray kHostFormatList = QByteArray::fromHex("02000000" "24000000" "0d000000") + QByteArray(32, '\0');

class ServerChannels : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        // The server registers its add-in table at start.
        makeServerContext();
        ASSERT_TRUE(host.listen(QHostAddress::LocalHost, 0));
    }

    // A browser session over the server's services, configured for the
    // listener, connected to it: the add-ins are loaded, the X.224
    // Connection Request is on its way.
    void connect(const QString& more = QString())
    {
        makeBrowserSession(makeRdpSessionServices());
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:u\nhtml password:s:p\n"
                                 "ferrow acceleration:i:0\n%2")
                      .arg(host.serverPort())
                      .arg(more));
        ASSERT_TRUE(spin([&] { return host.hasPendingConnections() || host.waitForNewConnection(20); }));
        peer = host.nextPendingConnection();
        ASSERT_TRUE(spin([&] { return peer->bytesAvailable() > 0 || peer->waitForReadyRead(20); }));
        fromClient += peer->readAll();
        ASSERT_NE(rdp().context(), nullptr);
    }
    IRdpChannels& manager() const { return *rdp().context()->channels; }
    const rdpChannelDef* channel(const char* name) const
    {
        for (const rdpChannelDef& c : manager().staticChannels())
            if (c.name == name)
                return &c;
        return nullptr;
    }

    QTcpServer host;
    QTcpSocket* peer = nullptr;
    QByteArray fromClient;
};

TEST_F(ServerChannels, LoadsAndAnnouncesTheChannelsTheSettingsChoose)
{
    connect();
    // Of the channels the settings choose, those with an add-in are
    // loaded, with the options their plugins register; the rest find none.
    const rdpChannelDef* clipboard = channel("cliprdr");
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->options, 0xC0A00000u);
    EXPECT_NE(manager().clipboardChannel(), nullptr);
    // The default dynamic channels need the dynamic channel manager.
    const rdpChannelDef* dynamic = channel("drdynvc");
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(dynamic->options, 0xC0800000u);
    // Every channel of the list found its add-in (each has its options).
    for (const rdpChannelDef& c : manager().staticChannels())
        EXPECT_NE(c.options, 0u) << c.name.constData();

    // The host confirms standard RDP security (MS-RDPBCGR 2.2.1.2); the
    // MCS Connect Initial announces the loaded channels (2.2.1.3.4).
    peer->write(QByteArray::fromHex("03000013" "0ed00000123400" "0200080000000000"));
    ASSERT_TRUE(spin([&] {
        if (peer->bytesAvailable() > 0 || peer->waitForReadyRead(20))
            fromClient += peer->readAll();
        return fromClient.contains(QByteArray("cliprdr\0", 8));
    })) << fromClient.toHex().toStdString();
    // MS-RDPBCGR 2.2.1.3.4: the channel count, then each name and options,
    // in slot order.
    const QVector<rdpChannelDef>& list = manager().staticChannels();
    QByteArray announced;
    const uint32_t count = uint32_t(list.size());
    announced.append(reinterpret_cast<const char*>(&count), 4);
    for (const rdpChannelDef& c : list) {
        QByteArray name = c.name.left(7);
        name.append(QByteArray(8 - name.size(), '\0'));
        announced += name;
        announced.append(reinterpret_cast<const char*>(&c.options), 4);
    }
    EXPECT_TRUE(fromClient.contains(announced)) << fromClient.toHex().toStdString();
}

TEST_F(ServerChannels, RoutesTheHostsClipboardAndTheBrowsersWrites)
{
    connect();
    // As the host's ids would be joined.
    QVector<rdpChannelDef>& list = manager().staticChannels();
    for (int i = 0; i < list.size(); ++i) {
        list[i].channelId = uint16_t(1004 + i);
        list[i].joined = true;
    }
    const uint16_t clipboardId = channel("cliprdr")->channelId;
    // The session's post-connect step opens the channels.
    rdp().context()->PostConnectInternalChannels();

    // The host offers text: the browser is told there is plain text.
    QByteArray pdu = channelPdu(kHostFormatList);
    wStreamView view(reinterpret_cast<const uint8_t*>(pdu.constData()), size_t(pdu.size()));
    EXPECT_TRUE(manager().rdpc_channel_process(&view, clipboardId));
    browser->SendCurrentData("test");
    bool announced = false;
    for (const QByteArray& t : texts())
        announced = announced || (t.contains("\"FL\"") && t.contains("text/plain"));
    EXPECT_TRUE(announced) << QString::fromUtf8(texts().join('\n')).toStdString();

    // The browser's side: its clipboard reaches the clipboard channel;
    // raw writes on a channel the browser does not serve are dropped,
    // those on unknown channels too.
    const std::shared_ptr<RdpSide> side = browser->rdpSession();
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(side->hasClipboardChannel());
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_FALSE(side->rdp_send_channel_data(int(clipboardId), bytes, 3));
    EXPECT_FALSE(side->rdp_send_channel_data("cliprdr", bytes, 3));
    EXPECT_FALSE(side->rdp_send_channel_data(9999, bytes, 3));
    EXPECT_FALSE(side->rdp_send_channel_data("cliprdr", bytes, -1));
    EXPECT_FALSE(side->drdynvc_write_data(7, bytes, 3));

    // A PDU the manager refuses is counted by the manager (the session's
    // receive loops go on after it).
    const uint64_t refused = manager().rdpc_channels_refused_pdus();
    QByteArray shortPdu("\x01\x02", 2);
    wStreamView cut(reinterpret_cast<const uint8_t*>(shortPdu.constData()), size_t(shortPdu.size()));
    EXPECT_FALSE(manager().rdpc_channel_process(&cut, clipboardId));
    EXPECT_EQ(manager().rdpc_channels_refused_pdus(), refused + 1);

    // The session's release empties the manager: no clipboard is left for
    // the browser, and nothing it writes reaches a channel.
    rdp().ui_deinit();
    EXPECT_FALSE(side->hasClipboardChannel());
    EXPECT_EQ(manager().clipboardChannel(), nullptr);
}

} // namespace
