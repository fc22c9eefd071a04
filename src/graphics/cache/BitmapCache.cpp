/*
 * Keeps decoded bitmaps by cell and index, and holds the total size of their pixel buffers under
 * one limit. Both set and decodingImage pass through fit, which checks the size, predicts the
 * buffer growth and updates m_pixelBytes. A lookup goes through get; set calls put just for a slot
 * where get found nothing, and otherwise reuses the image already there. When fit refuses a size
 * it leaves the image as it was, so its callers empty it themselves.
 */
#include "graphics/cache/BitmapCache.h"

#include "graphics/codec/BitmapLimits.h"
#include "rdp/settings/Settings.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

const char* const kGet = "FixedSizeRemoteImage_t* rdpBitmapCache::get(UINT32, UINT32)";
const char* const kPut = "void rdpBitmapCache::put(UINT32, UINT32, pCachedImage)";
const char* const kSet = "FixedSizeRemoteImage_t* rdpBitmapCache::set(UINT32, UINT32, UINT32, UINT32, UINT32)";

} // namespace

rdpBitmapCache::rdpBitmapCache(const std::shared_ptr<rdpSettings>& settings)
{
    // Without settings the cells start with no entries and grow through put. An announced count of
    // 40000 is cut to 32767, which makes 0x7FFE the last index.
    for (uint32_t i = 0; i < kCells; ++i) {
        uint32_t entries = settings ? settings->BitmapCacheV2CellInfo[i].NumEntries : 0;
        // Indexes from 0x7FFF on are not cell entries.
        m_cells[i].resize(std::min(entries, kWaitingListIndex));
    }
}

rdpBitmapCache::~rdpBitmapCache() = default;

FixedSizeRemoteImage_t* rdpBitmapCache::get(uint32_t cellId, uint32_t index)
{
    if (cellId >= kCells) {
        qWarning().noquote() << kGet << "get invalid bitmap cell id:" << cellId;
        return nullptr;
    }
    // Tested before the cell's size because the waiting-list slot lives outside the cell's vector.
    if (index == kWaitingListIndex)
        return m_waitingList[cellId].get();
    if (index < m_cells[cellId].size())
        return m_cells[cellId][index].get();
    qWarning().noquote() << kGet << "get invalid bitmap index:" << index << "in cell id:" << cellId;
    return nullptr;
}

bool rdpBitmapCache::put(uint32_t cellId, uint32_t index, FixedSizeRemoteImage_t* image)
{
    if (cellId >= kCells) {
        qWarning().noquote() << kPut << "put invalid bitmap cell id:" << cellId;
        return false;
    }
    if (index == kWaitingListIndex) {
        m_waitingList[cellId].reset(image);
        return true;
    }
    // Cells grow on demand, but never into the waiting list's index or past
    // it (cache indexes are 15-bit, MS-RDPEGDI 2.2.2.2.1.2.3).
    if (index > kWaitingListIndex) {
        qWarning().noquote() << kPut << "put invalid bitmap index:" << index << "in cell id:" << cellId;
        return false;
    }
    std::vector<std::unique_ptr<FixedSizeRemoteImage_t>>& cell = m_cells[cellId];
    if (index >= cell.size())
        cell.resize(size_t(index) + 1);
    cell[index].reset(image);
    return true;
}

FixedSizeRemoteImage_t* rdpBitmapCache::set(uint32_t cellId, uint32_t index, uint32_t width, uint32_t height,
                                            uint32_t encodedLength)
{
    FixedSizeRemoteImage_t* image = get(cellId, index);
    if (!image) {
        if (cellId >= kCells || index > kWaitingListIndex) {
            put(cellId, index, nullptr);  // its warning; nothing is stored
            return nullptr;
        }
        auto made = std::make_unique<FixedSizeRemoteImage_t>();
        // Sized before it is stored, so a refusal frees the new image and leaves the slot empty.
        if (!fit(*made, width, height))
            return nullptr;
        image = made.get();
        // put takes ownership and cannot refuse here, since the cell id and index were checked
        // above.
        put(cellId, index, made.release());
    } else if (!fit(*image, width, height)) {
        empty(*image);
        return nullptr;
    }
    image->setEncodedLength(encodedLength);
    image->setSent(false);
    image->setUseCount(0);
    return image;
}

RemoteImage* rdpBitmapCache::decodingImage(uint32_t width, uint32_t height)
{
    if (!fit(m_decoding, width, height)) {
        empty(m_decoding);
        return nullptr;
    }
    return &m_decoding;
}

bool rdpBitmapCache::fit(RemoteImage& image, uint32_t width, uint32_t height)
{
    // One zero side is enough to make the image 0 x 0; this counts as success, not as a refusal.
    if (width == 0 || height == 0)
        return image.resize(0, 0);
    if (int64_t(width) == image.width() && int64_t(height) == image.height())
        return true;
    if (!bitmap_dimensions_valid(width, height)) {
        qWarning().noquote() << kSet << "bitmap refused:" << width << "x" << height;
        return false;
    }
    // What the buffer will hold after the resize: as now when it is large
    // enough, else what the buffer's growth rule gives.
    const int64_t needed = int64_t(width) * height * 4 + 15;
    const int64_t capacity = image.bufferCapacity();
    int64_t grown = capacity;
    // A first buffer for 64 x 64 takes 64 * 64 * 4 + 15 = 16399 bytes; a smaller existing buffer
    // would grow to 24598.
    if (capacity < needed)
        grown = capacity > 0 ? std::min<int64_t>(needed * 3 / 2, std::numeric_limits<int>::max()) : needed;
    // The old capacity is already part of m_pixelBytes, so it is taken out before the new one is
    // added.
    if (m_pixelBytes - capacity + grown > kMaxPixelBytes) {
        if (!m_limitWarned)
            qWarning().noquote() << kSet << "bitmap cache full:" << width << "x" << height << "refused, the cache holds"
                                 << m_pixelBytes << "bytes";
        // Later refusals at this limit stay silent for the life of the cache.
        m_limitWarned = true;
        return false;
    }
    if (!image.resize(int(width), int(height)))
        return false;
    // Counts the capacity the resize really gave, not the prediction.
    m_pixelBytes += image.bufferCapacity() - capacity;
    return true;
}

void rdpBitmapCache::empty(RemoteImage& image)
{
    // The buffer stays allocated, so m_pixelBytes needs no change.
    image.resize(0, 0);
    image.setSent(false);
    image.setUseCount(0);
}

std::unique_ptr<rdpBitmapCache> bitmap_cache_new(const std::shared_ptr<rdpSettings>& settings)
{
    return std::make_unique<rdpBitmapCache>(settings);
}
