/*
 * Keeps the windows and cached icons that the host describes for one RemoteApp connection. Window
 * orders enter through rdpRail and go to the window list, a doubly linked list that owns its
 * windows. There window_state_update copies the fields an order flags, and the list then calls
 * back into rdpRail so that it can act on them. The icon cache is a grid sized from the settings
 * when the store is built. The rest turns window styles into text and reads or writes the strings
 * and rectangles of the PDUs.
 */
#include "channels/rail/RailWindows.h"

#include "channels/framework/ChannelLog.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/Stream.h"
#include "shell/Log.h"

#include <algorithm>

namespace {

// One row of a style table. Two rows may share a value, since some bits have a different meaning
// for different kinds of window.
struct StyleName {
    uint32_t value;
    const char* name;
    // Listed only when every bit is set (a combination of other styles).
    bool combined;
};

// Rows with the same bit are listed together: 0x00020000 gives both WS_GROUP and WS_MINIMIZEBOX. A
// row with the value 0 has no bit to find, so stylesText never lists it.
const StyleName kStyles[] = {
    {0x00800000, "WS_BORDER", false},       {0x00C00000, "WS_CAPTION", false},
    {0x40000000, "WS_CHILD", false},        {0x02000000, "WS_CLIPCHILDREN", false},
    {0x04000000, "WS_CLIPSIBLINGS", false}, {0x08000000, "WS_DISABLED", false},
    {0x00400000, "WS_DLGFRAME", false},     {0x00020000, "WS_GROUP", false},
    {0x00100000, "WS_HSCROLL", false},      {0x20000000, "WS_ICONIC", false},
    {0x01000000, "WS_MAXIMIZE", false},     {0x00010000, "WS_MAXIMIZEBOX", false},
    {0x20000000, "WS_MINIMIZE", false},     {0x00020000, "WS_MINIMIZEBOX", false},
    {0x00000000, "WS_OVERLAPPED", false},   {0x00CF0000, "WS_OVERLAPPEDWINDOW", true},
    {0x80000000, "WS_POPUP", false},        {0x80880000, "WS_POPUPWINDOW", true},
    {0x00040000, "WS_SIZEBOX", false},      {0x00080000, "WS_SYSMENU", false},
    {0x00010000, "WS_TABSTOP", false},      {0x00040000, "WS_THICKFRAME", false},
    {0x10000000, "WS_VISIBLE", false},
};

// The combined values are sums of other rows: 0x300 is WS_EX_WINDOWEDGE with WS_EX_CLIENTEDGE, and
// 0x188 is WS_EX_WINDOWEDGE, WS_EX_TOOLWINDOW and WS_EX_TOPMOST.
const StyleName kExtendedStyles[] = {
    {0x00000010, "WS_EX_ACCEPTFILES", false},    {0x00040000, "WS_EX_APPWINDOW", false},
    {0x00000200, "WS_EX_CLIENTEDGE", false},     {0x02000000, "WS_EX_COMPOSITED", false},
    {0x00000400, "WS_EX_CONTEXTHELP", false},    {0x00010000, "WS_EX_CONTROLPARENT", false},
    {0x00000001, "WS_EX_DLGMODALFRAME", false},  {0x00080000, "WS_EX_LAYERED", false},
    {0x00400000, "WS_EX_LAYOUTRTL", false},      {0x00000000, "WS_EX_LEFT", false},
    {0x00004000, "WS_EX_LEFTSCROLLBAR", false},  {0x00000000, "WS_EX_LTRREADING", false},
    {0x00000040, "WS_EX_MDICHILD", false},       {0x08000000, "WS_EX_NOACTIVATE", false},
    {0x00100000, "WS_EX_NOINHERITLAYOUT", false}, {0x00000004, "WS_EX_NOPARENTNOTIFY", false},
    {0x00000300, "WS_EX_OVERLAPPEDWINDOW", true}, {0x00000188, "WS_EX_PALETTEWINDOW", true},
    {0x00001000, "WS_EX_RIGHT", false},          {0x00000000, "WS_EX_RIGHTSCROLLBAR", false},
    {0x00002000, "WS_EX_RTLREADING", false},     {0x00020000, "WS_EX_STATICEDGE", false},
    {0x00000080, "WS_EX_TOOLWINDOW", false},     {0x00000008, "WS_EX_TOPMOST", false},
    {0x00000020, "WS_EX_TRANSPARENT", false},    {0x00000100, "WS_EX_WINDOWEDGE", false},
};

// The table is taken by reference so that its length is deduced; rows can be added without a count
// to maintain.
template <size_t N>
QString stylesText(const char* title, uint32_t value, const StyleName (&names)[N]) {
    QString text = QStringLiteral("%1: %2\n{\n").arg(QLatin1String(title), s_h0x(value, 8));
    for (const StyleName& entry : names) {
        // With 0x00080000, WS_SYSMENU is listed but WS_OVERLAPPEDWINDOW is not, because that one
        // needs all the bits of 0x00CF0000.
        const bool listed = entry.combined ? (value & entry.value) == entry.value : (value & entry.value) != 0;
        if (listed)
            text += QStringLiteral("\t%1\n").arg(QLatin1String(entry.name));
    }
    return text + QStringLiteral("}\n");
}

// Windows are deleted here and nowhere else in these functions. The rail is told first, while the
// window can still be read. The caller must already have taken the window off the list, since the
// links are not touched here.
void destroyWindow(rdpWindowList* list, rdpWindow* window) {
    if (list && list->rail)
        list->rail->rail_DestroyWindow(window);
    delete window;
}

}  // namespace

// ---- the store

rdpRail::rdpRail(std::shared_ptr<rdpSettings> connectionSettings) : settings(connectionSettings) {
    // Needs settings to be set already, because it locks them to size the cache.
    icon_cache_new();
    window_list_new();
}

rdpRail::~rdpRail() {
    icon_cache_free();
    // Clearing the list calls rail_DestroyWindow for each window, which looks at the settings. In
    // the destructor's body the members still exist, so those calls are valid.
    window_list_free();
}

rdpRail* rail_new(std::shared_ptr<rdpSettings> settings) {
    return new rdpRail(std::move(settings));
}

void rail_free(rdpRail* rail) {
    delete rail;
}

std::shared_ptr<rdpRail> rail_new_shared(std::shared_ptr<rdpSettings> settings) {
    // Binds rail_free as the deleter, so the store is released by the counterpart of the function
    // that made it.
    return std::shared_ptr<rdpRail>(rail_new(std::move(settings)), &rail_free);
}

void rdpRail::icon_cache_new() {
    cache = std::make_unique<rdpIconCache>();
    cache->rail = this;
    // If the settings are gone, both counts become 0 and icon_cache_get and icon_cache_put refuse
    // every id.
    const std::shared_ptr<rdpSettings> s = settings.lock();
    // The record's fields are as wide as the window list capability set
    // announces them (MS-RDPERP 2.2.1.1.2): 8 and 16 bits.
    cache->numCaches = s ? uint8_t(std::min<uint32_t>(s->RemoteAppNumIconCaches, 0xFF)) : 0;
    // The count is clamped, not just cast: 70000 entries become 65535, where a bare cast would
    // leave 4464.
    cache->numCacheEntries = s ? uint16_t(std::min<uint32_t>(s->RemoteAppNumIconCacheEntries, 0xFFFF)) : 0;
    // The whole grid is allocated at once with exactly these counts, so comparing an id and an
    // index with them is enough before indexing.
    cache->caches.assign(cache->numCaches, std::vector<rdpIcon>(cache->numCacheEntries));
}

void rdpRail::icon_cache_free() {
    cache.reset();
}

void rdpRail::window_list_new() {
    list = std::make_unique<rdpWindowList>();
    list->rail = this;
}

void rdpRail::window_list_free() {
    // The windows go first, because destroyWindow reaches the rail through the list object.
    if (list)
        window_list_clear(list.get());
    list.reset();
}

// True while both the settings and their session exist. The locks are released on return, so the
// answer holds for that moment and keeps nothing alive.
bool rdpRail::sessionAlive() const {
    const std::shared_ptr<rdpSettings> s = settings.lock();
    return s && s->RdpSession().lock();
}

// ---- window orders

void rdpRail::WindowCreate(const WINDOW_ORDER_INFO& orderInfo, const WINDOW_STATE_ORDER& windowState) {
    window_list_create(list.get(), &orderInfo, &windowState);
}

void rdpRail::WindowUpdate(const WINDOW_ORDER_INFO& orderInfo, const WINDOW_STATE_ORDER& windowState) {
    window_list_update(list.get(), &orderInfo, &windowState);
}

void rdpRail::WindowDelete(const WINDOW_ORDER_INFO& orderInfo) {
    window_list_delete(list.get(), &orderInfo);
}

void rdpRail::WindowIcon(const WINDOW_ORDER_INFO& orderInfo, const ICON_INFO& windowIcon) {
    if (windowIcon.cacheEntry != 0xFFFF)
        CHANNEL_WARN() << QStringLiteral("windowIcon.cacheEntry=%1").arg(windowIcon.cacheEntry);
    // An icon for a window that is not on the list is dropped.
    rdpWindow* window = window_list_get_by_id(list.get(), orderInfo.windowId);
    if (!window)
        return;
    auto icon = std::make_unique<rdpIcon>();
    icon->entry = windowIcon;
    icon->big = (orderInfo.fieldFlags & WINDOW_ORDER_ICON) != 0;
    // The raw pointer is taken before the move, which leaves icon empty. From then on the window
    // owns the object, and an icon that was in the slot is freed by the assignment.
    rdpIcon* placed = icon.get();
    if (icon->big)
        window->bigIcon = std::move(icon);
    else
        window->smallIcon = std::move(icon);
    rail_setWindowIcon(window, placed);
}

void rdpRail::MonitoredDesktop(const MONITORED_DESKTOP_ORDER&) {
    sessionAlive();
}

void rdpRail::rail_CreateWindow(rdpWindow* window) {
    rail_createWindow(window);
    // The flags are those of the order that created the window; window_list_create copies them in
    // before it calls here.
    if (window->fieldFlags & WINDOW_ORDER_FIELD_WND_RECTS)
        rail_setWindowRects(window);
}

void rdpRail::rail_UpdateWindow(rdpWindow* window) {
    // These flags describe the latest order, not the window's whole state, so just what that order
    // changed is acted on. One order can set several of them.
    const uint32_t flags = window->fieldFlags;
    if (flags & WINDOW_ORDER_FIELD_STYLE)
        rail_updateStyle(window);
    if (flags & WINDOW_ORDER_FIELD_TITLE)
        rail_setWindowText(window);
    // Offset and size share one step, so an order that changes both moves the window once.
    if (flags & (WINDOW_ORDER_FIELD_WND_OFFSET | WINDOW_ORDER_FIELD_WND_SIZE))
        rail_moveWindow(window);
    if (flags & WINDOW_ORDER_FIELD_WND_RECTS)
        rail_setWindowRects(window);
    if (flags & WINDOW_ORDER_FIELD_VISIBILITY)
        rail_setWindowVisibilityRects(window);
    if (flags & WINDOW_ORDER_FIELD_SHOW)
        rail_showWindow(window);
}

void rdpRail::rail_DestroyWindow(rdpWindow* window) {
    rail_destroyWindow(window);
}

void rdpRail::rail_createWindow(rdpWindow*) {
    sessionAlive();
}
void rdpRail::rail_updateStyle(rdpWindow*) {
    sessionAlive();
}
void rdpRail::rail_setWindowText(rdpWindow*) {
    sessionAlive();
}
void rdpRail::rail_moveWindow(rdpWindow*) {
    sessionAlive();
}
void rdpRail::rail_showWindow(rdpWindow*) {
    sessionAlive();
}
void rdpRail::rail_setWindowIcon(rdpWindow*, rdpIcon*) {
    sessionAlive();
}
void rdpRail::rail_destroyWindow(rdpWindow*) {
    sessionAlive();
}

void rdpRail::rail_desktopMonitored() {
    // The callback is optional; when none is set, the change is ignored.
    if (enableRemoteDesktopResize)
        enableRemoteDesktopResize(true);
}

void rdpRail::rail_desktopNonMonitored() {
    if (enableRemoteDesktopResize)
        enableRemoteDesktopResize(false);
}

// ---- icon cache

ICON_INFO* icon_cache_get(rdpIconCache* cache, uint8_t id, uint16_t index, void** extra) {
    if (!cache)
        return nullptr;
    // Ids count from 0: with 3 caches, 0 to 2 are valid and 3 is refused.
    if (id >= cache->numCaches) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid window icon cache id:%d\n", int(id));
        return nullptr;
    }
    if (index >= cache->numCacheEntries) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid window icon cache index:%d in cache id:%d\n",
                           int(index), int(id));
        return nullptr;
    }
    // The caller gets a pointer into the cache, not a copy, so writing through it changes the
    // cached icon. It must not be used after the cache is freed.
    rdpIcon& icon = cache->caches[id][index];
    // On the failing paths above, *extra is not written, so the caller should set it beforehand or
    // test the returned pointer.
    if (extra)
        *extra = icon.extra;
    return &icon.entry;
}

void icon_cache_put(rdpIconCache* cache, uint8_t id, uint16_t index, const ICON_INFO* entry, void* extra) {
    if (!cache)
        return;
    if (id >= cache->numCaches) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid window icon cache id:%d\n", int(id));
        return;
    }
    if (index >= cache->numCacheEntries) {
        redirected_fprintf(__FILE__, __LINE__, stderr, "invalid window icon cache index:%d in cache id:%d\n",
                           int(index), int(id));
        return;
    }
    rdpIcon& icon = cache->caches[id][index];
    // The two halves of a slot are replaced independently. A null argument leaves its half as it
    // was; it does not clear it.
    if (entry)
        icon.entry = *entry;
    if (extra)
        icon.extra = extra;
}

// ---- window list

void window_list_rewind(rdpWindowList* list) {
    // The position is kept in the list itself, so two walks over one list at the same time would
    // disturb each other. Creating windows does not move it to the head, so a walk has to start
    // with this call.
    list->iterator = list->head;
}

bool window_list_has_next(rdpWindowList* list) {
    return list->iterator != nullptr;
}

rdpWindow* window_list_get_next(rdpWindowList* list) {
    rdpWindow* window = list->iterator;
    // The position moves on before the window is returned, so the caller may delete that window
    // and continue the walk.
    if (window)
        list->iterator = window->next;
    return window;
}

rdpWindow* window_list_get_by_id(rdpWindowList* list, uint32_t windowId) {
    if (!list)
        return nullptr;
    // A linear search from the oldest window. window_list_create keeps ids unique, so the first
    // match is the only one.
    for (rdpWindow* window = list->head; window; window = window->next)
        if (window->windowId == windowId)
            return window;
    return nullptr;
}

void window_list_create(rdpWindowList* list, const WINDOW_ORDER_INFO* orderInfo,
                        const WINDOW_STATE_ORDER* windowState) {
    if (!list || !orderInfo || !windowState)
        return;
    // A create order for a known id is treated as an update. This keeps ids unique and avoids
    // reporting the same window as created twice.
    if (window_list_get_by_id(list, orderInfo->windowId)) {
        window_list_update(list, orderInfo, windowState);
        return;
    }
    auto* window = new rdpWindow;
    window->windowId = orderInfo->windowId;
    // New windows go to the tail, so the list stays in order of creation. An empty list has no
    // tail, and the window then becomes the head as well.
    window->prev = list->tail;
    if (list->tail)
        list->tail->next = window;
    else
        list->head = window;
    list->tail = window;
    // The state has to be filled in before the callback, because rail_CreateWindow decides from
    // window->fieldFlags what to do.
    window_state_update(window, orderInfo, windowState);
    if (list->rail)
        list->rail->rail_CreateWindow(window);
}

void window_list_update(rdpWindowList* list, const WINDOW_ORDER_INFO* orderInfo,
                        const WINDOW_STATE_ORDER* windowState) {
    if (!list || !orderInfo || !windowState)
        return;
    // An update for an unknown id is ignored; it does not create the window.
    rdpWindow* window = window_list_get_by_id(list, orderInfo->windowId);
    if (!window)
        return;
    window_state_update(window, orderInfo, windowState);
    if (list->rail)
        list->rail->rail_UpdateWindow(window);
}

void window_list_delete(rdpWindowList* list, const WINDOW_ORDER_INFO* orderInfo) {
    if (!list || !orderInfo)
        return;
    rdpWindow* window = window_list_get_by_id(list, orderInfo->windowId);
    if (!window)
        return;
    // A window without a predecessor was the head, and one without a successor was the tail. For
    // the last remaining window both ends become null.
    if (window->prev)
        window->prev->next = window->next;
    else
        list->head = window->next;
    if (window->next)
        window->next->prev = window->prev;
    else
        list->tail = window->prev;
    // A walk that was about to return this window continues with its successor instead of a freed
    // pointer.
    if (list->iterator == window)
        list->iterator = window->next;
    destroyWindow(list, window);
}

void window_list_clear(rdpWindowList* list) {
    if (!list)
        return;
    rdpWindow* window = list->head;
    // The list is emptied before the first window is destroyed, so a lookup made from a callback
    // cannot find one that is about to be freed.
    list->head = list->tail = list->iterator = nullptr;
    while (window) {
        // Must be read before the window is deleted.
        rdpWindow* next = window->next;
        destroyWindow(list, window);
        window = next;
    }
}

void window_state_update(rdpWindow* window, const WINDOW_ORDER_INFO* orderInfo,
                         const WINDOW_STATE_ORDER* state) {
    const uint32_t flags = orderInfo->fieldFlags;
    // The flags are replaced, not merged, because rail_UpdateWindow takes them as what the latest
    // order changed. Fields whose flag is off keep their earlier value: an order that flags just
    // the title leaves the size and style as they were.
    window->fieldFlags = flags;
    if (flags & WINDOW_ORDER_FIELD_OWNER)
        window->ownerWindowId = state->ownerWindowId;
    // One flag covers both the style and the extended style.
    if (flags & WINDOW_ORDER_FIELD_STYLE) {
        window->style = state->style;
        window->extendedStyle = state->extendedStyle;
    }
    if (flags & WINDOW_ORDER_FIELD_SHOW)
        window->showState = state->showState;
    if (flags & WINDOW_ORDER_FIELD_TITLE)
        window->titleInfo = state->titleInfo;
    if (flags & WINDOW_ORDER_FIELD_CLIENT_AREA_OFFSET) {
        window->clientOffsetX = state->clientOffsetX;
        window->clientOffsetY = state->clientOffsetY;
    }
    if (flags & WINDOW_ORDER_FIELD_CLIENT_AREA_SIZE) {
        window->clientAreaWidth = state->clientAreaWidth;
        window->clientAreaHeight = state->clientAreaHeight;
    }
    if (flags & WINDOW_ORDER_FIELD_RP_CONTENT)
        window->RPContent = state->RPContent;
    if (flags & WINDOW_ORDER_FIELD_ROOT_PARENT)
        window->rootParentHandle = state->rootParentHandle;
    if (flags & WINDOW_ORDER_FIELD_WND_OFFSET) {
        window->windowOffsetX = state->windowOffsetX;
        window->windowOffsetY = state->windowOffsetY;
    }
    if (flags & WINDOW_ORDER_FIELD_WND_CLIENT_DELTA) {
        window->windowClientDeltaX = state->windowClientDeltaX;
        window->windowClientDeltaY = state->windowClientDeltaY;
    }
    if (flags & WINDOW_ORDER_FIELD_WND_SIZE) {
        window->windowWidth = state->windowWidth;
        window->windowHeight = state->windowHeight;
    }
    if (flags & WINDOW_ORDER_FIELD_WND_RECTS)
        window->windowRects = state->windowRects;
    if (flags & WINDOW_ORDER_FIELD_VIS_OFFSET) {
        window->visibleOffsetX = state->visibleOffsetX;
        window->visibleOffsetY = state->visibleOffsetY;
    }
    if (flags & WINDOW_ORDER_FIELD_VISIBILITY)
        window->visibilityRects = state->visibilityRects;
}

// ---- debug aid

QString window_styles_text(uint32_t style) {
    return stylesText("Window Styles", style, kStyles);
}

QString window_extended_styles_text(uint32_t extendedStyle) {
    return stylesText("Extended Window Styles", extendedStyle, kExtendedStyles);
}

void print_window_styles(uint32_t style, uint32_t extendedStyle) {
    // Without noquote, qDebug would put the text in quotes and print its line breaks and tabs as
    // escapes.
    qDebug().noquote() << window_styles_text(style);
    qDebug().noquote() << window_extended_styles_text(extendedStyle);
}

// ---- strings and rectangles of the RemoteApp PDUs

bool rail_read_unicode_string(wStreamView* s, QString* text) {
    return Stream_Read_QString_16(s, text);
}

void rail_write_unicode_string(wStream* s, const QString& text) {
    // Room is needed for the 16-bit length in front, 2 bytes, and for the text itself.
    Stream_EnsureRemainingCapacity(s, 2 + size_t(QString_Bytes(text, true)));
    Stream_Write_QString_With_Len16(s, text, true);
}

bool rail_read_rectangle_16(wStreamView* s, RECTANGLE_16* rectangle) {
    // All eight bytes are checked first, so a short stream leaves both the rectangle and the read
    // position unchanged.
    if (Stream_Left(s) < 8)
        return false;
    rectangle->left = Stream_Get_U16(s);
    rectangle->top = Stream_Get_U16(s);
    rectangle->right = Stream_Get_U16(s);
    rectangle->bottom = Stream_Get_U16(s);
    return true;
}

void rail_write_rectangle_16(wStreamView* s, const RECTANGLE_16* rectangle) {
    // Writes 8 bytes without reserving room for them; the caller sizes the stream, as the plugin's
    // senders do.
    Stream_Put_U16(s, rectangle->left);
    Stream_Put_U16(s, rectangle->top);
    Stream_Put_U16(s, rectangle->right);
    Stream_Put_U16(s, rectangle->bottom);
}
