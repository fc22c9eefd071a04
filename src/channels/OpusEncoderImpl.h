#pragma once

#include "runtime/ByteArray.h"

#include <QByteArray>

struct OpusEncoder;

// Holder of one Opus encoder: set destroys the held encoder and keeps the
// new one; the destructor destroys it.
class OpusEncoderImpl {
public:
    OpusEncoderImpl() = default;
    ~OpusEncoderImpl();
    OpusEncoderImpl(const OpusEncoderImpl&) = delete;
    OpusEncoderImpl& operator=(const OpusEncoderImpl&) = delete;

    void set(OpusEncoder* encoder);
    OpusEncoder* get() const { return m_encoder; }

private:
    OpusEncoder* m_encoder = nullptr;
};
