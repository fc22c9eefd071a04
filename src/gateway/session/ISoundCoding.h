#pragma once

#include "gateway/session/IOpusSoundDecoder.h"
#include "gateway/session/IOpusSoundEncoder.h"

#include <QByteArray>

#include <memory>

// The sound coders of the server, shared by every browser session.
class ISoundCoding {
public:
    virtual ~ISoundCoding() = default;
    // Null when the encoder cannot be made.
    virtual std::unique_ptr<IOpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings& settings) = 0;
    // Null when the decoder cannot be made.
    virtual std::unique_ptr<IOpusSoundDecoder> makeOpusDecoder(int sampleRate, int channels) = 0;
    // Converts PCM to another rate and channel count by picking samples;
    // out is replaced. False, with out empty, when it cannot convert.
    virtual bool encodeWav(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels, int outRate,
                           int outChannels) = 0;
};
