#pragma once

// The Opus encoder of one browser session's host sound, over libopus and the
// audio coding routines.

#include "channels/AudioCoding.h"
#include "channels/OpusEncoderImpl.h"
#include "gateway/session/IOpusSoundEncoder.h"

#include <QByteArray>

struct OpusEncoder;

class BrowserOpusEncoder final : public IOpusSoundEncoder {
public:
    explicit BrowserOpusEncoder(OpusEncoder* encoder);

    bool encode(const QByteArray& pcm, QByteArray& out, int frameSize, int samplesPerSec, int channels,
                QByteArray& leftover, QByteArray& frame, QByteArray& samples, QByteArray& resampled) override;

private:
    OpusEncoderImpl m_holder;
    // The session's host sound is one stream: its resampling goes on where
    // the previous block ended, like the encoder's remainder.
    ResamplerState m_resampler;
};
