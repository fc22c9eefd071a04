#pragma once

// The glyphs of one connection (MS-RDPEGDI 3.1.1.1.2): ten glyph caches of
// at most 256 slots, sized by the settings' glyph cache definitions, and the
// 256 fragments that glyph runs define and reuse. A cached glyph keeps its
// own copy of its mask, so the PDU it came in may go away.

#include "graphics/OrderRecords.h"
#include "graphics/cache/Glyph.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class rdpSettings;

class rdpGlyphCache {
public:
    static constexpr uint32_t kCaches = 10;
    static constexpr uint32_t kSlots = 256;
    static constexpr uint32_t kFragments = 256;

    // Cache i takes the settings' i-th glyph cache definition (entries cut
    // to 256).
    explicit rdpGlyphCache(const std::shared_ptr<rdpSettings>& settings);

    // Null for an id above 9, an index not below the cache's entries, or an
    // empty slot.
    rdpGlyph* glyph_cache_get(uint32_t id, uint32_t index) const;
    // Replaces the slot's glyph; bad ids and indexes are ignored. A glyph
    // whose mask is larger than the cache's cell size (the settings'
    // CacheMaximumCellSize, MS-RDPBCGR 2.2.7.1.8) is refused with a warning
    // and the slot emptied: the cells bound what the caches may hold.
    void glyph_cache_put(uint32_t id, const GLYPH_DATA& glyph);
    // The fragment's bytes, null while it is empty.
    const std::vector<uint8_t>* glyph_cache_fragment_get(uint32_t index) const;
    void glyph_cache_fragment_put(uint32_t index, uint32_t size, const uint8_t* data);

    uint32_t entries(uint32_t id) const { return id < kCaches ? m_entries[id] : 0; }
    // Bytes the cached glyphs' masks hold together.
    uint64_t maskBytes() const { return m_maskBytes; }

private:
    std::array<std::vector<uint8_t>, kFragments> m_fragments;
    std::array<uint32_t, kCaches> m_entries{};
    std::array<uint32_t, kCaches> m_maxCellSize{};
    std::array<std::array<std::unique_ptr<rdpGlyph>, kSlots>, kCaches> m_glyphs;
    uint64_t m_maskBytes = 0;
    bool m_cellWarned = false;
};
