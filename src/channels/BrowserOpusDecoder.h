#pragma once

// The Opus decoder of one browser session's microphone sound, over libopus
// and the audio coding routines: the browser's 48000 Hz stream resampled to
// the host's audio input rate.

#include "channels/AudioCoding.h"
#include "channels/OpusDecoderImpl.h"
#include "gateway/session/IOpusSoundDecoder.h"

#include <QByteArray>

struct OpusDecoder;

class BrowserOpusDecoder final : public IOpusSoundDecoder {
public:
    BrowserOpusDecoder(OpusDecoder* decoder, int channels, int rate);

    bool decode(QByteArray& out, const QByteArray& in, QByteArray& area) override;

private:
    static constexpr int kHostMicrophoneRate = 44100;
    OpusDecoderImpl m_holder;
    int m_channels;
    int m_rate;
    QByteArray m_decoded;
    QByteArray m_resampled;
    ResamplerState m_resampler;
};
