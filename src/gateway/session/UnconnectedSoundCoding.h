#pragma once

#include "gateway/session/SoundCoding.h"

#include <memory>

// Sound coders that make nothing and convert nothing.
class UnconnectedSoundCoding final : public SoundCoding {
public:
    std::unique_ptr<OpusSoundEncoder> makeOpusEncoder(const OpusEncoderSettings&) override { return nullptr; }
    std::unique_ptr<OpusSoundDecoder> makeOpusDecoder(int, int) override { return nullptr; }
    bool encodeWav(const QByteArray&, QByteArray& out, int, int, int, int) override
    {
        out.clear();
        return false;
    }
};
