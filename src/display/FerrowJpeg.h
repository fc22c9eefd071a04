#pragma once

// A JPEG encoder: rectangles of 32-bit screen pixels become baseline JPEG
// (ITU T.81) through libjpeg-turbo's TurboJPEG calls. A browser session has
// one, on one handle: its image payloads and its display's region
// classification both go through it.

#include "gateway/session/IImageCompressor.h"

#include <memory>
#include <string>

#include <QString>

class ISessionCanceller;

// The TurboJPEG calls the compressor makes. The linked library fills the
// default table; tests hand in tables whose calls fail.
struct TurboJpegEntryPoints {
    void* (*initCompress)();
    int (*compress2)(void* handle, const unsigned char* pixels, int width, int pitch, int height,
                     int pixelFormat, unsigned char** output, unsigned long* jpegSize,
                     int subsampling, int quality, int flags);
    int (*destroy)(void* handle);
    const char* (*errorText)(void* handle);
    unsigned long (*bufSize)(int width, int height, int subsampling);

    // The table of the linked TurboJPEG library.
    static const TurboJpegEntryPoints& linked();
};

// The compressor of a browser session (IImageCompressor).
class FerrowJpeg final : public IImageCompressor {
public:
    // Names the JPEG library in the failure report; no file of this name is
    // opened.
    static constexpr const char* kLibraryName = "CorvanFerrow";

    // `session` is where the compressor reports that it cannot be set up
    // (the session's state machine); the browser session hands it in.
    explicit FerrowJpeg(std::weak_ptr<ISessionCanceller> session,
                        const TurboJpegEntryPoints& entryPoints = TurboJpegEntryPoints::linked());
    ~FerrowJpeg() override;
    FerrowJpeg(const FerrowJpeg&) = delete;
    FerrowJpeg& operator=(const FerrowJpeg&) = delete;

    // Compresses width x height pixels of pixelSize bytes (4: blue, green,
    // red, unused; 3: blue, green, red), rows pitch bytes apart, at quality 1
    // to 100, with 4:2:2 chroma subsampling, into output (outputSize bytes).
    // Returns the JPEG length (> 0); 0 when the compressor could not be set
    // up; -1 when it is still missing after set-up; -3 when compression
    // failed or the arguments are unusable. On every failure error holds a
    // text and nothing in output counts as an image; output is never
    // written past outputSize.
    int turbo_jpeg_compress(unsigned char* output, int outputSize, int width, int height,
                            const unsigned int* pixels, int pixelSize, int pitch, int quality,
                            std::string& error) override;

    // Creates the compressor handle. When TurboJPEG refuses, cancels the
    // session (when it is still there) with eFailedToLoadLibrary and the
    // library name, puts the library's text into error and returns false;
    // the next compression tries again.
    bool jpeg_loadlibrary(const char* name, std::string& error);

    // The output room a compression of width x height needs: TurboJPEG's
    // worst case for 4:2:2, or 0 when the size is out of range.
    unsigned long requiredOutputSize(int width, int height) const override;

    bool hasCompressor() const { return m_compressor != nullptr; }

private:
    std::weak_ptr<ISessionCanceller> m_session;
    const TurboJpegEntryPoints& m_tj;
    void* m_compressor = nullptr;
};
