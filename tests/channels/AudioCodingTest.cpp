/*
 * Checks sound conversion between 16-bit interleaved PCM and length-prefixed Opus packets, along
 * with plain PCM rate and channel changes. Vectors of samples become byte arrays through pcm(),
 * pass through the coding functions, and return through samplesOf() or packetsOf() for checking.
 * SessionEncoder and MicDecoder hold what must survive between calls: the codec state, the
 * encoder's unsent remainder and the decoder's start skip. Blocks must therefore reach one
 * instance in stream order. The round-trip tests join both halves and compare the decoded sound
 * with the input.
 */
#include "channels/AudioCoding.h"
#include "channels/OpusEncoderImpl.h"
#include "channels/OpusDecoderImpl.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opus.h>

namespace {

QByteArray pcm(const std::vector<int16_t>& samples) {
    // The bytes are overwritten at once, so they need no initial value. The copy is skipped for an
    // empty vector, whose data pointer may be null.
    QByteArray bytes(int(samples.size() * 2), Qt::Uninitialized);
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), size_t(bytes.size()));
    return bytes;
}

std::vector<int16_t> samplesOf(const QByteArray& bytes) {
    // Integer division drops an odd last byte.
    std::vector<int16_t> samples(size_t(bytes.size()) / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// Interleaved tone: left at leftHz, right at rightHz (0: right = left).
std::vector<int16_t> tone(int frames, int rate, int channels, double leftHz, double rightHz = 0) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int f = 0; f < frames; ++f) {
        // Time is computed anew from the frame index, so rounding errors do not add up. The
        // different peaks, 8000 left and 6000 right, help to tell the channels apart.
        const double t = double(f) / rate;
        s[size_t(f) * channels] = int16_t(8000 * std::sin(2 * M_PI * leftHz * t));
        if (channels == 2)
            s[size_t(f) * 2 + 1] =
                rightHz > 0 ? int16_t(6000 * std::sin(2 * M_PI * rightHz * t)) : s[size_t(f) * 2];
    }
    return s;
}

// One entry of the encoded stream: a 4-byte length in native byte order, then that many bytes of
// Opus data.
struct Packet {
    quint32 length;
    QByteArray bytes;
};

// Splits length-prefixed Opus packets; fails the test when they do not add
// up to the data.
std::vector<Packet> packetsOf(const QByteArray& data) {
    std::vector<Packet> packets;
    int at = 0;
    while (at + 4 <= data.size()) {
        quint32 length;
        std::memcpy(&length, data.constData() + at, 4);
        at += 4;
        // Stopping here leaves the position just after the length, short of the end, so the check
        // below fails the test.
        if (at + int(length) > data.size()) break;
        packets.push_back({length, data.mid(at, int(length))});
        at += int(length);
    }
    EXPECT_EQ(at, data.size()) << "length-prefixed packets do not fill the data";
    return packets;
}

QByteArray entry(const QByteArray& packet) {
    // The inverse of packetsOf() for one packet; results can be joined to make a longer stream.
    QByteArray out(4, 0);
    const quint32 length = quint32(packet.size());
    std::memcpy(out.data(), &length, 4);
    return out + packet;
}

// The session's encoder, as the browser session sets it up.
struct SessionEncoder {
    SessionEncoder() {
        int error = 0;
        holder.set(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error));
        OpusEncoder* e = holder.get();
        opus_encoder_ctl(e, OPUS_SET_BITRATE(58500));
        opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_AUTO));
        opus_encoder_ctl(e, OPUS_SET_VBR(1));
        opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(0));
        opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
        opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(0));
        opus_encoder_ctl(e, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO));
        opus_encoder_ctl(e, OPUS_SET_DTX(0));
        opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(0));
        opus_encoder_ctl(e, OPUS_SET_LSB_DEPTH(16));
        // One frame takes 960 stereo frames of 2 two-byte samples, 3840 bytes.
        frameBuffer.resize(3840);
        samples.resize(65536);
        resampled.reserve(32768);
    }
    // The holder and remainder are passed to every call, so samples left by one block lead the
    // next one. Tests that count the packets of a later block clear out first.
    bool encode(const QByteArray& block, int rate, int channels) {
        return EncodeOpusFragment(block, out, 960, rate, channels, holder.get(), remainder,
                                  frameBuffer, samples, resampled);
    }
    OpusEncoderImpl holder;
    QByteArray out, remainder, frameBuffer, samples, resampled;
};

struct MicDecoder {
    MicDecoder() {
        int error = 0;
        holder.set(opus_decoder_create(48000, 2, &error));
        // The decode area must be sized for the same channel count and duplicate flag that
        // decode() passes on.
        area.resize(OpusDecodeAreaBytes(2, false));
    }
    bool decode(const QByteArray& in) {
        // The skip is handed over as state: each call uses up what the previous one left.
        return DecodeOpusFragment(out, in, holder.get(), holder.skip(), 2,
                                  reinterpret_cast<uchar*>(area.data()), false);
    }
    OpusDecoderImpl holder;
    QByteArray area, out;
};

// One real 960-frame stereo packet.
QByteArray onePacket() {
    // The block is exactly one frame at 44100 Hz, so no resampling or remainder is involved and
    // exactly one packet comes out.
    SessionEncoder enc;
    EXPECT_TRUE(enc.encode(pcm(tone(960, 44100, 2, 440)), 44100, 2));
    const auto packets = packetsOf(enc.out);
    EXPECT_EQ(packets.size(), 1u);
    // An empty result keeps a failed encode from reading past an empty vector.
    return packets.empty() ? QByteArray() : packets[0].bytes;
}

// ---------------------------------------------------------------- WAV conversion

struct WavCase {
    const char* name;
    std::vector<int16_t> in;
    int srcRate, srcChannels, dstRate, dstChannels;
    std::vector<int16_t> want;
};

class WavConversion : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavConversion, PicksNearestSamplesAndMapsChannels) {
    const WavCase& c = GetParam();
    // The old content must be gone afterwards, so the result replaces the buffer and is not
    // appended.
    QByteArray out("stale");
    ASSERT_TRUE(EncodeWavFragment(pcm(c.in), out, c.srcRate, c.srcChannels, c.dstRate, c.dstChannels));
    EXPECT_EQ(samplesOf(out), c.want);
}

// Halving the rate picks source frames 0 and 2: (100, 200) averages to 150 and (500, 600) to 550.
// Doubling it uses every mono sample for two frames of two channels, so each appears four times.
// Three frames from 44100 to 8000 Hz come to 0.54 of a frame, which gives none and still counts as
// success.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavConversion,
    ::testing::Values(
        WavCase{"stereo44100_to_mono22050", {100, 200, 300, 400, 500, 600, 700, 800}, 44100, 2, 22050, 1, {150, 550}},
        WavCase{"mono22050_to_stereo44100", {10, 20}, 22050, 1, 44100, 2, {10, 10, 10, 10, 20, 20, 20, 20}},
        // Each half truncates toward zero before the sum: -3/2 + -3/2 = -2.
        WavCase{"halves_truncate_toward_zero", {-3, -3, 32767, 32767}, 44100, 2, 44100, 1, {-2, 32766}},
        WavCase{"same_layout_copies", {1, 2, 3, 4}, 44100, 2, 44100, 2, {1, 2, 3, 4}},
        WavCase{"six_channels_to_mono_take_the_first", {7, 1, 1, 1, 1, 1, 9, 2, 2, 2, 2, 2}, 48000, 6, 48000, 1, {7, 9}},
        // A trailing half sample or half frame is not a frame.
        WavCase{"partial_frame_ignored", {5, 6, 7}, 22050, 2, 22050, 2, {5, 6}},
        WavCase{"fewer_than_one_output_frame", {1, 2, 3}, 44100, 1, 8000, 1, {}},
        WavCase{"empty", {}, 22050, 1, 44100, 2, {}}),
    [](const ::testing::TestParamInfo<WavCase>& info) { return info.param.name; });

TEST(WavConversionSizes, HostBlocksAndMicrophoneItemsHaveTheExpectedLength) {
    QByteArray out;
    ASSERT_TRUE(EncodeWavFragment(pcm(tone(4800, 48000, 2, 1000)), out, 48000, 2, 22050, 1));
    // 4800 frames last 100 ms, which is 2205 mono samples at the new rate.
    EXPECT_EQ(out.size(), 2205 * 2);
    // A 4410-byte microphone item at 22050 Hz mono becomes 17640 bytes.
    ASSERT_TRUE(EncodeWavFragment(QByteArray(4410, 1), out, 22050, 1, 44100, 2));
    // 4410 bytes are 2205 samples. Twice the rate makes 4410 frames, at 4 bytes each in stereo.
    EXPECT_EQ(out.size(), 17640);
}

TEST(WavConversionSizes, UnusableRatesOrChannelsAreRefusedNotDividedBy) {
    QByteArray out("stale");
    EXPECT_FALSE(EncodeWavFragment(QByteArray(8, 1), out, 0, 1, 22050, 1));
    EXPECT_FALSE(EncodeWavFragment(QByteArray(8, 1), out, 22050, 0, 22050, 1));
    EXPECT_FALSE(EncodeWavFragment(QByteArray(8, 1), out, 22050, 1, -1, 1));
    EXPECT_FALSE(EncodeWavFragment(QByteArray(8, 1), out, 22050, 1, 22050, 0));
    // A refusal also empties the output, so a caller that ignores the result finds no old sound
    // there.
    EXPECT_TRUE(out.isEmpty());
}

// ---------------------------------------------------------------- resampling

TEST(Resample, KeepsPitchAndLevelFrom48000To44100) {
    const auto in = tone(4800, 48000, 1, 1000);
    // The caller sizes the output with ResampledFrames(): 4800 * 44100 / 48000 = 4410. The
    // resampler must then report the same number.
    std::vector<int16_t> out(size_t(ResampledFrames(4800, 48000, 44100)));
    ASSERT_EQ(out.size(), 4410u);
    int made = 0;
    ASSERT_TRUE(ResampleIpp(in.data(), 4800, out.data(), made, 48000, 44100, 1));
    EXPECT_EQ(made, 4410);
    // 100 ms of a 1 kHz tone: 200 sign changes at the new rate too, and the
    // same peak level.
    int crossings = 0, peak = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        // A sine changes sign twice per period, and 100 ms hold 100 periods. The tolerance allows
        // for the edges of the block.
        if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(int(out[i])));
    }
    EXPECT_NEAR(crossings, 200, 2);
    EXPECT_NEAR(peak, 8000, 80);
    // Each output sample matches the tone at its own time.
    for (size_t i = 0; i < out.size(); i += 37)
        EXPECT_NEAR(out[i], 8000 * std::sin(2 * M_PI * 1000 * double(i) / 44100), 120) << i;
}

TEST(Resample, InterpolatesBetweenNeighboursAndHoldsTheLastFrame) {
    // Twice the rate steps through the input by half a frame. Output 1 lies midway between (0, 0)
    // and (100, -100), giving (50, -50). Output 3 would need a frame after the last one, so the
    // last is repeated.
    const std::vector<int16_t> in{0, 0, 100, -100};  // two stereo frames
    std::vector<int16_t> out(8);
    int made = 0;
    ASSERT_TRUE(ResampleIpp(in.data(), 2, out.data(), made, 22050, 44100, 2));
    EXPECT_EQ(made, 4);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 50, -50, 100, -100, 100, -100}));
}

TEST(Resample, RefusesUnusableArguments) {
    // The starting value shows that a refusal sets the count to 0 and does not leave it as it was.
    int made = 7;
    short s[2] = {0, 0};
    EXPECT_FALSE(ResampleIpp(s, 1, s, made, 0, 44100, 1));
    EXPECT_FALSE(ResampleIpp(s, 1, s, made, 44100, 44100, 0));
    EXPECT_EQ(made, 0);
    // A negative frame count gives -1, which cannot be mistaken for an empty result of 0.
    EXPECT_EQ(ResampledFrames(-1, 48000, 44100), -1);
}

// ---------------------------------------------------------------- Opus encoding

TEST(OpusEncode, CutsFramesOf960AndCarriesTheRestToTheNextBlock) {
    SessionEncoder enc;
    // 5000 frames are five packets of 960 and 200 left over, at 4 bytes each.
    ASSERT_TRUE(enc.encode(pcm(tone(5000, 44100, 2, 440, 660)), 44100, 2));
    const auto packets = packetsOf(enc.out);
    EXPECT_EQ(packets.size(), 5u);
    for (const Packet& p : packets) EXPECT_GT(p.length, 0u);
    EXPECT_EQ(enc.remainder.size(), 800);  // 200 stereo frames

    // 760 more frames complete the sixth frame exactly.
    enc.out.clear();
    ASSERT_TRUE(enc.encode(pcm(tone(760, 44100, 2, 440, 660)), 44100, 2));
    EXPECT_EQ(packetsOf(enc.out).size(), 1u);
    // 200 + 760 = 960, so nothing is left to carry.
    EXPECT_EQ(enc.remainder.size(), 0);

    // Fewer samples than a frame only grow the remainder.
    enc.out.clear();
    ASSERT_TRUE(enc.encode(pcm(tone(100, 44100, 2, 440)), 44100, 2));
    EXPECT_TRUE(enc.out.isEmpty());
    EXPECT_EQ(enc.remainder.size(), 400);
}

TEST(OpusEncode, RemainderHoldsTheUnsentSamplesInOrder) {
    // Stereo frames numbered by a running count, so the remainder shows
    // which samples it kept.
    int next = 0;
    // The counter is shared by all calls, so blocks continue each other's numbers. The right
    // channel is the negative of the left, which shows a swap or a shift by one sample.
    auto numbered = [&next](int frames) {
        std::vector<int16_t> s;
        for (int f = 0; f < frames; ++f, ++next) {
            s.push_back(int16_t(next));
            s.push_back(int16_t(-next));
        }
        return pcm(s);
    };
    auto frameNumbers = [](const QByteArray& bytes) {
        std::vector<int> numbers;
        const auto s = samplesOf(bytes);
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
            EXPECT_EQ(s[i + 1], -s[i]);
            numbers.push_back(s[i]);
        }
        return numbers;
    };
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i < to; ++i) v.push_back(i);
        return v;
    };
    SessionEncoder enc;
    enc.remainder.reserve(3840);
    // 1000 frames less one packet leave 40. The next 10 only raise that to 50, and 950 more make
    // 1000 again, leaving the newest 40.
    ASSERT_TRUE(enc.encode(numbered(1000), 44100, 2));   // frame 0..959 sent
    EXPECT_EQ(frameNumbers(enc.remainder), range(960, 1000));
    ASSERT_TRUE(enc.encode(numbered(10), 44100, 2));     // no frame: appended
    EXPECT_EQ(frameNumbers(enc.remainder), range(960, 1010));
    ASSERT_TRUE(enc.encode(numbered(950), 44100, 2));    // 960..1919 sent
    EXPECT_EQ(frameNumbers(enc.remainder), range(1920, 1960));

    // A remainder longer than a frame (not one we wrote) is used up in order.
    enc.remainder = numbered(2000);  // 1960..3959
    ASSERT_TRUE(enc.encode(numbered(100), 44100, 2));    // 3960..4059; two frames sent
    // Assigning the remainder replaces the 40 frames it held. 2000 + 100 make 2100 frames, and two
    // packets leave the last 180, from 3880 on. Using up only one frame of the old remainder would
    // put sound out of order.
    EXPECT_EQ(frameNumbers(enc.remainder), range(1960 + 1920, 4060));
}

// Rate, channels and frames describe the input block; the remainder is counted in bytes of
// resampled stereo.
struct RateCase {
    const char* name;
    int rate, channels, frames;
    size_t packets;
    int remainderBytes;
};

class OpusEncodeRates : public ::testing::TestWithParam<RateCase> {};

// Host sound at other rates is resampled to 44100 Hz, not dropped.
TEST_P(OpusEncodeRates, BlocksAtAnyRateAreResampledTo44100) {
    const RateCase& c = GetParam();
    SessionEncoder enc;
    ASSERT_TRUE(enc.encode(pcm(tone(c.frames, c.rate, c.channels, 500)), c.rate, c.channels));
    EXPECT_EQ(packetsOf(enc.out).size(), c.packets);
    EXPECT_EQ(enc.remainder.size(), c.remainderBytes);
}

// The 570 frames left are what four packets of 960 leave of 4410. The last case needs no
// resampling: 1920 frames are exactly two packets, so its remainder is empty.
INSTANTIATE_TEST_SUITE_P(
    Rates, OpusEncodeRates,
    ::testing::Values(
        // 100 ms each: 4410 frames at 44100 Hz, four packets and 570 frames.
        RateCase{"stereo48000", 48000, 2, 4800, 4, 570 * 4},
        RateCase{"stereo22050", 22050, 2, 2205, 4, 570 * 4},
        RateCase{"mono22050_sent_as_stereo", 22050, 1, 2205, 4, 570 * 4},
        RateCase{"mono8000", 8000, 1, 800, 4, 570 * 4},
        RateCase{"mono44100_sent_as_stereo", 44100, 1, 1920, 2, 0}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST(OpusEncode, RefusesWhatItCannotFrame) {
    SessionEncoder enc;
    // 100 frames wait from earlier sound. None of the refused calls may send or change them, so a
    // bad block costs only itself.
    enc.remainder = QByteArray(400, 1);
    EXPECT_FALSE(enc.encode(QByteArray(), 44100, 2));                         // no frames
    EXPECT_FALSE(enc.encode(QByteArray(3, 0), 44100, 2));                     // under one frame
    // 11520 bytes are 1920 frames of three channels, enough for two packets, so the channel count
    // must be the reason for refusal.
    EXPECT_FALSE(enc.encode(QByteArray(6 * 2 * 960, 0), 44100, 3));           // three channels
    EXPECT_FALSE(enc.encode(QByteArray(3840, 0), 0, 2));                      // no rate
    EXPECT_FALSE(EncodeOpusFragment(QByteArray(3840, 0), enc.out, 960, 44100, 2, nullptr,
                                    enc.remainder, enc.frameBuffer, enc.samples, enc.resampled));
    EXPECT_TRUE(enc.out.isEmpty());
    EXPECT_EQ(enc.remainder.size(), 400);
}

TEST(OpusEncode, FrameThatFailsToEncodeStopsTheBlock) {
    SessionEncoder enc;
    // 1000 frames per channel is no Opus frame duration: opus_encode refuses.
    EXPECT_FALSE(EncodeOpusFragment(pcm(tone(2000, 44100, 2, 440)), enc.out, 1000, 44100, 2,
                                    enc.holder.get(), enc.remainder, enc.frameBuffer, enc.samples,
                                    enc.resampled));
    EXPECT_TRUE(enc.out.isEmpty());
    // The failed block is not kept for the next call, and neither are its 1000 frames that were
    // never tried.
    EXPECT_TRUE(enc.remainder.isEmpty());

    int length = 0;
    // The buffer holds far fewer samples than either size claims, so the mismatch of 959 and 960
    // must be refused before any sample is read.
    short frame[4] = {};
    uchar packet[16];
    EXPECT_FALSE(EncodeOpusFrame(frame, 959, 960, 2, length, enc.holder.get(), packet, 16));
}

// ---------------------------------------------------------------- round trip

double snrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, size_t from, size_t count) {
    // Compares signal power with the power of the difference, in decibels. Both vectors must reach
    // from + count. The floor of 1.0 keeps an exact match from dividing by zero.
    double signal = 0, noise = 0;
    for (size_t i = from; i < from + count; ++i) {
        signal += double(want[i]) * want[i];
        noise += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(OpusRoundTrip, SoundFramesDecodeBackWithLibopus) {
    // Left and right carry different tones, so a channel mix-up shows.
    const auto in = tone(44100 / 2, 44100, 2, 440, 1250);
    // 22050 frames give 22 packets, with 930 frames left in the remainder and not decoded.
    SessionEncoder enc;
    ASSERT_TRUE(enc.encode(pcm(in), 44100, 2));
    MicDecoder dec;
    ASSERT_TRUE(dec.decode(enc.out));
    const auto out = samplesOf(dec.out);
    // The start skip removes the encoder's look-ahead, so samples line up.
    const size_t frames = packetsOf(enc.out).size() * 960 - kOpusStartSkip;
    ASSERT_EQ(out.size(), frames * 2);
    // Past the first frames (the codec settles), both channels come back.
    std::vector<int16_t> left, right, outLeft, outRight;
    // Splitting the channels gives each its own result, so damage to one cannot hide behind the
    // other.
    for (size_t f = 0; f < frames; ++f) {
        left.push_back(in[2 * f]);
        right.push_back(in[2 * f + 1]);
        outLeft.push_back(out[2 * f]);
        outRight.push_back(out[2 * f + 1]);
    }
    // 15 dB means that the error has less than about a thirtieth of the signal's power. A shift in
    // time or swapped channels would fall far below that.
    EXPECT_GT(snrDb(left, outLeft, 2000, frames - 2000), 15.0);
    EXPECT_GT(snrDb(right, outRight, 2000, frames - 2000), 15.0);
}

TEST(OpusRoundTrip, MonoBlocksComeBackInBothChannels) {
    // The session's encoder takes stereo frames; a mono block is sent as a
    // stereo copy, so nothing of a frame is stale.
    const auto in = tone(44100 / 2, 44100, 1, 700);
    SessionEncoder enc;
    ASSERT_TRUE(enc.encode(pcm(in), 44100, 1));
    MicDecoder dec;
    ASSERT_TRUE(dec.decode(enc.out));
    const auto out = samplesOf(dec.out);
    const size_t frames = out.size() / 2;
    ASSERT_EQ(frames, packetsOf(enc.out).size() * 960 - kOpusStartSkip);
    // The input is cut to the decoded length, because the encoder's remainder never became a
    // packet. Both channels are then compared with the same mono tone.
    std::vector<int16_t> want(in.begin(), in.begin() + long(frames)), left, right;
    for (size_t f = 0; f < frames; ++f) {
        left.push_back(out[2 * f]);
        right.push_back(out[2 * f + 1]);
    }
    EXPECT_GT(snrDb(want, left, 2000, frames - 2000), 15.0);
    EXPECT_GT(snrDb(want, right, 2000, frames - 2000), 15.0);
}

// ---------------------------------------------------------------- Opus decoding

TEST(OpusDecode, StartSkipDropsTheFirst312FramesOfTheStream) {
    const QByteArray packet = onePacket();
    MicDecoder dec;
    // Empty input succeeds and leaves the skip untouched, so it does not count as the start of the
    // stream.
    EXPECT_TRUE(dec.decode(QByteArray()));
    EXPECT_TRUE(dec.out.isEmpty());
    EXPECT_EQ(dec.holder.skip(), 312);

    ASSERT_TRUE(dec.decode(entry(packet)));
    EXPECT_EQ(dec.out.size(), 648 * 4);  // 960 - 312 frames
    EXPECT_EQ(dec.holder.skip(), 0);
    ASSERT_TRUE(dec.decode(entry(packet) + entry(packet)));
    // Output is appended to what is there, and the skip of 0 lets later packets through whole.
    EXPECT_EQ(dec.out.size(), (648 + 2 * 960) * 4);
}

TEST(OpusDecode, SkipLongerThanAPacketCarriesOver) {
    const QByteArray packet = onePacket();
    MicDecoder dec;
    // The first packet is dropped completely and lowers the skip to 1000 - 960 = 40. The second
    // loses those 40 frames and gives 920. A fully skipped packet is a success, not an error.
    dec.holder.skip() = 1000;
    ASSERT_TRUE(dec.decode(entry(packet)));
    EXPECT_TRUE(dec.out.isEmpty());
    EXPECT_EQ(dec.holder.skip(), 40);
    ASSERT_TRUE(dec.decode(entry(packet)));
    EXPECT_EQ(dec.out.size(), 920 * 4);
}

// The start skip belongs to each session's decoder, never to the process.
TEST(OpusDecode, EverySessionDropsItsOwnStreamStart) {
    const QByteArray packet = onePacket();
    // Both decoders start before either has finished its stream, so a shared skip would give the
    // second one 960 frames.
    MicDecoder first, second;
    ASSERT_TRUE(first.decode(entry(packet)));
    ASSERT_TRUE(second.decode(entry(packet)));
    EXPECT_EQ(first.out.size(), 648 * 4);
    EXPECT_EQ(second.out.size(), 648 * 4);

    // A new decoder is a new stream.
    int error = 0;
    // The old skip had already run down to 0; setting a new decoder must bring it back to 312.
    first.holder.set(opus_decoder_create(48000, 2, &error));
    EXPECT_EQ(first.holder.skip(), 312);
    first.out.clear();
    ASSERT_TRUE(first.decode(entry(packet)));
    EXPECT_EQ(first.out.size(), 648 * 4);
}

TEST(OpusDecode, DuplicateWritesEverySampleTwice) {
    const QByteArray packet = onePacket();
    MicDecoder plain;
    // Without the skip both runs start at the same sample and can be compared index by index.
    plain.holder.skip() = 0;
    ASSERT_TRUE(plain.decode(entry(packet)));

    int error = 0;
    OpusDecoderImpl holder;
    holder.set(opus_decoder_create(48000, 2, &error));
    holder.skip() = 0;
    // Duplicated output takes twice the space, so the area is sized with the same flag that the
    // decode call gets.
    QByteArray area(OpusDecodeAreaBytes(2, true), 0), out;
    ASSERT_TRUE(DecodeOpusFragment(out, entry(packet), holder.get(), holder.skip(), 2,
                                   reinterpret_cast<uchar*>(area.data()), true));
    const auto once = samplesOf(plain.out), twice = samplesOf(out);
    ASSERT_EQ(twice.size(), once.size() * 2);
    // Single samples are doubled, not whole frames: left, right becomes left, left, right, right.
    for (size_t i = 0; i < once.size(); ++i) {
        ASSERT_EQ(twice[2 * i], once[i]) << i;
        ASSERT_EQ(twice[2 * i + 1], once[i]) << i;
    }
}

struct MalformedCase {
    const char* name;
    QByteArray tail;  // follows one good entry
};

class OpusDecodeMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Browser input that runs past its end or holds no packet stops decoding;
// the sound of the packets before it stays.
TEST_P(OpusDecodeMalformed, StopsAtTheBadEntryAndKeepsEarlierSound) {
    MicDecoder dec;
    // The call reports failure even though it produced sound, so false does not mean that the
    // output is empty.
    ASSERT_FALSE(dec.decode(entry(onePacket()) + GetParam().tail));
    EXPECT_EQ(dec.out.size(), 648 * 4);
}

// Unlike entry(), takes a length that need not match the body, so a header can claim more than
// follows it.
QByteArray lengthOnly(quint32 length, const QByteArray& body) {
    QByteArray out(4, 0);
    std::memcpy(out.data(), &length, 4);
    return out + body;
}

// A length of 0xFFFFFFFF turns negative as a signed int and can wrap when added to a position, so
// it must be compared with the bytes that remain. An empty packet counts as bad input and is not
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Entries, OpusDecodeMalformed,
    ::testing::Values(
        MalformedCase{"length_header_cut_short", QByteArray("\x05\x00\x00", 3)},
        MalformedCase{"packet_runs_past_the_end", lengthOnly(50, QByteArray(49, '\x10'))},
        MalformedCase{"length_near_4GiB", lengthOnly(0xFFFFFFFFu, QByteArray(8, '\x10'))},
        MalformedCase{"empty_packet", lengthOnly(0, QByteArray())},
        // Code 3 with a frame count of 0 is no valid packet (RFC 6716 3.2.5).
        MalformedCase{"undecodable_packet", entry(QByteArray("\x03\x00", 2))},
        // 120 ms in one packet: more than the decode area holds.
        MalformedCase{"packet_longer_than_the_area", entry(QByteArray("\xFF\x06", 2))}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(OpusDecode, TinyPacketsCannotExpandWithoutBound) {
    // A one-byte packet (CELT, 20 ms, stereo, no frame data) decodes to 960
    // frames: 5 input bytes give 3840 output bytes.
    const QByteArray tiny = entry(QByteArray("\xFC", 1));
    QByteArray in;
    // Ten packets more than fit under the limit are supplied, so the limit has to stop the decoder
    // before the input ends.
    for (int i = 0; i < kOpusMaxDecodedBytesPerFragment / 3840 + 10; ++i) in += tiny;
    MicDecoder dec;
    // With no start skip every packet yields its full 3840 bytes, which keeps the count exact.
    dec.holder.skip() = 0;
    EXPECT_FALSE(dec.decode(in));
    EXPECT_LE(dec.out.size(), kOpusMaxDecodedBytesPerFragment);
    // Decoding stops only when another whole packet would no longer fit, so less than one packet's
    // worth of room is left unused.
    EXPECT_GT(dec.out.size(), kOpusMaxDecodedBytesPerFragment - 3840);
}

TEST(OpusDecode, NoDecoderOrAreaIsAFailure) {
    QByteArray area(OpusDecodeAreaBytes(2, false), 0), out;
    // The skip is updated in place, so the call needs a variable even where no decoder exists.
    int skip = 0;
    EXPECT_FALSE(DecodeOpusFragment(out, entry(QByteArray("\xFC", 1)), nullptr, skip, 2,
                                    reinterpret_cast<uchar*>(area.data()), false));
    // The decoder is real this time, leaving the missing area as the only cause of failure.
    MicDecoder dec;
    EXPECT_FALSE(DecodeOpusFragment(out, entry(QByteArray("\xFC", 1)), dec.holder.get(), skip, 2,
                                    nullptr, false));
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
