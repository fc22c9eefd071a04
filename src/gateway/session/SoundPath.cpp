#include "gateway/session/SoundPath.h"

#include <algorithm>

namespace {

// The encoder's frame work buffer: 960 frames of two 16-bit channels.
constexpr int kOpusFrameBytes = 960 * 2 * 2;
constexpr int kOpusSampleBytes = 65536;
constexpr int kOpusResampledReserve = 32768;

// Host sound for the browser as WAV: 16-bit mono at 22050 Hz.
constexpr int kWavSoundRate = 22050;

// Room the sound buffers keep between blocks: a reserved QByteArray keeps
// its storage when emptied, so sound blocks do not allocate.
constexpr int kSoundBufferReserve = 65536;

} // namespace

QByteArray& SoundPath::codecBuffer()
{
    if (m_codecBuffer.capacity() < kSoundBufferReserve)
        m_codecBuffer.reserve(kSoundBufferReserve);
    return m_codecBuffer;
}

void SoundPath::startOpus()
{
    // A failed creation leaves no encoder: Play then sends empty payloads.
    m_encoder = m_coding.makeOpusEncoder(OpusEncoderSettings());
    m_opusLeftover.reserve(kOpusFrameBytes);
    m_opusFrame.resize(kOpusFrameBytes);
    m_opusSamples.resize(kOpusSampleBytes);
    m_opusResampled.reserve(kOpusResampledReserve);
}

bool SoundPath::encodeOpus(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels)
{
    if (!m_encoder)
        return false;
    return m_encoder->encode(pcm, out, 960, samplesPerSec, channels, m_opusLeftover, m_opusFrame, m_opusSamples,
                             m_opusResampled);
}

bool SoundPath::convertWav(const QByteArray& pcm, int samplesPerSec, int channels)
{
    if (m_wavScratch.capacity() < kSoundBufferReserve)
        m_wavScratch.reserve(kSoundBufferReserve);
    return m_coding.encodeWav(pcm, m_wavScratch, samplesPerSec, channels, kWavSoundRate, 1);
}
