// The server's wiring of the virtual channels into a real RDP session:
// the session made by the server's own services gets the real channel
// manager for its connection, which loads the add-ins the connection's
// settings choose and announces them to the host; the host's clipboard
// data reaches the browser; the browser's clipboard and channel writes go
// through the manager; the session drives the manager's life cycle; the
// browser's sound answers and microphone, the host's logon notice and the
// browser's resize reach their channels through the session.

#include "PduBuilders.h"
#include "SessionTestSupport.h"
#include "WiringTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "runtime/Stream.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"

#include "harness/EventLoopWait.h"
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

using wiring_test::app;
using wiring_test::spin;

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

// MS-RDPEA 2.2.2.1 Server Audio Formats and Version: one format, 44.1 kHz
// stereo 16-bit PCM, wVersion 6.
const QByteArray kServerFormats = QByteArray::fromHex("07002600") + QByteArray(14, '\0') +
                                  QByteArray::fromHex("0100" "00" "0600" "00") +
                                  QByteArray::fromHex("0100" "0200" "44ac0000" "10b10200" "0400" "1000" "0000");

// A drdynvc PDU (MS-RDPEDYC 2.2) of one-byte channel id.
QByteArray dvc(uint8_t header, uint8_t channelId, const QByteArray& rest = QByteArray())
{
    return QByteArray(1, char(header)) + QByteArray(1, char(channelId)) + rest;
}
const QByteArray kDispName("Microsoft::Windows::RDS::DisplayControl");
const uint8_t kDispId = 6;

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
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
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

    // Ids as the host would have joined them, then the session's
    // post-connect step opens the channels.
    void open()
    {
        QVector<rdpChannelDef>& list = manager().staticChannels();
        for (int i = 0; i < list.size(); ++i) {
            list[i].channelId = uint16_t(1004 + i);
            list[i].joined = true;
        }
        rdp().context()->PostConnectInternalChannels();
    }
    // One complete channel message from the host.
    bool fromHost(const char* name, const QByteArray& message)
    {
        QByteArray pdu = channelPdu(message);
        wStreamView view(reinterpret_cast<const uint8_t*>(pdu.constData()), size_t(pdu.size()));
        return manager().rdpc_channel_process(&view, channel(name)->channelId);
    }
    // Whether the bytes reached the host (the client's PDUs carry no
    // security header before the licensing step).
    bool hostGot(const QByteArray& bytes)
    {
        return spin(
            [&] {
                if (peer->bytesAvailable() > 0 || peer->waitForReadyRead(20))
                    fromClient += peer->readAll();
                return fromClient.contains(bytes);
            },
            2000);
    }
    bool browserGot(const QByteArray& text)
    {
        browser->SendCurrentData("test");
        for (const QByteArray& t : texts())
            if (t.contains(text))
                return true;
        return false;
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
    const std::shared_ptr<IHostClipboard> side = browser->rdpSide().clipboard.lock();
    const std::shared_ptr<IHostTraffic> traffic = browser->rdpSide().traffic.lock();
    ASSERT_NE(side, nullptr);
    ASSERT_NE(traffic, nullptr);
    EXPECT_TRUE(side->hasClipboardChannel());
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_FALSE(traffic->rdp_send_channel_data(int(clipboardId), bytes, 3));
    EXPECT_FALSE(traffic->rdp_send_channel_data("cliprdr", bytes, 3));
    EXPECT_FALSE(traffic->rdp_send_channel_data(9999, bytes, 3));
    EXPECT_FALSE(traffic->rdp_send_channel_data("cliprdr", bytes, -1));
    EXPECT_FALSE(traffic->drdynvc_write_data(7, bytes, 3));

    // A PDU the manager refuses is counted by the manager (the session's
    // receive loops go on after it).
    const uint64_t refused = manager().rdpc_channels_refused_pdus();
    QByteArray shortPdu("\x01\x02", 2);
    wStreamView cut(reinterpret_cast<const uint8_t*>(shortPdu.constData()), size_t(shortPdu.size()));
    EXPECT_FALSE(manager().rdpc_channel_process(&cut, clipboardId));
    EXPECT_EQ(manager().rdpc_channels_refused_pdus(), refused + 1);

    // The session's release empties the manager: no clipboard is left for
    // the browser, and nothing it writes reaches a channel.
    rdp().window().ui_deinit();
    EXPECT_FALSE(side->hasClipboardChannel());
    EXPECT_EQ(manager().clipboardChannel(), nullptr);
}

TEST_F(ServerChannels, TheBrowsersSoundAnswersAndMicrophoneReachTheHostThroughTheSession)
{
    connect(QStringLiteral("audiomode:i:0\n"));
    const std::shared_ptr<IHostSound> side = browser->rdpSide().sound.lock();
    ASSERT_NE(side, nullptr);
    EXPECT_FALSE(side->sendTrainingConfirm(1, 2)) << "no sound channel before the connection";
    // The audio input channel as a browser that serves it has it proxied.
    rdp().settings()->DynamicChannelArray.append({QStringLiteral("audin"), QStringLiteral("AUDIO_INPUT"),
                                                  QStringLiteral("proxy")});
    open();
    ASSERT_NE(rdp().channelRelay().soundPlugin(), nullptr) << "the sound channel handed itself to the session";

    ASSERT_TRUE(fromHost("rdpsnd", kServerFormats));
    // MS-RDPEA 2.2.3.2 Training Confirm, 2.2.3.8 Wave Confirm.
    EXPECT_TRUE(side->sendTrainingConfirm(0x1234, 0x0400));
    EXPECT_TRUE(hostGot(QByteArray::fromHex("06000400" "3412" "0004")));
    EXPECT_TRUE(side->sendWaveConfirm(0x5678, 7));
    EXPECT_TRUE(hostGot(QByteArray::fromHex("05000400" "7856" "07" "00")));

    // The microphone: before the host opens its audio input channel
    // (MS-RDPEAI, proxied for the browser) a piece goes nowhere; once it is
    // open, each piece is Data Incoming, then Data with the sound.
    EXPECT_FALSE(side->audin_receive_wave_data(5, QByteArray(8820, 'm')));
    ASSERT_TRUE(fromHost("drdynvc", QByteArray::fromHex("50000100")));
    ASSERT_TRUE(fromHost("drdynvc", dvc(0x10, 5, QByteArray("AUDIO_INPUT", 12))));
    EXPECT_EQ(rdp().channelRelay().audioInputChannelId(), 5u);
    EXPECT_TRUE(side->audin_receive_wave_data(5, "pcm"));
    // MS-RDPBCGR 2.2.6.1 channel PDU header, then MS-RDPEDYC DYNVC_DATA.
    EXPECT_TRUE(hostGot(QByteArray::fromHex("03000000" "03000000" "300505")));
    EXPECT_TRUE(hostGot(QByteArray::fromHex("06000000" "03000000" "300506") + "pcm"));

    // The connection's channels go: the answers are dropped.
    rdp().window().ui_deinit();
    EXPECT_EQ(rdp().channelRelay().soundPlugin(), nullptr);
    EXPECT_FALSE(side->sendTrainingConfirm(1, 2));
    EXPECT_FALSE(side->sendWaveConfirm(1, 2));
}

// The browser's "redirect-audio" value names the sound channel a
// pass-through browser leaves to the server.
TEST_F(ServerChannels, TheBrowsersRedirectAudioKeepsTheSoundChannel)
{
    connect();
    browser->onClientRedirectAudio(1004, "opus");
    EXPECT_EQ(rdp().record().displayState.SoundOutputChannelId, 1004);
    EXPECT_EQ(rdp().channelRelay().audioMode(), 1004);
}

// Only a session whose sound plays on the client tells the browser to play
// asynchronously after the format exchange.
class ServerSound : public ServerChannels, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(ServerSound, AudioModeDecidesWhetherTheBrowserPlays)
{
    connect(QStringLiteral("audiomode:i:%1\n").arg(GetParam().first));
    open();
    ASSERT_TRUE(fromHost("rdpsnd", kServerFormats));
    EXPECT_EQ(browserGot(R"(["A","A",[true])"), GetParam().second);
    // The formats are answered in every mode (MS-RDPEA 2.2.2.2).
    EXPECT_TRUE(hostGot(QByteArray::fromHex("07002600" "03000000")));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerSound,
                         ::testing::Values(std::make_pair(0, true),    // play on the client
                                           std::make_pair(1, false),   // play on the server
                                           std::make_pair(2, false))); // off

TEST_F(ServerChannels, TheHostsLogonAndTheBrowsersResizeGoThroughTheChannels)
{
    connect();
    open();
    ASSERT_NE(channel("rdpdr"), nullptr);
    ASSERT_NE(channel("drdynvc"), nullptr);
    const QSize start(rdp().record().displayState.Width, rdp().record().displayState.Height);

    // The host opens the display control channel (MS-RDPEDYC 2.2.2.1) and
    // sends its capabilities (MS-RDPEDISP 2.2.2.1).
    ASSERT_TRUE(fromHost("drdynvc", QByteArray::fromHex("50000100")));
    ASSERT_TRUE(fromHost("drdynvc", dvc(0x10, kDispId, kDispName + QByteArray(1, '\0'))));
    ASSERT_NE(manager().GetDispContext(), nullptr);

    // Before the user logged on, the remote desktop keeps its size.
    rdp().window().SetResizeDesktop(1280, 800);
    EXPECT_FALSE(rdp().window().OnResizeDesktop());

    // MS-RDPEFS 2.2.2.5 Server User Logged On: the session is logged in.
    ASSERT_TRUE(fromHost("rdpdr", QByteArray::fromHex("7244" "4c55")));
    EXPECT_TRUE(rdp().record().remoteResizeEnabled);
    EXPECT_TRUE(browserGot(R"(["C","S",["Logged in")"));
    EXPECT_TRUE(hostGot(QByteArray::fromHex("72444144" "00000000"))) << "the empty device list";

    // The size the desktop has: nothing to ask.
    rdp().window().SetResizeDesktop(uint32_t(start.width()), uint32_t(start.height()));
    EXPECT_FALSE(rdp().window().OnResizeDesktop());

    // A host that allows no monitor gets no layout (MS-RDPEDISP 2.2.2.2):
    // the session keeps its size.
    ASSERT_TRUE(fromHost("drdynvc", dvc(0x30, kDispId, le32(5) + le32(20) + le32(0) + le32(8192) + le32(8192))));
    rdp().window().SetResizeDesktop(1280, 800);
    EXPECT_FALSE(rdp().window().OnResizeDesktop());
    EXPECT_EQ(QSize(rdp().record().displayState.Width, rdp().record().displayState.Height), start);

    // The host allows one: the layout goes out and the size is the session's.
    ASSERT_TRUE(fromHost("drdynvc", dvc(0x30, kDispId, le32(5) + le32(20) + le32(1) + le32(8192) + le32(8192))));
    socketLog->written.clear();
    socketLog->pending.clear();
    EXPECT_TRUE(rdp().window().OnResizeDesktop());
    const QByteArray layout = le32(2) + le32(56) + le32(40) + le32(1) + le32(1) + le32(0) + le32(0) + le32(1280) +
                              le32(800) + le32(0) + le32(0) + le32(0) + le32(100) + le32(100);
    EXPECT_TRUE(hostGot(dvc(0x30, kDispId, layout)));
    EXPECT_EQ(QSize(rdp().record().displayState.Width, rdp().record().displayState.Height), QSize(1280, 800));
    EXPECT_EQ(rdp().context()->rdp()->settings()->DesktopWidth, 1280u);
    EXPECT_TRUE(browserGot(R"(["C","DS",[1280,800])")) << QString::fromUtf8(texts().join('\n')).toStdString();
    EXPECT_TRUE(browserGot(R"(["C","S",["Logged in")")) << "a resize with the channel open";

    // The host closes the channel: no further resize is asked for.
    ASSERT_TRUE(fromHost("drdynvc", dvc(0x40, kDispId)));
    rdp().window().SetResizeDesktop(1024, 768);
    EXPECT_FALSE(rdp().window().OnResizeDesktop());
}

// The host drops the connection while a channel is answering one of its
// PDUs: the channel's send finds the connection gone. The session reacts
// once the PDU's handling is over, not from inside it (its reconnect
// replaces the context and its channels, the answering one among them).
TEST_F(ServerChannels, AHostDropWhileAChannelAnswersIsHandledAfterThePdu)
{
    connect();
    open();
    rdp().reports().mark_connected();
    ASSERT_EQ(machine().currentState()->objectName(), QStringLiteral("Connected"));

    // The host resets the connection (MS-RDPEFS 2.2.2.2 Server Announce
    // Request still to be answered).
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    peer->abort();
    {
        const SessionHostConnection::CoreTurn turn(rdp().hostConnection());
        EXPECT_TRUE(fromHost("rdpdr", QByteArray::fromHex("7244" "6e49" "0100" "0c00" "03000000")));
        EXPECT_EQ(machine().currentState()->objectName(), QStringLiteral("Connected"))
            << "nothing is renewed while the PDU is handled";
    }
    // Then the session reconnects as for any drop.
    ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() != QLatin1String("Connected"); }));
    EXPECT_EQ(machine().currentState()->objectName(), QStringLiteral("ReconnectRetry"));
}

} // namespace
