/*
 * Decodes ClearCodec bitmaps straight into a rectangle of a 32-bit image. decode() reads the
 * header, then either copies a stored glyph or runs the residual, bands and subcodec layers in
 * that order, each painting over the one before. The sequence number, glyphs, vertical bars and
 * their cursors live on between bitmaps, so bitmaps must arrive in stream order and those not
 * decoded must go through skip_bitmap(). residual() and rlex() share one work buffer, which holds
 * nothing of value from one use to the next.
 */
#include "graphics/codec/ClearCodec.h"

#include "graphics/codec/NSCodec.h"
#include "runtime/Stream.h"

#include <QDebug>
#include <QImage>

#include <algorithm>
#include <cstring>

namespace {

// glyphFlags of CLEARCODEC_BITMAP_STREAM (MS-RDPEGFX 2.2.4.1).
constexpr uint8_t CLEARCODEC_FLAG_GLYPH_INDEX = 0x01;
// Valid only together with CLEARCODEC_FLAG_GLYPH_INDEX; decode() refuses it alone.
constexpr uint8_t CLEARCODEC_FLAG_GLYPH_HIT = 0x02;
constexpr uint8_t CLEARCODEC_FLAG_CACHE_RESET = 0x04;

// subCodecId of CLEARCODEC_SUBCODEC (MS-RDPEGFX 2.2.4.1.1.3.1).
constexpr uint8_t CLEARCODEC_SUBCODEC_UNCOMPRESSED = 0;
constexpr uint8_t CLEARCODEC_SUBCODEC_NSCODEC = 1;
constexpr uint8_t CLEARCODEC_SUBCODEC_RLEX = 2;

// Packs an opaque pixel: b 0x10, g 0x20, r 0x30 give 0xFF302010.
inline uint32_t bgrPixel(uint8_t b, uint8_t g, uint8_t r) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

inline uint32_t readBgr(wStreamView* s) {
    // The initialisers run left to right, so the bytes are taken in stream order; as arguments of
    // one call their order would be unspecified. The caller must have checked that 3 bytes are
    // left.
    const uint8_t b = Stream_Get_U8(s), g = Stream_Get_U8(s), r = Stream_Get_U8(s);
    return bgrPixel(b, g, r);
}

// Where the bitmap lies in the target.
struct Placement {
    uint8_t* bits;
    qsizetype step;
    int x;
    int y;
    uint32_t width;
    uint32_t height;

    // step counts bytes while x and column count pixels, hence the cast between the two additions.
    // With x 10, y 5 and a step of 4096, at(2, 1) lies 6 x 4096 + 12 x 4 = 24624 bytes in. There
    // is no bounds check; the callers keep column and row inside the rectangle.
    uint32_t* at(uint32_t column, uint32_t row) const {
        return reinterpret_cast<uint32_t*>(bits + qsizetype(y + int(row)) * step) + x + int(column);
    }
};

Placement placementOf(QImage& target, const QRect& rect) {
    return Placement{target.bits(), target.bytesPerLine(), rect.left(), rect.top(), uint32_t(rect.width()),
                     uint32_t(rect.height())};
}

// A run length factor of the residual and RLEX segments (MS-RDPEGFX
// 2.2.4.1.1.1.1, 2.2.4.1.1.3.1.1.1): 8 bits; 0xFF there means 16 bits
// follow, and 0xFFFF there means 32 bits follow. False when the bytes are
// not in the layer.
bool readRunLength(wStreamView* s, uint8_t first, uint64_t& run) {
    // The first byte was already read by the caller. 0x05 is a run of 5; a run of 0 is valid too.
    run = first;
    if (first < 0xFF)
        return true;
    if (Stream_Left(s) < 2)
        return false;
    run = Stream_Get_U16(s);
    if (run < 0xFFFF)
        return true;
    if (Stream_Left(s) < 4)
        return false;
    run = Stream_Get_U32(s);
    return true;
}

} // namespace

// All glyph slots exist from the start, so an index below kGlyphEntries can be used directly.
// subcodecs() calls nsc without a test, so it must be set.
CLEAR_CONTEXT::CLEAR_CONTEXT(std::weak_ptr<IRdpGdi> surface, std::shared_ptr<NSC_CONTEXT> nsc)
    : m_surface(std::move(surface)), m_nsc(std::move(nsc)), m_glyphs(kGlyphEntries) {
    reset();
}

CLEAR_CONTEXT::~CLEAR_CONTEXT() = default;

// Rewinds the expected sequence number and both bar cursors. Stored glyphs and bars are kept;
// later bars simply overwrite from the first slot on.
void CLEAR_CONTEXT::reset() {
    m_seqNumber = 0;
    m_vBarCursor = 0;
    m_shortVBarCursor = 0;
}

// The buffer grows but is not cleared, so callers must fill every pixel they copy out. A larger
// request may move it, which makes earlier pointers invalid.
uint32_t* CLEAR_CONTEXT::workBuffer(uint64_t pixels) {
    if (m_work.size() < pixels)
        m_work.resize(size_t(pixels));
    return m_work.data();
}

const CLEAR_CONTEXT::Bar CLEAR_CONTEXT::BarStore::kEmpty = {};

int CLEAR_CONTEXT::clear_decompress(wStreamView* s, size_t length, const QRect& rect) {
    // Holding the surface keeps it alive for the whole decode. If it is already gone, the stream
    // is not read and the sequence number does not advance.
    const std::shared_ptr<IRdpGdi> drawing = m_surface.lock();
    if (!drawing) {
        qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, "clear_decompress");
        return CLEAR_LOCK_FAILED;
    }
    QImage* image = drawing->before_paint_codec(rect);
    int result = CLEAR_ERR_TARGET;
    // Cleared for each bitmap because decode() only ever sets it.
    m_wrote = false;
    if (image)
        result = clear_decompress(s, length, *image, rect);
    // Called after a failure or a null image as well, to pair with before_paint_codec(). An empty
    // rectangle says nothing was painted; a decode that failed part way still reports the area,
    // since pixels may have changed.
    drawing->after_paint_codec(result == CLEAR_OK || m_wrote ? rect : QRect());
    return result;
}

int CLEAR_CONTEXT::clear_decompress(wStreamView* s, size_t length, QImage& target, const QRect& rect) {
    // The bitmap's bytes: from the position to `length`, and never past what
    // the stream holds.
    const size_t end = std::min<size_t>(length, Stream_Length(s));
    const size_t offset = Stream_Offset(s);
    // length is an end position counted from the start of the stream, not from the current
    // position. At offset 10 with length 110 the view has 100 bytes; if the stream holds 60 bytes
    // in all, it has 50.
    wStreamView data(Stream_Pointer(s), uint32_t(offset < end ? end - offset : 0));
    const int result = decode(&data, target, rect);
    // One very large bitmap must not pin its work buffer for good. Swapping with an empty vector
    // frees the memory, where clear() would keep the capacity.
    if (m_work.capacity() * 4 > kKeptWorkBytes)
        std::vector<uint32_t>().swap(m_work);
    // Done before the result is looked at, so the stream also moves on when decoding failed.
    Stream_Skip(s, Stream_Offset(&data));
    if (result != CLEAR_OK)
        return result;
    // Bytes left over, or a stream shorter than length, give an error although the bitmap has been
    // painted by then.
    return Stream_Offset(s) == length ? CLEAR_OK : CLEAR_ERR_TRAILING;
}

// Keeps the sequence number and cache resets in step for a bitmap that is not decoded; otherwise
// decode() would refuse the next one. The layers are not read, so glyphs and bars they carry are
// not stored.
void CLEAR_CONTEXT::skip_bitmap(wStreamView* s, size_t length) {
    const size_t end = std::min<size_t>(length, Stream_Length(s));
    if (Stream_Offset(s) + 2 <= end) {
        const uint8_t glyphFlags = Stream_Get_U8(s);
        const uint8_t seqNumber = Stream_Get_U8(s);
        // A wrong number changes no state, just as in decode().
        if (seqNumber == m_seqNumber) {
            m_seqNumber = (seqNumber + 1) % 256;
            if (glyphFlags & CLEARCODEC_FLAG_CACHE_RESET) {
                m_vBarCursor = 0;
                m_shortVBarCursor = 0;
            }
        }
    }
    // Moves to the bitmap's end, but never backwards.
    if (Stream_Offset(s) < end)
        Stream_SetOffset(s, end);
}

int CLEAR_CONTEXT::decode(wStreamView* s, QImage& target, const QRect& rect) {
    if (Stream_Left(s) < 2)
        return CLEAR_ERR_SHORT_HEADER;
    // Sides of at most 65535 keep the pixel count at or below 4294836225, which still fits the
    // 32-bit glyph count.
    if (rect.width() > 0xFFFF || rect.height() > 0xFFFF)
        return CLEAR_ERR_SIZE;
    const uint8_t glyphFlags = Stream_Get_U8(s);
    const uint8_t seqNumber = Stream_Get_U8(s);
    // On a mismatch the expected number stays as it was, so the bitmap that carries it can still
    // be decoded later.
    if (seqNumber != m_seqNumber)
        return CLEAR_ERR_SEQUENCE;
    // Advanced before the target is checked, so a bitmap refused further down has still used up
    // its number. After 255 comes 0.
    m_seqNumber = (seqNumber + 1) % 256;
    // Only the write positions go back; the bars already stored can still be hit.
    if (glyphFlags & CLEARCODEC_FLAG_CACHE_RESET) {
        m_vBarCursor = 0;
        m_shortVBarCursor = 0;
    }
    // Every layer writes into the bitmap's rectangle of the target.
    if (target.depth() != 32 || rect.isEmpty() || !target.rect().contains(rect))
        return CLEAR_ERR_TARGET;
    // Taken after the check that the rectangle lies inside a 32-bit target, which the pointer
    // arithmetic in at() relies on.
    const Placement place = placementOf(target, rect);
    const uint64_t pixelCount = uint64_t(place.width) * place.height;

    if ((glyphFlags & (CLEARCODEC_FLAG_GLYPH_INDEX | CLEARCODEC_FLAG_GLYPH_HIT)) == CLEARCODEC_FLAG_GLYPH_HIT)
        return CLEAR_ERR_GLYPH_HIT_NO_INDEX;
    uint16_t glyphIndex = 0;
    if (glyphFlags & CLEARCODEC_FLAG_GLYPH_INDEX) {
        if (pixelCount > kMaxGlyphPixels)
            return CLEAR_ERR_GLYPH_TOO_LARGE;
        if (Stream_Left(s) < 2)
            return CLEAR_ERR_GLYPH_INDEX_SHORT;
        glyphIndex = Stream_Get_U16(s);
        if (glyphIndex >= kGlyphEntries)
            return CLEAR_ERR_GLYPH_INDEX;
        if (glyphFlags & CLEARCODEC_FLAG_GLYPH_HIT) {
            const Glyph& glyph = m_glyphs[glyphIndex];
            // The count is 0 for a slot never filled, and pixelCount is at least 1 here, so an
            // empty slot is refused. A larger glyph is accepted and its first pixelCount pixels
            // are laid out in rows of the present width.
            if (pixelCount > glyph.count)
                return CLEAR_ERR_GLYPH_MISSING;
            m_wrote = true;
            for (uint32_t row = 0; row < place.height; ++row)
                std::memcpy(place.at(0, row), glyph.pixels.data() + size_t(row) * place.width,
                            size_t(place.width) * 4);
            return CLEAR_OK;
        }
    }

    // The three layer lengths take 4 bytes each. A length of 0 skips that layer.
    if (Stream_Left(s) < 12)
        return CLEAR_ERR_COMPOSITION_SHORT;
    const uint32_t residualByteCount = Stream_Get_U32(s);
    const uint32_t bandsByteCount = Stream_Get_U32(s);
    const uint32_t subcodecByteCount = Stream_Get_U32(s);

    if (residualByteCount > 0) {
        if (Stream_Left(s) < residualByteCount)
            return CLEAR_ERR_RESIDUAL_LENGTH;
        wStreamView layer = Stream_SubView(s, residualByteCount);
        // Set before each layer runs, because bands and subcodecs may fail after painting some
        // pixels. residual() writes at its very end, so after its failure the report is merely
        // wider than needed.
        m_wrote = true;
        const int result = residual(&layer, target, rect);
        if (result != CLEAR_OK)
            return result;
    }
    if (bandsByteCount > 0) {
        if (Stream_Left(s) < bandsByteCount)
            return CLEAR_ERR_BANDS_LENGTH;
        wStreamView layer = Stream_SubView(s, bandsByteCount);
        m_wrote = true;
        const int result = bands(&layer, target, rect);
        if (result != CLEAR_OK)
            return result;
    }
    if (subcodecByteCount > 0) {
        if (Stream_Left(s) < subcodecByteCount)
            return CLEAR_ERR_SUBCODEC_LENGTH;
        wStreamView layer = Stream_SubView(s, subcodecByteCount);
        m_wrote = true;
        const int result = subcodecs(&layer, target, rect);
        if (result != CLEAR_OK)
            return result;
    }

    // Reached when every layer succeeded, so a failed bitmap leaves the old glyph in place. If all
    // three lengths were 0, the glyph is whatever the target already showed.
    if (glyphFlags & CLEARCODEC_FLAG_GLYPH_INDEX) {
        // The bitmap as it now stands in the target becomes the glyph.
        Glyph& glyph = m_glyphs[glyphIndex];
        if (glyph.pixels.size() != pixelCount) {
            // Exactly the glyph's size: the store's bytes stay within
            // kMaxGlyphStoreBytes whatever sizes the host sends.
            m_glyphBytes -= uint64_t(glyph.pixels.capacity()) * 4;
            // resize() could keep a larger old capacity; swapping in a new vector drops it, and
            // the byte total is then taken from the new capacity.
            std::vector<uint32_t>(size_t(pixelCount)).swap(glyph.pixels);
            m_glyphBytes += uint64_t(glyph.pixels.capacity()) * 4;
        }
        for (uint32_t row = 0; row < place.height; ++row)
            std::memcpy(glyph.pixels.data() + size_t(row) * place.width, place.at(0, row), size_t(place.width) * 4);
        glyph.count = uint32_t(pixelCount);
    }
    return CLEAR_OK;
}

// Expands colour runs into the work buffer, since a run may cross row ends, and copies the rows
// out once the runs cover the bitmap exactly. A failure therefore leaves the target untouched.
int CLEAR_CONTEXT::residual(wStreamView* layer, QImage& target, const QRect& rect) {
    const Placement place = placementOf(target, rect);
    const uint64_t pixelCount = uint64_t(place.width) * place.height;
    uint32_t* work = workBuffer(pixelCount);
    // The segments are read through a local pointer: the stream's own
    // position, stored after every byte, would be reloaded after every
    // pixel written, as a byte read may alias any store.
    const uint8_t* p = Stream_Pointer(layer);
    const uint8_t* const end = p + Stream_Left(layer);
    uint64_t total = 0;
    while (p < end) {
        if (end - p < 4)
            return CLEAR_ERR_RESIDUAL_SEGMENT;
        const uint32_t pixel = bgrPixel(p[0], p[1], p[2]);
        uint64_t run = p[3];
        p += 4;
        if (run == 0xFF) {
            // Longer factors: 16 bits, and past 0xFFFF 32 bits.
            if (end - p < 2)
                return CLEAR_ERR_RESIDUAL_FACTOR;
            // Low byte first: FF 2C 01 is a run of 300, and FF FF FF 40 42 0F 00 one of 1000000.
            run = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            p += 2;
            if (run == 0xFFFF) {
                if (end - p < 4)
                    return CLEAR_ERR_RESIDUAL_FACTOR;
                run = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                p += 4;
            }
        }
        // total never exceeds pixelCount, so the subtraction cannot wrap. With 100 pixels and 90
        // filled, a run of 10 passes and 11 is refused before anything is written.
        if (run > pixelCount - total)
            return CLEAR_ERR_RESIDUAL_OVERFLOW;
        uint32_t* out = work + total;
        total += run;
        // Most segments of varied content are a pixel or a few.
        if (run <= 4) {
            for (uint32_t i = 0; i < uint32_t(run); ++i)
                out[i] = pixel;
        } else {
            std::fill(out, out + run, pixel);
        }
    }
    Stream_Skip(layer, size_t(p - Stream_Pointer(layer)));
    // Too few pixels is an error as well; copying anyway would show stale contents of the work
    // buffer.
    if (total != pixelCount)
        return CLEAR_ERR_RESIDUAL_FILL;
    // Rows without gaps mean that the rectangle spans the target's full width, so one copy does
    // for all of them.
    if (place.step == qsizetype(place.width) * 4)
        std::memcpy(place.at(0, 0), work, size_t(pixelCount) * 4);
    else
        for (uint32_t row = 0; row < place.height; ++row)
            std::memcpy(place.at(0, row), work + size_t(row) * place.width, size_t(place.width) * 4);
    return CLEAR_OK;
}

// Paints bands column by column. Each column's 16-bit header names a stored full bar, or a stored
// or new short bar that is padded with the band's background into a new full bar. Columns are
// painted as they are read, so an error can leave a band half done.
int CLEAR_CONTEXT::bands(wStreamView* layer, QImage& target, const QRect& rect) {
    const Placement place = placementOf(target, rect);
    // Read through a local pointer, as in residual(): pixel stores would
    // otherwise reload the stream's position after every pixel.
    const uint8_t* p = Stream_Pointer(layer);
    const uint8_t* const end = p + Stream_Left(layer);
    const auto u16 = [](const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); };
    // The step in pixels, for walking down a column through a uint32_t pointer.
    const qsizetype rowPixels = place.step / 4;
    while (p < end) {
        // A band header is four 16-bit coordinates and a 3-byte background colour.
        if (end - p < 11)
            return CLEAR_ERR_BAND_SHORT;
        const uint16_t xStart = u16(p), xEnd = u16(p + 2), yStart = u16(p + 4), yEnd = u16(p + 6);
        const uint32_t background = bgrPixel(p[8], p[9], p[10]);
        p += 11;
        if (xEnd < xStart)
            return CLEAR_ERR_BAND_X;
        if (yEnd < yStart)
            return CLEAR_ERR_BAND_Y;
        // Both ends are inclusive: yStart 4 and yEnd 6 make 3 rows. The height is thus at least 1.
        const uint32_t height = uint32_t(yEnd - yStart) + 1;
        // Bounds the writes into a bar's pixel array further down.
        if (height > kMaxBarHeight)
            return CLEAR_ERR_BAND_HEIGHT;
        if (xEnd >= place.width || yEnd >= place.height)
            return CLEAR_ERR_BAND_OUTSIDE;
        for (uint32_t x = xStart; x <= xEnd; ++x) {
            if (end - p < 2)
                return CLEAR_ERR_VBAR_SHORT;
            const uint16_t vBarHeader = u16(p);
            p += 2;
            const Bar* bar = nullptr;
            // The top bit marks a full bar with a 15-bit index. Otherwise the next bit marks a
            // short bar with a 14-bit index and a separate yOn byte; with both clear, the header
            // itself holds yOn and yOff.
            if (vBarHeader & 0x8000) {
                // VBAR_CACHE_HIT
                bar = &m_vBars.get(vBarHeader & 0x7FFF);
            } else {
                const Bar* shortBar = nullptr;
                uint32_t yOn = 0;
                if (vBarHeader & 0x4000) {
                    // SHORT_VBAR_CACHE_HIT
                    if (end - p < 1)
                        return CLEAR_ERR_SHORT_VBAR_HIT;
                    yOn = *p++;
                    shortBar = &m_shortVBars.get(vBarHeader & 0x3FFF);
                } else {
                    // SHORT_VBAR_CACHE_MISS
                    yOn = vBarHeader & 0xFF;
                    // The top two bits are clear here, so yOff is at most 63. Header 0x0A04 gives
                    // yOn 4 and yOff 10: 6 pixels in the next 18 bytes.
                    const uint32_t yOff = vBarHeader >> 8;
                    if (yOn > yOff)
                        return CLEAR_ERR_SHORT_VBAR_Y;
                    const uint32_t count = yOff - yOn;
                    if (count > kMaxBarHeight)
                        return CLEAR_ERR_SHORT_VBAR_HEIGHT;
                    // Checked before a slot is claimed, so a cut-off bar neither overwrites a
                    // stored one nor moves the cursor.
                    if (size_t(end - p) < size_t(count) * 3)
                        return CLEAR_ERR_SHORT_VBAR_PIXELS;
                    Bar& entry = m_shortVBars.put(m_shortVBarCursor);
                    for (uint32_t i = 0; i < count; ++i, p += 3)
                        entry.pixels[i] = bgrPixel(p[0], p[1], p[2]);
                    entry.count = count;
                    // The store is a ring: after the last slot the oldest bars are overwritten.
                    m_shortVBarCursor = (m_shortVBarCursor + 1) % kShortVBarEntries;
                    shortBar = &entry;
                }
                // A new bar: background above yOn, the short bar, then
                // background to the band's height.
                Bar& entry = m_vBars.put(m_vBarCursor);
                // Both edges are cut to the band, since a short bar may start or end below it.
                // With height 10, yOn 4 and 3 pixels, rows 0 to 3 and 7 to 9 are background. With
                // yOn 8 and 5 pixels, only 2 are copied; with yOn 20, top and bottom are both 10
                // and the bar is all background.
                const uint32_t top = std::min(yOn, height);
                const uint32_t bottom = std::min(yOn + shortBar->count, height);
                std::fill(entry.pixels, entry.pixels + top, background);
                std::copy(shortBar->pixels, shortBar->pixels + (bottom - top), entry.pixels + top);
                std::fill(entry.pixels + bottom, entry.pixels + height, background);
                entry.count = height;
                // A short bar hit also stores a full bar and moves this cursor; only a full bar
                // hit leaves it alone. The host's indexes depend on that count.
                m_vBarCursor = (m_vBarCursor + 1) % kVBarEntries;
                bar = &entry;
            }
            // Matters for full bar hits, as a bar just built has the band's height. A stored bar
            // of another height, or with no pixels, is refused.
            if (bar->count != height)
                return CLEAR_ERR_VBAR_HEIGHT;
            uint32_t* column = place.at(x, yStart);
            const uint32_t* pixels = bar->pixels;
            for (uint32_t i = 0; i < height; ++i, column += rowPixels)
                *column = pixels[i];
        }
    }
    Stream_Skip(layer, size_t(p - Stream_Pointer(layer)));
    return CLEAR_OK;
}

// Decodes a list of rectangles, each with its own encoding, in the order they come. Positions are
// relative to the bitmap, and later rectangles paint over earlier ones.
int CLEAR_CONTEXT::subcodecs(wStreamView* layer, QImage& target, const QRect& rect) {
    const Placement place = placementOf(target, rect);
    while (Stream_Left(layer) > 0) {
        // Four 16-bit fields, a 32-bit byte count and the codec id make 13 bytes.
        if (Stream_Left(layer) < 13)
            return CLEAR_ERR_SUBCODEC_SHORT;
        const uint16_t xStart = Stream_Get_U16(layer);
        const uint16_t yStart = Stream_Get_U16(layer);
        const uint16_t width = Stream_Get_U16(layer);
        const uint16_t height = Stream_Get_U16(layer);
        const uint32_t bitmapDataByteCount = Stream_Get_U32(layer);
        const uint8_t subCodecId = Stream_Get_U8(layer);
        if (Stream_Left(layer) < bitmapDataByteCount)
            return CLEAR_ERR_SUBCODEC_DATA;
        if (width > place.width)
            return CLEAR_ERR_SUBCODEC_WIDTH;
        if (height > place.height)
            return CLEAR_ERR_SUBCODEC_HEIGHT;
        // Added in 32 bits, so that xStart 65535 plus width 1 is 65536 and does not wrap to 0.
        if (uint32_t(xStart) + width > place.width || uint32_t(yStart) + height > place.height)
            return CLEAR_ERR_SUBCODEC_OUTSIDE;
        wStreamView data = Stream_SubView(layer, bitmapDataByteCount);
        const uint64_t pixelCount = uint64_t(width) * height;
        switch (subCodecId) {
        case CLEARCODEC_SUBCODEC_UNCOMPRESSED:
            // The exact size is what lets the loops below call readBgr() without testing for the
            // end.
            if (bitmapDataByteCount != pixelCount * 3)
                return CLEAR_ERR_UNCOMPRESSED_SIZE;
            for (uint32_t row = 0; row < height; ++row) {
                uint32_t* out = place.at(xStart, yStart + row);
                for (uint32_t x = 0; x < width; ++x)
                    out[x] = readBgr(&data);
            }
            break;
        case CLEARCODEC_SUBCODEC_NSCODEC: {
            // NSCodec paints into the whole target, so the bitmap's own offset is added here; the
            // other encodings get it from place.at().
            const QRect area(place.x + xStart, place.y + yStart, width, height);
            if (!m_nsc->nsc_process_message(false, Stream_Buffer(&data), bitmapDataByteCount, target, area))
                return CLEAR_ERR_NSCODEC;
            break;
        }
        case CLEARCODEC_SUBCODEC_RLEX: {
            const int result = rlex(&data, width, height);
            if (result != CLEAR_OK)
                return result;
            // Fetched after rlex() returns, because that call may have moved the buffer. It holds
            // width x height pixels, row after row without gaps.
            const uint32_t* work = m_work.data();
            for (uint32_t row = 0; row < height; ++row)
                std::memcpy(place.at(xStart, yStart + row), work + size_t(row) * width, size_t(width) * 4);
            break;
        }
        default:
            return CLEAR_ERR_SUBCODEC_ID;
        }
    }
    return CLEAR_OK;
}

// Decodes a palette and then segments into the work buffer. Each segment repeats its start colour
// run times and then writes the palette entries from startIndex to stopIndex once each, so it
// yields run + suiteDepth + 1 pixels.
int CLEAR_CONTEXT::rlex(wStreamView* data, uint32_t width, uint32_t height) {
    const uint64_t pixelCount = uint64_t(width) * height;
    uint32_t* work = workBuffer(pixelCount);
    if (Stream_Left(data) < 1)
        return CLEAR_ERR_RLEX_PALETTE;
    const uint32_t paletteCount = Stream_Get_U8(data);
    // Keeps the count within the palette array and its indexes within 7 bits.
    if (paletteCount > 127)
        return CLEAR_ERR_RLEX_PALETTE_SIZE;
    if (Stream_Left(data) < paletteCount * 3)
        return CLEAR_ERR_RLEX_PALETTE;
    uint32_t palette[127];
    for (uint32_t i = 0; i < paletteCount; ++i)
        palette[i] = readBgr(data);
    // Bits for the largest index, at least 1 (MS-RDPEGFX 2.2.4.1.1.3.1.1).
    uint32_t numBits = 1;
    // 4 colours need 2 bits and 5 need 3. The bits left in the segment byte hold the suite depth.
    while (numBits < 7 && paletteCount > (1u << numBits))
        ++numBits;
    const uint32_t indexMask = (1u << numBits) - 1;
    const uint32_t depthMask = (1u << (8 - numBits)) - 1;
    uint64_t total = 0;
    while (Stream_Left(data) > 0) {
        if (Stream_Left(data) < 2)
            return CLEAR_ERR_RLEX_SEGMENT;
        const uint8_t t = Stream_Get_U8(data);
        uint64_t run = 0;
        if (!readRunLength(data, Stream_Get_U8(data), run))
            return CLEAR_ERR_RLEX_FACTOR;
        // With 5 colours, 0x14 splits into stop index 4 and depth 2, so the start index is 2: a
        // run of colour 2, then colours 2, 3 and 4.
        const uint32_t stopIndex = t & indexMask;
        const uint32_t suiteDepth = (t >> numBits) & depthMask;
        // A depth greater than the stop index wraps to a large value, such as 1 - 3 giving 254,
        // which the palette check below refuses.
        const uint32_t startIndex = (stopIndex - suiteDepth) & 0xFF;
        if (startIndex >= paletteCount)
            return CLEAR_ERR_RLEX_START;
        if (stopIndex >= paletteCount)
            return CLEAR_ERR_RLEX_STOP;
        // The sum is 64-bit, so even the longest 32-bit run cannot wrap past the check.
        if (total + run > pixelCount)
            return CLEAR_ERR_RLEX_RUN;
        std::fill(work + total, work + total + run, palette[startIndex]);
        total += run;
        // Checked again after the run, because the suite adds at least 1 more pixel.
        if (total + suiteDepth + 1 > pixelCount)
            return CLEAR_ERR_RLEX_SUITE;
        for (uint32_t i = 0; i <= suiteDepth; ++i)
            work[total++] = palette[startIndex + i];
    }
    // subcodecs() copies the whole rectangle out, so every pixel must have been written by now.
    if (total != pixelCount)
        return CLEAR_ERR_RLEX_FILL;
    return CLEAR_OK;
}
