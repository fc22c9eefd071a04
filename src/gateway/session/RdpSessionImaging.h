#pragma once

// What the image payload encoders need of the RDP session: its JPEG
// compressor. The defaults stand for an RDP session without one.

#include <string>

class RdpSessionImaging {
public:
    virtual ~RdpSessionImaging() = default;
};
