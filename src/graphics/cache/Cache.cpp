/*
 * Builds a connection's set of drawing caches. cache_new() turns std::bad_alloc from the
 * construction into a null result; other exceptions pass through to its caller.
 */
#include "graphics/cache/Cache.h"

#include <new>

rdpCache::rdpCache(std::shared_ptr<rdpSettings> settings) : settings(settings)
{
    // Here settings is the shared parameter, which hides the weak member of the same name, so the
    // settings stay alive until every cache is made.
    glyph = std::make_unique<rdpGlyphCache>(settings);
    brush = std::make_unique<rdpBrushCache>();
    pointer = std::make_unique<rdpPointerCache>(settings.get());
    bitmap = bitmap_cache_new(settings);
    offscreen = std::make_unique<rdpOffscreenCache>(settings.get());
    palette = std::make_unique<rdpPaletteCache>();
}

rdpCache::~rdpCache() = default;

std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings> settings)
{
    try {
        return std::make_shared<rdpCache>(std::move(settings));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
