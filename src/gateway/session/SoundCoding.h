#pragma once

// What the browser session needs of the sound coders: an Opus encoder for
// the host's sound, an Opus decoder for the browser's microphone and the
// sample-picking converter for WAV sound. The coders live with the virtual
// channels; the server program hands them to every session through
// SessionServices. The defaults stand for a server without them: nothing is
// made and every conversion fails.
//
// All samples are signed 16-bit little-endian, interleaved by channel. Opus
// sound travels as length-prefixed packets: per packet its length as 4 bytes
// little-endian, then the packet.

#include <QByteArray>

#include <memory>

// The settings of the encoder for the sound sent to the browser, applied in
// this order after creation (the OPUS_SET_* requests of opus_defines.h).
struct OpusEncoderSettings {
    int sampleRate = 48000;
    int channels = 2;
    int application = 2049;      // OPUS_APPLICATION_AUDIO
    int bitrate = 58500;
    int bandwidth = -1000;       // OPUS_AUTO
    int vbr = 1;
    int vbrConstraint = 0;
    int complexity = 10;
    int inbandFec = 0;
    int forceChannels = -1000;   // OPUS_AUTO
    int dtx = 0;
    int packetLossPercent = 0;
    int lsbDepth = 16;
};

// One Opus encoder of a session.
class OpusSoundEncoder {
public:
    virtual ~OpusSoundEncoder() = default;
    // Encodes one block of host PCM and appends its packets to out. The
    // samples of an incomplete frame wait in leftover for the next block;
    // frame, samples and resampled are the session's work buffers. Blocks
    // at a rate other than 44100 Hz are resampled to it first. False when a
    // frame fails to encode (packets appended before stay) or the block
    // cannot be framed.
    virtual bool encode(const QByteArray& pcm, QByteArray& out, int frameSize, int samplesPerSec, int channels,
                        QByteArray& leftover, QByteArray& frame, QByteArray& samples, QByteArray& resampled) = 0;
};

// One Opus decoder of a session, with its own count of start samples still
// to drop.
class OpusSoundDecoder {
public:
    virtual ~OpusSoundDecoder() = default;
    // Decodes length-prefixed packets from the browser and appends their PCM
    // to out; area is the session's decode buffer, enlarged when too small.
    // False at the first entry that is cut short or does not decode; what was
    // appended before stays.
    virtual bool decode(QByteArray& out, const QByteArray& in, QByteArray& area) = 0;
};

class SoundCoding {
public:
    virtual ~SoundCoding() = default;
    // Null when the encoder cannot be made.
    virtual std::unique_ptr<OpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings&) { return nullptr; }
    // Null when the decoder cannot be made.
    virtual std::unique_ptr<OpusSoundDecoder> makeOpusDecoder(int /*sampleRate*/, int /*channels*/)
    {
        return nullptr;
    }
    // Converts PCM to another rate and channel count by picking samples;
    // out is replaced. False, with out empty, when it cannot convert.
    virtual bool encodeWav(const QByteArray& /*pcm*/, QByteArray& out, int /*samplesPerSec*/, int /*channels*/,
                           int /*outRate*/, int /*outChannels*/)
    {
        out.clear();
        return false;
    }
};
