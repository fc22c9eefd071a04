/*
 * Hands out a null pointer for either Opus coder and reports failure for WAV, so a caller must
 * test what it gets before using it.
 */
#pragma once

#include "gateway/session/ISoundCoding.h"

#include <memory>

// Sound coders that make nothing and convert nothing.
class UnconnectedSoundCoding final : public ISoundCoding {
public:
    std::unique_ptr<IOpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings&) override { return nullptr; }
    std::unique_ptr<IOpusSoundDecoder> makeOpusDecoder(int, int) override { return nullptr; }
    bool encodeWav(const QByteArray&, QByteArray& out, int, int, int, int) override
    {
        // Emptied so that a buffer used before does not keep old bytes.
        out.clear();
        return false;
    }
};
