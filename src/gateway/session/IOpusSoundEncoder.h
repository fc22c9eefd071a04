#pragma once

// Samples are signed 16-bit little-endian, interleaved by channel; Opus sound
// travels as length-prefixed packets: per packet its length as 4 bytes
// little-endian, then the packet.

#include <QByteArray>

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
class IOpusSoundEncoder {
public:
    virtual ~IOpusSoundEncoder() = default;
    // Encodes one block of host PCM and appends its packets to out. The
    // samples of an incomplete frame wait in leftover for the next block;
    // frame, samples and resampled are the session's work buffers. Blocks
    // at a rate other than 44100 Hz are resampled to it first. False when a
    // frame fails to encode (packets appended before stay) or the block
    // cannot be framed.
    virtual bool encode(const QByteArray& pcm, QByteArray& out, int frameSize, int samplesPerSec, int channels,
                        QByteArray& leftover, QByteArray& frame, QByteArray& samples, QByteArray& resampled) = 0;
};
