#include "channels/AudioCoding.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <QtEndian>
#include <opus.h>

namespace {

// The rate the browser's sound path takes host sound at.
constexpr int kOpusInputRate = 44100;
// The session's encoder takes two-channel frames.
constexpr int kEncoderChannels = 2;
// opus_encode's recommended packet room; a 20 ms packet is at most 1275
// bytes (RFC 6716 3.2.1).
constexpr int kOpusPacketCapacity = 4000;
// Longest Opus frame: 120 ms at 48000 Hz (RFC 6716 2.1.4).
constexpr int kOpusMaxFrameSize = 5760;
// Most bytes one block may take once converted (to 44100 Hz stereo for
// Opus, to 22050 Hz mono as WAV): a block is a fraction of a second of
// sound, so a larger one can only come from a nonsense sample rate (1 Hz
// would expand a block 44100-fold) or a nonsense block.
constexpr qint64 kMaxConvertedBlockBytes = qint64(1) << 23;

inline int16_t loadSample(const char* base, qint64 index) {
    return qFromLittleEndian<qint16>(base + 2 * index);
}

inline void storeSample(char* base, qint64 index, int16_t value) {
    qToLittleEndian<qint16>(value, base + 2 * index);
}

}  // namespace

// ---------------------------------------------------------------- WAV

bool EncodeWavFragment(const QByteArray& in, QByteArray& out, int srcRate, int srcChannels,
                       int dstRate, int dstChannels) {
    // Emptied, not released: a reserved buffer keeps its room for the next block.
    out.resize(0);
    if (srcRate < 1 || srcChannels < 1 || dstRate < 1 || dstChannels < 1) return false;
    const qint64 inFrames = in.size() / (2 * qint64(srcChannels));
    // Whole frames only, so a stereo output never ends in half a frame.
    const qint64 outFrames = inFrames * dstRate / srcRate;
    const qint64 outBytes = outFrames * dstChannels * 2;
    if (outBytes > kMaxConvertedBlockBytes) return false;
    out.resize(int(outBytes));

    const char* src = in.constData();
    char* dst = out.data();
    for (qint64 j = 0; j < outFrames; ++j) {
        const qint64 frame = std::min(j * srcRate / dstRate, inFrames - 1);
        const qint64 first = frame * srcChannels;
        const qint64 at = j * dstChannels;
        if (dstChannels == srcChannels) {
            for (int c = 0; c < dstChannels; ++c) storeSample(dst, at + c, loadSample(src, first + c));
        } else if (dstChannels == 1) {
            int16_t value = loadSample(src, first);
            if (srcChannels == 2)
                value = int16_t(loadSample(src, first) / 2 + loadSample(src, first + 1) / 2);
            storeSample(dst, at, value);
        } else {
            // A mono source fills every channel; otherwise each output channel
            // takes its own source channel where there is one.
            for (int c = 0; c < dstChannels; ++c) {
                const int from = c < srcChannels ? c : 0;
                storeSample(dst, at + c, loadSample(src, first + from));
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- resampling

long long ResampledFrames(long long frames, int srcRate, int dstRate) {
    if (frames < 0 || srcRate < 1 || dstRate < 1 || frames > INT_MAX) return -1;
    const long long count = frames * dstRate / srcRate;
    return count > INT_MAX ? -1 : count;
}

bool ResampleIpp(const short* in, int frames, short* out, int& outFrames, int srcRate, int dstRate,
                 int channels) {
    outFrames = 0;
    const long long count = ResampledFrames(frames, srcRate, dstRate);
    if (count < 0 || channels < 1 || (count > 0 && (!in || !out))) return false;
    // Output frame j lies at source position j x srcRate / dstRate; it is
    // the weighted mean of the two source frames around it (the last frame
    // stands in for its missing right neighbour).
    for (long long j = 0; j < count; ++j) {
        const long long position = j * srcRate;
        const long long left = std::min<long long>(position / dstRate, frames - 1);
        const long long right = std::min<long long>(left + 1, frames - 1);
        const long long weight = position - left * dstRate;  // 0 .. dstRate - 1
        for (int c = 0; c < channels; ++c) {
            const long long a = in[left * channels + c];
            const long long b = in[right * channels + c];
            const long long sum = a * (dstRate - weight) + b * weight;
            const long long rounded = (sum >= 0 ? sum + dstRate / 2 : sum - dstRate / 2) / dstRate;
            out[j * channels + c] = short(std::clamp<long long>(rounded, -32768, 32767));
        }
    }
    outFrames = int(count);
    return true;
}

long long ResampledStreamFrames(long long frames, int srcRate, int dstRate) {
    // One frame kept from the previous block, one phase step of rounding.
    const long long count = ResampledFrames(frames + 1, srcRate, dstRate);
    return count < 0 || count >= INT_MAX ? -1 : count + 1;
}

bool ResampleStream(ResamplerState& state, const short* in, int frames, short* out, int& outFrames,
                    int srcRate, int dstRate, int channels) {
    outFrames = 0;
    if (srcRate < 1 || dstRate < 1 || channels < 1 || channels > ResamplerState::kMaxChannels || frames < 0 ||
        (frames > 0 && (!in || !out)))
        return false;
    if (state.srcRate != srcRate || state.dstRate != dstRate || state.channels != channels) {
        state.reset();
        state.srcRate = srcRate;
        state.dstRate = dstRate;
        state.channels = channels;
    }
    if (frames == 0) return true;
    // The source is the kept frame (index 0) followed by the block, or the
    // block alone at the stream's start.
    const long long first = state.hasLast ? 1 : 0;
    const long long sourceFrames = first + frames;
    auto sample = [&](long long frame, int c) -> long long {
        if (frame < first) return state.last[c];
        return in[(frame - first) * channels + c];
    };
    // Outputs whose right neighbour is in this source; the others wait for
    // the next block.
    const long long end = (sourceFrames - 1) * dstRate;
    long long position = state.phase;
    long long made = 0;
    for (; position < end; position += srcRate, ++made) {
        const long long left = position / dstRate;
        const long long weight = position - left * dstRate;
        for (int c = 0; c < channels; ++c) {
            const long long sum = sample(left, c) * (dstRate - weight) + sample(left + 1, c) * weight;
            const long long rounded = (sum >= 0 ? sum + dstRate / 2 : sum - dstRate / 2) / dstRate;
            out[made * channels + c] = short(std::clamp<long long>(rounded, -32768, 32767));
        }
    }
    state.phase = position - end;
    for (int c = 0; c < channels; ++c) state.last[c] = in[(frames - 1) * channels + c];
    state.hasLast = true;
    outFrames = int(made);
    return true;
}

// ---------------------------------------------------------------- Opus encoding

bool EncodeOpusFrame(short* pcm, int available, int frameSize, int channels, int& packetLength,
                     OpusEncoder* encoder, uchar* packet, int capacity) {
    (void)channels;  // the encoder knows its channel count
    if (available < frameSize) return false;
    if (!pcm || !encoder || !packet || capacity <= 0) return false;
    packetLength = opus_encode(encoder, pcm, frameSize, packet, capacity);
    return packetLength >= 0;
}

namespace {

bool encodeOpus(const ByteArray& in, ByteArray& out, int frameSize, int sampleRate, int channels,
                OpusEncoder* encoder, ByteArray& remainder, ByteArray& frameBuffer, ByteArray& samples,
                ByteArray& resampled, ResamplerState* resampler) {
    if (!encoder || frameSize < 1 || frameSize > kOpusMaxFrameSize || sampleRate < 1 ||
        channels < 1 || channels > kEncoderChannels)
        return false;
    const qint64 frames = in.size() / (2 * qint64(channels));
    if (frames == 0) return false;

    // The block as stereo, in an aligned buffer of our own.
    const qint64 stereoBytes = frames * kEncoderChannels * 2;
    if (stereoBytes > kMaxConvertedBlockBytes) return false;
    samples.resize(int(stereoBytes));
    {
        const char* src = in.constData();
        char* dst = samples.data();
        for (qint64 f = 0; f < frames; ++f) {
            const int16_t left = loadSample(src, f * channels);
            const int16_t right = channels == 2 ? loadSample(src, f * channels + 1) : left;
            storeSample(dst, 2 * f, left);
            storeSample(dst, 2 * f + 1, right);
        }
    }

    const char* source = samples.constData();
    qint64 sourceBytes = stereoBytes;
    if (sampleRate == kOpusInputRate && resampler) {
        // A stream at the encoder's rate needs no resampler; a later block
        // at another rate starts a new resampled stream.
        resampler->reset();
    } else if (sampleRate != kOpusInputRate) {
        const long long outFrames = resampler ? ResampledStreamFrames(frames, sampleRate, kOpusInputRate)
                                              : ResampledFrames(frames, sampleRate, kOpusInputRate);
        const qint64 bytes = outFrames * kEncoderChannels * 2;
        if (outFrames < 0 || bytes > kMaxConvertedBlockBytes) return false;
        resampled.resize(int(bytes));
        int made = 0;
        const short* block = reinterpret_cast<const short*>(samples.constData());
        short* into = reinterpret_cast<short*>(resampled.data());
        const bool ok = resampler ? ResampleStream(*resampler, block, int(frames), into, made, sampleRate,
                                                   kOpusInputRate, kEncoderChannels)
                                  : ResampleIpp(block, int(frames), into, made, sampleRate, kOpusInputRate,
                                                kEncoderChannels);
        if (!ok) return false;
        resampled.resize(made * kEncoderChannels * 2);
        source = resampled.constData();
        sourceBytes = qint64(made) * kEncoderChannels * 2;
    }

    // Frames are cut from the remainder followed by the block. A remainder
    // we did not write ourselves is cut to whole stereo frames.
    const qint64 frameBytes = qint64(frameSize) * kEncoderChannels * 2;
    if (remainder.size() % (kEncoderChannels * 2)) remainder.truncate(remainder.size() & ~3);
    const qint64 remainderBytes = remainder.size();
    const qint64 total = remainderBytes + sourceBytes;
    if (frameBuffer.size() < frameBytes) frameBuffer.resize(int(frameBytes));

    auto copyOut = [&](char* dst, qint64 from, qint64 count) {
        if (from < remainderBytes) {
            const qint64 part = std::min(count, remainderBytes - from);
            std::memcpy(dst, remainder.constData() + from, size_t(part));
            dst += part;
            from += part;
            count -= part;
        }
        if (count > 0) std::memcpy(dst, source + (from - remainderBytes), size_t(count));
    };

    uchar packet[kOpusPacketCapacity];
    qint64 position = 0;
    while (total - position >= frameBytes) {
        copyOut(frameBuffer.data(), position, frameBytes);
        int length = 0;
        if (!EncodeOpusFrame(reinterpret_cast<short*>(frameBuffer.data()), frameSize, frameSize,
                             kEncoderChannels, length, encoder, packet, kOpusPacketCapacity)) {
            // The failed frame's sound is lost; it must not come back in
            // front of the next block.
            remainder.clear();
            return false;
        }
        char header[4];
        qToLittleEndian<quint32>(quint32(length), header);
        out.append(header, 4);
        out.append(reinterpret_cast<const char*>(packet), length);
        position += frameBytes;
    }

    // The rest is kept in the remainder's own storage, so that blocks do
    // not allocate: once the frames have used up the old remainder it lies
    // wholly in the block; otherwise it is what is left of the old
    // remainder with the block behind it.
    if (position < remainderBytes) {
        remainder.remove(0, int(position));
        remainder.append(source, int(sourceBytes));
    } else {
        const qint64 restBytes = total - position;
        remainder.resize(int(restBytes));
        if (restBytes > 0)
            std::memcpy(remainder.data(), source + (position - remainderBytes), size_t(restBytes));
    }
    return true;
}

}  // namespace

bool EncodeOpusFragment(const ByteArray& in, ByteArray& out, int frameSize, int sampleRate,
                        int channels, OpusEncoder* encoder, ByteArray& remainder,
                        ByteArray& frameBuffer, ByteArray& samples, ByteArray& resampled) {
    return encodeOpus(in, out, frameSize, sampleRate, channels, encoder, remainder, frameBuffer, samples,
                      resampled, nullptr);
}

bool EncodeOpusFragment(const ByteArray& in, ByteArray& out, int frameSize, int sampleRate,
                        int channels, OpusEncoder* encoder, ByteArray& remainder,
                        ByteArray& frameBuffer, ByteArray& samples, ByteArray& resampled,
                        ResamplerState& resampler) {
    return encodeOpus(in, out, frameSize, sampleRate, channels, encoder, remainder, frameBuffer, samples,
                      resampled, &resampler);
}

// ---------------------------------------------------------------- Opus decoding

bool DecodeOpusFrame(uchar* pcm, int& pcmBytes, OpusDecoder* decoder, const uchar* packet,
                     int packetLength, int& skip, int channels, bool duplicate) {
    pcmBytes = 0;
    if (!pcm || !decoder || !packet || packetLength <= 0 || channels < 1 || channels > 2)
        return false;
    // Decoded into our own aligned area, large enough for a two-channel
    // decoder at the largest frame size asked for, whatever channels says.
    opus_int16 decoded[2 * kOpusMaxDecodedFramesPerChannel * 2];
    const int n = opus_decode(decoder, packet, packetLength, decoded,
                              channels * kOpusMaxDecodedFramesPerChannel, 0);
    if (n <= 0) return false;

    const int first = std::min(std::max(skip, 0), n);
    skip = n < skip ? skip - n : 0;
    const int kept = n - first;
    const int copies = duplicate ? 2 : 1;
    char* dst = reinterpret_cast<char*>(pcm);
    qint64 at = 0;
    for (int f = first; f < n; ++f)
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < copies; ++k) storeSample(dst, at++, decoded[f * channels + c]);
    pcmBytes = 2 * channels * kept * copies;
    return true;
}

bool DecodeOpusFragment(ByteArray& out, const ByteArray& in, OpusDecoder* decoder, int& skip,
                        int channels, uchar* pcm, bool duplicate) {
    if (in.isEmpty()) return true;
    const uchar* data = reinterpret_cast<const uchar*>(in.constData());
    const qint64 size = in.size();
    qint64 position = 0;
    qint64 appended = 0;
    while (position < size) {
        if (size - position < 4) return false;  // a length header cut short
        const quint32 length = qFromLittleEndian<quint32>(data + position);
        position += 4;
        // RFC 6716 3.4 [R1]: an Opus packet holds at least one byte.
        if (length == 0 || length > quint64(size - position)) return false;
        int bytes = 0;
        if (!DecodeOpusFrame(pcm, bytes, decoder, data + position, int(length), skip, channels,
                             duplicate))
            return false;
        if (appended + bytes > kOpusMaxDecodedBytesPerFragment) return false;
        out.append(reinterpret_cast<const char*>(pcm), bytes);
        appended += bytes;
        position += length;
    }
    return true;
}
