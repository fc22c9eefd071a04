// The host's sound on its way to the browser: blocks of PCM in the format
// the host chose, through the session's Opus encoder as the session drives
// it (one continuing stream: resampled to 44100 Hz with the stream's own
// resampler state when the rate differs, mono sent as stereo, the rest of a
// block kept for the next), through the WAV converter as the session calls
// it (to 22050 Hz mono) and through both resamplers. The first bytes choose
// the format: the rate (a table entry or any 16-bit value), the channel
// count and the frame size; then come blocks, each a 16-bit little-endian
// length and its bytes, all of one stream. The Opus output must be whole
// length-prefixed packets and the kept rest less than a frame; the
// resamplers must write the frames they announce, and the stream resampler
// must give a stream cut into blocks the same frames as the whole stream.
#include "channels/AudioCoding.h"
#include "channels/OpusEncoderImpl.h"

#include <QByteArray>
#include <opus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kRates[] = {44100, 48000, 22050, 11025, 8000, 16000, 96000, 192000};
const int kFrameSizes[] = {960, 480, 120, 2880};
// The session's WAV sound rate and channels (SessionSound.cpp).
constexpr int kWavRate = 22050;
constexpr int kWavChannels = 1;
// A nonsense rate (a few Hz) makes the WAV converter write up to its 8 MiB
// cap for one block: that is the converter's cost, not a fault, and writing
// it would slow this target down many times. So the converter is called
// where its output stays within 1 MiB (24 s of its sound),
// or where it refuses without writing.
constexpr qint64 kMostWavBytes = qint64(1) << 20;
constexpr qint64 kWavRefusedAbove = qint64(1) << 23;
// The frames the plain resampler is checked with at most, for the same
// reason.
constexpr long long kMostResampledFrames = 1 << 14;

// The stream resampler over the blocks and over all of them at once.
struct StreamCheck {
    ResamplerState pieces;
    std::vector<short> whole;
    std::vector<short> madeInPieces;
};

// Whole packets: a 32-bit little-endian length, then that many bytes.
bool wholePackets(const QByteArray& out)
{
    int at = 0;
    while (at < out.size()) {
        if (out.size() - at < 4)
            return false;
        const auto* p = reinterpret_cast<const uchar*>(out.constData()) + at;
        const quint32 length = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        if (length == 0 || length > quint32(out.size() - at - 4))
            return false;
        at += 4 + int(length);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 256 * 1024)
        return 0;
    const uint8_t format = data[0];
    const int rate = (format & 0x80) ? int(data[1] | data[2] << 8) : kRates[format & 7];
    const int channels = 1 + ((format >> 3) & 3); // 1 to 4; more than two is refused
    const int frameSize = kFrameSizes[(format >> 5) & 3];
    size_t offset = (format & 0x80) ? 3 : 1;

    int error = 0;
    OpusEncoderImpl encoder;
    encoder.set(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error));
    if (!encoder.get())
        return 0;
    ByteArray out, remainder, frameBuffer, samples, resampled;
    // The session's encoder keeps its stream's resampler state.
    ResamplerState stream;
    StreamCheck check;
    const bool streamable = rate > 0 && channels <= ResamplerState::kMaxChannels;
    for (int blocks = 0; blocks < 16 && offset + 2 <= size; ++blocks) {
        const size_t length = data[offset] | size_t(data[offset + 1]) << 8;
        offset += 2;
        const size_t take = length < size - offset ? length : size - offset;
        const QByteArray block(reinterpret_cast<const char*>(data + offset), int(take));
        offset += take;

        out.clear();
        EncodeOpusFragment(block, out, frameSize, rate, channels, encoder.get(), remainder, frameBuffer, samples,
                           resampled, stream);
        if (!wholePackets(out) || remainder.size() >= frameSize * 2 * 2)
            std::abort();

        const qint64 blockFrames = block.size() / (2 * channels);
        const qint64 wavBytes = rate > 0 ? blockFrames * kWavRate / rate * kWavChannels * 2 : 0;
        if (wavBytes <= kMostWavBytes || wavBytes > kWavRefusedAbove) {
            QByteArray wav;
            if (EncodeWavFragment(block, wav, rate, channels, kWavRate, kWavChannels)
                && wav.size() != wavBytes)
                std::abort();
        }

        const int frames = int(blockFrames);
        std::vector<short> in(size_t(frames) * channels + 1);
        std::memcpy(in.data(), block.constData(), size_t(frames) * channels * 2);
        if (channels <= 2 && rate > 0) {
            const long long expected = ResampledFrames(frames, rate, 44100);
            if (expected >= 0 && expected < kMostResampledFrames) {
                std::vector<short> resampledFrames(size_t(expected) * channels + 1);
                int written = -1;
                if (ResampleIpp(in.data(), frames, resampledFrames.data(), written, rate, 44100, channels)
                    && written != expected)
                    std::abort();
            }
        }
        if (streamable) {
            const long long most = ResampledStreamFrames(frames, rate, 44100);
            if (most >= 0 && most < kMostResampledFrames) {
                std::vector<short> made(size_t(most) * channels + 1);
                int written = -1;
                if (!ResampleStream(check.pieces, in.data(), frames, made.data(), written, rate, 44100, channels)
                    || written < 0 || written > most)
                    std::abort();
                check.madeInPieces.insert(check.madeInPieces.end(), made.begin(),
                                          made.begin() + size_t(written) * channels);
                check.whole.insert(check.whole.end(), in.begin(), in.begin() + size_t(frames) * channels);
            } else {
                check.whole.clear();
                check.madeInPieces.clear();
                check.pieces.reset();
            }
        }
    }
    // The stream in one piece gives the frames its blocks gave.
    const int wholeFrames = int(check.whole.size() / size_t(channels));
    const long long most = streamable ? ResampledStreamFrames(wholeFrames, rate, 44100) : -1;
    if (most >= 0 && most < kMostResampledFrames && !check.whole.empty()) {
        ResamplerState once;
        std::vector<short> made(size_t(most) * channels + 1);
        int written = -1;
        if (!ResampleStream(once, check.whole.data(), wholeFrames, made.data(), written, rate, 44100, channels))
            std::abort();
        made.resize(size_t(written) * channels);
        if (made != check.madeInPieces)
            std::abort();
    }
    return 0;
}
