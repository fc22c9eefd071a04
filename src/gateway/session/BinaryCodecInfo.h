#pragma once

#include "gateway/session/CodecInfo.h"

// Any other binary payload (application/<codec>).
class BinaryCodecInfo : public CodecInfo {
public:
    explicit BinaryCodecInfo(const QByteArray& codec) : CodecInfo("application", codec) {}
};
