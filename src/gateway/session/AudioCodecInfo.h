#pragma once

#include "gateway/session/CodecInfo.h"

// A sound payload: audio/<codec>, application/ogg for Ogg.
class AudioCodecInfo : public CodecInfo {
public:
    explicit AudioCodecInfo(const QByteArray& codec)
        : CodecInfo(codec.startsWith("ogg") ? "application" : "audio", codec) {}
};
