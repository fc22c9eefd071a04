#pragma once

// What the image payload encoders need of the RDP session: its JPEG
// compressor. The defaults stand for an RDP session without one.

#include <string>

class RdpSessionImaging {
public:
    virtual ~RdpSessionImaging() = default;

    // The session's JPEG compressor: width x height pixels of bytesPerPixel
    // bytes, rows bytesPerLine apart, at quality 1 to 100, into destination
    // (capacity bytes). Returns the JPEG length (> 0); 0 when the compressor
    // could not be set up, -1 when it is missing, -3 when compression failed;
    // on every failure error holds a text.
    virtual int turbo_jpeg_compress(unsigned char* /*destination*/, int /*capacity*/, int /*width*/,
                                    int /*height*/, const unsigned int* /*pixels*/, int /*bytesPerPixel*/,
                                    int /*bytesPerLine*/, int /*quality*/, std::string& error)
    {
        error = "no JPEG compressor";
        return -1;
    }
};
