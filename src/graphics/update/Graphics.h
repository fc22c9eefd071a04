#pragma once

// The per-connection graphics state (part of the connection's
// rdpConnectionGraphics, made with it and released with it): the
// connection's colour converter with its palette, and what its bitmap
// decoding came to.

#include "graphics/codec/BitmapDecompress.h"

#include <cstdint>
#include <memory>

class CLRCONV;
class IRdpGdi;
class RemoteImage;
class rdpConnectionGraphics;
class rdpContext;

// Results of the bitmaps decoded for the connection (bitmap updates and
// cache bitmap orders).
struct BitmapDecodeCounts {
    uint64_t decoded = 0;     // every pixel from the data
    uint64_t failed = 0;      // did not decode exactly (missing pixels are 0)
    uint64_t notDecoded = 0;  // nothing decoded (codec ids 2 and 3, no converter)
    uint64_t refused = 0;     // no image for it: size or cache limits, bad cache ids
};

class rdpGraphics {
public:
    // The converter reads the session colour depth from the display state of
    // the context's session; a context without a session gets none.
    // surface is the drawing surface the connection's decoders paint on.
    rdpGraphics(rdpContext& context, std::weak_ptr<IRdpGdi> surface);
    ~rdpGraphics();
    rdpGraphics(const rdpGraphics&) = delete;
    rdpGraphics& operator=(const rdpGraphics&) = delete;

    rdpContext& context() const { return m_context; }
    // Null when the context had no session when it was made.
    CLRCONV* clrconv() const { return m_clrconv.get(); }
    // The drawing surface of the connection, as graphics decoding was
    // handed it; expired once the session's surface is gone.
    const std::weak_ptr<IRdpGdi>& surface() const { return m_surface; }

    BitmapDecodeCounts counts;

    // A run of bitmaps that do not decode is one episode: its first bitmap
    // gives a warning, the others of the run are only counted, and the next
    // bitmap that decodes ends it. A host that floods broken bitmaps thus
    // costs one log line, and a later fault is reported again.
    struct FaultEpisode {
        bool open = false;
        uint64_t more = 0;  // bitmaps of the open episode after its first
    };
    FaultEpisode bitmapFaults;

private:
    rdpContext& m_context;
    const std::weak_ptr<IRdpGdi> m_surface;
    std::unique_ptr<CLRCONV, void (*)(CLRCONV*)> m_clrconv;
};

std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context, std::weak_ptr<IRdpGdi> surface);

// Would make an offscreen bitmap the target of the following drawing
// orders; drawing always goes to the session image, so it does nothing.
void Bitmap_SetSurface(rdpContext* context, RemoteImage* surface, int primary);

// Decodes one bitmap of a bitmap update or a cache bitmap order into image
// (made by the caller with exactly width x height): codec id 1 through the
// codec set's NSCodec context (made on first use), 2 and 3 not at all, any
// other id through the connection's colour converter. The result is also
// counted in the connection's BitmapDecodeCounts, and a bitmap that does
// not decode opens or continues a fault episode (one warning an episode).
// After it the image holds nothing of what it held before (NotDecoded
// leaves it cleared); callers paint or keep only a Decoded image.
BitmapDecodeResult Bitmap_Decompress(rdpConnectionGraphics& connection, RemoteImage* image, const uint8_t* data,
                                     int width, int height, int bpp, size_t length, bool compressed,
                                     RDP_CODEC_ID codecId);
