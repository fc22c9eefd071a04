#pragma once

// The offscreen bitmaps of one connection (MS-RDPEGDI 3.1.1.1.5): made by
// the create-offscreen-bitmap order, addressed by switch-surface orders and
// read by memory blits with cache id 0xFF. The client announces no
// offscreen support and nothing draws into these bitmaps; a host that makes
// them anyway gets zero-filled images, held together to the announced
// cache size.
//
// With the server configuration's "OffscreenSupportExitSession" set, every
// get, put and delete throws std::runtime_error instead: the rest of the
// update being processed is abandoned, and the host connection's receive
// path goes on with the next PDU.

#include "graphics/RemoteImage.h"

#include <cstdint>
#include <memory>
#include <vector>

class rdpSettings;

using OffscreenImage = RemoteImage;

class rdpOffscreenCache {
public:
    // Kilobytes and entries, as the client announces them (MS-RDPBCGR
    // 2.2.7.1.9 offscreenSupportLevel's cache size and entries).
    static constexpr uint32_t kMaxSizeKb = 7680;
    static constexpr uint32_t kEntries = 2556;
    // The screen as drawing target (MS-RDPEGDI 2.2.2.2.1.3.3).
    static constexpr uint32_t kScreenSurface = 0xFFFF;

    // Reads the exit-session switch and writes the announced size and
    // entry count into the settings (when there are settings).
    explicit rdpOffscreenCache(rdpSettings* settings);
    ~rdpOffscreenCache();
    rdpOffscreenCache(const rdpOffscreenCache&) = delete;
    rdpOffscreenCache& operator=(const rdpOffscreenCache&) = delete;

    // The image at index, or null (index out of range, empty slot).
    OffscreenImage* offscreen_cache_get(uint32_t index);
    // Owns image from then on; the slot's earlier image is deleted. An
    // index out of range discards the image.
    void offscreen_cache_put(uint32_t index, OffscreenImage* image);
    void offscreen_cache_delete(uint32_t index);

    // A new zero-filled cx x cy image for slot index, or null when it would
    // take the cache's images (the one at index not counted, since it is
    // replaced) beyond kMaxSizeKb, or memory runs out. Nothing is stored.
    std::unique_ptr<OffscreenImage> offscreen_cache_make(uint32_t index, uint32_t cx, uint32_t cy) const;

    void set_current_surface(uint32_t id) { m_currentSurface = id; }
    bool is_current_surface(uint32_t id) const { return m_currentSurface == id; }
    uint32_t current_surface() const { return m_currentSurface; }

    // The pixel bytes of the images held.
    int64_t pixelBytes() const { return m_pixelBytes; }
    bool exitSession() const { return m_exitSession; }

private:
    void check_exit(const char* operation) const;
    static int64_t bytes_of(const OffscreenImage* image);

    std::vector<std::unique_ptr<OffscreenImage>> m_slots;
    uint32_t m_currentSurface = kScreenSurface;
    bool m_exitSession = false;
    int64_t m_pixelBytes = 0;
};
