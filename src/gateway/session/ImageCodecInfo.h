/*
 * Describes image payloads by fixing the type to "image" and taking the codec.
 */
#pragma once

#include "gateway/session/CodecInfo.h"

// An image payload (image/<codec>).
class ImageCodecInfo : public CodecInfo {
public:
    explicit ImageCodecInfo(const QByteArray& codec) : CodecInfo("image", codec) {}
};
