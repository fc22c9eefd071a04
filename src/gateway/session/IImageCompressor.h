#pragma once

#include <string>

// The image compressor of one browser session: the JPEG encoder its image
// payloads go through, and the one its display's region classification
// sizes its estimates with.
class IImageCompressor {
public:
    virtual ~IImageCompressor() = default;
    // Compresses width x height pixels of bytesPerPixel bytes, rows
    // bytesPerLine apart, at quality 1 to 100, into destination (capacity
    // bytes). Returns the JPEG length (> 0); 0 when the compressor could not
    // be set up (the session is then cancelled), -1 when it is missing, -3
    // when compression failed; on every failure error holds a text.
    virtual int turbo_jpeg_compress(unsigned char* destination, int capacity, int width, int height,
                                    const unsigned int* pixels, int bytesPerPixel, int bytesPerLine, int quality,
                                    std::string& error) = 0;
    // The destination room a compression of width x height may need; 0 when
    // the size is out of the compressor's range.
    virtual unsigned long requiredOutputSize(int width, int height) const = 0;
};
