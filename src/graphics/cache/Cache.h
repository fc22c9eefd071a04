#pragma once

// The drawing caches of one RDP connection (MS-RDPEGDI 3.1.1.1): what the
// host fills through cache orders and later orders address by cache id and
// index. Made anew for every RDP context (so a reconnect or redirect starts
// empty) from that context's settings, held by the connection's graphics
// state (ConnectionGraphics.h) through a shared pointer; every user keeps
// its own shared copy for one operation.

#include "graphics/cache/BitmapCache.h"
#include "graphics/cache/BrushCache.h"
#include "graphics/cache/GlyphCache.h"
#include "graphics/cache/OffscreenCache.h"
#include "graphics/cache/PaletteCache.h"
#include "graphics/cache/PointerCache.h"

#include <memory>

class rdpSettings;

class rdpCache {
public:
    explicit rdpCache(std::shared_ptr<rdpSettings> settings);
    ~rdpCache();
    rdpCache(const rdpCache&) = delete;
    rdpCache& operator=(const rdpCache&) = delete;

    // The members, in the order they are made. The nine-grid cache is not
    // made (nine-grid orders draw nothing).
    std::unique_ptr<rdpGlyphCache> glyph;
    std::unique_ptr<rdpBrushCache> brush;
    std::unique_ptr<rdpPointerCache> pointer;
    std::unique_ptr<rdpBitmapCache> bitmap;
    std::unique_ptr<rdpOffscreenCache> offscreen;
    std::unique_ptr<rdpPaletteCache> palette;

    // The connection's settings, weakly (the settings own the context's
    // engine side, not the caches).
    std::weak_ptr<rdpSettings> settings;
    // Set the first time an offscreen bitmap is made while offscreen
    // support is off, so that the warning is given once per connection.
    bool offscreenWarningGiven = false;
};

// A new cache set for a connection with these settings; null when memory
// runs out.
std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings> settings);
