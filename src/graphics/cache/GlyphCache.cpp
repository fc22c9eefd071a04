/*
 * Holds the glyphs and glyph fragments that later orders refer to by number. The constructor fixes
 * how many slots each cache offers and how large a mask may be, and both put and get go by those
 * limits. m_maskBytes follows each glyph stored or dropped, so it must change together with the
 * slots.
 */
#include "graphics/cache/GlyphCache.h"

#include "rdp/settings/Settings.h"

#include <QDebug>

#include <algorithm>

rdpGlyphCache::rdpGlyphCache(const std::shared_ptr<rdpSettings>& settings)
{
    for (uint32_t i = 0; i < kCaches; ++i) {
        // Without settings the entry counts stay 0, so every glyph get returns null and every
        // glyph put is ignored.
        if (!settings)
            continue;
        m_entries[i] = std::min<uint32_t>(settings->GlyphCache[i].CacheEntries, kSlots);
        m_maxCellSize[i] = settings->GlyphCache[i].CacheMaximumCellSize;
    }
}

rdpGlyph* rdpGlyphCache::glyph_cache_get(uint32_t id, uint32_t index) const
{
    if (id >= kCaches || index >= m_entries[id])
        return nullptr;
    // The slot keeps ownership; the pointer is good until the next put into the same slot.
    return m_glyphs[id][index].get();
}

void rdpGlyphCache::glyph_cache_put(uint32_t id, const GLYPH_DATA& glyph)
{
    if (id >= kCaches || glyph.cacheIndex >= m_entries[id])
        return;
    std::unique_ptr<rdpGlyph>& slot = m_glyphs[id][glyph.cacheIndex];
    // The old glyph's bytes are subtracted while it still exists to be asked.
    if (slot)
        m_maskBytes -= slot->maskBytes();
    slot.reset();
    // The mask's rows as the glyph is drawn, without the order's padding.
    const uint64_t mask = (uint64_t(glyph.cx) + 7) / 8 * glyph.cy;
    // Checked before the copy is made, so a refused glyph costs no allocation. A 20 x 10 glyph
    // needs 3 x 10 = 30 bytes and fits a cell of 30, not one of 29.
    if (mask > m_maxCellSize[id]) {
        if (!m_cellWarned) {
            m_cellWarned = true;
            qWarning().noquote() << "glyph cache" << id << ": a glyph of" << glyph.cx << "x" << glyph.cy << "(" << mask
                                 << "mask bytes) is larger than the cache's cells of" << m_maxCellSize[id]
                                 << "bytes: refused";
        }
        return;
    }
    slot = std::make_unique<rdpGlyph>(glyph);
    m_maskBytes += slot->maskBytes();
}

const std::vector<uint8_t>* rdpGlyphCache::glyph_cache_fragment_get(uint32_t index) const
{
    if (index >= kFragments || m_fragments[index].empty())
        return nullptr;
    return &m_fragments[index];
}

void rdpGlyphCache::glyph_cache_fragment_put(uint32_t index, uint32_t size, const uint8_t* data)
{
    if (index >= kFragments)
        return;
    // Copies the bytes; a size of 0 empties the fragment, which then reads as null.
    m_fragments[index].assign(data, data + size);
}
