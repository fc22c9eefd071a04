/*
 * Defines the shared codec descriptions, one function for each codec, all generated from one macro
 * and returned as references to the common base class.
 */
#include "gateway/session/CodecInfo.h"

#include "gateway/session/AudioCodecInfo.h"
#include "gateway/session/BinaryCodecInfo.h"
#include "gateway/session/ImageCodecInfo.h"
#include "gateway/session/TextCodecInfo.h"

// The static local is built on the first call, once even when several threads arrive together, and
// lives until the process ends, so callers may keep the reference.
#define CODEC_CONSTANT(function, type, name)                                                                           \
    const CodecInfo& CodecInfo::function()                                                                             \
    {                                                                                                                  \
        static const type codec(name);                                                                                 \
        return codec;                                                                                                  \
    }

CODEC_CONSTANT(jpeg, ImageCodecInfo, "jpeg")
CODEC_CONSTANT(png, ImageCodecInfo, "png")
CODEC_CONSTANT(lz4, ImageCodecInfo, "lz4")
CODEC_CONSTANT(wav, AudioCodecInfo, "wav")
CODEC_CONSTANT(ogg, AudioCodecInfo, "ogg")
CODEC_CONSTANT(mpeg, AudioCodecInfo, "mpeg")
CODEC_CONSTANT(plainText, TextCodecInfo, "plain")
CODEC_CONSTANT(octetStream, BinaryCodecInfo, "octet-stream")

#undef CODEC_CONSTANT
