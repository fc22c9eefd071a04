#pragma once

// The RemoteApp window state of one connection: the windows and window
// icons the host announces in its window orders (MS-RDPERP 2.2.1.3), kept
// in a window list and an icon cache, with hooks for the local counterparts
// of those windows. This server forwards window orders to the browser
// unparsed, so nothing feeds the store yet; it exists per connection from
// activation on. Everything runs on the connection thread.

#include "graphics/WindowOrderRecords.h"

#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class rdpRail;
class rdpSettings;
struct wStream;
struct wStreamView;

// MS-RDPERP 2.2.1.3.1.1 field-presence flags of a window order.
enum : uint32_t {
    WINDOW_ORDER_FIELD_OWNER = 0x00000002,
    WINDOW_ORDER_FIELD_TITLE = 0x00000004,
    WINDOW_ORDER_FIELD_STYLE = 0x00000008,
    WINDOW_ORDER_FIELD_SHOW = 0x00000010,
    WINDOW_ORDER_FIELD_WND_RECTS = 0x00000100,
    WINDOW_ORDER_FIELD_VISIBILITY = 0x00000200,
    WINDOW_ORDER_FIELD_WND_SIZE = 0x00000400,
    WINDOW_ORDER_FIELD_WND_OFFSET = 0x00000800,
    WINDOW_ORDER_FIELD_VIS_OFFSET = 0x00001000,
    WINDOW_ORDER_ICON = 0x00002000,
    WINDOW_ORDER_FIELD_CLIENT_AREA_OFFSET = 0x00004000,
    WINDOW_ORDER_FIELD_WND_CLIENT_DELTA = 0x00008000,
    WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE = 0x00010000,
    WINDOW_ORDER_FIELD_RP_CONTENT = 0x00020000,
    WINDOW_ORDER_FIELD_ROOT_PARENT = 0x00040000,
};

// One icon; it keeps its own copy of the icon information.
struct rdpIcon {
    ICON_INFO entry;
    bool big = false;
    void* extra = nullptr;  // the consumer's
};

struct rdpIconCache {
    rdpRail* rail = nullptr;
    uint8_t numCaches = 0;
    uint16_t numCacheEntries = 0;
    std::vector<std::vector<rdpIcon>> caches;
};

// A window of the list: the window-state values its orders brought (the
// values of the fields each order held, kept across orders) with its icons
// and its place in the list.
struct rdpWindow : WINDOW_STATE_ORDER {
    std::unique_ptr<rdpIcon> bigIcon;
    std::unique_ptr<rdpIcon> smallIcon;
    uint32_t fieldFlags = 0;
    rdpWindow* prev = nullptr;
    rdpWindow* next = nullptr;
    uint32_t windowId = 0;
};

// The windows in the order they were created; owns them.
struct rdpWindowList {
    rdpRail* rail = nullptr;
    rdpWindow* head = nullptr;
    rdpWindow* tail = nullptr;
    rdpWindow* iterator = nullptr;
};

class rdpRail {
public:
    explicit rdpRail(std::shared_ptr<rdpSettings> settings);
    ~rdpRail();
    rdpRail(const rdpRail&) = delete;
    rdpRail& operator=(const rdpRail&) = delete;

    // ---- the window orders
    void WindowCreate(const WINDOW_ORDER_INFO& orderInfo, const WINDOW_STATE_ORDER& windowState);
    void WindowUpdate(const WINDOW_ORDER_INFO& orderInfo, const WINDOW_STATE_ORDER& windowState);
    void WindowDelete(const WINDOW_ORDER_INFO& orderInfo);
    void WindowIcon(const WINDOW_ORDER_INFO& orderInfo, const ICON_INFO& windowIcon);
    void WindowCachedIcon() {}
    void NotifyIconCreate() {}
    void NotifyIconUpdate() {}
    void NotifyIconDelete() {}
    void MonitoredDesktop(const MONITORED_DESKTOP_ORDER& monitoredDesktop);
    void NonMonitoredDesktop() {}

    // ---- what a created, updated or destroyed window runs
    void rail_CreateWindow(rdpWindow* window);
    void rail_UpdateWindow(rdpWindow* window);
    void rail_DestroyWindow(rdpWindow* window);

    // ---- the hooks of the local windows: none exists in this server
    void rail_createWindow(rdpWindow* window);
    void rail_updateStyle(rdpWindow* window);
    void rail_setWindowText(rdpWindow* window);
    void rail_moveWindow(rdpWindow* window);
    void rail_showWindow(rdpWindow* window);
    void rail_setWindowIcon(rdpWindow* window, rdpIcon* icon);
    void rail_destroyWindow(rdpWindow* window);
    void rail_setWindowRects(rdpWindow*) {}
    void rail_setWindowVisibilityRects(rdpWindow*) {}
    // Tell the session that remote desktop resizing is enabled / disabled.
    void rail_desktopMonitored();
    void rail_desktopNonMonitored();

    void icon_cache_new();
    void icon_cache_free();
    void window_list_new();
    void window_list_free();

    std::unique_ptr<rdpIconCache> cache;
    std::unique_ptr<rdpWindowList> list;
    std::weak_ptr<rdpSettings> settings;
    // The session's switch for remote desktop resizing; empty: none.
    std::function<void(bool enable)> enableRemoteDesktopResize;

private:
    // The session is still there (through the settings' reference).
    bool sessionAlive() const;
};

// A new store with an icon cache of the settings' sizes and an empty
// window list / its release (null ignored).
rdpRail* rail_new(std::shared_ptr<rdpSettings> settings);
void rail_free(rdpRail* rail);
// rail_new as the connection context holds it.
std::shared_ptr<rdpRail> rail_new_shared(std::shared_ptr<rdpSettings> settings);

// The entry's icon information (and, when asked, its extra pointer), or
// null for a cache id or index out of range (logged).
ICON_INFO* icon_cache_get(rdpIconCache* cache, uint8_t id, uint16_t index, void** extra);
// Stores a copy of the information (and the extra pointer when not null);
// nothing for a cache id or index out of range (logged).
void icon_cache_put(rdpIconCache* cache, uint8_t id, uint16_t index, const ICON_INFO* entry, void* extra);

void window_list_rewind(rdpWindowList* list);
bool window_list_has_next(rdpWindowList* list);
rdpWindow* window_list_get_next(rdpWindowList* list);
rdpWindow* window_list_get_by_id(rdpWindowList* list, uint32_t windowId);
// A create for a window that exists is taken as an update.
void window_list_create(rdpWindowList* list, const WINDOW_ORDER_INFO* orderInfo,
                        const WINDOW_STATE_ORDER* windowState);
// Nothing for an unknown window.
void window_list_update(rdpWindowList* list, const WINDOW_ORDER_INFO* orderInfo,
                        const WINDOW_STATE_ORDER* windowState);
void window_list_delete(rdpWindowList* list, const WINDOW_ORDER_INFO* orderInfo);
void window_list_clear(rdpWindowList* list);

// Copies the fields the order carries.
void window_state_update(rdpWindow* window, const WINDOW_ORDER_INFO* orderInfo,
                         const WINDOW_STATE_ORDER* windowState);

// Two debug messages listing the set window styles by name.
void print_window_styles(uint32_t style, uint32_t extendedStyle);
// The texts print_window_styles writes.
QString window_styles_text(uint32_t style);
QString window_extended_styles_text(uint32_t extendedStyle);

// A uint16 byte length and that many bytes of UTF-16LE text (one trailing
// NUL dropped); false when fewer than 2 bytes remain or the text is short.
bool rail_read_unicode_string(wStreamView* s, QString* text);
// The length counting the terminating NUL, then the text with it.
void rail_write_unicode_string(wStream* s, const QString& text);
bool rail_read_rectangle_16(wStreamView* s, RECTANGLE_16* rectangle);
void rail_write_rectangle_16(wStreamView* s, const RECTANGLE_16* rectangle);
