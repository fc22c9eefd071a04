#pragma once

// ClearCodec decoding (the CLEARCODEC_BITMAP_STREAM of MS-RDPEGFX 2.2.4.1)
// into the session image: a glyph cache hit, or a composition of a residual
// layer, bands of vertical bars with their two caches, and subcodec
// rectangles (uncompressed, NSCodec, RLEX).

#include "graphics/IRdpGdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QRect>

class QImage;
struct NSC_CONTEXT;
struct wStreamView;

// The results of clear_decompress: 1, or one negative code per check.
enum ClearCodecResult : int {
    CLEAR_OK = 1,
    CLEAR_LOCK_FAILED = 0,                 // the drawing surface is gone
    CLEAR_ERR_SHORT_HEADER = -1003,        // fewer than 2 bytes
    CLEAR_ERR_SIZE = -1004,                // width or height above 65535
    CLEAR_ERR_SEQUENCE = -1005,            // unexpected seqNumber
    CLEAR_ERR_GLYPH_HIT_NO_INDEX = -1006,  // glyph hit without glyph index
    CLEAR_ERR_GLYPH_TOO_LARGE = -1007,     // glyph index on a bitmap of more than 1024 pixels
    CLEAR_ERR_GLYPH_INDEX_SHORT = -1008,   // no room for glyphIndex
    CLEAR_ERR_GLYPH_INDEX = -1009,         // glyphIndex above 3999
    CLEAR_ERR_GLYPH_MISSING = -1011,       // glyph hit larger than the stored glyph
    CLEAR_ERR_COMPOSITION_SHORT = -1012,   // no room for the composition header
    CLEAR_ERR_RESIDUAL_LENGTH = -1013,     // residual layer past the data
    CLEAR_ERR_RESIDUAL_SEGMENT = -1015,    // residual run header incomplete
    CLEAR_ERR_RESIDUAL_OVERFLOW = -1018,   // residual runs past the bitmap
    CLEAR_ERR_RESIDUAL_FILL = -1019,       // residual runs do not fill the bitmap
    CLEAR_ERR_BANDS_LENGTH = -1020,        // bands layer past the data
    CLEAR_ERR_BAND_SHORT = -1021,          // band header incomplete
    CLEAR_ERR_BAND_X = -1022,              // xEnd below xStart
    CLEAR_ERR_BAND_Y = -1023,              // yEnd below yStart
    CLEAR_ERR_VBAR_SHORT = -1024,          // vBarHeader incomplete
    CLEAR_ERR_BAND_HEIGHT = -1025,         // band taller than 52
    CLEAR_ERR_SHORT_VBAR_HIT = -1027,      // short bar hit without vBarYOn
    CLEAR_ERR_SHORT_VBAR_Y = -1029,        // short bar miss with vBarYOn above vBarYOff
    CLEAR_ERR_SHORT_VBAR_HEIGHT = -1030,   // short bar miss of more than 52 pixels
    CLEAR_ERR_SHORT_VBAR_PIXELS = -1031,   // short bar pixels past the layer
    CLEAR_ERR_VBAR_HEIGHT = -1038,         // bar height different from the band's
    CLEAR_ERR_SUBCODEC_LENGTH = -1039,     // subcodec layer past the data
    CLEAR_ERR_SUBCODEC_SHORT = -1040,      // subcodec header incomplete
    CLEAR_ERR_SUBCODEC_DATA = -1041,       // subcodec data past the layer
    CLEAR_ERR_SUBCODEC_WIDTH = -1042,      // subcodec rectangle wider than the bitmap
    CLEAR_ERR_SUBCODEC_HEIGHT = -1043,     // subcodec rectangle taller than the bitmap
    CLEAR_ERR_UNCOMPRESSED_SIZE = -1045,   // uncompressed data of the wrong size
    CLEAR_ERR_RLEX_PALETTE_SIZE = -1047,   // RLEX palette above 127 colours
    CLEAR_ERR_RLEX_SEGMENT = -1048,        // RLEX segment incomplete
    CLEAR_ERR_RLEX_START = -1051,          // RLEX start index outside the palette
    CLEAR_ERR_RLEX_STOP = -1052,           // RLEX stop index outside the palette
    CLEAR_ERR_RLEX_RUN = -1053,            // RLEX run past the rectangle
    CLEAR_ERR_RLEX_SUITE = -1054,          // RLEX suite past the rectangle
    CLEAR_ERR_RLEX_FILL = -1055,           // RLEX pixels do not fill the rectangle
    CLEAR_ERR_SUBCODEC_ID = -1056,         // unknown subCodecId
    CLEAR_ERR_TRAILING = -1058,            // data not used up exactly
    // Bounds that keep every read inside the data and every write inside
    // the bitmap and the target.
    CLEAR_ERR_TARGET = -1059,              // the bitmap does not lie inside the target
    CLEAR_ERR_BAND_OUTSIDE = -1060,        // band past the bitmap's width or height
    CLEAR_ERR_SUBCODEC_OUTSIDE = -1061,    // xStart + width or yStart + height past the bitmap
    CLEAR_ERR_RESIDUAL_FACTOR = -1062,     // residual run factor past the layer
    CLEAR_ERR_RLEX_PALETTE = -1063,        // RLEX palette past the subcodec data
    CLEAR_ERR_RLEX_FACTOR = -1064,         // RLEX run factor past the subcodec data
    CLEAR_ERR_NSCODEC = -1065,             // NSCodec subcodec data not decodable
};

class CLEAR_CONTEXT {
public:
    // Cache sizes of MS-RDPEGFX 3.3.1.9 - 3.3.1.13.
    static constexpr uint32_t kGlyphEntries = 4000;
    static constexpr uint32_t kVBarEntries = 32768;
    static constexpr uint32_t kShortVBarEntries = 16384;
    // The tallest band and short bar (MS-RDPEGFX 2.2.4.1.1.2.1).
    static constexpr uint32_t kMaxBarHeight = 52;
    // A glyph is a bitmap of at most 1024 pixels (MS-RDPEGFX 2.2.4.1: the
    // glyph index flag is only set for such bitmaps); a larger one with the
    // flag is refused.
    static constexpr uint64_t kMaxGlyphPixels = 1024;
    // What the glyph store may hold: every entry filled with the largest
    // glyph, 16 MB. Each glyph is kept at its own size, so the store never
    // holds more.
    static constexpr uint64_t kMaxGlyphStoreBytes = uint64_t(kGlyphEntries) * kMaxGlyphPixels * 4;
    // The work buffer of residual and RLEX pixels is given back after a
    // bitmap that needed more than this (a 512 x 512 bitmap), so one large
    // bitmap does not hold its size for the connection's life.
    static constexpr uint64_t kKeptWorkBytes = 1024 * 1024;

    // `nsc` is the connection's NSCodec decoder (for the NSCodec subcodec),
    // shared with the codec set; it must not be null.
    CLEAR_CONTEXT(std::weak_ptr<IRdpGdi> surface, std::shared_ptr<NSC_CONTEXT> nsc);
    ~CLEAR_CONTEXT();
    CLEAR_CONTEXT(const CLEAR_CONTEXT&) = delete;
    CLEAR_CONTEXT& operator=(const CLEAR_CONTEXT&) = delete;

    // Sequence number and both bar cursors to 0; the caches keep their
    // contents.
    void reset();

    // Decodes one bitmap onto the session image between the drawing
    // surface's before_paint_codec(rect) and after_paint_codec; 0 when the
    // surface is gone, else as below. A bitmap refused before any of its
    // layers wrote is reported as painting nothing (an empty rectangle),
    // so that it costs no image for the browser.
    int clear_decompress(wStreamView* s, size_t length, const QRect& rect);
    // Decodes one bitmap into `target`: `s` is positioned at the bitmap data,
    // `length` counts the data's end from the start of the stream's buffer;
    // the bitmap is rect's size, painted at its top-left. The stream moves
    // past what was read. 1 or a ClearCodecResult code.
    int clear_decompress(wStreamView* s, size_t length, QImage& target, const QRect& rect);

    // Passes over one bitmap that is not decoded (the message's work
    // budget refused it), as clear_decompress's stream would move: its
    // sequence number is taken, so that the host's next bitmap is not
    // refused for it. The caches keep what they held.
    void skip_bitmap(wStreamView* s, size_t length);

    // The seqNumber the next bitmap must carry.
    uint32_t sequenceNumber() const { return m_seqNumber; }
    // Bytes the glyph store's pixels hold, and the work buffer's.
    uint64_t glyphStoreBytes() const { return m_glyphBytes; }
    uint64_t workBufferBytes() const { return uint64_t(m_work.capacity()) * 4; }

private:
    struct Bar {
        uint32_t count;
        uint32_t pixels[kMaxBarHeight];
    };
    struct Glyph {
        std::vector<uint32_t> pixels;
        uint32_t count = 0;
    };
    // A bar store made chunk by chunk as a host fills it, so that a
    // connection holds memory only for the entries in use; an entry never
    // stored reads as empty.
    class BarStore {
    public:
        explicit BarStore(uint32_t entries) : m_chunks((entries + kChunk - 1) / kChunk) {}
        const Bar& get(uint32_t index) const {
            const auto& chunk = m_chunks[index / kChunk];
            return chunk ? chunk[index % kChunk] : kEmpty;
        }
        Bar& put(uint32_t index) {
            auto& chunk = m_chunks[index / kChunk];
            if (!chunk)
                chunk.reset(new Bar[kChunk]());
            return chunk[index % kChunk];
        }

    private:
        static constexpr uint32_t kChunk = 256;
        static const Bar kEmpty;
        std::vector<std::unique_ptr<Bar[]>> m_chunks;
    };

    int decode(wStreamView* s, QImage& target, const QRect& rect);
    int residual(wStreamView* layer, QImage& target, const QRect& rect);
    int bands(wStreamView* layer, QImage& target, const QRect& rect);
    int subcodecs(wStreamView* layer, QImage& target, const QRect& rect);
    int rlex(wStreamView* data, uint32_t width, uint32_t height);
    uint32_t* workBuffer(uint64_t pixels);

    std::weak_ptr<IRdpGdi> m_surface;
    std::shared_ptr<NSC_CONTEXT> m_nsc;
    uint32_t m_seqNumber = 0;
    // Residual and RLEX pixels; kept between bitmaps up to kKeptWorkBytes.
    std::vector<uint32_t> m_work;
    // A layer of the bitmap being decoded has written into the target.
    bool m_wrote = false;
    std::vector<Glyph> m_glyphs;
    uint64_t m_glyphBytes = 0;
    BarStore m_vBars{kVBarEntries};
    uint32_t m_vBarCursor = 0;
    BarStore m_shortVBars{kShortVBarEntries};
    uint32_t m_shortVBarCursor = 0;
};
