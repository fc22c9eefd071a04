#pragma once

#include "channels/AudioCoding.h"
#include "runtime/ByteArray.h"

#include <QByteArray>

struct OpusDecoder;

// Holder of one Opus decoder and of its stream's start skip: the frames
// still to drop at the start of the decoded stream. The count belongs to
// the decoder, so each session drops its own stream's start and no other;
// set restarts it at kOpusStartSkip for the new decoder's stream.
class OpusDecoderImpl {
public:
    OpusDecoderImpl() = default;
    ~OpusDecoderImpl();
    OpusDecoderImpl(const OpusDecoderImpl&) = delete;
    OpusDecoderImpl& operator=(const OpusDecoderImpl&) = delete;

    void set(OpusDecoder* decoder);
    OpusDecoder* get() const { return m_decoder; }
    int& skip() { return m_skip; }

private:
    OpusDecoder* m_decoder = nullptr;
    int m_skip = kOpusStartSkip;
};
