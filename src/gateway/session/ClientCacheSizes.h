#pragma once

// The sizes of the browser's drawing caches, which mirror the client-side
// caches of the graphics decoding: the browser is told them so that the
// cache ids and indexes of the drawing orders stay inside its caches.

namespace clientcache {

// Image cache ids and the entries per id.
inline constexpr int kImageCacheIds = 5;
inline constexpr int kImageCacheEntries = 4096;
inline constexpr int kBrushEntries = 64;
inline constexpr int kCursorEntries = 20;

} // namespace clientcache
