#pragma once

#include "gateway/session/IImageCompressor.h"

#include <string>

// The compressor of a session that was wired without one: every image
// fails as a missing compressor's.
class UnconnectedImageCompressor final : public IImageCompressor {
public:
    int turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                            std::string& error) override
    {
        error = "no JPEG compressor";
        return -1;
    }
    unsigned long requiredOutputSize(int, int) const override { return 0; }
};
