#pragma once

// What the browser session needs of the virtual channels layer above the
// gateway: the browser-facing part of the seamless-window agent protocol
// (SeamlessAgent), reached through the RDP side, and the sound coders
// (SoundCoding) for the host's sound and the browser's microphone, which
// the server hands every session in its SessionServices. The channels layer
// implements them; without sound coders a session uses the unconnected ones
// (gateway/session/Unconnected.h), which make nothing and convert nothing.
//
// All samples are signed 16-bit little-endian, interleaved by channel. Opus
// sound travels as length-prefixed packets: per packet its length as 4 bytes
// little-endian, then the packet.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <memory>

// The seamless-window agent inside the remote session. Every request is
// held back by the agent protocol until the agent has said hello.
class SeamlessAgent {
public:
    virtual ~SeamlessAgent() = default;
    virtual void OpenUrls(const QString& urls) = 0;
    virtual void StartApp(const QString& a, const QString& b, const QString& c, const QChar& d,
                          const QString& requester) = 0;
    // The agent message "<FileTransfer>" with this command line.
    virtual void FileTransfer(const QString& commandLine) = 0;
};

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

// The sound coders of the server, shared by every browser session.
class SoundCoding {
public:
    virtual ~SoundCoding() = default;
    // Null when the encoder cannot be made.
    virtual std::unique_ptr<OpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings& settings) = 0;
    // Null when the decoder cannot be made.
    virtual std::unique_ptr<OpusSoundDecoder> makeOpusDecoder(int sampleRate, int channels) = 0;
    // Converts PCM to another rate and channel count by picking samples;
    // out is replaced. False, with out empty, when it cannot convert.
    virtual bool encodeWav(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels, int outRate,
                           int outChannels) = 0;
};
