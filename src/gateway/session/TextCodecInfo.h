#pragma once

#include "gateway/session/CodecInfo.h"

// A text payload (text/<codec>).
class TextCodecInfo : public CodecInfo {
public:
    explicit TextCodecInfo(const QByteArray& codec) : CodecInfo("text", codec) {}
};
