#pragma once

// One of the RDP session's stand-ins for the objects of the layers above it
// (session/Unconnected.h tells when they are used).

#include "session/ISessionJpegCompressor.h"

#include <string>

// A compressor that is not there: every compression fails with -1.
class UnconnectedJpegCompressor final : public ISessionJpegCompressor {
public:
    int turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                            std::string& error) override;
};
