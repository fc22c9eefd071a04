#include "channels/BrowserOpusDecoder.h"

BrowserOpusDecoder::BrowserOpusDecoder(OpusDecoder* decoder, int channels, int rate)
    : m_channels(channels), m_rate(rate)
{
    m_holder.set(decoder);
}

bool BrowserOpusDecoder::decode(QByteArray& out, const QByteArray& in, QByteArray& area)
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
