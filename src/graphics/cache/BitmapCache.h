#pragma once

// The bitmap cache of one connection (MS-RDPEGDI 3.1.1.1.1): five cells of
// decoded bitmaps filled by the cache bitmap orders and read by memory
// blits, one waiting-list slot per cell (index 0x7FFF), and the image that
// bitmap updates are decoded into. The browser mirrors the cells in its own
// image cache under the same cell ids and indexes.

#include "graphics/RemoteImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class rdpSettings;

// The entries of the bitmap cache.
using FixedSizeRemoteImage_t = RemoteImage;

class rdpBitmapCache {
public:
    // The cells of MS-RDPBCGR 2.2.7.1.4.2 (cache ids 0 to 4).
    static constexpr uint32_t kCells = 5;
    // The waiting list's index in every cell (MS-RDPEGDI 2.2.2.2.1.2.3).
    static constexpr uint32_t kWaitingListIndex = 0x7FFF;
    // What the pixel buffers of one connection's bitmap cache (entries,
    // waiting-list slots and the decoding image) may hold together. All
    // sessions share one process, so a host must not make it allocate
    // without bound; the default cells full of 64 x 64 tiles take 20 MiB,
    // and a desktop-sized bitmap of 4096 x 4096 another 64 MiB.
    static constexpr int64_t kMaxPixelBytes = int64_t(128) << 20;

    // Cell i gets as many empty entries as the settings' i-th bitmap cache
    // cell announces (120, 120, 1024, 0, 0 by default).
    explicit rdpBitmapCache(const std::shared_ptr<rdpSettings>& settings);
    ~rdpBitmapCache();
    rdpBitmapCache(const rdpBitmapCache&) = delete;
    rdpBitmapCache& operator=(const rdpBitmapCache&) = delete;

    // The entry (cellId, index): the cell's waiting-list slot for index
    // 0x7FFF, else the cell's entry; null for one never filled, and null
    // with a warning for a cell id above 4 or an index beyond the cell.
    FixedSizeRemoteImage_t* get(uint32_t cellId, uint32_t index);
    // Stores image (owned from then on) in an empty slot; the cell grows to
    // index + 1 entries for an index beyond its end (below 0x7FFF only).
    // False, with a warning, when the cell id or the index is refused; the
    // caller keeps the image then.
    bool put(uint32_t cellId, uint32_t index, FixedSizeRemoteImage_t* image);
    // The entry (cellId, index) sized for a width x height bitmap, ready to
    // be decoded into: its sent flag and use count cleared and its encoded
    // length set. Null, with a warning, when the entry cannot be stored
    // (cell id, index) or the bitmap is refused (a side above the bitmap
    // dimension limit, or the connection's pixel bytes would pass
    // kMaxPixelBytes); an entry already there is then emptied, so that no
    // memory blit draws its old bitmap for the new one.
    FixedSizeRemoteImage_t* set(uint32_t cellId, uint32_t index, uint32_t width, uint32_t height,
                                uint32_t encodedLength);

    // The image bitmap updates are decoded into, sized for a width x height
    // rectangle (it keeps its size and pixels between updates). Null when
    // the size is refused as for set.
    RemoteImage* decodingImage(uint32_t width, uint32_t height);
    RemoteImage& decodingImage() { return m_decoding; }

    // Makes image hold no bitmap (a null image that memory blits skip),
    // keeping its buffer for the next fill.
    static void empty(RemoteImage& image);

    // The entries cell cellId has now (waiting-list slot not counted).
    size_t cellSize(uint32_t cellId) const { return cellId < kCells ? m_cells[cellId].size() : 0; }
    // The bytes the pixel buffers hold together.
    int64_t pixelBytes() const { return m_pixelBytes; }

private:
    // Sizes image to width x height within the limits, keeping the count of
    // pixel bytes; false (image unchanged) when refused.
    bool fit(RemoteImage& image, uint32_t width, uint32_t height);

    RemoteImage m_decoding;
    std::array<std::unique_ptr<FixedSizeRemoteImage_t>, kCells> m_waitingList;
    std::array<std::vector<std::unique_ptr<FixedSizeRemoteImage_t>>, kCells> m_cells;
    int64_t m_pixelBytes = 0;
    bool m_limitWarned = false;
};

std::unique_ptr<rdpBitmapCache> bitmap_cache_new(const std::shared_ptr<rdpSettings>& settings);
