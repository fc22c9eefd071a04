// The host's sound on its way to the browser: blocks of PCM in the format
// the host chose, through the session's Opus encoder (resampled to 44100 Hz
// when the rate differs, mono sent as stereo, the rest of a block kept for
// the next) and through the WAV converter and the resampler. The first
// bytes choose the format: the rate (a table entry or any 16-bit value), the
// channel count and the frame size; then come blocks, each a 16-bit
// little-endian length and its bytes, all of one stream. The Opus output
// must be whole length-prefixed packets and the kept rest less than a frame;
// the resampler must write the frames it announces.
#include "channels/AudioCoding.h"

#include <QByteArray>
#include <opus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kRates[] = {44100, 48000, 22050, 11025, 8000, 16000, 96000, 192000};
const int kFrameSizes[] = {960, 480, 120, 2880};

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
    for (int blocks = 0; blocks < 16 && offset + 2 <= size; ++blocks) {
        const size_t length = data[offset] | size_t(data[offset + 1]) << 8;
        offset += 2;
        const size_t take = length < size - offset ? length : size - offset;
        const QByteArray block(reinterpret_cast<const char*>(data + offset), int(take));
        offset += take;

        out.clear();
        EncodeOpusFragment(block, out, frameSize, rate, channels, encoder.get(), remainder, frameBuffer, samples,
                           resampled);
        if (!wholePackets(out) || remainder.size() >= frameSize * 2 * 2)
            std::abort();

        QByteArray wav;
        if (EncodeWavFragment(block, wav, rate, channels, 44100, 2) && wav.size() % 4 != 0)
            std::abort();

        if (channels <= 2 && rate > 0) {
            const int frames = block.size() / (2 * channels);
            const long long expected = ResampledFrames(frames, rate, 44100);
            if (expected >= 0 && expected < 4 * 1024 * 1024) {
                std::vector<short> in(size_t(frames) * channels + 1);
                std::memcpy(in.data(), block.constData(), size_t(frames) * channels * 2);
                std::vector<short> resampledFrames(size_t(expected) * channels + 1);
                int written = -1;
                if (ResampleIpp(in.data(), frames, resampledFrames.data(), written, rate, 44100, channels)
                    && written != expected)
                    std::abort();
            }
        }
    }
    return 0;
}
