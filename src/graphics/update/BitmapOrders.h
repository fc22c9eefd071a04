#pragma once

// The orders that move bitmaps through the bitmap cache (MS-RDPEGDI
// 2.2.2.2.1.2.2, .3, .8 and 2.2.2.2.1.1.2.9, .10): the cache bitmap orders
// decode into a cache entry and draw nothing; a memory blit hands a cached
// bitmap to the drawing surface. The order parsers call these with the
// records they filled.

#include "graphics/OrderRecords.h"

#include <memory>

class IRdpGdi;
class rdpConnectionGraphics;

// Revision 1: the order's depth as it stands, codec id 0.
void cache_bitmap_order(rdpConnectionGraphics& connection, const CACHE_BITMAP_ORDER& order);
// Revision 2: the depth through the converter's fix_color_depth (bpp 0 is the
// session depth, 16 in a 15-bit session is 15), codec id 0.
void cache_bitmap_order(rdpConnectionGraphics& connection, const CACHE_BITMAP_V2_ORDER& order);
// Revision 3: as revision 2, with the bitmap data's codec id (compressed
// when it is not 0).
void cache_bitmap_order(rdpConnectionGraphics& connection, const CACHE_BITMAP_V3_ORDER& order);

// Looks the source up (cacheId 255: the offscreen cache; else the bitmap
// cache's entry (cacheId, cacheIndex)), puts it into order.cachedImage and
// hands the order to the drawing surface; a missing or empty source draws
// nothing.
void memblt_order(rdpConnectionGraphics& connection, const std::weak_ptr<IRdpGdi>& surface, MEMBLT_ORDER& order);
// Hands the order to the drawing surface, which draws nothing for it.
void mem3blt_order(const std::weak_ptr<IRdpGdi>& surface, const MEM3BLT_ORDER& order);
