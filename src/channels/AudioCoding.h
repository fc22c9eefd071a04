#pragma once

// Audio routines through which sound crosses between the RDP host and the
// browser. All samples are signed 16-bit little-endian, interleaved by
// channel. Opus sound travels as length-prefixed packets: per packet a
// uint32 little-endian length and the packet, nothing else.

#include <QByteArray>

#include "runtime/ByteArray.h"

struct OpusEncoder;
struct OpusDecoder;

// Frames the browser's Opus stream starts with that are not sound: the
// encoder's look-ahead at 48000 Hz.
constexpr int kOpusStartSkip = 312;

// Most frames per channel one decoded packet may hold: 40 ms at 48000 Hz
// for a stereo stream (channels x 960), as the browser session sizes its
// decode area.
constexpr int kOpusMaxDecodedFramesPerChannel = 960;

// Most PCM bytes one call of DecodeOpusFragment appends: ten seconds of
// 48000 Hz stereo. A packet of a few bytes can decode to 40 ms of sound, so
// without a cap a small hostile item could expand more than a thousandfold.
constexpr int kOpusMaxDecodedBytesPerFragment = 10 * 48000 * 2 * 2;

// Bytes of the pcm area DecodeOpusFrame needs for a stream of this many
// channels: channels x 960 frames of channels samples, twice that with
// duplicate.
constexpr int OpusDecodeAreaBytes(int channels, bool duplicate) {
    return channels * kOpusMaxDecodedFramesPerChannel * channels * 2 * (duplicate ? 2 : 1);
}

// Nearest-sample rate and channel converter; out is replaced. Output frame
// j takes source frame floor(j x srcRate / dstRate); a mono output from a
// stereo source takes L / 2 + R / 2, from any other source the first
// sample; a stereo output from mono repeats the sample. Only whole frames
// are written. False, with out empty, for a rate or channel count below 1
// or a result above 8 MiB (no block of sound is that long); true otherwise.
bool EncodeWavFragment(const QByteArray& in, QByteArray& out, int srcRate, int srcChannels,
                       int dstRate, int dstChannels);

// Linear-interpolating resampler from srcRate to dstRate for interleaved
// frames. out must hold ResampledFrames(frames, srcRate, dstRate) frames;
// outFrames receives that count. False for a rate or channel count below 1.
bool ResampleIpp(const short* in, int frames, short* out, int& outFrames, int srcRate,
                 int dstRate, int channels);
// Frames ResampleIpp makes of frames source frames; -1 when an argument or
// the result is out of range.
long long ResampledFrames(long long frames, int srcRate, int dstRate);

// Where a resampled stream stands between its blocks, so that a stream cut
// into blocks is resampled as if it came in one piece: the position of the
// next output frame, counted in 1/dstRate source frames from the previous
// block's last source frame, and that frame (the left neighbour of the
// first outputs of the next block). A change of rates or channels starts a
// new stream.
struct ResamplerState {
    static constexpr int kMaxChannels = 8;
    int srcRate = 0;
    int dstRate = 0;
    int channels = 0;
    long long phase = 0;
    bool hasLast = false;
    short last[kMaxChannels] = {};

    void reset() { *this = ResamplerState(); }
};

// Most frames one ResampleStream call makes of frames source frames; -1
// when an argument is out of range.
long long ResampledStreamFrames(long long frames, int srcRate, int dstRate);

// Linear-interpolating resampler for one block of a continuing stream: the
// outputs lie at j x srcRate / dstRate source frames from the stream's
// start, and every output between two blocks is interpolated between the
// last frame of the one and the first of the next. The block's own last
// frame is kept for the next block (the outputs that need it come then).
// out must hold ResampledStreamFrames(frames, srcRate, dstRate) frames.
// False (state untouched) for a rate below 1 or channels outside
// 1..ResamplerState::kMaxChannels.
bool ResampleStream(ResamplerState& state, const short* in, int frames, short* out, int& outFrames,
                    int srcRate, int dstRate, int channels);

// Encodes a block of host PCM for the session's two-channel encoder and
// appends length-prefixed Opus packets to out. Blocks at a rate other than
// 44100 Hz are resampled to 44100 Hz first (into resampled); mono blocks are
// sent as a stereo copy. The samples left over from the previous block
// (remainder) come first; frames of frameSize stereo frames are assembled
// in frameBuffer and encoded; what does not fill a frame becomes the new
// remainder. samples receives the block as stereo, resampled the block at
// 44100 Hz when its rate differs. False for an empty
// block, no encoder, more than two channels, bad sizes or rates, or a frame
// that fails to encode (packets already appended stay).
bool EncodeOpusFragment(const ByteArray& in, ByteArray& out, int frameSize, int sampleRate,
                        int channels, OpusEncoder* encoder, ByteArray& remainder,
                        ByteArray& frameBuffer, ByteArray& samples, ByteArray& resampled);
// The same for one session's continuing stream: blocks at a rate other than
// 44100 Hz are resampled with the session's resampler state, so that the
// stream keeps its phase and loses no sound between blocks.
bool EncodeOpusFragment(const ByteArray& in, ByteArray& out, int frameSize, int sampleRate,
                        int channels, OpusEncoder* encoder, ByteArray& remainder,
                        ByteArray& frameBuffer, ByteArray& samples, ByteArray& resampled,
                        ResamplerState& resampler);

// False when available < frameSize; otherwise packetLength := opus_encode of
// frameSize frames into packet (capacity bytes), true when it is >= 0.
bool EncodeOpusFrame(short* pcm, int available, int frameSize, int channels, int& packetLength,
                     OpusEncoder* encoder, uchar* packet, int capacity);

// Decodes length-prefixed Opus packets from outside and appends their PCM
// to out. pcm is a work area of OpusDecodeAreaBytes(channels, duplicate)
// bytes. True when every packet decoded and the entries fill the input
// exactly (an empty input is true). False, keeping the PCM of earlier
// packets, at a length header or packet that runs past the input, an empty
// packet, a packet that does not decode, or once the output passes
// kOpusMaxDecodedBytesPerFragment.
bool DecodeOpusFragment(ByteArray& out, const ByteArray& in, OpusDecoder* decoder, int& skip,
                        int channels, uchar* pcm, bool duplicate);

// Decodes one packet into pcm (OpusDecodeAreaBytes(channels, duplicate)
// bytes) and drops the stream's first skip frames; with duplicate every
// sample is written twice. pcmBytes receives the bytes kept. Returns whether
// the decoder produced samples.
bool DecodeOpusFrame(uchar* pcm, int& pcmBytes, OpusDecoder* decoder, const uchar* packet,
                     int packetLength, int& skip, int channels, bool duplicate);
