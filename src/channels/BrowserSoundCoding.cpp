/*
 * Makes the sound coders of a session behind one interface. For Opus it creates the libopus object
 * first, returns null if that fails, and otherwise hands the object to a wrapper that destroys it
 * later. WAV conversion needs no such object and keeps nothing between calls.
 */
#include "channels/BrowserSoundCoding.h"

#include "channels/AudioCoding.h"
#include "channels/BrowserOpusDecoder.h"
#include "channels/BrowserOpusEncoder.h"

#include <QDebug>

#include <opus.h>

namespace {

class BrowserSoundCoding final : public ISoundCoding {
public:
    std::unique_ptr<IOpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings& s) override
    {
        int error = OPUS_OK;
        // The encoding path always passes interleaved stereo frames, so s.channels has to be 2: a
        // one-channel encoder would take left and right samples as successive ones.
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
        return std::make_unique<BrowserOpusEncoder>(encoder);
    }

    std::unique_ptr<IOpusSoundDecoder> makeOpusDecoder(int sampleRate, int channels) override
    {
        // DecodeOpusFrame refuses other channel counts, so such a decoder could never produce
        // sound.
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
        // The rate goes along because decode resamples from it to 44100 Hz: 960 kept frames at
        // 48000 Hz become 882.
        return std::make_unique<BrowserOpusDecoder>(decoder, channels, sampleRate);
    }

    bool encodeWav(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels, int outRate,
                   int outChannels) override
    {
        // Replaces the content of out, whereas the Opus encoder appends its packets.
        return EncodeWavFragment(pcm, out, samplesPerSec, channels, outRate, outChannels);
    }
};

} // namespace

std::shared_ptr<ISoundCoding> makeBrowserSoundCoding()
{
    return std::make_shared<BrowserSoundCoding>();
}
