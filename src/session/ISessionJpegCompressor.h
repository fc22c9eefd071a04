#pragma once

// A contract of the display pipeline towards the RDP session
// (session/DisplayContract.h).

#include <string>

// The session's JPEG compressor.
class ISessionJpegCompressor {
public:
    virtual ~ISessionJpegCompressor() = default;
    // Compresses width x height pixels of pixelSize bytes (4: blue, green,
    // red, unused; 3: blue, green, red), rows pitch bytes apart, at quality
    // 1 to 100, into output (outputSize bytes). Returns the JPEG length
    // (> 0); 0 when the compressor could not be set up (the session is then
    // cancelled with eFailedToLoadLibrary); -1 when it is missing; -3 when
    // compression failed or the arguments are unusable. On every failure
    // error holds a text; output is never written past outputSize.
    virtual int turbo_jpeg_compress(unsigned char* output, int outputSize, int width, int height,
                                    const unsigned int* pixels, int pixelSize, int pitch, int quality,
                                    std::string& error) = 0;
};
