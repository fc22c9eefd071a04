#include "channels/BrowserSoundCoding.h"

#include "channels/AudioCoding.h"
#include "channels/OpusEncoderImpl.h"
#include "channels/OpusDecoderImpl.h"

#include <QDebug>

#include <opus.h>

namespace {

class Encoder final : public OpusSoundEncoder {
public:
    explicit Encoder(OpusEncoder* encoder) { m_holder.set(encoder); }

    bool encode(const QByteArray& pcm, QByteArray& out, int frameSize, int samplesPerSec, int channels,
                QByteArray& leftover, QByteArray& frame, QByteArray& samples, QByteArray& resampled) override
    {
        return EncodeOpusFragment(pcm, out, frameSize, samplesPerSec, channels, m_holder.get(), leftover, frame,
                                  samples, resampled, m_resampler);
    }

private:
    OpusEncoderImpl m_holder;
    // The session's host sound is one stream: its resampling goes on where
    // the previous block ended, like the encoder's remainder.
    ResamplerState m_resampler;
};

class Decoder final : public OpusSoundDecoder {
public:
    Decoder(OpusDecoder* decoder, int channels, int rate) : m_channels(channels), m_rate(rate) { m_holder.set(decoder); }

    bool decode(QByteArray& out, const QByteArray& in, QByteArray& area) override
    {
        const int needed = OpusDecodeAreaBytes(m_channels, false);
        if (area.size() < needed)
            area.resize(needed);
        // The start skip is this decoder's own: one session's stream start
        // says nothing about another's.
        m_decoded.resize(0);
        const bool ok = DecodeOpusFragment(m_decoded, in, m_holder.get(), m_holder.skip(), m_channels,
                                           reinterpret_cast<uchar*>(area.data()), false);
        // The host's audio input takes 44100 Hz: the decoder's 48000 Hz
        // sound is resampled as one stream (what decoded before a failure
        // included).
        if (m_rate == kHostMicrophoneRate) {
            out.append(m_decoded);
            return ok;
        }
        const int frames = m_decoded.size() / (2 * m_channels);
        if (frames > 0) {
            const long long most = ResampledStreamFrames(frames, m_rate, kHostMicrophoneRate);
            if (most < 0)
                return false;
            m_resampled.resize(int(most) * 2 * m_channels);
            int made = 0;
            if (!ResampleStream(m_resampler, reinterpret_cast<const short*>(m_decoded.constData()), frames,
                                reinterpret_cast<short*>(m_resampled.data()), made, m_rate, kHostMicrophoneRate,
                                m_channels))
                return false;
            out.append(m_resampled.constData(), made * 2 * m_channels);
        }
        return ok;
    }

private:
    static constexpr int kHostMicrophoneRate = 44100;
    OpusDecoderImpl m_holder;
    int m_channels;
    int m_rate;
    QByteArray m_decoded;
    QByteArray m_resampled;
    ResamplerState m_resampler;
};

class BrowserSoundCoding final : public SoundCoding {
public:
    std::unique_ptr<OpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings& s) override
    {
        int error = OPUS_OK;
        OpusEncoder* encoder = opus_encoder_create(s.sampleRate, s.channels, s.application, &error);
        if (!encoder || error != OPUS_OK) {
            qWarning("Opus encoder not created: %s", opus_strerror(error));
            if (encoder)
                opus_encoder_destroy(encoder);
            return nullptr;
        }
        // In the order the session asks for them; a setting the library
        // refuses leaves its default, which still encodes.
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(s.bitrate));
        opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(s.bandwidth));
        opus_encoder_ctl(encoder, OPUS_SET_VBR(s.vbr));
        opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(s.vbrConstraint));
        opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(s.complexity));
        opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(s.inbandFec));
        opus_encoder_ctl(encoder, OPUS_SET_FORCE_CHANNELS(s.forceChannels));
        opus_encoder_ctl(encoder, OPUS_SET_DTX(s.dtx));
        opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(s.packetLossPercent));
        opus_encoder_ctl(encoder, OPUS_SET_LSB_DEPTH(s.lsbDepth));
        return std::make_unique<Encoder>(encoder);
    }

    std::unique_ptr<OpusSoundDecoder> makeOpusDecoder(int sampleRate, int channels) override
    {
        if (channels < 1 || channels > 2)
            return nullptr;
        int error = OPUS_OK;
        OpusDecoder* decoder = opus_decoder_create(sampleRate, channels, &error);
        if (!decoder || error != OPUS_OK) {
            qWarning("Opus decoder not created: %s", opus_strerror(error));
            if (decoder)
                opus_decoder_destroy(decoder);
            return nullptr;
        }
        return std::make_unique<Decoder>(decoder, channels, sampleRate);
    }

    bool encodeWav(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels, int outRate,
                   int outChannels) override
    {
        return EncodeWavFragment(pcm, out, samplesPerSec, channels, outRate, outChannels);
    }
};

} // namespace

std::shared_ptr<SoundCoding> makeBrowserSoundCoding()
{
    return std::make_shared<BrowserSoundCoding>();
}
