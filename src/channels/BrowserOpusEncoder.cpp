/*
 * Passes one session's sound blocks to the Opus packet routine, together with the held encoder and
 * a resampler state that outlives each call, so blocks must come in stream order.
 */
#include "channels/BrowserOpusEncoder.h"

BrowserOpusEncoder::BrowserOpusEncoder(OpusEncoder* encoder) { m_holder.set(encoder); }

bool BrowserOpusEncoder::encode(const QByteArray& pcm, QByteArray& out, int frameSize, int samplesPerSec,
                                int channels, QByteArray& leftover, QByteArray& frame, QByteArray& samples,
                                QByteArray& resampled)
{
    return EncodeOpusFragment(pcm, out, frameSize, samplesPerSec, channels, m_holder.get(), leftover, frame,
                              samples, resampled, m_resampler);
}
