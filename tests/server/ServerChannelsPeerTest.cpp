// A browser session wired by the server's own services against xrdp on
// loopback: the connection becomes active with the channels the settings
// choose joined under xrdp's ids and the clipboard channel loaded, the
// browser's clipboard offer taken without ending the connection; clipboard
// text crosses both ways with an X client in the session; the host's logon
// notice and a browser resize reach the session and the X desktop; the
// sound channel answers xrdp's formats and training, as recorded on the
// channel itself.

#include "SessionTestSupport.h"

#include "channels/framework/StaticChannels.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("server_channels_peer_test");
}

bool spin(const std::function<bool()>& done, int boundMs, int checkMs = 20)
{
    return portavo::test::spinUntil(done, boundMs, checkMs);
}

// The whole messages of one static channel, both ways, in the order they
// crossed, as the channel manager of each connection saw them.
struct ChannelRecording {
    struct Message {
        bool fromHost = false;
        QByteArray bytes;
    };
    std::mutex lock;
    QVector<Message> messages;

    QVector<Message> snapshot()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
};

// The server's services, with the channel `name` of every connection
// recorded into `recording`.
RdpSessionServices recordingChannel(const QByteArray& name, const std::shared_ptr<ChannelRecording>& recording)
{
    RdpSessionServices services = makeRdpSessionServices();
    const auto make = services.channels.makeChannels;
    services.channels.makeChannels = [make, name, recording](SessionChannelsView session) {
        std::shared_ptr<IRdpChannels> channels = make(std::move(session));
        // The server's factory makes the framework's manager.
        static_cast<rdpChannels&>(*channels).messageObserver =
            [name, recording](const QByteArray& channel, bool fromHost, const uint8_t* data, size_t size) {
                if (channel != name)
                    return;
                std::lock_guard<std::mutex> hold(recording->lock);
                recording->messages.append({fromHost, QByteArray(reinterpret_cast<const char*>(data), int(size))});
            };
        return channels;
    };
    return services;
}

uint16_t le16(const QByteArray& b, int at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t le32(const QByteArray& b, int at)
{
    return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16;
}

// The sound PDUs of a recording with this msgType (MS-RDPEA 2.2.1) sent by
// the host (fromHost) or by the client, by their place in the recording.
QVector<int> soundPdus(const QVector<ChannelRecording::Message>& messages, bool fromHost, uint8_t msgType)
{
    QVector<int> found;
    for (int i = 0; i < messages.size(); ++i)
        if (messages[i].fromHost == fromHost && !messages[i].bytes.isEmpty()
            && uint8_t(messages[i].bytes[0]) == msgType)
            found.append(i);
    return found;
}

QString describe(const QVector<ChannelRecording::Message>& messages)
{
    QString text;
    for (const ChannelRecording::Message& m : messages)
        text += (m.fromHost ? QStringLiteral("host ") : QStringLiteral("client "))
                + QString::fromLatin1(m.bytes.left(64).toHex(' ')) + QLatin1Char('\n');
    return text;
}

// What the Server Audio Formats and the Client Audio Formats PDUs share
// (MS-RDPEA 2.2.2.1, 2.2.2.2): the header, dwFlags, dwVolume, dwPitch,
// wDGramPort, wNumberOfFormats, cLastBlockConfirmed, wVersion, bPad, then
// each AUDIO_FORMAT (18 bytes and cbSize more), kept as the bytes it was
// sent in. Null when the PDU's sizes do not add up.
struct SoundFormatsPdu {
    uint32_t volume = 0;
    uint16_t version = 0;
    QVector<QByteArray> formats;
};

std::optional<SoundFormatsPdu> readSoundFormats(const QByteArray& pdu)
{
    if (pdu.size() < 24 || uint8_t(pdu[0]) != 0x07 || le16(pdu, 2) + 4 != pdu.size())
        return std::nullopt;
    SoundFormatsPdu read;
    read.volume = le32(pdu, 8);
    read.version = le16(pdu, 21);
    int at = 24;
    for (int i = 0; i < le16(pdu, 18); ++i) {
        if (at + 18 > pdu.size() || at + 18 + le16(pdu, at + 16) > pdu.size())
            return std::nullopt;
        const int length = 18 + le16(pdu, at + 16);
        read.formats.append(pdu.mid(at, length));
        at += length;
    }
    if (at != pdu.size())
        return std::nullopt;
    return read;
}

QString describeFormats(const QVector<QByteArray>& formats)
{
    QStringList list;
    for (const QByteArray& f : formats)
        list << QStringLiteral("tag %1 %2 ch %3 Hz %4 bit").arg(le16(f, 0)).arg(le16(f, 2)).arg(le32(f, 4))
                    .arg(le16(f, 14));
    return list.join(QStringLiteral("; "));
}

class ServerChannelsPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        makeServerContext();
    }
    QList<QByteArray> sent()
    {
        browser->SendCurrentData("test");
        return texts();
    }
    QString report() { return QString::fromUtf8(sent().join('\n')); }

    // A browser session of the server's services (or of `services`)
    // connected to the peer and Connected (the connection sequence done).
    void connectToPeer(const RdpSessionServices& services = makeRdpSessionServices())
    {
        std::string error;
        const auto port = portavo::test::peerPort(&error);
        const auto user = portavo::test::peerSetting("user", &error);
        const auto password = portavo::test::peerSetting("password", &error);
        ASSERT_TRUE(port && user && password) << error;

        makeBrowserSession(services, {}, &makeBrowserImageCompressor);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\n"
                                 "ferrow acceleration:i:0\n")
                      .arg(*port)
                      .arg(QString::fromStdString(*user), QString::fromStdString(*password)));
        ASSERT_EQ(machine().currentState()->objectName(), QStringLiteral("Connecting")) << report().toStdString();
        // What the setup format has no key for (as the session's own peer test).
        const auto settings = rdp().settings();
        settings->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));

        ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                      || machine().isCancelled(); },
                         30000))
            << report().toStdString();
        ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
    }

    // Runs the command as the peer's desktop user on the display of the
    // desktop session xrdp joined the connection to, once xrdp holds its
    // picture, while the session is served; its standard output, or nothing
    // when it failed.
    std::optional<QByteArray> onDesktop(const QStringList& command, const QString& input = QString(),
                                        int boundSeconds = 30)
    {
        const char* dir = std::getenv(portavo::test::kPeerDirVariable);
        QStringList args{QStringLiteral(HARNESS_SCRIPT), QStringLiteral("desktop"), QStringLiteral("--dir"),
                         QString::fromLocal8Bit(dir ? dir : ""), QStringLiteral("--bound"),
                         QString::number(boundSeconds), QStringLiteral("--client-port"),
                         QString::number(hostClientPort())};
        if (!input.isEmpty())
            args << QStringLiteral("--input") << input;
        args << QStringLiteral("--") << command;
        QProcess step;
        step.start(QStringLiteral("bash"), args);
        if (!step.waitForStarted(5000))
            return std::nullopt;
        spin([&] { return step.state() == QProcess::NotRunning; }, (boundSeconds + 10) * 1000);
        lastStepErrors = step.readAllStandardError();
        if (step.state() != QProcess::NotRunning || step.exitStatus() != QProcess::NormalExit || step.exitCode() != 0)
            return std::nullopt;
        return step.readAllStandardOutput();
    }

    // The text of the browser's last clipboard Data instruction, or null:
    // in the binary frame sent with it, or Base64 in the instruction.
    std::optional<QString> browserClipboardText()
    {
        sent();
        std::optional<QString> text;
        static const QRegularExpression data(QStringLiteral(R"re(\["B","D",\["data:text/plain;base64,([^"]*)")re"));
        QByteArray lastBinary;
        for (const sessiontest::SentFrame& f : socketLog->written + socketLog->pending) {
            if (f.binary) {
                lastBinary = f.bytes;
                continue;
            }
            if (f.bytes.contains(R"(["B","D",["$text/plain"])")) {
                text = QString::fromUtf8(lastBinary);
                continue;
            }
            const QRegularExpressionMatch m = data.match(QString::fromUtf8(f.bytes));
            if (m.hasMatch())
                text = QString::fromUtf8(QByteArray::fromBase64(m.captured(1).toLatin1()));
        }
        return text;
    }

    // How many times the channel servers of the peer's desktop sessions
    // have logged a training round trip, or -1 when their logs are out of
    // reach.
    int chansrvTrainingLines()
    {
        const auto sessionDir = portavo::test::peerSetting("session_dir");
        if (!sessionDir)
            return -1;
        QDir dir(QString::fromStdString(*sessionDir));
        int lines = 0;
        for (const QString& name : dir.entryList({QStringLiteral("xrdp-chansrv.*.log")}, QDir::Files)) {
            QFile log(dir.filePath(name));
            if (!log.open(QIODevice::ReadOnly))
                return -1;
            lines += log.readAll().count("sound_process_training: round trip time");
        }
        return lines;
    }

    QByteArray lastStepErrors;
};

// Clipboard text as both sides carry it: mixed scripts and a few hundred
// KB, so that it crosses the channel in many chunks. xrdp's chansrv
// converts only characters of 16 bits (one beyond is dropped), so the
// sample has none; the channel's own tests carry surrogate pairs.
QString clipboardSample(const QString& lineEnd)
{
    QString text;
    for (int i = 0; text.size() < 200000; ++i)
        text += QString::fromUtf8(u8"Grüße, καλημέρα, 你好 line %1").arg(i) + lineEnd;
    return text;
}

QString withLf(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

TEST_F(ServerChannelsPeer, ReachesActiveWithTheChannelsJoined)
{
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    const std::shared_ptr<rdpContext> context = rdp().context();
    ASSERT_TRUE(context && context->rdp());
    EXPECT_EQ(context->rdp()->connectionState(), CS_ACTIVE);

    // The loaded channels, in slot order, joined under xrdp's ids (one
    // after the other from 1004, MCS's first channel after the I/O and
    // user channels).
    const QVector<rdpChannelDef>& list = context->channels->staticChannels();
    ASSERT_GE(list.size(), 2);
    int clipboard = -1;
    int dynamic = -1;
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(list[i].joined) << list[i].name.constData();
        EXPECT_EQ(list[i].channelId, 1004 + i) << list[i].name.constData();
        if (list[i].name == QByteArray("cliprdr"))
            clipboard = i;
        if (list[i].name == QByteArray("drdynvc"))
            dynamic = i;
    }
    EXPECT_GE(clipboard, 0);
    EXPECT_GE(dynamic, 0);

    // The browser offers text: it goes to xrdp on the clipboard channel
    // (no X client owns a selection here, so xrdp sends nothing back for
    // the browser; the scripted host test covers that direction).
    ASSERT_NE(context->channels->clipboardChannel(), nullptr);
    browser->processJSON(R"(["C","f",["text/plain"]])");
    EXPECT_FALSE(machine().isCancelled()) << report().toStdString();
    EXPECT_EQ(rdp().hostConnection().refusedChannelPdus(), 0u);

    browser->CloseHTML5Session();
    EXPECT_TRUE(machine().isCancelled());
}

TEST_F(ServerChannelsPeer, ClipboardTextCrossesBothWaysWithAnXClient)
{
    auto recording = std::make_shared<ChannelRecording>();
    ASSERT_NO_FATAL_FAILURE(connectToPeer(recordingChannel("cliprdr", recording)));
    // xrdp's channel server takes the X clipboard for the browser when it
    // answers the browser's first format list; an X client that took it
    // before would lose it then, and its offer would never be heard. So the
    // X client starts once that answer (a Format List Response) has come.
    QVector<ChannelRecording::Message> m;
    const auto answered = [&] {
        bool listed = false;
        for (const ChannelRecording::Message& message : m) {
            const uint16_t type = message.bytes.size() >= 2 ? le16(message.bytes, 0) : 0;
            listed = listed || (!message.fromHost && type == 0x0002);
            if (listed && message.fromHost && type == 0x0003)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(spin([&] {
        m = recording->snapshot();
        return answered() || machine().isCancelled();
    }, 20000)) << describe(m).toStdString();
    ASSERT_FALSE(machine().isCancelled()) << "the session ended: " << report().toStdString();
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());

    // An X client in the session takes the clipboard: the browser hears of
    // plain text, asks for it, and gets the X client's text.
    const QString hostText = clipboardSample(QStringLiteral("\n"));
    const QString hostFile = files.filePath(QStringLiteral("host.txt"));
    {
        QFile f(hostFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hostText.toUtf8());
    }
    QProcess owner;
    const char* dir = std::getenv(portavo::test::kPeerDirVariable);
    // xclip serves the selection until the bound ends it.
    owner.start(QStringLiteral("bash"),
                {QStringLiteral(HARNESS_SCRIPT), QStringLiteral("desktop"), QStringLiteral("--dir"),
                 QString::fromLocal8Bit(dir ? dir : ""), QStringLiteral("--bound"), QStringLiteral("20"),
                 QStringLiteral("--input"), hostFile, QStringLiteral("--"), QStringLiteral("xclip"),
                 QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"),
                 QStringLiteral("-i")});
    ASSERT_TRUE(owner.waitForStarted(5000));
    ASSERT_TRUE(spin([&] {
        for (const QByteArray& t : sent())
            if (t.contains(R"(["B","FL",["text/plain"])"))
                return true;
        return machine().isCancelled() || owner.state() == QProcess::NotRunning;
    }, 15000)) << report().toStdString();
    ASSERT_FALSE(machine().isCancelled()) << "the session ended: " << report().toStdString();
    ASSERT_EQ(owner.state(), QProcess::Running)
        << "the X client ended before the browser heard of its text: " << owner.readAllStandardError().toStdString()
        << owner.readAllStandardOutput().toStdString();
    browser->processJSON(R"(["C","r",["text/plain"]])");
    std::optional<QString> got;
    ASSERT_TRUE(spin([&] { return (got = browserClipboardText()).has_value() || machine().isCancelled(); }, 15000))
        << report().right(3000).toStdString() << " refused " << rdp().hostConnection().refusedChannelPdus();
    EXPECT_EQ(withLf(*got), hostText);

    // The browser offers text with CR LF line ends; the host takes the X
    // clipboard from the first client, and another X client pastes it.
    const QString browserText = clipboardSample(QStringLiteral("\r\n"));
    browser->processJSON(R"(["C","f",["text/plain"]])");
    EXPECT_TRUE(spin([&] { return owner.state() == QProcess::NotRunning; }, 30000));
    QProcess paste;
    paste.start(QStringLiteral("bash"),
                {QStringLiteral(HARNESS_SCRIPT), QStringLiteral("desktop"), QStringLiteral("--dir"),
                 QString::fromLocal8Bit(dir ? dir : ""), QStringLiteral("--bound"), QStringLiteral("20"),
                 QStringLiteral("--"), QStringLiteral("xclip"), QStringLiteral("-selection"),
                 QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("UTF8_STRING"),
                 QStringLiteral("-o")});
    ASSERT_TRUE(paste.waitForStarted(5000));
    // The host asks for the data: the browser answers its request.
    ASSERT_TRUE(spin([&] {
        for (const QByteArray& t : sent())
            if (t.contains(R"(["B","FR",)"))
                return true;
        return paste.state() == QProcess::NotRunning;
    }, 15000)) << report().left(4000).toStdString();
    const QByteArray url = "data:text/plain," + browserText.toUtf8().toPercentEncoding();
    browser->processJSON(QJsonDocument(QJsonArray{QStringLiteral("C"), QStringLiteral("d"),
                                                  QJsonArray{QString::fromLatin1(url)}})
                             .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(spin([&] { return paste.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(paste.exitCode(), 0) << paste.readAllStandardError().toStdString();
    // xrdp 0.9.21's chansrv hands the X client the low byte of each UTF-16
    // unit it was sent (it converts in the C locale), so what xclip prints
    // shows the Format Data Response unit by unit: every unit of the text,
    // in order, line ends as CR LF, and the terminating zero.
    QByteArray lowBytes;
    for (const QChar c : withLf(browserText))
        lowBytes.append(char(c.unicode() & 0xFF));
    lowBytes.append('\0');
    QByteArray pasted = paste.readAllStandardOutput();
    pasted.replace("\r\n", "\n");
    EXPECT_EQ(pasted.size(), lowBytes.size());
    EXPECT_TRUE(pasted == lowBytes) << "first difference at "
                                    << std::mismatch(pasted.begin(), pasted.end(), lowBytes.begin(),
                                                     lowBytes.end()).first - pasted.begin();
    EXPECT_FALSE(machine().isCancelled());
    EXPECT_EQ(rdp().hostConnection().refusedChannelPdus(), 0u);

    browser->CloseHTML5Session();
}

TEST_F(ServerChannelsPeer, TheSoundChannelAnswersXrdpsFormatsWithItsPcmFormatsInItsOrder)
{
    auto recording = std::make_shared<ChannelRecording>();
    ASSERT_NO_FATAL_FAILURE(connectToPeer(recordingChannel("rdpsnd", recording)));
    // xrdp's channel server offers its formats once the desktop is up; the
    // client answers them at once.
    QVector<ChannelRecording::Message> m;
    ASSERT_TRUE(spin([&] {
        m = recording->snapshot();
        return !soundPdus(m, false, 0x07).isEmpty() || machine().isCancelled();
    }, 20000)) << describe(m).toStdString();
    const QVector<int> offered = soundPdus(m, true, 0x07);
    const QVector<int> answered = soundPdus(m, false, 0x07);
    ASSERT_EQ(offered.size(), 1) << describe(m).toStdString();
    ASSERT_EQ(answered.size(), 1) << describe(m).toStdString();
    ASSERT_LT(offered[0], answered[0]);
    const std::optional<SoundFormatsPdu> host = readSoundFormats(m[offered[0]].bytes);
    const std::optional<SoundFormatsPdu> client = readSoundFormats(m[answered[0]].bytes);
    ASSERT_TRUE(host) << m[offered[0]].bytes.toHex().constData();
    ASSERT_TRUE(client) << m[answered[0]].bytes.toHex().constData();

    // Exactly xrdp's PCM formats that the browser's coders carry (16-bit
    // samples, one or two channels), byte for byte and in xrdp's order.
    QVector<QByteArray> pcm;
    for (const QByteArray& f : host->formats)
        if (le16(f, 0) == 0x0001 && le16(f, 14) == 16 && (le16(f, 2) == 1 || le16(f, 2) == 2))
            pcm.append(f);
    ASSERT_FALSE(pcm.isEmpty()) << describeFormats(host->formats).toStdString();
    EXPECT_EQ(client->formats, pcm) << "xrdp: " << describeFormats(host->formats).toStdString()
                                    << "\nclient: " << describeFormats(client->formats).toStdString();
    EXPECT_EQ(client->version, 6);
    EXPECT_EQ(client->volume, 0xFFFFFFFFu);

    // Quality Mode (MS-RDPEA 2.2.2.3, high quality) right after the
    // formats, only for a host of version 6 or later.
    const QVector<int> quality = soundPdus(m, false, 0x0C);
    if (host->version > 5) {
        ASSERT_EQ(quality.size(), 1) << "xrdp's version " << host->version << "\n" << describe(m).toStdString();
        EXPECT_EQ(quality[0], answered[0] + 1);
        EXPECT_EQ(m[quality[0]].bytes.toHex(), QByteArray("0c00040002000000"));
    } else {
        EXPECT_TRUE(quality.isEmpty()) << "xrdp's version " << host->version;
    }
    EXPECT_FALSE(machine().isCancelled());
    EXPECT_EQ(rdp().hostConnection().refusedChannelPdus(), 0u);

    browser->CloseHTML5Session();
}

TEST_F(ServerChannelsPeer, TheHostsSoundTrainingIsAnsweredThroughTheSession)
{
    auto recording = std::make_shared<ChannelRecording>();
    ASSERT_NO_FATAL_FAILURE(connectToPeer(recordingChannel("rdpsnd", recording)));
    // xrdp's sound channel trains (MS-RDPEA 2.2.3.1): the browser hears of
    // it, and its answer goes back through the session's sound channel.
    static const QRegularExpression training(QStringLiteral(R"re(\["A","T",\[(\d+),(\d+)\])re"));
    QRegularExpressionMatch t;
    ASSERT_TRUE(spin([&] {
        for (const QByteArray& text : sent())
            if ((t = training.match(QString::fromUtf8(text))).hasMatch())
                return true;
        return machine().isCancelled();
    }, 15000)) << report().right(3000).toStdString();
    ASSERT_TRUE(t.hasMatch());
    ASSERT_NE(rdp().channelRelay().soundPlugin(), nullptr);
    // What the browser heard is the Training PDU xrdp sent.
    QVector<ChannelRecording::Message> m = recording->snapshot();
    const QVector<int> trainings = soundPdus(m, true, 0x06);
    ASSERT_EQ(trainings.size(), 1) << describe(m).toStdString();
    const QByteArray& pdu = m[trainings[0]].bytes;
    ASSERT_GE(pdu.size(), 8);
    EXPECT_EQ(le16(pdu, 4), t.captured(1).toUInt());
    EXPECT_EQ(le16(pdu, 6), t.captured(2).toUInt());

    // xrdp's channel server logs each Training Confirm it takes; earlier
    // connections to the same desktop have been logged too.
    const int before = chansrvTrainingLines();
    ASSERT_GE(before, 0);
    browser->processJSON(QStringLiteral(R"(["a","t",[%1,%2]])").arg(t.captured(1), t.captured(2)).toUtf8());
    // The Training Confirm (MS-RDPEA 2.2.3.2) with the browser's time stamp
    // and pack size.
    const QVector<int> confirms = soundPdus(recording->snapshot(), false, 0x06);
    ASSERT_EQ(confirms.size(), 1);
    QByteArray confirm = QByteArray::fromHex("06000400");
    confirm.append(pdu.mid(4, 4));
    EXPECT_EQ(recording->snapshot()[confirms[0]].bytes.toHex(), confirm.toHex());
    int after = before;
    EXPECT_TRUE(spin([&] { return (after = chansrvTrainingLines()) > before || machine().isCancelled(); }, 10000, 100))
        << "xrdp's channel server logged no round trip (" << before << " before)";
    EXPECT_EQ(after, before + 1);
    EXPECT_FALSE(machine().isCancelled()) << report().right(3000).toStdString();
    EXPECT_EQ(rdp().hostConnection().refusedChannelPdus(), 0u);

    browser->CloseHTML5Session();
}

TEST_F(ServerChannelsPeer, TheHostsLogonAndABrowserResizeReachTheDesktop)
{
    connectToPeer();
    // xrdp's device redirection tells of the logon, and it opens the
    // display control channel.
    ASSERT_TRUE(spin([&] { return rdp().record().remoteResizeEnabled || machine().isCancelled(); }, 15000))
        << report().toStdString();
    EXPECT_TRUE(report().contains(QStringLiteral(R"(["C","S",["Logged in")")));
    ASSERT_TRUE(spin([&] { return rdp().context()->channels->GetDispContext() != nullptr || machine().isCancelled(); },
                     15000));

    // The X session has the connection's size once xrdp has joined the
    // connection to it and holds its picture. A resize before that has the
    // X server replace the picture xrdp is about to take, and xrdp drops
    // the connection.
    const QByteArray joined = QStringLiteral("dimensions:    %1x%2 pixels")
                                  .arg(rdp().record().displayState.Width)
                                  .arg(rdp().record().displayState.Height)
                                  .toLatin1();
    std::optional<QByteArray> dimensions = onDesktop({QStringLiteral("xdpyinfo")});
    ASSERT_TRUE(dimensions) << lastStepErrors.toStdString();
    ASSERT_TRUE(dimensions->contains(joined)) << dimensions->toStdString();

    // A resize: one monitor goes out, xrdp reactivates at the new size and
    // the X session has it.
    rdp().window().SetResizeDesktop(1280, 800);
    ASSERT_TRUE(rdp().window().OnResizeDesktop());
    EXPECT_EQ(rdp().record().displayState.Width, 1280);
    ASSERT_TRUE(spin([&] { return report().contains(QStringLiteral(R"(["C","DS",[1280,800])")) ||
                                  machine().isCancelled(); },
                     15000))
        << report().toStdString();
    ASSERT_TRUE(spin([&] {
        dimensions = onDesktop({QStringLiteral("xdpyinfo")});
        return !dimensions || dimensions->contains("dimensions:    1280x800 pixels");
    }, 20000));
    ASSERT_TRUE(dimensions) << lastStepErrors.toStdString();
    EXPECT_FALSE(machine().isCancelled()) << report().toStdString();
    EXPECT_EQ(rdp().context()->rdp()->connectionState(), CS_ACTIVE);

    browser->CloseHTML5Session();
}

} // namespace
