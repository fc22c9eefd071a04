/*
 * Stores the bitmaps a host sends in the connection's cache and draws from them later. The three
 * cache_bitmap_order overloads reduce their order formats to one argument list for cache_bitmap,
 * which obtains an entry and decodes into it. memblt_order then finds an entry by cache id and
 * index and hands it to the drawing surface, so a bitmap has to be cached before a blit can show
 * it. mem3blt_order passes its order on without a lookup.
 */
#include "graphics/update/BitmapOrders.h"

#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/GdiRoute.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/Graphics.h"
#include "rdp/core/Context.h"

namespace {

// The offscreen cache's id in a memory blit (MS-RDPEGDI 2.2.2.2.1.1.2.9).
constexpr uint32_t kOffscreenCacheId = 0xFF;

void cache_bitmap(rdpConnectionGraphics& connection, uint32_t cacheId, uint32_t cacheIndex, uint32_t width, uint32_t height,
                  uint32_t length, const uint8_t* data, int bpp, bool compressed, RDP_CODEC_ID codecId)
{
    // The local shared_ptr keeps the cache, and so the entry being decoded into, alive until the
    // function returns.
    const std::shared_ptr<rdpCache> cache = connection.cache;
    if (!cache || !cache->bitmap)
        return;
    // The entry is obtained first because the decoder writes straight into it; a null result is
    // counted as refused.
    RemoteImage* image = cache->bitmap->set(cacheId, cacheIndex, width, height, length);
    if (!image) {
        if (connection.graphics)
            ++connection.graphics->counts.refused;
        return;
    }
    // Nothing decoded (codec ids 2 and 3), or data that did not decode in
    // full: a memory blit must not paint the entry either.
    if (Bitmap_Decompress(connection, image, data, int(width), int(height), bpp, length, compressed, codecId) !=
        BitmapDecodeResult::Decoded)
        rdpBitmapCache::empty(*image);
}

// Without graphics or a colour converter, the depth from the order is used unchanged.
int fixed_depth(rdpConnectionGraphics& connection, uint32_t bpp)
{
    CLRCONV* clrconv = connection.graphics ? connection.graphics->clrconv() : nullptr;
    return clrconv ? clrconv->fix_color_depth(bpp) : int(bpp);
}

} // namespace

void cache_bitmap_order(rdpConnectionGraphics& connection, const CACHE_BITMAP_ORDER& order)
{
    // This format's depth goes through as sent, without fixed_depth.
    cache_bitmap(connection, order.cacheId, order.cacheIndex, order.bitmapWidth, order.bitmapHeight, order.bitmapLength,
                 order.bitmapDataStream, int(order.bitmapBpp), order.compressed, RDP_CODEC_ID_NONE);
}

void cache_bitmap_order(rdpConnectionGraphics& connection, const CACHE_BITMAP_V2_ORDER& order)
{
    cache_bitmap(connection, order.cacheId, order.cacheIndex, order.bitmapWidth, order.bitmapHeight, order.bitmapLength,
                 order.bitmapDataStream, fixed_depth(connection, order.bitsPerPixel), order.compressed,
                 RDP_CODEC_ID_NONE);
}

void cache_bitmap_order(rdpConnectionGraphics& connection, const CACHE_BITMAP_V3_ORDER& order)
{
    const BITMAP_DATA_EX& data = order.bitmapData;
    // The codec id doubles as the compressed flag: 0 means uncompressed data, any other value
    // compressed.
    cache_bitmap(connection, order.cacheId, order.cacheIndex, data.width, data.height, data.length, data.data,
                 fixed_depth(connection, data.bpp), data.codecID != 0, RDP_CODEC_ID(data.codecID));
}

void memblt_order(rdpConnectionGraphics& connection, const std::weak_ptr<IRdpGdi>& surface, MEMBLT_ORDER& order)
{
    const std::shared_ptr<rdpCache> cache = connection.cache;
    if (!cache)
        return;
    RemoteImage* source = nullptr;
    // With cache id 0xFF the index is an offscreen bitmap's id.
    if (order.cacheId == kOffscreenCacheId) {
        if (cache->offscreen)
            source = cache->offscreen->offscreen_cache_get(order.cacheIndex);
    } else if (cache->bitmap) {
        source = cache->bitmap->get(order.cacheId, order.cacheIndex);
    }
    // A missing or null image draws nothing, and the order is left unmodified.
    if (!source || source->isNull())
        return;
    // The pointer does not own the image, which stays with the cache.
    order.cachedImage = source;
    gdi_call(surface, [&](IRdpGdi& gdi) { gdi.ui_memblt(order); });
}

void mem3blt_order(const std::weak_ptr<IRdpGdi>& surface, const MEM3BLT_ORDER& order)
{
    gdi_call(surface, [&](IRdpGdi& gdi) { gdi.ui_mem3blt(order); });
}
