/*
 * Sizes the pointer cache; its entries start as null pointers.
 */
#include "graphics/cache/PointerCache.h"

#include "rdp/settings/Settings.h"

rdpPointerCache::rdpPointerCache(const rdpSettings* settings)
{
    if (settings)
        m_cursors.resize(settings->PointerCacheSize);
}
