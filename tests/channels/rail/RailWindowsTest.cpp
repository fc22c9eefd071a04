// The RemoteApp window list and icon cache of a connection, fed window
// order records as graphics decoding would hand them.

#include "RdpFakes.h"
#include "ShellFakes.h"

#include "channels/rail/RailWindows.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds the header of a window order. The flags say which parts of the accompanying state order
// count, so a test that passes 0 sends a record from which no field is to be taken.
WINDOW_ORDER_INFO info(uint32_t id, uint32_t flags) {
    WINDOW_ORDER_INFO i;
    i.windowId = id;
    i.fieldFlags = flags;
    return i;
}

// The title set here takes effect only if the order's flags include WINDOW_ORDER_FIELD_TITLE, so
// callers pair it with info(id, WINDOW_ORDER_FIELD_TITLE).
WINDOW_STATE_ORDER titled(const QString& title) {
    WINDOW_STATE_ORDER s;
    s.titleInfo = title;
    return s;
}

// Collects the window ids in list order. The position of the walk is kept in the list itself, so
// it must be rewound first, and a second walk of the same list must not start inside this one.
QVector<uint32_t> ids(rdpWindowList* list) {
    QVector<uint32_t> out;
    window_list_rewind(list);
    while (window_list_has_next(list))
        out.append(window_list_get_next(list)->windowId);
    return out;
}

// A connection's settings (the icon cache takes its sizes from them).
std::shared_ptr<rdpSettings> connectionSettings(std::shared_ptr<FakeSession>& session) {
    // The session goes back through the parameter so that the fixture can hold it as long as the
    // settings. A context that could not be made gives null, which SetUp turns into a failed test.
    session = std::make_shared<FakeSession>();
    session->channels = std::make_shared<FakeChannels>();
    rdpContext* context = session->makeContext();
    return context ? context->rdp()->settings() : nullptr;
}

class RailWindows : public testing::Test {
protected:
    void SetUp() override {
        settings = connectionSettings(session);
        ASSERT_NE(settings, nullptr);
        rail.reset(rail_new(settings));
    }
    std::shared_ptr<FakeSession> session;
    std::shared_ptr<rdpSettings> settings;
    // Declared last so that it is destroyed first: rail_free then runs while the settings and the
    // session still exist. Until SetUp fills it the pointer is null, and unique_ptr does not call
    // its deleter for null.
    std::unique_ptr<rdpRail, void (*)(rdpRail*)> rail{nullptr, &rail_free};
    rdpWindowList* list() { return rail->list.get(); }
};

TEST_F(RailWindows, WindowsAreCreatedUpdatedAndDeletedInListOrder) {
    rail->WindowCreate(info(7, WINDOW_ORDER_FIELD_TITLE), titled("first"));
    rail->WindowCreate(info(7, WINDOW_ORDER_FIELD_TITLE), titled("second"));
    EXPECT_EQ(ids(list()), QVector<uint32_t>{7}) << "a second create is an update";
    EXPECT_EQ(window_list_get_by_id(list(), 7)->titleInfo, QStringLiteral("second"));

    rail->WindowCreate(info(8, 0), {});
    rail->WindowCreate(info(9, 0), {});
    EXPECT_EQ(ids(list()), (QVector<uint32_t>{7, 8, 9}));
    rail->WindowUpdate(info(42, WINDOW_ORDER_FIELD_TITLE), titled("nobody"));
    rail->WindowDelete(info(42, 0));
    EXPECT_EQ(ids(list()), (QVector<uint32_t>{7, 8, 9})) << "orders for unknown windows change nothing";

    rail->WindowDelete(info(8, 0));
    EXPECT_EQ(ids(list()), (QVector<uint32_t>{7, 9}));
    // With 8 taken out of the middle, 7 and 9 must point at each other in both directions. Forward
    // walks such as ids() would not notice a stale prev link, so both are checked here.
    EXPECT_EQ(list()->head->next, list()->tail);
    EXPECT_EQ(list()->tail->prev, list()->head);
    rail->WindowDelete(info(7, 0));
    EXPECT_EQ(list()->head, list()->tail);
    rail->WindowDelete(info(9, 0));
    EXPECT_EQ(list()->head, nullptr);
    EXPECT_EQ(list()->tail, nullptr);

    // Windows still listed go with the store (the sanitizers see any leak).
    rail->WindowCreate(info(1, 0), {});
    rail->WindowCreate(info(2, 0), {});
    // Clearing must leave a list that can still be used: window 3 is added afterwards and stays
    // listed, so that rail_free has one to release at the end of the test.
    window_list_clear(list());
    EXPECT_TRUE(ids(list()).isEmpty());
    rail->WindowCreate(info(3, 0), {});
}

TEST_F(RailWindows, AnOrderCopiesOnlyTheFieldsItCarries) {
    // Nearly every field gets a different value, so a copy from the wrong source field shows up as
    // a wrong number and not as an accidental match.
    WINDOW_STATE_ORDER all;
    all.ownerWindowId = 1;
    all.style = 2;
    all.extendedStyle = 3;
    all.showState = 4;
    all.titleInfo = QStringLiteral("t");
    all.clientOffsetX = 5;
    all.clientAreaWidth = 6;
    all.RPContent = 7;
    all.rootParentHandle = 8;
    all.windowOffsetX = 9;
    all.windowClientDeltaX = 10;
    all.windowWidth = 11;
    all.windowRects = {RECTANGLE_16{1, 2, 3, 4}};
    all.visibleOffsetX = 12;
    all.visibilityRects = {RECTANGLE_16{5, 6, 7, 8}, RECTANGLE_16{9, 9, 9, 9}};

    rail->WindowCreate(info(5, WINDOW_ORDER_FIELD_STYLE | WINDOW_ORDER_FIELD_WND_SIZE | WINDOW_ORDER_FIELD_VISIBILITY),
                       all);
    // This pointer is kept across the update below, so the test also relies on an update changing
    // the listed window in place instead of replacing it.
    const rdpWindow* w = window_list_get_by_id(list(), 5);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->style, 2u);
    // The extended style has no flag of its own here: it arrives with WINDOW_ORDER_FIELD_STYLE.
    // The owner, title, offset and rectangles were filled in the order too, but not flagged, so
    // they must keep their defaults.
    EXPECT_EQ(w->extendedStyle, 3u);
    EXPECT_EQ(w->windowWidth, 11u);
    EXPECT_EQ(w->visibilityRects.size(), 2);
    EXPECT_EQ(w->ownerWindowId, 0u);
    EXPECT_TRUE(w->titleInfo.isEmpty());
    EXPECT_EQ(w->windowOffsetX, 0);
    EXPECT_TRUE(w->windowRects.isEmpty());

    rail->WindowUpdate(info(5, 0x0007DF16), all);  // every other field
    EXPECT_EQ(w->fieldFlags, 0x0007DF16u);
    EXPECT_EQ(w->ownerWindowId, 1u);
    EXPECT_EQ(w->showState, 4);
    EXPECT_EQ(w->titleInfo, QStringLiteral("t"));
    EXPECT_EQ(w->clientOffsetX, 5);
    EXPECT_EQ(w->clientAreaWidth, 6u);
    EXPECT_EQ(w->RPContent, 7);
    EXPECT_EQ(w->rootParentHandle, 8u);
    EXPECT_EQ(w->windowOffsetX, 9);
    EXPECT_EQ(w->windowClientDeltaX, 10);
    EXPECT_EQ(w->windowRects.size(), 1);
    EXPECT_EQ(w->visibleOffsetX, 12);
}

TEST_F(RailWindows, IconsGoToKnownWindowsByTheirSize) {
    rail->WindowCreate(info(7, 0), {});
    ICON_INFO icon;
    // In the protocol 0xFFFF marks an icon that is not to be cached. The later order uses entry 3
    // instead, and that value is what the log line checked below reports.
    icon.cacheEntry = 0xFFFF;
    icon.width = 32;
    icon.bitsColor = QByteArray(16, 'c');
    // The same ICON_INFO is reused with another width for each order. Widths 32 and 48 end up in
    // bigIcon and 16 in smallIcon, so the 16 pixel icon must not displace the 32 pixel one.
    rail->WindowIcon(info(7, WINDOW_ORDER_ICON), icon);
    icon.width = 16;
    rail->WindowIcon(info(7, 0), icon);
    const rdpWindow* w = window_list_get_by_id(list(), 7);
    ASSERT_TRUE(w->bigIcon && w->smallIcon);
    EXPECT_TRUE(w->bigIcon->big);
    EXPECT_EQ(w->bigIcon->entry.width, 32);
    EXPECT_EQ(w->smallIcon->entry.width, 16);
    EXPECT_EQ(w->smallIcon->entry.bitsColor, QByteArray(16, 'c')) << "the icon keeps its own copy";

    icon.width = 48;
    icon.cacheEntry = 3;
    LogCapture log;
    rail->WindowIcon(info(7, WINDOW_ORDER_ICON), icon);
    EXPECT_EQ(w->bigIcon->entry.width, 48) << "a replaced icon is freed";
    EXPECT_TRUE(log.contains(QStringLiteral("windowIcon.cacheEntry=3")));
    // No window 99 exists. There is nothing to compare, so the check is that the call returns
    // without touching a missing window.
    rail->WindowIcon(info(99, WINDOW_ORDER_ICON), icon);
}

TEST_F(RailWindows, TheIconCacheHasTheSettingsSizesAndRefusesWhatLiesBeyond) {
    rdpIconCache* cache = rail->cache.get();
    EXPECT_EQ(cache->numCaches, 3);
    EXPECT_EQ(cache->numCacheEntries, 12);
    ICON_INFO icon;
    icon.cacheId = 2;
    icon.bpp = 32;
    int extra = 0;
    // With 3 caches of 12 entries the valid ids are 0 to 2 and the valid indexes 0 to 11, which
    // makes 2/11 the very last place. The extra pointer is opaque to the cache and must come back
    // as the same address.
    icon_cache_put(cache, 2, 11, &icon, &extra);
    void* back = nullptr;
    ICON_INFO* stored = icon_cache_get(cache, 2, 11, &back);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bpp, 32);
    EXPECT_EQ(back, &extra);

    // Pairs the first value past each limit with the largest its type can hold: ids 3 and 255,
    // indexes 12 and 0xFFFF. The other half of each pair is valid, so one bad half must be enough
    // for a refusal.
    const struct {
        uint8_t id;
        uint16_t index;
    } beyond[] = {{3, 0}, {255, 0}, {0, 12}, {2, 0xFFFF}};
    for (const auto& b : beyond) {
        SCOPED_TRACE(testing::Message() << int(b.id) << "/" << b.index);
        icon_cache_put(cache, b.id, b.index, &icon, &extra);
        EXPECT_EQ(icon_cache_get(cache, b.id, b.index, &back), nullptr);
    }

    // The sizes are changed before a second rail is made from them. 1000 must become 255, where a
    // plain cut to 8 bits would give 232. With no entries even 0/0 lies beyond the cache, and the
    // lookup must accept a null place for the extra pointer.
    settings->RemoteAppNumIconCaches = 1000;
    settings->RemoteAppNumIconCacheEntries = 0;
    std::unique_ptr<rdpRail, void (*)(rdpRail*)> odd{rail_new(settings), &rail_free};
    EXPECT_EQ(odd->cache->numCaches, 255) << "held to the record's 8 bits, not wrapped";
    EXPECT_EQ(icon_cache_get(odd->cache.get(), 0, 0, nullptr), nullptr);
}

TEST_F(RailWindows, TheDesktopHooksTellTheSessionAboutResizing) {
    QVector<bool> told;
    rail->enableRemoteDesktopResize = [&](bool enable) { told.append(enable); };
    rail->rail_desktopMonitored();
    rail->rail_desktopNonMonitored();
    EXPECT_EQ(told, (QVector<bool>{true, false}));
    rail->MonitoredDesktop({});
    rail->NonMonitoredDesktop();
    EXPECT_EQ(told.size(), 2) << "no order leads to them";
    // The fixture's unique_ptr skips its deleter for null, so this direct call is what shows that
    // rail_free accepts it.
    rail_free(nullptr);
}

TEST(RailWindowStyles, StylesAreListedByName) {
    // One bit can bring several names: WS_GROUP shares its value with WS_MINIMIZEBOX, WS_TABSTOP
    // with WS_MAXIMIZEBOX, and WS_SIZEBOX is WS_THICKFRAME. Combined styles such as WS_CAPTION are
    // listed beside their parts, so these six bits and WS_VISIBLE give twelve names.
    EXPECT_EQ(window_styles_text(0x00CF0000 | 0x10000000),
              "Window Styles: 0x10CF0000\n{\n\tWS_BORDER\n\tWS_CAPTION\n\tWS_DLGFRAME\n\tWS_GROUP\n"
              "\tWS_MAXIMIZEBOX\n\tWS_MINIMIZEBOX\n\tWS_OVERLAPPEDWINDOW\n\tWS_SIZEBOX\n\tWS_SYSMENU\n"
              "\tWS_TABSTOP\n\tWS_THICKFRAME\n\tWS_VISIBLE\n}\n");
    EXPECT_EQ(window_extended_styles_text(0), "Extended Window Styles: 0x00000000\n{\n}\n");
    // 0x188 is 0x100 (window edge), 0x80 (tool window) and 0x8 (topmost). Together they also make
    // WS_EX_PALETTEWINDOW, which is therefore listed as well.
    EXPECT_EQ(window_extended_styles_text(0x188),
              "Extended Window Styles: 0x00000188\n{\n\tWS_EX_PALETTEWINDOW\n\tWS_EX_TOOLWINDOW\n"
              "\tWS_EX_TOPMOST\n\tWS_EX_WINDOWEDGE\n}\n");
    LogCapture log;
    print_window_styles(0x80000000, 0x300);
    EXPECT_TRUE(log.contains(QStringLiteral("\tWS_POPUP\n}")));
    EXPECT_TRUE(log.contains(QStringLiteral("\tWS_EX_OVERLAPPEDWINDOW\n")));
}

TEST(RailWindowStrings, TextsAndRectanglesRoundTrip) {
    wStream s(wStream::Heap, 4);
    rail_write_unicode_string(&s, QStringLiteral("ab"));
    const RECTANGLE_16 r{1, 2, 0xFFFF, 4};
    // The text writer is called on a stream of 4 bytes and has to make its own room for 8. For the
    // rectangle the caller reserves the 8 bytes, four 16-bit values, beforehand.
    Stream_EnsureRemainingCapacity(&s, 8);
    rail_write_rectangle_16(&s, &r);
    // The length prefix counts bytes and includes the terminator: "ab" is two UTF-16 units and a
    // zero unit, so 6. Reading it back must drop that zero again.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(Stream_Buffer(&s)), int(Stream_Offset(&s))),
              QByteArray::fromHex("0600610062000000" "01000200ffff0400"));

    wStreamView in(Stream_Buffer(&s), uint32_t(Stream_Offset(&s)));
    QString text;
    RECTANGLE_16 back;
    ASSERT_TRUE(rail_read_unicode_string(&in, &text));
    EXPECT_EQ(text, QStringLiteral("ab"));
    ASSERT_TRUE(rail_read_rectangle_16(&in, &back));
    EXPECT_EQ(back.right, 0xFFFF);
    EXPECT_FALSE(rail_read_rectangle_16(&in, &back));

    // The prefix announces 8 bytes but 3 follow. The reader must refuse this before it writes to
    // the output, which still holds the text read earlier.
    const QByteArray shortText = QByteArray::fromHex("0800610062");
    wStreamView cut(shortText.constData(), uint32_t(shortText.size()));
    EXPECT_FALSE(rail_read_unicode_string(&cut, &text));
    EXPECT_EQ(text, QStringLiteral("ab")) << "unchanged";
}

}  // namespace
