/*
 * Owns the offscreen bitmaps by slot and keeps a running total of their pixel bytes. A bitmap is
 * meant to pass through offscreen_cache_make(), which checks the total but stores nothing, and
 * then offscreen_cache_put() with the same index, which counts it. Get, put and delete first call
 * check_exit(), which throws when the exit switch is set.
 */
#include "graphics/cache/OffscreenCache.h"

#include "rdp/settings/Settings.h"
#include "shell/Log.h"

#include <QDebug>

#include <stdexcept>
#include <string>

rdpOffscreenCache::rdpOffscreenCache(rdpSettings* settings) : m_slots(kEntries)
{
    if (!settings)
        return;
    m_exitSession = settings->getSetting("SERVER Side", "OffscreenSupportExitSession", 0) != 0;
    settings->OffscreenCacheSize = kMaxSizeKb;
    settings->OffscreenCacheEntries = kEntries;
}

rdpOffscreenCache::~rdpOffscreenCache() = default;

void rdpOffscreenCache::check_exit(const char* operation) const
{
    if (!m_exitSession)
        return;
    const std::string text =
        std::string("We did not expect to get offscreen cache instructions exiting (") + operation + ").";
    redirected_fprintf(__FILE__, __LINE__, stderr, "%s\n", text.c_str());
    throw std::runtime_error(text);
}

// The total is worked out from the image's present size at both put and delete, so an image must
// not be resized while it sits in a slot, or m_pixelBytes drifts.
int64_t rdpOffscreenCache::bytes_of(const OffscreenImage* image)
{
    return image ? int64_t(image->width()) * image->height() * 4 : 0;
}

OffscreenImage* rdpOffscreenCache::offscreen_cache_get(uint32_t index)
{
    check_exit("offscreen_cache_get");
    if (index >= kEntries) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid offscreen bitmap index (get): 0x%04X 0x%04X\n",
                           index, kEntries);
        return nullptr;
    }
    OffscreenImage* image = m_slots[index].get();
    if (!image)
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid offscreen bitmap at index (get (NULL)):  0x%04X\n",
                           index);
    return image;
}

void rdpOffscreenCache::offscreen_cache_put(uint32_t index, OffscreenImage* image)
{
    // Ownership is taken before anything can throw or return, so the image is freed on those paths
    // too.
    std::unique_ptr<OffscreenImage> owned(image);
    check_exit("offscreen_cache_put");
    if (index >= kEntries) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid offscreen bitmap index (put): 0x%04X 0x%04X\n",
                           index, kEntries);
        return;
    }
    // The old image is subtracted and freed first, so the total covers just the new one
    // afterwards. A null image leaves the slot empty and adds 0.
    offscreen_cache_delete(index);
    m_pixelBytes += bytes_of(owned.get());
    m_slots[index] = std::move(owned);
}

void rdpOffscreenCache::offscreen_cache_delete(uint32_t index)
{
    check_exit("offscreen_cache_delete");
    if (index >= kEntries) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid offscreen bitmap index (delete): 0x%04X 0x%04X\n",
                           index, kEntries);
        return;
    }
    m_pixelBytes -= bytes_of(m_slots[index].get());
    m_slots[index].reset();
}

std::unique_ptr<OffscreenImage> rdpOffscreenCache::offscreen_cache_make(uint32_t index, uint32_t cx,
                                                                      uint32_t cy) const
{
    // An index out of range replaces nothing, so the whole new size counts against the limit.
    const int64_t replaced = index < kEntries ? bytes_of(m_slots[index].get()) : 0;
    const int64_t needed = int64_t(cx) * cy * 4;
    // The limit is 7680 x 1024 = 7864320 bytes. With an empty cache a 1920 x 1024 bitmap takes
    // exactly that and passes; one more row is refused.
    if (m_pixelBytes - replaced + needed > int64_t(kMaxSizeKb) * 1024) {
        qWarning().noquote() << Q_FUNC_INFO << "offscreen bitmap" << index << "of" << cx << "x" << cy
                             << "refused: the offscreen cache holds" << m_pixelBytes << "bytes of at most"
                             << int64_t(kMaxSizeKb) * 1024;
        return nullptr;
    }
    auto image = std::make_unique<OffscreenImage>();
    // A new image's pixels are all zero (RemoteImage::resize).
    if (!image->resize(int(cx), int(cy)))
        return nullptr;
    return image;
}
