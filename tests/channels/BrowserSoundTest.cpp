// The browser session's sound and microphone with the real coders: what
// leaves as the audio instruction decodes with libopus, and the browser's
// Opus or PCM microphone reaches the host in 50 ms pieces.

#include "channels/BrowserSoundCoding.h"

#include "SessionFakes.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <vector>

#include <opus.h>

using namespace sessiontest;

namespace {

class MicrophoneRdpSession : public FakeRdpSession {
public:
    bool hasConnectionContext() const override { return true; }
    bool audin_receive_wave_data(int, const QByteArray& wave) override
    {
        chunks << wave;
        return true;
    }
    QList<QByteArray> chunks;
};

// A browser session wired as the server wires it, with the real coders.
struct RealSession {
    RealSession()
    {
        SessionServices services;
        std::weak_ptr<FakeRdpSession> weak = rdp;
        std::shared_ptr<MachineLog> machine = std::make_shared<MachineLog>();
        services.makeStateMachine = [weak, machine](std::shared_ptr<PortavoSession>) {
            return std::make_shared<FakeStateMachine>(weak.lock(), machine);
        };
        services.soundCoding = makeBrowserSoundCoding();
        session = std::make_shared<PortavoSession>(std::make_unique<FakeSocket>(log), services);
        session->init();
    }
    // The binary messages and the texts that reached the socket, taken.
    QList<SentFrame> take()
    {
        QList<SentFrame> out = log->written;
        log->written.clear();
        return out;
    }

    std::shared_ptr<SocketLog> log = std::make_shared<SocketLog>();
    std::shared_ptr<MicrophoneRdpSession> rdp = std::make_shared<MicrophoneRdpSession>();
    std::shared_ptr<PortavoSession> session;
};

QByteArray tone(int frames, int rate, int channels, double hz)
{
    QByteArray bytes(frames * channels * 2, Qt::Uninitialized);
    for (int f = 0; f < frames; ++f) {
        const qint16 value = qint16(8000 * std::sin(2 * M_PI * hz * f / rate));
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<qint16>(value, bytes.data() + 2 * (f * channels + c));
    }
    return bytes;
}

double rms(const QByteArray& pcm)
{
    double sum = 0;
    const int n = pcm.size() / 2;
    for (int i = 0; i < n; ++i) {
        const double v = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        sum += v * v;
    }
    return n ? std::sqrt(sum / n) : 0;
}

std::vector<QByteArray> packetsOf(const QByteArray& data)
{
    std::vector<QByteArray> packets;
    int at = 0;
    while (data.size() - at >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(data.constData() + at);
        at += 4;
        if (length > quint32(data.size() - at))
            break;
        packets.push_back(data.mid(at, int(length)));
        at += int(length);
    }
    EXPECT_EQ(at, data.size()) << "length-prefixed packets do not fill the payload";
    return packets;
}

// Decodes every packet with a fresh libopus decoder; frames per packet in
// frameCounts.
QByteArray decodeAll(const std::vector<QByteArray>& packets, std::vector<int>* frameCounts = nullptr)
{
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    EXPECT_EQ(error, OPUS_OK);
    QByteArray out;
    std::vector<opus_int16> area(5760 * 2);
    for (const QByteArray& packet : packets) {
        const int n = opus_decode(decoder, reinterpret_cast<const unsigned char*>(packet.constData()),
                                  packet.size(), area.data(), 5760, 0);
        EXPECT_GT(n, 0);
        if (n <= 0)
            break;
        if (frameCounts)
            frameCounts->push_back(n);
        out.append(reinterpret_cast<const char*>(area.data()), n * 4);
    }
    opus_decoder_destroy(decoder);
    return out;
}

// The browser's microphone: 48000 Hz stereo Opus, 960 frames a packet,
// each length-prefixed.
QByteArray browserOpus(int packets)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    EXPECT_EQ(error, OPUS_OK);
    const QByteArray pcm = tone(960 * packets, 48000, 2, 440);
    QByteArray out;
    unsigned char packet[4000];
    for (int p = 0; p < packets; ++p) {
        const int n = opus_encode(encoder, reinterpret_cast<const opus_int16*>(pcm.constData()) + p * 960 * 2,
                                  960, packet, sizeof packet);
        EXPECT_GT(n, 0);
        char length[4];
        qToLittleEndian<quint32>(quint32(n), length);
        out.append(length, 4);
        out.append(reinterpret_cast<const char*>(packet), n);
    }
    opus_encoder_destroy(encoder);
    return out;
}

TEST(BrowserSound, OpusPlayDecodesBackWithLibopus)
{
    RealSession s;
    s.session->onClientRedirectAudio(0, "opus");
    RdpApi::Audio& audio = s.session->rdpApi()->audio;

    // 5000 frames: five packets, 200 frames wait for the next block.
    audio.Play(1, 0, 1, tone(5000, 44100, 2, 440), 44100, 2, 16);
    QList<SentFrame> written = s.take();
    ASSERT_EQ(written.size(), 2);
    ASSERT_TRUE(written[0].binary);
    EXPECT_EQ(written[1].bytes, QByteArray("[\"A\",\"P\",[\"$application/ogg\",1,1,1133],\"!\"]"));
    std::vector<int> frames;
    const QByteArray decoded = decodeAll(packetsOf(written[0].bytes), &frames);
    EXPECT_EQ(frames, std::vector<int>(5, 960));
    // Past the codec's start the tone is there at about its level (8000
    // peak: 5657 RMS).
    EXPECT_NEAR(rms(decoded.mid(2000 * 4)), 5657, 1200);

    // 760 frames more fill the sixth frame with the 200 left over.
    audio.Play(2, 0, 2, tone(760, 44100, 2, 440), 44100, 2, 16);
    written = s.take();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(packetsOf(written[0].bytes).size(), 1u);
}

TEST(BrowserSound, HostSoundAtOtherRatesIsResampledNotDropped)
{
    const struct {
        int rate, channels, frames;
        size_t packets;
    } cases[] = {
        // 100 ms each: 4410 frames at 44100 Hz, four packets and 570 left.
        {22050, 2, 2205, 4},
        {48000, 2, 4800, 4},
        {22050, 1, 2205, 4},
        {11025, 2, 1102, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        RealSession s;
        s.session->onClientRedirectAudio(0, "opus");
        MessageCapture capture;
        s.session->rdpApi()->audio.Play(1, 0, 1, tone(c.frames, c.rate, c.channels, 440), c.rate, c.channels, 16);
        EXPECT_FALSE(capture.contains(QStringLiteral("encoding failed")));
        const QList<SentFrame> written = s.take();
        ASSERT_EQ(written.size(), 2);
        const std::vector<QByteArray> packets = packetsOf(written[0].bytes);
        EXPECT_EQ(packets.size(), c.packets);
        EXPECT_NEAR(rms(decodeAll(packets).mid(2000 * 4)), 5657, 1200);
    }
}

TEST(BrowserSound, WavPlayIsMono22050WithItsHeader)
{
    RealSession s;
    s.session->rdpApi()->audio.Play(1, 0, 1, tone(4410, 44100, 2, 440), 44100, 2, 16);
    const QList<SentFrame> written = s.take();
    ASSERT_EQ(written.size(), 2);
    const QByteArray wav = written[0].bytes;
    ASSERT_EQ(wav.size(), 44 + 4410);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 4410u);
    // Every second frame, its two channels halved and added (so an odd
    // sample loses one).
    const QByteArray source = tone(4410, 44100, 1, 440);
    for (int i = 0; i < 2205; ++i) {
        const int want = qFromLittleEndian<qint16>(source.constData() + 4 * i);
        const int got = qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i);
        ASSERT_LE(std::abs(want - got), 1) << i;
    }
}

// Frames of 44100 Hz sound a continuing stream makes of the first n frames
// at 48000 Hz: the outputs at k x 48000 / 44100 source frames that have a
// right neighbour.
int streamFramesAt44100(long long n)
{
    return int(((n - 1) * 44100 + 47999) / 48000);
}

TEST(BrowserSound, OpusMicrophoneDropsEachStreamsOwnStart)
{
    // Two sessions, one stream each: both drop their decoder's first 312
    // frames, neither shares the other's count; the decoder's 48000 Hz
    // sound reaches the host at 44100 Hz.
    const QByteArray stream = browserOpus(10);
    const int decodedFrames = 10 * 960 - 312; // 9288
    const int decodedBytes = streamFramesAt44100(decodedFrames) * 4; // 34132
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RealSession s;
        s.session->microphone().start(3, "opus");
        s.session->onAudin(stream);
        EXPECT_EQ(s.rdp->chunks.size(), decodedBytes / 8820);
        EXPECT_EQ(s.session->microphone().pending().size(), decodedBytes % 8820);
        for (const QByteArray& chunk : s.rdp->chunks)
            EXPECT_EQ(chunk.size(), 8820);
        EXPECT_NEAR(rms(s.rdp->chunks.value(1)), 5657, 1200);

        // The same stream again in the same session: no second skip.
        s.session->onAudin(stream);
        EXPECT_EQ(s.rdp->chunks.size() * 8820 + s.session->microphone().pending().size(),
                  streamFramesAt44100(decodedFrames + 10 * 960) * 4);
    }
}

TEST(BrowserSound, MicrophoneOpusWithAHostileLengthIsRefused)
{
    RealSession s;
    s.session->microphone().start(3, "opus");
    QByteArray item = browserOpus(3);
    // A length header that points far past the item.
    item.append("\xff\xff\xff\x7f", 4);
    item.append("abc");
    s.session->onAudin(item);
    // The good packets before it are kept; nothing is read past the item.
    EXPECT_EQ(s.session->microphone().pending().size(), streamFramesAt44100(3 * 960 - 312) * 4);
    EXPECT_TRUE(s.rdp->chunks.isEmpty()) << "a failed piece returns before sending";
}

TEST(BrowserSound, PcmMicrophoneIsConvertedAndKeepsItsRest)
{
    RealSession s;
    s.session->microphone().start(3, "pcm");
    QByteArray piece;
    for (int i = 0; i < 750; ++i) {
        char sample[2];
        qToLittleEndian<qint16>(qint16(i * 40 - 15000), sample);
        piece.append(sample, 2);
    }
    // 1500 bytes of 22050 Hz mono: 6000 bytes of 44100 Hz stereo.
    s.session->onAudin(piece);
    s.session->onAudin(piece);
    ASSERT_EQ(s.rdp->chunks.size(), 1);
    EXPECT_EQ(s.session->microphone().pending().size(), 3180);
    // Each sample four times: twice in time, in both channels; the second
    // piece follows the first without a gap.
    const QByteArray& chunk = s.rdp->chunks[0];
    for (int i = 0; i < 8820 / 2; ++i) {
        const int source = (i / 4) % 750;
        ASSERT_EQ(qFromLittleEndian<qint16>(chunk.constData() + 2 * i), qint16(source * 40 - 15000)) << i;
    }
}

} // namespace
