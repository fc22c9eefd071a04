// The sound output channel between a host and the browser: the format
// exchange, training and blocks to the browser, the browser's answers to
// the host, what is dropped, pass-through mode, and host sound at several
// rates decoded back with libopus.

#include "ChannelTestSupport.h"

#include "channels/AudioCoding.h"
#include "channels/BrowserSoundCoding.h"
#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Audin.h"
#include "channels/sound/Rdpsnd.h"
#include "channels/sound/RdpsndPlugin.h"

#include <QFile>
#include <QtEndian>

#include <opus.h>

#include <cmath>

namespace {

using namespace chantest;

QByteArray vector(const char* name) {
    QFile file(QStringLiteral(RDPSND_VECTORS_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QByteArray hex;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#'))
            hex += line;
    return QByteArray::fromHex(hex);
}

QByteArray pdu(uint8_t type, const QByteArray& body) {
    return u8(type) + u8(0) + le16(uint16_t(body.size())) + body;
}

struct Format {
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
    QByteArray extra;
};

QByteArray formatBytes(const Format& f) {
    const uint16_t align = uint16_t(f.channels * ((f.bits + 7) / 8));
    return le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.rate * align) + le16(align) + le16(f.bits) +
           le16(uint16_t(f.extra.size())) + f.extra;
}

QByteArray serverFormats(const QVector<Format>& formats, uint16_t version, uint8_t lastBlock = 0) {
    QByteArray body = zeros(14) + le16(uint16_t(formats.size())) + u8(lastBlock) + le16(version) + u8(0);
    for (const Format& f : formats)
        body += formatBytes(f);
    return pdu(SNDC_FORMATS, body);
}

QByteArray waveInfo(uint16_t timeStamp, uint16_t formatNo, uint8_t block, const QByteArray& lead) {
    return pdu(SNDC_WAVE, le16(timeStamp) + le16(formatNo) + u8(block) + zeros(3) + lead);
}

// A sine of 16-bit samples, every channel alike.
QByteArray tone(int frames, int rate, int channels, double hz, int start = 0) {
    QByteArray out(frames * channels * 2, 0);
    for (int i = 0; i < frames; ++i) {
        const auto v = qint16(std::lround(8000 * std::sin(2 * M_PI * hz * (start + i) / rate)));
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<qint16>(v, out.data() + 2 * (i * channels + c));
    }
    return out;
}

// The length-prefixed Opus packets of the browser's binary items, decoded.
QByteArray decodeOpus(const QList<QByteArray>& items) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    EXPECT_EQ(error, OPUS_OK);
    QByteArray pcm;
    std::vector<opus_int16> area(5760 * 2);
    for (const QByteArray& item : items) {
        for (int at = 0; at + 4 <= item.size();) {
            const int length = int(qFromLittleEndian<quint32>(item.constData() + at));
            const int n = opus_decode(decoder, reinterpret_cast<const uchar*>(item.constData()) + at + 4, length,
                                      area.data(), 5760, 0);
            EXPECT_GT(n, 0);
            if (n <= 0)
                break;
            pcm.append(reinterpret_cast<const char*>(area.data()), n * 4);
            at += 4 + length;
        }
    }
    opus_decoder_destroy(decoder);
    return pcm;
}

// Frequency of the left channel of stereo samples at `rate`, by its upward
// zero crossings.
double pitch(const QByteArray& stereo, int rate) {
    const int frames = stereo.size() / 4;
    int first = -1, last = -1, crossings = 0;
    qint16 previous = 0;
    for (int i = 0; i < frames; ++i) {
        const qint16 v = qFromLittleEndian<qint16>(stereo.constData() + 4 * i);
        if (i > 0 && previous < 0 && v >= 0) {
            if (first < 0)
                first = i;
            else
                ++crossings;
            last = i;
        }
        previous = v;
    }
    return crossings > 0 ? double(crossings) * rate / (last - first) : 0;
}

class Sound : public ChannelFixture {
protected:
    void SetUp() override {
        soundCoding = makeBrowserSoundCoding();
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"rdpsnd"}));
        plugin = static_cast<rdpsndPlugin*>(manager->sound);
        ASSERT_NE(plugin, nullptr);
        connect();
        rdpSession->host.sent.clear();
        clearWritten();
    }
    bool host(const QByteArray& bytes) { return receive(1004, channelPdu(uint32_t(bytes.size()), 0x03, bytes)); }
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        QByteArray message;
        for (const SentChunk& c : sentChunks()) {
            if (c.flags & 0x01)
                message.clear();
            message += c.data;
            if (c.flags & 0x02)
                out.append(message);
        }
        rdpSession->host.sent.clear();
        return out;
    }
    // The PCM formats a host offers first, then an ADPCM one.
    void agree(const QVector<Format>& formats, uint16_t version = 6) {
        ASSERT_TRUE(host(serverFormats(formats, version)));
        replies();
        clearWritten();
    }
    // One block through Wave Info and Wave.
    void play(uint16_t formatNo, uint8_t block, const QByteArray& data, uint16_t timeStamp = 0) {
        EXPECT_TRUE(host(waveInfo(timeStamp, formatNo, block, data.left(4))));
        QByteArray wave = data;
        wave.replace(0, 4, QByteArray(4, '\0'));
        EXPECT_TRUE(host(wave));
    }

    rdpsndPlugin* plugin = nullptr;
    const Format pcm44 = {1, 2, 44100, 16, {}};
    const Format pcm48 = {1, 2, 48000, 16, {}};
    const Format pcm22mono = {1, 1, 22050, 16, {}};
    const Format adpcm = {2, 2, 22050, 4, QByteArray::fromHex("f4070700000100020000")};
};

TEST_F(Sound, RegistersAndHandsItselfToTheSession) {
    EXPECT_EQ(manager->staticChannels()[0].name, QByteArray("rdpsnd"));
    EXPECT_EQ(manager->staticChannels()[0].options, 0xC0000000u);
    ASSERT_EQ(soundChannels.size(), 1);
    EXPECT_EQ(soundChannels[0], static_cast<IRdpSoundChannel*>(plugin));
    manager->rdpc_channels_close();
    EXPECT_EQ(soundChannels.size(), 2);
    EXPECT_EQ(soundChannels.value(1), nullptr);
    EXPECT_EQ(manager->sound, nullptr);
}

TEST_F(Sound, AnnouncesTheCarriablePcmFormatsInTheHostsOrder) {
    const struct {
        uint16_t version;
        bool qualityMode;
    } cases[] = {{5, false}, {6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // 8-bit PCM and three channels the browser's coders cannot carry.
        EXPECT_TRUE(host(serverFormats({pcm44, adpcm, {1, 2, 22050, 8, {}}, {1, 3, 44100, 16, {}}, pcm22mono},
                                       c.version, 7)));
        QByteArray body = le32(3) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(2) + u8(0) + le16(6) + u8(0) +
                          formatBytes(pcm44) + formatBytes(pcm22mono);
        QVector<QByteArray> expected{pdu(SNDC_FORMATS, body)};
        if (c.qualityMode)
            expected.append(bytes({0x0C, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00}));
        EXPECT_EQ(replies(), expected);
        EXPECT_EQ(plugin->blockNo, 7);
        EXPECT_EQ(plugin->clientFormats.size(), 2);
    }
}

TEST_F(Sound, PublishedServerFormatsGiveTheirOnePcmFormat) {
    const QByteArray server = vector("server-formats.hex");
    ASSERT_EQ(server.size(), 148);
    EXPECT_TRUE(host(server));
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 1) << "wVersion 5: no Quality Mode";
    // The published client answer lists the same first format.
    const QByteArray client = vector("client-formats.hex");
    EXPECT_EQ(sent[0].mid(24, 18), client.mid(24, 18));
    EXPECT_EQ(sent[0].mid(0, 4), pdu(SNDC_FORMATS, QByteArray(20 + 18, 0)).left(4));
    EXPECT_EQ(get16(sent[0], 18), 1);  // wNumberOfFormats
    EXPECT_EQ(plugin->blockNo, 0xFF);
}

TEST_F(Sound, BrowserAnswersBecomeTheHostsConfirmations) {
    // The host's training reaches the browser; nothing goes to the host
    // until the browser answers.
    EXPECT_TRUE(host(pdu(SNDC_TRAINING, le16(100) + le16(1024))));
    EXPECT_TRUE(replies().isEmpty());
    ASSERT_EQ(browserTexts().size(), 1);
    EXPECT_EQ(browserTexts()[0], QByteArray("[\"A\",\"T\",[100,1024],\"!\"]"));

    plugin->rdpsnd_send_training_confirm_pdu(0x89da, 0x400);
    plugin->rdpsnd_send_wave_confirm_pdu(0x5ab7, 8);
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 2);
    // The published PDUs, up to their pad bytes.
    QByteArray training = vector("training-confirm.hex");
    QByteArray confirm = vector("wave-confirm.hex");
    training[1] = 0;
    confirm[1] = 0;
    confirm[7] = 0;
    EXPECT_EQ(sent[0], training);
    EXPECT_EQ(sent[1], confirm);
}

TEST_F(Sound, WaveInfoAndWaveMakeOneBlockForTheBrowser) {
    agree({pcm22mono, pcm44});
    // The first block sets the format, then opens the device; the next in
    // the same format does neither again.
    const QByteArray block = tone(2000, 22050, 1, 440);  // 4000 bytes
    play(0, 5, block, 0x1234);
    EXPECT_EQ(plugin->currentFormat, 0);
    EXPECT_TRUE(plugin->isOpen);
    QList<QByteArray> items = browserBinaries();
    ASSERT_EQ(items.size(), 1);
    // 22050 Hz mono is what the browser's WAV takes: the block as it came,
    // its first four bytes from the Wave Info, behind the RIFF header.
    EXPECT_EQ(items[0].size(), 44 + 4000);
    EXPECT_EQ(items[0].mid(44), block);

    clearWritten();
    const QByteArray second = tone(2000, 22050, 1, 440, 2000);
    play(0, 6, second);
    items = browserBinaries();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].mid(44), second);
    EXPECT_EQ(plugin->blockNo, 6);
}

TEST_F(Sound, BlocksThatCannotBePlayedAreDropped) {
    agree({pcm22mono});
    const QByteArray block = tone(100, 22050, 1, 440);
    play(0, 8, block);
    ASSERT_EQ(plugin->currentFormat, 0);
    const struct {
        const char* what;
        uint16_t formatNo;
        QByteArray wave;
    } cases[] = {
        {"format beyond the client list", 1, block},
        {"format far beyond it", 0xFFFF, block},
        {"wave shorter than its pad", 0, QByteArray("\0\0\0", 3)},
        {"empty wave", 0, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearWritten();
        const int formatBefore = plugin->currentFormat;
        EXPECT_TRUE(host(waveInfo(1, c.formatNo, 9, block.left(4))));
        EXPECT_TRUE(receive(1004, channelPdu(uint32_t(c.wave.size()), 0x03, c.wave)));
        EXPECT_TRUE(browserBinaries().isEmpty());
        EXPECT_EQ(plugin->currentFormat, formatBefore) << "device untouched";
        EXPECT_FALSE(plugin->expectingWave);
    }
    // The channel goes on: the next pair plays.
    clearWritten();
    play(0, 10, block);
    EXPECT_EQ(browserBinaries().size(), 1);
}

TEST_F(Sound, PduCutShortOrUnknownIsLeftAlone) {
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"header cut short", bytes({0x06, 0x00})},
        {"training without its pack size", pdu(SNDC_TRAINING, le16(1))},
        {"wave info without its data", pdu(SNDC_WAVE, le16(1) + le16(0) + u8(1))},
        {"volume without its value", pdu(SNDC_SETVOLUME, le16(1))},
        {"formats cut in the list", serverFormats({pcm44}, 6).left(30)},
        {"formats with extra bytes past the PDU", serverFormats({adpcm}, 6).left(42)},
        {"wave2", pdu(SNDC_WAVE2, zeros(12))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host(c.bytes);
        EXPECT_TRUE(replies().isEmpty());
        EXPECT_TRUE(browserTexts().isEmpty());
        EXPECT_FALSE(plugin->expectingWave);
    }
    EXPECT_TRUE(plugin->clientFormats.isEmpty());
}

TEST_F(Sound, FormatsCutShortKeepTheAgreedFormats) {
    agree({pcm22mono});
    host(serverFormats({pcm44, pcm22mono}, 6).left(40));
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_EQ(plugin->serverFormats.size(), 1);
    ASSERT_EQ(plugin->clientFormats.size(), 1);
    play(0, 1, tone(100, 22050, 1, 440));
    EXPECT_EQ(browserBinaries().size(), 1);
}

TEST_F(Sound, AListTooLongForTheAnswersBodySizeLeavesFormatsOut) {
    // 300 PCM formats with the most extra bytes a format may have (256):
    // 82,200 bytes of formats, more than the answer's 16-bit BodySize can
    // count. The answer keeps the formats that fit (239 of them), whole,
    // and its BodySize is what follows it.
    const int large = 300;
    const int fit = 239;
    QVector<Format> formats;
    for (int i = 0; i < large; ++i)
        formats.append({1, 2, uint32_t(44100 + i), 16, QByteArray(256, char('a' + i % 26))});
    formats.append(pcm22mono);
    LogCapture capture;
    ASSERT_TRUE(host(serverFormats(formats, 5)));
    const QVector<QByteArray> answers = replies();
    ASSERT_EQ(answers.size(), 1);
    const QByteArray& answer = answers[0];
    const uint16_t bodySize = uint16_t(uint8_t(answer[2]) | uint8_t(answer[3]) << 8);
    EXPECT_EQ(size_t(bodySize), size_t(answer.size()) - 4);
    QByteArray body = le32(3) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(fit + 1) + u8(0) + le16(6) + u8(0);
    for (int i = 0; i < fit; ++i)
        body += formatBytes(formats[i]);
    body += formatBytes(pcm22mono);
    EXPECT_EQ(answer, pdu(SNDC_FORMATS, body));
    EXPECT_TRUE(capture.contains(QStringLiteral("%1 formats left out").arg(large - fit)));
    // The host's index `fit` is the small format the answer carried last.
    ASSERT_EQ(plugin->clientFormats.size(), fit + 1);
    play(fit, 1, tone(100, 22050, 1, 440));
    EXPECT_EQ(browserBinaries().size(), 1);
}

TEST_F(Sound, ABlockCostsTheBrowserAFewTimesItsBytesAtMost) {
    // Below 8000 Hz a format is not announced: at 1 Hz each byte of a block
    // would become 22050 bytes of WAV for the browser.
    const Format slow = {1, 1, 1, 16, {}};
    const Format almost = {1, 1, 7999, 16, {}};
    const Format telephone = {1, 1, 8000, 16, {}};
    LogCapture capture;
    ASSERT_TRUE(host(serverFormats({slow, almost, telephone}, 6)));
    const QVector<QByteArray> answers = replies();
    ASSERT_FALSE(answers.isEmpty());
    QByteArray body = le32(3) + le32(0xFFFFFFFF) + le32(0) + le16(0) + le16(1) + u8(0) + le16(6) + u8(0) +
                      formatBytes(telephone);
    EXPECT_EQ(answers[0], pdu(SNDC_FORMATS, body));
    EXPECT_TRUE(capture.contains(QStringLiteral("2 formats left out, their rate is below 8000 Hz")));

    // The host's index 0 is the one format announced: a 2000-byte block is
    // 5512 bytes at 22050 Hz.
    clearWritten();
    play(0, 1, tone(1000, 8000, 1, 440));
    QList<QByteArray> items = browserBinaries();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].size(), 44 + 5512);

    // A block whose WAV form would pass 8 MiB is not converted: the browser
    // gets the header of an empty block.
    agree({telephone});
    play(0, 2, QByteArray(3200000, 1));
    items = browserBinaries();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].size(), 44);
}

TEST_F(Sound, VolumeAndCloseChangeNothingOnTheBrowserSide) {
    agree({pcm22mono});
    play(0, 1, tone(100, 22050, 1, 440));
    clearWritten();
    EXPECT_TRUE(host(pdu(SNDC_SETVOLUME, le32(0x80008000))));
    EXPECT_TRUE(host(pdu(SNDC_CLOSE, {})));
    EXPECT_FALSE(plugin->isOpen);
    EXPECT_TRUE(socketLog->written.isEmpty());
    EXPECT_TRUE(replies().isEmpty());
}

TEST_F(Sound, PassThroughLeavesAllButTheBlocksToTheBrowser) {
    rdp->passThrough = true;
    // What the plugin leaves goes raw to the browser (the core's part).
    EXPECT_FALSE(host(serverFormats({pcm22mono}, 6)));
    EXPECT_TRUE(replies().isEmpty()) << "the browser answers the formats";
    EXPECT_EQ(plugin->clientFormats.size(), 1) << "but the lists are kept";
    EXPECT_FALSE(host(pdu(SNDC_TRAINING, le16(100) + le16(1024))));
    EXPECT_FALSE(host(pdu(SNDC_SETVOLUME, le32(1))));
    EXPECT_FALSE(host(pdu(SNDC_CLOSE, {})));
    EXPECT_TRUE(browserTexts().isEmpty());
    // The blocks are still played here.
    play(0, 1, tone(100, 22050, 1, 440));
    EXPECT_EQ(browserBinaries().size(), 1);
}

TEST(SoundDuration, SixtyFourBitsAndNoDivisionByZero) {
    const struct {
        AUDIO_FORMAT format;
        int32_t bytes;
        int64_t nanoseconds;
    } cases[] = {
        {{1, 2, 44100, 176400, 4, 16, 0, {}}, 176400, 1000000000},
        {{1, 1, 22050, 44100, 2, 16, 0, {}}, 4410, 100000000},
        // 2 GB of 8-bit mono at 8 kHz: past 32 bits once in nanoseconds.
        {{1, 1, 8000, 8000, 1, 8, 0, {}}, 0x7FFFFFFF, int64_t(0x7FFFFFFF) * 1000000000 / 8000},
        // rate x channels is 2^32: wraps to 0 in 32 bits.
        {{1, 0x8000, 0x20000, 0, 0, 16, 0, {}}, 4096, 2048LL * 1000000000 / (int64_t(1) << 32)},
        {{1, 2, 0, 0, 4, 16, 0, {}}, 4000, 0},
        {{1, 0, 44100, 0, 4, 16, 0, {}}, 4000, 0},
        {{1, 2, 44100, 0, 4, 0, 0, {}}, 4000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rdpsnd_compute_audio_duration_nsecs(c.format, c.bytes), c.nanoseconds) << c.format.nSamplesPerSec;
}

// Host sound at several rates, through the channel and the browser
// session's Opus path, decoded back with libopus at 48000 Hz.
TEST_F(Sound, OpusBlocksKeepTheirPitchAtEveryHostRate) {
    session->onClientRedirectAudio(0, "opus");
    clearWritten();
    const int rates[] = {44100, 48000, 22050};
    for (const int rate : rates) {
        SCOPED_TRACE(rate);
        agree({{1, 2, uint32_t(rate), 16, {}}});
        clearWritten();
        // One second in blocks of 1/25 s with a tone of 440 Hz.
        const int block = rate / 25;
        for (int b = 0; b < 25; ++b)
            play(0, uint8_t(b), tone(block, rate, 2, 440, b * block));
        const QByteArray decoded = decodeOpus(browserBinaries());
        // The encoder takes 44100 Hz as its 48000 Hz: the browser's
        // playback rate is 44100 Hz.
        ASSERT_GT(decoded.size(), 4 * 20000);
        EXPECT_NEAR(pitch(decoded.mid(4 * 2000), 44100), 440, 3);
        session->onClientRedirectAudio(0, "opus");  // a new stream
    }
}

// A 48 kHz stream cut into blocks is encoded as that stream in one piece.
TEST(SoundStream, BlocksOfA48kStreamMatchTheStreamInOnePiece) {
    auto coding = makeBrowserSoundCoding();
    OpusEncoderSettings settings;
    const QByteArray stream = tone(48000, 48000, 2, 440);
    auto encode = [&](const QVector<int>& blockFrames) {
        std::unique_ptr<IOpusSoundEncoder> encoder = coding->makeOpusEncoder(settings);
        QByteArray out, leftover, frame, samples, resampled;
        int at = 0;
        for (int i = 0; at < 48000; ++i) {
            const int frames = std::min(blockFrames[i % blockFrames.size()], 48000 - at);
            EXPECT_TRUE(encoder->encode(stream.mid(at * 4, frames * 4), out, 960, 48000, 2, leftover, frame,
                                        samples, resampled));
            at += frames;
        }
        return std::make_pair(out, leftover);
    };
    const auto whole = encode({48000});
    const struct {
        const char* what;
        QVector<int> blocks;
    } cases[] = {
        {"20 ms blocks", {960}},
        {"odd sizes", {1, 441, 997, 4800, 7}},
        {"single frames then large", {1, 1, 1, 24000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cut = encode(c.blocks);
        EXPECT_EQ(cut.first, whole.first);
        EXPECT_EQ(cut.second, whole.second);
    }
}

// The microphone's pieces on the host's audio input channel, which a proxy
// listener accepted for the browser.
class Microphone : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
        rdp->settings()->DynamicChannelArray = {{"audin", "AUDIO_INPUT", "proxy"}};
        connect();
        dvc = manager->drdynvc;
        ASSERT_NE(dvc, nullptr);
        host(bytes({0x50, 0x00, 0x02, 0x00}));
        host(bytes({0x10, 5}) + "AUDIO_INPUT" + bytes({0}));
        rdpSession->host.sent.clear();
    }
    void host(const QByteArray& pdu) { EXPECT_TRUE(receive(1004, channelPdu(uint32_t(pdu.size()), 0x03, pdu))); }
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        QByteArray message;
        for (const SentChunk& c : sentChunks()) {
            if (c.flags & 0x01)
                message.clear();
            message += c.data;
            if (c.flags & 0x02)
                out.append(message);
        }
        rdpSession->host.sent.clear();
        return out;
    }
    drdynvcPlugin* dvc = nullptr;
};

TEST_F(Microphone, EachPieceIsDataIncomingThenData) {
    const QByteArray piece(8820, 'm');
    ASSERT_TRUE(audin_receive_wave_data(dvc, 5, piece));
    ASSERT_TRUE(audin_receive_wave_data(dvc, 5, "xy"));
    QVector<QByteArray> sent = replies();
    ASSERT_GE(sent.size(), 4);
    EXPECT_EQ(sent.first(), bytes({0x30, 5, 0x05}));
    // 8821 bytes of data cross the 1600-byte limit of a dynamic channel
    // PDU: DATA_FIRST with the total, then DATA (MS-RDPEDYC 2.2.3); put
    // back together they are 0x06 and the piece.
    ASSERT_EQ(uint8_t(sent[1][0]) & 0xF0, 0x20);
    QByteArray data = sent[1].mid(4);  // command, id, 16-bit length
    for (int i = 2; i < sent.size() - 2; ++i) {
        ASSERT_EQ(sent[i].left(2), bytes({0x30, 5}));
        data += sent[i].mid(2);
    }
    EXPECT_EQ(data, u8(0x06) + piece);
    EXPECT_EQ(sent[sent.size() - 2], bytes({0x30, 5, 0x05}));
    EXPECT_EQ(sent.last(), bytes({0x30, 5, 0x06}) + "xy");
}

TEST_F(Microphone, FailedWritesOrNoPluginAnswerFalse) {
    EXPECT_FALSE(audin_receive_wave_data(nullptr, 5, "xy"));
    // The Data Incoming goes out, the Data PDU does not.
    rdpSession->host.sendsBeforeFailure = 1;
    EXPECT_FALSE(audin_receive_wave_data(dvc, 5, "xy"));
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x30, 5, 0x05})});
}

}  // namespace
