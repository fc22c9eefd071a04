/*
 * Stores colour tables by value, so the caller's table may change or go away after the put.
 */
#include "graphics/cache/PaletteCache.h"

#include <QDebug>

void rdpPaletteCache::palette_cache_put(uint32_t index, const Table& table)
{
    if (index >= kTables) {
        qDebug().noquote() << "void rdpPaletteCache::palette_cache_put(UINT32, const Pixel (&)[256])"
                           << "invalid color table index:" << index;
        return;
    }
    m_tables[index] = table;
}
