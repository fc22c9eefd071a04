/*
 * Stores and hands out a connection's shared brushes by slot index. The four methods take the same
 * path: the index is compared with kEntries, a bad one is reported through invalid() and ends the
 * call, a good one reaches the monochrome or the colour array. Nothing here locks, so a put must
 * not run alongside another call on the same slot.
 */
#include "graphics/cache/BrushCache.h"

#include <QDebug>

namespace {

void invalid(const char* function, const char* message, uint32_t index)
{
    qDebug().noquote() << function << message << index;
}

const char* const kMono = "invalid brush bitmap index:";
const char* const kColour = "invalid color brush index:";

} // namespace

std::shared_ptr<RemoteBrushBitmap> rdpBrushCache::brush_bitmap_cache_get(uint32_t index) const
{
    if (index >= kEntries) {
        invalid("RemoteBrushBitmap* rdpBrushCache::brush_bitmap_cache_get(UINT32)", kMono, index);
        return nullptr;
    }
    // The caller gets its own reference, so the brush outlives a later put into this slot.
    return m_mono[index];
}

std::shared_ptr<rdpBrushCache::ColorBrush> rdpBrushCache::color_brush_cache_get(uint32_t index) const
{
    if (index >= kEntries) {
        invalid("RemoteColorBrush* rdpBrushCache::color_brush_cache_get(UINT32)", kColour, index);
        return nullptr;
    }
    return m_colour[index];
}

void rdpBrushCache::brush_bitmap_cache_put(uint32_t index, std::shared_ptr<RemoteBrushBitmap> brush)
{
    if (index >= kEntries) {
        invalid("void rdpBrushCache::brush_bitmap_cache_put(UINT32, pRemoteBrushBitmap)", kMono, index);
        return;
    }
    // A null brush is stored like any other and so empties the slot.
    m_mono[index] = std::move(brush);
}

void rdpBrushCache::color_brush_cache_put(uint32_t index, std::shared_ptr<ColorBrush> brush)
{
    if (index >= kEntries) {
        invalid("void rdpBrushCache::color_brush_cache_put(UINT32, pRemoteColorBrush)", kColour, index);
        return;
    }
    m_colour[index] = std::move(brush);
}
