#pragma once

// The brushes of one connection (MS-RDPEGDI 3.1.1.1.3): 64 monochrome and
// 64 colour slots, filled by the drawing surface from the cache brush
// orders and read by its patterned blits. The brush objects are the
// drawing surface's; the slots hold them through shared pointers, whose
// deleters travel with them, so the cache frees them without knowing them.

#include "graphics/IRdpGdi.h"

#include <array>
#include <cstdint>
#include <memory>

class rdpBrushCache {
public:
    // MS-RDPBCGR 2.2.7.1.7: the brush cache capability's 64 entries.
    static constexpr uint32_t kEntries = 64;
    using ColorBrush = RemoteBrush_t<8, 8>;

    // The slot's brush, null when empty; null with a debug message for an
    // index of 64 or more.
    std::shared_ptr<RemoteBrushBitmap> brush_bitmap_cache_get(uint32_t index) const;
    std::shared_ptr<ColorBrush> color_brush_cache_get(uint32_t index) const;
    // Replaces the slot's brush (the old one is released); an index of 64
    // or more gives a debug message and the brush is dropped.
    void brush_bitmap_cache_put(uint32_t index, std::shared_ptr<RemoteBrushBitmap> brush);
    void color_brush_cache_put(uint32_t index, std::shared_ptr<ColorBrush> brush);

private:
    std::array<std::shared_ptr<RemoteBrushBitmap>, kEntries> m_mono;
    std::array<std::shared_ptr<ColorBrush>, kEntries> m_colour;
};
