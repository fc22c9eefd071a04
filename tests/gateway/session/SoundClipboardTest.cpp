// Sound, microphone and clipboard between the browser and the RDP session's
// channels, against a recording RDP session and recording sound coders.

#include "SessionFakes.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

using namespace sessiontest;

namespace {

// The test and the coders share one log through a shared_ptr. The tests both read it and steer it:
// canMakeEncoder and canMakeDecoder act on the next request for a coder, while encodeOk is read on
// each encode call and so also affects an encoder that already exists.
struct CoderLog {
    // Encoder calls: frame size, rate, channels, pcm size, leftover size on entry.
    struct EncodeCall {
        int frameSize, rate, channels, pcmBytes, leftoverBytes;
    };
    QList<EncodeCall> encodes;
    QList<OpusEncoderSettings> encoderSettings;
    int decodersMade = 0;
    QList<int> decodeAreaSizes;
    struct WavCall {
        int rate, channels, outRate, outChannels;
    };
    QList<WavCall> wavs;
    // The largest PCM input in bytes over all encodeWav calls, whether the call came from sound
    // for the browser or from the microphone.
    int largestWavInput = 0;
    bool canMakeEncoder = true;
    bool canMakeDecoder = true;
    bool encodeOk = true;
};

// Appends one "packet" per call: the marker and the pcm size; keeps the
// last three bytes of every block as leftover.
class RecordingEncoder : public IOpusSoundEncoder {
public:
    explicit RecordingEncoder(std::shared_ptr<CoderLog> log) : m_log(std::move(log)) {}
    bool encode(const QByteArray& pcm, QByteArray& out, int frameSize, int rate, int channels, QByteArray& leftover,
                QByteArray&, QByteArray&, QByteArray&) override
    {
        // Logged before the failure check and before leftover is overwritten, so failed calls
        // count too and leftoverBytes shows what the previous call left behind.
        m_log->encodes << CoderLog::EncodeCall{frameSize, rate, channels, int(pcm.size()), int(leftover.size())};
        if (!m_log->encodeOk)
            return false;
        out.append("pkt" + QByteArray::number(pcm.size()));
        // Replaces the leftover instead of adding to it, so after a block of three bytes or more
        // the next call must see exactly 3.
        leftover = pcm.right(3);
        return true;
    }

private:
    std::shared_ptr<CoderLog> m_log;
};

// "Decodes" by copying: each item's bytes are its PCM. An item that begins
// with "bad" appends its first three bytes and fails.
class CopyingDecoder : public IOpusSoundDecoder {
public:
    explicit CopyingDecoder(std::shared_ptr<CoderLog> log) : m_log(std::move(log)) {}
    bool decode(QByteArray& out, const QByteArray& in, QByteArray& area) override
    {
        // The size of the caller's work area is noted for failing pieces as well, since both
        // failure branches come after this line.
        m_log->decodeAreaSizes << int(area.size());
        if (in.startsWith("bad")) {
            // The three bytes stay in out although the call fails, which lets a test tell sound
            // kept from before the failure from sound that was never decoded.
            out.append(in.left(3));
            return false;
        }
        // A piece whose packets decode until its last one fails.
        if (in.startsWith("late-failure")) {
            out.append(in);
            return false;
        }
        out.append(in);
        return true;
    }

private:
    std::shared_ptr<CoderLog> m_log;
};

// Converts sizes as the real converter does and fills the samples with 'w'.
class RecordingCoding : public ISoundCoding {
public:
    explicit RecordingCoding(std::shared_ptr<CoderLog> log) : m_log(std::move(log)) {}
    std::unique_ptr<IOpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings& settings) override
    {
        // The settings are recorded even when no encoder is handed out, so a refused request still
        // shows in the log.
        m_log->encoderSettings << settings;
        if (!m_log->canMakeEncoder)
            return nullptr;
        return std::make_unique<RecordingEncoder>(m_log);
    }
    std::unique_ptr<IOpusSoundDecoder> makeOpusDecoder(int rate, int channels) override
    {
        // These checks run for every decoder a test causes to be made. They fix the microphone's
        // Opus format at 48000 Hz stereo, which is 4 bytes per 16-bit frame.
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(channels, 2);
        if (!m_log->canMakeDecoder)
            return nullptr;
        ++m_log->decodersMade;
        return std::make_unique<CopyingDecoder>(m_log);
    }
    bool encodeWav(const QByteArray& pcm, QByteArray& out, int rate, int channels, int outRate,
                   int outChannels) override
    {
        m_log->wavs << CoderLog::WavCall{rate, channels, outRate, outChannels};
        m_log->largestWavInput = std::max(m_log->largestWavInput, int(pcm.size()));
        // A frame is one 16-bit sample per channel, so channels must not be zero. The 64-bit type
        // keeps the later product with outRate from overflowing.
        const qint64 frames = pcm.size() / (2 * channels);
        // Multiplies by outRate before dividing by rate, so that only the final frame count is
        // truncated. 17640 bytes of 44100 Hz stereo are 4410 frames, become 2205 at 22050 Hz, and
        // give 4410 bytes of mono. The result replaces what out held.
        out = QByteArray(int(frames * outRate / rate * outChannels * 2), 'w');
        return true;
    }

private:
    std::shared_ptr<CoderLog> m_log;
};

// The RDP session's channels, recorded.
class ChannelRdpSession : public FakeRdpSession {
public:
    void setAudioMode(int mode) override { audioMode = mode; }
    bool hasConnectionContext() const override { return context; }
    bool hasClipboardChannel() const override { return clipboard; }
    void cliprdr_send_text_format_list() override { ++formatLists; }
    void setClipboardRequestedFormat(unsigned int format) override { requestedFormat = int(format); }
    void cliprdr_send_format_data_request(unsigned int format) override { requests << int(format); }
    void cliprdr_send_format_data_response(const void* data, unsigned int length) override
    {
        // A null pointer is stored as a null QByteArray, so a test can recognise a failed response
        // with isNull(). The length is kept in its own list because it is a separate argument.
        responses << (data ? QByteArray(static_cast<const char*>(data), int(length)) : QByteArray());
        responseLengths << length;
    }
    bool audin_receive_wave_data(int format, const QByteArray& wave) override
    {
        // The format and the chunk are appended together, so equal indexes in the two lists belong
        // to the same call.
        microphoneFormats << format;
        microphoneChunks << wave;
        return true;
    }

    // The value -1 means that setAudioMode has not been called; requestedFormat uses the same
    // mark.
    int audioMode = -1;
    bool context = true;
    bool clipboard = true;
    int formatLists = 0;
    int requestedFormat = -1;
    QList<int> requests;
    QList<QByteArray> responses;
    QList<unsigned int> responseLengths;
    QList<int> microphoneFormats;
    QList<QByteArray> microphoneChunks;
};

// Fixture for all the session tests here. It replaces the base fixture's RDP session with one that
// records channel calls, and builds the browser session with the recording coders.
class SoundClipboard : public SessionFixture {
protected:
    // The member initialisers run before this body, so channels already exists here although it is
    // declared further down. From now on rdp and channels are two owners of the same object.
    SoundClipboard() { rdp = channels; }

    void SetUp() override
    {
        // As SessionFixture::makeSession, with the recording coders.
        SessionServices services;
        // The factories capture a weak pointer. A shared one would keep the RDP session alive
        // inside them, and dropAllRdpSessions could no longer end it.
        std::weak_ptr<FakeRdpSession> rdpSession = rdp;
        std::shared_ptr<MachineLog> machine = machineLog;
        std::shared_ptr<FlowLog> flow = flowLog;
        services.makeStateMachine = [rdpSession, machine](std::shared_ptr<PortavoSession>) {
            return std::make_shared<FakeStateMachine>(rdpSession.lock(), machine);
        };
        services.makeImageCompressor = compressorOf(rdpSession);
        services.makeFlowControl = [flow](PortavoSession*) { return std::make_unique<FakeFlowControl>(flow); };
        services.soundCoding = std::make_shared<RecordingCoding>(coder);
        auto fake = std::make_unique<FakeSocket>(socketLog);
        // The raw pointer has to be taken before the unique_ptr is moved into the session. It is
        // valid for as long as the session keeps the socket.
        socket = fake.get();
        session = std::make_shared<PortavoSession>(std::move(fake), services);
        socket->session = session.get();
        session->init();
    }

    RdpApi::Audio& audio() { return session->rdpApi()->audio; }
    RdpApi::Clipboard& clipboard() { return session->rdpApi()->clipboard; }

    // Long names and data URLs in place of binary messages.
    void longNamesWithoutBinaryFrames()
    {
        // The setup is changed before SetInfo is called, and the written messages are cleared
        // last, so a test compares only the messages that it causes itself.
        rdp->setup.textOnly = 1;
        rdp->setup.renderMode = 1;
        session->SetInfo();
        clearWritten();
    }

    // The RDP session goes away, the fixture's own reference too.
    void dropAllRdpSessions()
    {
        dropRdpSession();
        // channels is a second owner beside rdp. Without this reset the weak pointers to the RDP
        // session would still lock.
        channels.reset();
    }

    std::shared_ptr<ChannelRdpSession> channels = std::make_shared<ChannelRdpSession>();
    std::shared_ptr<CoderLog> coder = std::make_shared<CoderLog>();
};

// Reads without a bounds check: the caller must know that at + 4 bytes exist, which is why tests
// assert the size before looking at fields.
quint32 le32(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 le16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// ---------------------------------------------------------------------------
// Sound for the browser

TEST_F(SoundClipboard, FirstWavBlockCarriesItsFormatAfterTheBinaryMessage)
{
    // 17640 bytes of 16-bit stereo at 44100 Hz: 100 ms, 2205 samples at
    // 22050 Hz mono.
    audio().Play(1234, 9, 7, QByteArray(17640, '\0'), 44100, 2, 16);
    QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    ASSERT_TRUE(written[0].binary);
    // The sound itself travels in the binary frame before this text. The duration 1000 is in
    // tenths of a millisecond: 17640 bytes are 4410 stereo frames, or 100 ms at 44100 Hz. The
    // second argument of Play, 9, does not appear in the message.
    EXPECT_EQ(written[1].bytes, QByteArray("[\"A\",\"P\",[\"$audio/wav\",1234,7,1000,22050,1],\"!\"]"));

    const QByteArray wav = written[0].bytes;
    ASSERT_EQ(wav.size(), 44 + 4410);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    // The RIFF length leaves out its own first 8 bytes: 44 - 8 + 4410 = 4446.
    EXPECT_EQ(le32(wav, 4), 4446u);
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u);
    EXPECT_EQ(le16(wav, 22), 1u);
    EXPECT_EQ(le32(wav, 24), 22050u);
    // Bytes per second: 22050 samples of one channel at 2 bytes each. That this equals the input's
    // sample rate is a coincidence of the numbers.
    EXPECT_EQ(le32(wav, 28), 44100u);
    EXPECT_EQ(le16(wav, 32), 2u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(le32(wav, 40), 4410u);
    EXPECT_EQ(wav.mid(44), QByteArray(4410, 'w'));
    ASSERT_EQ(coder->wavs.size(), 1);
    EXPECT_EQ(coder->wavs[0].rate, 44100);
    EXPECT_EQ(coder->wavs[0].channels, 2);
    EXPECT_EQ(coder->wavs[0].outRate, 22050);
    EXPECT_EQ(coder->wavs[0].outChannels, 1);

    // 3528 bytes: 20 ms. Later blocks carry three numbers only.
    audio().Play(1235, 9, 8, QByteArray(3528, '\0'), 44100, 2, 16);
    written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[1].bytes, QByteArray("[\"A\",\"P\",[\"$audio/wav\",1235,8,200],\"!\"]"));
    // 3528 bytes are 882 stereo frames, halved to 441 mono samples of 2 bytes.
    EXPECT_EQ(le32(written[0].bytes, 40), 882u);
}

TEST_F(SoundClipboard, NativeClientGetsBareSamples)
{
    session->onHello("Native", 0, 0, 0, 0, "UA", 1, 2, "");
    clearWritten();
    audio().Play(1, 0, 1, QByteArray(3528, '\0'), 44100, 2, 16);
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    // The same input gives 882 bytes of samples for other clients too, but there a 44-byte header
    // comes first; here the frame holds nothing else.
    EXPECT_EQ(written[0].bytes, QByteArray(882, 'w'));
}

TEST_F(SoundClipboard, WavAsDataUrlWithLongNames)
{
    longNamesWithoutBinaryFrames();
    // Eight bytes are two stereo frames, which become one mono sample, hence the header for 2
    // bytes and the "ww" below. The duration of 2500 * 8 / 44100 tenths of a millisecond truncates
    // to 0.
    audio().Play(5, 0, 6, QByteArray(8, '\0'), 44100, 2, 16);
    QByteArray wav;
    RdpApi::Audio::addWavHeader(wav, 2, 16);
    wav.append("ww");
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"audio\",\"Play\",[\"data:audio/wav;base64," + wav.toBase64() +
                                         "\",5,6,0,22050,1],\"!\"]"});
}

TEST_F(SoundClipboard, OpusBlocksGoThroughTheSessionEncoder)
{
    session->onClientRedirectAudio(3, "opus");
    EXPECT_EQ(channels->audioMode, 3);
    EXPECT_TRUE(audio().usesOpus());
    // The encoder is requested while the redirect is handled, before any block is played, so its
    // settings can be checked at once.
    ASSERT_EQ(coder->encoderSettings.size(), 1);
    const OpusEncoderSettings& s = coder->encoderSettings[0];
    EXPECT_EQ(std::vector<int>({s.sampleRate, s.channels, s.application, s.bitrate, s.bandwidth, s.vbr,
                                s.vbrConstraint, s.complexity, s.inbandFec, s.forceChannels, s.dtx,
                                s.packetLossPercent, s.lsbDepth}),
              std::vector<int>({48000, 2, 2049, 58500, -1000, 1, 0, 10, 0, -1000, 0, 0, 16}));

    audio().Play(10, 0, 1, QByteArray(17640, '\0'), 44100, 2, 16);
    // The second block changes both rate and channel count without a new redirect. Its duration is
    // 5000 * 1000 / 22050 = 226.7, sent as 226.
    audio().Play(11, 0, 2, QByteArray(1000, '\0'), 22050, 1, 16);
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(written[0].bytes, QByteArray("pkt17640"));
    EXPECT_EQ(written[1].bytes, QByteArray("[\"A\",\"P\",[\"$application/ogg\",10,1,1000],\"!\"]"))
        << "the first Opus block has no format numbers";
    EXPECT_EQ(written[2].bytes, QByteArray("pkt1000"));
    EXPECT_EQ(written[3].bytes, QByteArray("[\"A\",\"P\",[\"$application/ogg\",11,2,226],\"!\"]"));
    ASSERT_EQ(coder->encodes.size(), 2);
    // At the encoder's 48000 Hz, 960 samples are 20 ms. The value is the same whatever the rate of
    // the block.
    EXPECT_EQ(coder->encodes[0].frameSize, 960);
    EXPECT_EQ(coder->encodes[1].rate, 22050) << "any rate goes to the encoder, which resamples";
    EXPECT_EQ(coder->encodes[1].channels, 1);
    EXPECT_EQ(coder->encodes[1].leftoverBytes, 3) << "the rest of one block leads the next";

    // A later switch to WAV does not bring the first block's numbers back.
    session->onClientRedirectAudio(3, "pcm");
    EXPECT_FALSE(audio().usesOpus());
    audio().Play(12, 0, 3, QByteArray(3528, '\0'), 44100, 2, 16);
    // The Opus blocks have already used up the first-block state, so the browser gets no 22050 and
    // 1 here even though this is the first WAV block.
    EXPECT_EQ(texts().last(), QByteArray("[\"A\",\"P\",[\"$audio/wav\",12,3,200],\"!\"]"));
}

TEST_F(SoundClipboard, OpusSetUpIsCaseSensitiveAndNeedsTheRdpSession)
{
    // The name is compared exactly: "OPUS" leaves the session on WAV and no encoder is requested.
    session->onClientRedirectAudio(1, "OPUS");
    EXPECT_FALSE(audio().usesOpus());
    EXPECT_TRUE(coder->encoderSettings.isEmpty());

    dropAllRdpSessions();
    session->onClientRedirectAudio(1, "opus");
    EXPECT_FALSE(audio().usesOpus());
    EXPECT_TRUE(coder->encoderSettings.isEmpty());
}

TEST_F(SoundClipboard, FailedEncodingStillSendsTheBlockAndTracesIt)
{
    coder->canMakeEncoder = false;
    session->onClientRedirectAudio(0, "opus");
    // The choice of Opus holds even though no encoder could be made, so Play takes the Opus path
    // and does not fall back to WAV.
    EXPECT_TRUE(audio().usesOpus());
    {
        MessageCapture capture;
        audio().Play(1, 0, 1, QByteArray(3528, '\0'), 44100, 2, 16);
        EXPECT_TRUE(capture.contains(QStringLiteral("AudioPacket")) &&
                    capture.contains(QStringLiteral("encoding failed")));
    }
    QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    // An empty binary frame still goes out ahead of the instruction, so the two messages of a
    // block stay paired and the browser still learns the block number and duration.
    EXPECT_TRUE(written[0].bytes.isEmpty());
    EXPECT_EQ(written[1].bytes, QByteArray("[\"A\",\"P\",[\"$application/ogg\",1,1,200],\"!\"]"));

    // With an encoder whose frame fails, the same.
    coder->canMakeEncoder = true;
    coder->encodeOk = false;
    // A second redirect is needed because the encoder is made during the redirect and not by Play;
    // setting canMakeEncoder alone would change nothing.
    session->onClientRedirectAudio(0, "opus");
    audio().Play(2, 0, 2, QByteArray(3528, '\0'), 44100, 2, 16);
    written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].bytes.isEmpty());
}

TEST_F(SoundClipboard, BlockWithoutRdpSessionKeepsTheFirstBlockNumbers)
{
    // Keeps the RDP side so that the same one can be put back after the session has run without
    // it.
    const RdpSide keep = RdpSide::of(rdp);
    session->setRdpSession(RdpSide());
    audio().Play(1, 0, 1, QByteArray(3528, '\0'), 44100, 2, 16);
    EXPECT_TRUE(takeWritten().isEmpty());
    // The block is neither written nor left queued, so it cannot turn up later once the RDP
    // session is back.
    EXPECT_TRUE(session->immediateBuffer().isEmpty());

    session->setRdpSession(keep);
    audio().Play(2, 0, 2, QByteArray(3528, '\0'), 44100, 2, 16);
    // The dropped block did not count as the first one: block 2 still carries the format numbers
    // 22050 and 1, without which the browser would never be told the format.
    EXPECT_EQ(texts().last(), QByteArray("[\"A\",\"P\",[\"$audio/wav\",2,2,200,22050,1],\"!\"]"));
}

TEST_F(SoundClipboard, PacketSizeTraceNamesTheBlock)
{
    {
        // Checks the default level first, in a scope of its own, so that this capture has ended
        // before the one that expects the trace begins.
        MessageCapture capture;
        audio().Play(1, 0, 7, QByteArray(3528, '\0'), 44100, 2, 16);
        EXPECT_FALSE(capture.contains(QStringLiteral("cBlockNo")));
    }
    rdp->flags.debugPacketSizeLogLevel = 3;
    MessageCapture capture;
    audio().Play(1, 0, 7, QByteArray(3528, '\0'), 44100, 2, 16);
    // value(0) gives an empty string when no message matches, so a missing trace fails the checks
    // below instead of reading past the end of the list.
    const QString trace = capture.messages().filter(QStringLiteral("cBlockNo")).value(0);
    EXPECT_TRUE(trace.contains(QStringLiteral("duration 200"))) << qPrintable(trace);
    EXPECT_TRUE(trace.contains(QStringLiteral("cBlockNo 7"))) << qPrintable(trace);
}

TEST_F(SoundClipboard, OtherAudioInstructions)
{
    // The rows with 65535 and 0x8000 show that 16-bit values are written as unsigned numbers, and
    // the row for Close shows that an instruction without arguments sends null, not an empty list.
    const struct {
        const char* label;
        std::function<void(RdpApi::Audio&)> call;
        QByteArray expected;
    } cases[] = {
        {"async on", [](RdpApi::Audio& a) { a.Async(true); }, "[\"A\",\"A\",[true],\"!\"]"},
        {"async off", [](RdpApi::Audio& a) { a.Async(false); }, "[\"A\",\"A\",[false],\"!\"]"},
        {"training", [](RdpApi::Audio& a) { a.Training(65535, 4); }, "[\"A\",\"T\",[65535,4],\"!\"]"},
        {"close", [](RdpApi::Audio& a) { a.Close(); }, "[\"A\",\"C\",null,\"!\"]"},
        {"volume", [](RdpApi::Audio& a) { a.Volume(0x8000, 0xFFFF); }, "[\"A\",\"V\",[32768,65535],\"!\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        clearWritten();
        c.call(audio());
        EXPECT_EQ(texts(), QList<QByteArray>{c.expected});
    }
    longNamesWithoutBinaryFrames();
    audio().Training(1, 2);
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"audio\",\"Training\",[1,2],\"!\"]"});
}

TEST(SoundDuration, TenthsOfMillisecondsTruncatedAtEachStep)
{
    // The expected values follow 80000 / (channels * bits), truncated, then times bytes and
    // divided by rate, truncated again. For 3528 bytes of 16-bit stereo: 80000 / 32 = 2500, and
    // 2500 * 3528 / 44100 = 200.
    const struct {
        int bytes, rate, channels, bits, duration;
    } cases[] = {
        {17640, 44100, 2, 16, 1000},
        {3528, 44100, 2, 16, 200},
        {1000, 22050, 1, 16, 226},
        // 80000 / 48 truncates to 1666 first.
        {44100 * 6, 44100, 2, 24, 9996},
        // 2500 x 1000000 does not fit 32 bits.
        {1000000, 44100, 2, 16, 56689},
        {0, 44100, 2, 16, 0},
        // No samples in such a format: nothing to divide by.
        {100, 0, 2, 16, 0},
        {100, 44100, 0, 16, 0},
        {100, 44100, 2, 0, 0},
        {100, 44100, -2, 16, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RdpApi::Audio::playDuration(c.bytes, c.rate, c.channels, c.bits), c.duration)
            << c.bytes << " " << c.rate << " " << c.channels << " " << c.bits;
}

TEST(SoundWavHeader, LengthsOfA4410SampleBlock)
{
    QByteArray header;
    RdpApi::Audio::addWavHeader(header, 8820, 16);
    // The RIFF length is the data length plus 36, the part of the 44-byte header that follows the
    // length field: 8820 + 36.
    EXPECT_EQ(le32(header, 4), 8856u);
    EXPECT_EQ(header.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(le32(header, 40), 8820u);
}

TEST(SoundWavHeader, EightBitSoundHasOneBytePerSample)
{
    QByteArray header;
    RdpApi::Audio::addWavHeader(header, 100, 8);
    // The length passed in describes the samples, but the function adds the header alone; the
    // caller appends the samples afterwards.
    ASSERT_EQ(header.size(), 44);
    EXPECT_EQ(le32(header, 4), 136u);
    EXPECT_EQ(le32(header, 40), 100u);
    // With one byte per mono sample, the bytes per second equal the sample rate and the block size
    // is 1. A header that assumed 16 bits would give 44100 and 2.
    EXPECT_EQ(le32(header, 28), 22050u);
    EXPECT_EQ(le16(header, 32), 1u);
    EXPECT_EQ(le16(header, 34), 8u);
}

// ---------------------------------------------------------------------------
// Microphone

TEST_F(SoundClipboard, WavMicrophoneKeepsTheRestOfThePreviousPiece)
{
    session->microphone().start(4, "pcm");
    // 1500 bytes of 22050 Hz mono become 6000 bytes of 44100 Hz stereo.
    session->onAudin(QByteArray(1500, 'a'));
    EXPECT_TRUE(channels->microphoneChunks.isEmpty());
    // 6000 bytes are less than one chunk of 8820, which is 50 ms at 44100 Hz stereo, so everything
    // waits.
    EXPECT_EQ(session->microphone().pending().size(), 6000);
    session->onAudin(QByteArray(1500, 'a'));
    ASSERT_EQ(channels->microphoneChunks.size(), 1);
    EXPECT_EQ(channels->microphoneChunks[0].size(), 8820);
    EXPECT_EQ(channels->microphoneFormats, QList<int>{4});
    // Two pieces make 12000 bytes; one chunk of 8820 leaves 3180.
    EXPECT_EQ(session->microphone().pending().size(), 3180);
    ASSERT_FALSE(coder->wavs.isEmpty());
    EXPECT_EQ(coder->wavs[0].rate, 22050);
    EXPECT_EQ(coder->wavs[0].channels, 1);
    EXPECT_EQ(coder->wavs[0].outRate, 44100);
    EXPECT_EQ(coder->wavs[0].outChannels, 2);

    // 4410 bytes become 17640: two chunks more in one call.
    session->onAudin(QByteArray(4410, 'a'));
    EXPECT_EQ(channels->microphoneChunks.size(), 3);
    // 3180 waiting bytes plus 17640 new ones are 20820. Two chunks take 17640 of them, so the rest
    // is 3180 again.
    EXPECT_EQ(session->microphone().pending().size(), 3180);
}

TEST_F(SoundClipboard, OpusMicrophoneIsCutIntoChunksOf8820Bytes)
{
    session->microphone().start(2, "opus");
    ASSERT_EQ(coder->decodersMade, 1);

    QByteArray pcm;
    // Neighbouring bytes differ, so a lost, repeated or misplaced byte at a chunk boundary shows
    // in the comparisons. The length is two whole chunks and 5 bytes that must stay pending.
    for (int i = 0; i < 8820 * 2 + 5; ++i)
        pcm.append(char(i * 7));
    session->onAudin(pcm.left(8819));
    EXPECT_TRUE(channels->microphoneChunks.isEmpty()) << "8819 bytes wait";
    // A single byte brings the pending sound to exactly 8820, which is enough to send: a full
    // chunk does not wait for more.
    session->onAudin(pcm.mid(8819, 1));
    ASSERT_EQ(channels->microphoneChunks.size(), 1);
    EXPECT_EQ(channels->microphoneChunks[0], pcm.left(8820));
    session->onAudin(pcm.mid(8820));
    ASSERT_EQ(channels->microphoneChunks.size(), 2);
    EXPECT_EQ(channels->microphoneChunks[1], pcm.mid(8820, 8820));
    EXPECT_EQ(session->microphone().pending(), pcm.mid(17640));
    EXPECT_EQ(channels->microphoneFormats, (QList<int>{2, 2}));
    for (int size : coder->decodeAreaSizes)
        EXPECT_GE(size, 7680);
}

TEST_F(SoundClipboard, MicrophoneFailuresKeepWhatCameBefore)
{
    session->microphone().start(1, "opus");
    session->onAudin(QByteArray(8000, 'x'));
    // A piece that fails to decode returns before sending: what it appended
    // stays for the next call, nothing is sent now.
    session->onAudin(QByteArray("bad") + QByteArray(9000, 'y'));
    EXPECT_TRUE(channels->microphoneChunks.isEmpty());
    // The 8000 bytes from before plus the "bad" that the decoder appended; the 9000 bytes after it
    // were never decoded.
    EXPECT_EQ(session->microphone().pending().size(), 8003);

    // Without a connection context the sound waits.
    channels->context = false;
    session->onAudin(QByteArray(20000, 'z'));
    EXPECT_TRUE(channels->microphoneChunks.isEmpty());
    channels->context = true;
    // An empty piece adds no sound but still sends what is waiting. The 28003 bytes are 8003 kept
    // and 20000 new, enough for three chunks with 1543 left over.
    session->onAudin(QByteArray());
    EXPECT_EQ(channels->microphoneChunks.size(), 3);
    EXPECT_EQ(session->microphone().pending().size(), 28003 - 3 * 8820);

    // A new stream that cannot get a decoder drops its sound, rather than
    // feeding it to the old stream's decoder.
    coder->canMakeDecoder = false;
    session->microphone().start(1, "opus");
    // 9000 bytes would fill a chunk by themselves, so a count that stays at 3 proves that they
    // were dropped.
    session->onAudin(QByteArray(9000, 'q'));
    EXPECT_EQ(channels->microphoneChunks.size(), 3);
}

TEST_F(SoundClipboard, MicrophoneSoundWaitingForTheHostIsBounded)
{
    session->microphone().start(1, "opus");
    channels->context = false;
    // With its tail a piece is 100004 bytes, a multiple of 4. Forty of them are 4000160 bytes,
    // about twice the bound of 1920000, so old sound has to be discarded.
    QByteArray piece(100000, 'o');
    piece.append("tail");
    for (int i = 0; i < 40; ++i)
        session->onAudin(piece);
    const QByteArray& pending = session->microphone().pending();
    EXPECT_LE(pending.size(), 10 * 48000 * 4);
    // The lower bound guards against discarding too much: at least nine of the ten seconds must
    // survive.
    EXPECT_GE(pending.size(), 9 * 48000 * 4);
    EXPECT_TRUE(pending.endsWith("tail")) << "the newest sound is kept";
    // A cut inside a 4-byte frame would shift every later sample and mix up the left and right
    // channels.
    EXPECT_EQ(pending.size() % 4, 0) << "whole stereo frames";
}

TEST_F(SoundClipboard, FailingMicrophonePiecesCannotPileUp)
{
    // Pieces that decode a lot and then fail are never sent; what they
    // appended is bounded all the same, with a connection context or not.
    session->microphone().start(1, "opus");
    // A piece starting with "late-failure" is appended whole before the decoder reports failure.
    // Forty pieces of 200012 bytes would reach about 8 MB without a bound.
    QByteArray piece = QByteArray("late-failure") + QByteArray(200000, 'f');
    for (int i = 0; i < 40; ++i)
        session->onAudin(piece);
    EXPECT_TRUE(channels->microphoneChunks.isEmpty());
    EXPECT_LE(session->microphone().pending().size(), 10 * 48000 * 4);
}

TEST_F(SoundClipboard, HugePcmMicrophonePieceIsConvertedOnlyAsFarAsItIsKept)
{
    session->microphone().start(1, "pcm");
    channels->context = false;
    // 8 MB of 22050 Hz mono would be 32 MB converted; only the newest
    // ten seconds' worth is converted and kept.
    session->onAudin(QByteArray(8 * 1024 * 1024, '\x02'));
    EXPECT_LE(session->microphone().pending().size(), 10 * 48000 * 4);
    EXPECT_GE(session->microphone().pending().size(), 9 * 48000 * 4);
    // Going from 22050 Hz mono to 44100 Hz stereo makes the sound four times as large, so 480000
    // input bytes already fill the 1920000 that may be kept. Checking the converter's input shows
    // that the cut comes before the conversion and not after it.
    EXPECT_LE(coder->largestWavInput, 10 * 48000);
}

TEST_F(SoundClipboard, MicrophoneThroughTheInstructionTable)
{
    session->processJSON("[\"p\",\"s\",[\"redirect-audin\",6,\"pcm\"]]");
    // The binary message comes first and the instruction after it picks it up. 4410 bytes convert
    // to 17640, exactly two chunks with nothing left.
    session->processBinary(QByteArray(2205 * 2, '\x01'));
    session->processJSON("[\"a\",\"m\",[\"$application/octet-stream\"]]");
    EXPECT_EQ(channels->microphoneChunks.size(), 2);
    EXPECT_EQ(channels->microphoneFormats, (QList<int>{6, 6}));
}

// ---------------------------------------------------------------------------
// Clipboard

TEST_F(SoundClipboard, ClipboardInstructionsForTheBrowser)
{
    clipboard().FormatList(QStringList{"text/plain"});
    clipboard().FormatRequest("text/plain");
    EXPECT_EQ(texts(), (QList<QByteArray>{"[\"B\",\"FL\",[\"text/plain\"],\"!\"]",
                                          "[\"B\",\"FR\",[\"text/plain\"],\"!\"]"}));

    clearWritten();
    clipboard().Data("text/plain", QStringLiteral("h\u00e9"));
    QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].binary);
    EXPECT_EQ(written[0].bytes, QByteArray("h\xc3\xa9"));
    EXPECT_EQ(written[1].bytes, QByteArray("[\"B\",\"D\",[\"$text/plain\"],\"!\"]"));

    {
        MessageCapture capture;
        clipboard().Data("text/html", QStringLiteral("<b>"));
        EXPECT_TRUE(capture.contains(QStringLiteral("Unknown format:")));
    }
    // An unknown format sends neither the binary message nor the instruction, so no unmatched data
    // reaches the browser.
    EXPECT_TRUE(takeWritten().isEmpty());

    longNamesWithoutBinaryFrames();
    clipboard().Data("text/plain", QStringLiteral("hi"));
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"clipboard\",\"Data\",[\"data:text/plain;base64,aGk=\"],\"!\"]"});
}

TEST_F(SoundClipboard, HostFormatNamesCannotBreakOutOfTheirString)
{
    // The names contain a quote, brackets and a trailing backslash. Unescaped, the first would
    // close its string and open a new list, and the second would swallow its closing quote.
    clipboard().FormatList(QStringList{"a\"],[\"x", "b\\"});
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"B\",\"FL\",[\"a\\\"],[\\\"x\",\"b\\\\\"],\"!\"]"});
}

TEST_F(SoundClipboard, BrowserFormatsReachTheHostOnlyForPlainText)
{
    // The list is split at commas and an entry must equal text/plain exactly. Empty entries do no
    // harm, but other letter case or an added charset does not match. A missing connection context
    // or clipboard channel also stops the announcement.
    const struct {
        const char* formats;
        bool context, channel;
        int announced;
    } cases[] = {
        {"image/png,text/plain", true, true, 1},
        {"text/plain", true, true, 1},
        {",text/plain,", true, true, 1},
        {"Text/Plain", true, true, 0},
        {"text/plain;charset=utf-8", true, true, 0},
        {"", true, true, 0},
        {"text/plain", false, true, 0},
        {"text/plain", true, false, 0},
    };
    for (const auto& c : cases) {
        // The counter is reset for each row, so 1 means that this row alone caused one
        // announcement.
        channels->formatLists = 0;
        channels->context = c.context;
        channels->clipboard = c.channel;
        clipboard().OnFormatList(QString::fromLatin1(c.formats));
        EXPECT_EQ(channels->formatLists, c.announced) << c.formats << " " << c.context << c.channel;
    }
}

TEST_F(SoundClipboard, BrowserRequestAsksTheHostForUnicodeText)
{
    clipboard().OnFormatRequest(QStringLiteral("text/html"));
    EXPECT_TRUE(channels->requests.isEmpty());
    // A format other than plain text leaves the remembered format alone as well, not just the
    // request list.
    EXPECT_EQ(channels->requestedFormat, -1);
    clipboard().OnFormatRequest(QStringLiteral("text/plain"));
    EXPECT_EQ(channels->requestedFormat, 13);
    EXPECT_EQ(channels->requests, QList<int>{13});

    channels->clipboard = false;
    clipboard().OnFormatRequest(QStringLiteral("text/plain"));
    // Without the clipboard channel the second request is not sent, so the count stays at 1.
    EXPECT_EQ(channels->requests.size(), 1);
}

TEST(ClipboardDataUrl, PercentDecodedUtf8WithWindowsLineEnds)
{
    // Escapes are decoded before line ends are converted, so %0A also becomes CR LF, while an
    // existing CR LF is not doubled and a lone CR stays. Text stops at a zero byte. A percent sign
    // without two hex digits is kept, so %%41 gives %A. The prefix must match exactly. A null
    // QString equals an empty one, so these rows do not tell the two apart.
    const struct {
        QByteArray url;
        QString text;
    } cases[] = {
        {"data:text/plain,a%0Ab", QStringLiteral("a\r\nb")},
        {"data:text/plain,a%0D%0Ab", QStringLiteral("a\r\nb")},
        {"data:text/plain,a\r\n\nb\r", QStringLiteral("a\r\n\r\nb\r")},
        {"data:text/plain,%E2%82%ac%20x", QStringLiteral("\u20ac x")},
        {"data:text/plain,a%00b", QStringLiteral("a")},
        {"data:text/plain,50%", QStringLiteral("50%")},
        {"data:text/plain,%4", QStringLiteral("%4")},
        {"data:text/plain,%zz%4g", QStringLiteral("%zz%4g")},
        {"data:text/plain,%%41", QStringLiteral("%A")},
        {"data:text/plain,+", QStringLiteral("+")},
        {"data:text/plain,", QString()},
        {"data:text/plain;base64,YQ==", QString()},
        {"data:text/html,a", QString()},
        {"DATA:text/plain,a", QString()},
        {"", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RdpApi::Clipboard::textFromDataUrl(c.url), c.text) << c.url.constData();
}

TEST_F(SoundClipboard, BrowserDataReachesTheHostAsTerminatedUtf16)
{
    clipboard().OnData("data:text/plain,a%0Ab");
    ASSERT_EQ(channels->responses.size(), 1);
    // Four characters and the terminator make five UTF-16 units, or 10 bytes, low byte first. The
    // explicit size is needed because the literal contains zero bytes.
    EXPECT_EQ(channels->responses[0], QByteArray("a\0\r\0\n\0b\0\0\0", 10));
    EXPECT_EQ(channels->responseLengths[0], 10u);

    clipboard().OnData("data:text/plain,%F0%9F%98%80");
    // The character U+1F600 lies outside the 16-bit range and becomes D83D DE00; with the two zero
    // bytes of the terminator that is 6 bytes.
    EXPECT_EQ(channels->responses[1], QByteArray("\x3d\xd8\x00\xde\0\0", 6)) << "a surrogate pair";

    // Empty text and any other form: a failed response.
    clipboard().OnData("data:text/plain,");
    clipboard().OnData("data:text/plain;base64,YQ==");
    ASSERT_EQ(channels->responses.size(), 4);
    // A refused text is still answered, with null data and length 0, so the host's request does
    // not stay open.
    EXPECT_TRUE(channels->responses[2].isNull());
    EXPECT_EQ(channels->responseLengths[2], 0u);
    EXPECT_TRUE(channels->responses[3].isNull());

    channels->clipboard = false;
    clipboard().OnData("data:text/plain,a");
    // With no clipboard channel there is nobody to answer, so not even a failed response is sent.
    EXPECT_EQ(channels->responses.size(), 4);
}

TEST_F(SoundClipboard, ClipboardThroughTheInstructionTable)
{
    // One message carries three instructions in a row, each made of object, method and argument
    // list, and all three must be carried out.
    session->processJSON("[\"C\",\"f\",[\"text/plain\"],\"C\",\"r\",[\"text/plain\"],"
                         "\"C\",\"d\",[\"data:text/plain,ok\"]]");
    EXPECT_EQ(channels->formatLists, 1);
    EXPECT_EQ(channels->requests, QList<int>{13});
    ASSERT_EQ(channels->responses.size(), 1);
    EXPECT_EQ(channels->responses[0], QByteArray("o\0k\0\0\0", 6));
}

TEST_F(SoundClipboard, NothingWithoutTheSessions)
{
    dropAllRdpSessions();
    clipboard().OnFormatList(QStringLiteral("text/plain"));
    session->onAudin(QByteArray(9000, 'a'));
    audio().Training(1, 2);
    clipboard().FormatList(QStringList{"text/plain"});
    EXPECT_TRUE(takeWritten().isEmpty());
    // Checks the buffer as well as the socket, since an instruction that was merely queued would
    // go out later.
    EXPECT_TRUE(session->immediateBuffer().isEmpty());

    // The weak pointer is empty from the start, as it would be after the browser session has
    // ended. The calls below must return without reaching through it.
    RdpApi::Clipboard orphan{std::weak_ptr<PortavoSession>()};
    orphan.OnData("data:text/plain,a");
    orphan.Data("text/plain", QStringLiteral("a"));
    RdpApi::Audio orphanAudio{std::weak_ptr<PortavoSession>()};
    orphanAudio.Play(1, 0, 1, QByteArray(4, '\0'), 44100, 2, 16);
    EXPECT_TRUE(takeWritten().isEmpty());
}

} // namespace
