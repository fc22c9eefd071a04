/*
 * Destroys the held decoder on replacement or destruction; setting the same pointer again only
 * restarts the skip.
 */
#include "channels/OpusDecoderImpl.h"

#include <opus.h>

OpusDecoderImpl::~OpusDecoderImpl() {
    if (m_decoder) opus_decoder_destroy(m_decoder);
}

void OpusDecoderImpl::set(OpusDecoder* decoder) {
    if (m_decoder && m_decoder != decoder) opus_decoder_destroy(m_decoder);
    m_decoder = decoder;
    m_skip = kOpusStartSkip;
}
