/*
 * Destroys the held encoder on replacement or destruction, but keeps it when set receives the same
 * pointer.
 */
#include "channels/OpusEncoderImpl.h"

#include <opus.h>

OpusEncoderImpl::~OpusEncoderImpl() {
    if (m_encoder) opus_encoder_destroy(m_encoder);
}

void OpusEncoderImpl::set(OpusEncoder* encoder) {
    if (m_encoder && m_encoder != encoder) opus_encoder_destroy(m_encoder);
    m_encoder = encoder;
}
