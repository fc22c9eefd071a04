/*
 * Fills the caller's error text before failing, and looks at no image argument.
 */
#include "session/UnconnectedJpegCompressor.h"

int UnconnectedJpegCompressor::turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                                                   std::string& error)
{
    error = "no JPEG compressor";
    return -1;
}
