#pragma once

// A recording RDP session whose JPEG compressor is the real FerrowJpeg, for
// the image payload path of the browser session.

#include "SessionFakes.h"
#include "display/FerrowJpeg.h"
#include "shell/SessionEnd.h"

#include <memory>
#include <string>

class FerrowRdpSession : public sessiontest::FakeRdpSession {
public:
    explicit FerrowRdpSession(const TurboJpegEntryPoints& entryPoints = TurboJpegEntryPoints::linked())
        : jpeg(std::weak_ptr<ISessionCanceller>(), entryPoints)
    {
    }

    int turbo_jpeg_compress(unsigned char* destination, int capacity, int width, int height,
                            const unsigned int* pixels, int bytesPerPixel, int bytesPerLine, int quality,
                            std::string& error) override
    {
        ++compressions;
        return jpeg.turbo_jpeg_compress(destination, capacity, width, height, pixels, bytesPerPixel, bytesPerLine,
                                        quality, error);
    }

    FerrowJpeg jpeg;
    int compressions = 0;
};
