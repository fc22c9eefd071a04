#pragma once

// The records of the windowing alternate secondary orders (MS-RDPERP
// 2.2.1.3) as graphics decoding hands them to a connection's RemoteApp
// window state. This server forwards window orders to the browser without
// parsing them, so nothing fills these records yet; the window state takes
// them as they are laid out here.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// MS-RDPERP 2.2.1.2.1: TS_RECTANGLE_16, bounds as the wire gives them.
struct RECTANGLE_16 {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t right = 0;
    uint16_t bottom = 0;
};

// MS-RDPERP 2.2.1.3.1.2.1 / 2.2.1.3.1.2.2: a window icon, or a cached one.
struct ICON_INFO {
    uint16_t cacheEntry = 0;
    uint8_t cacheId = 0;
    uint8_t bpp = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    QByteArray bitsColor;
    QByteArray bitsMask;
    QByteArray colorTable;
};

// What every window order carries first: the window it is about and the
// fields it holds (WINDOW_ORDER_* flags of MS-RDPERP 2.2.1.3.1.1).
struct WINDOW_ORDER_INFO {
    uint32_t windowId = 0;
    uint32_t fieldFlags = 0;
};

// MS-RDPERP 2.2.1.3.1.2.1: the window-state values of a window order; only
// those whose flag the order's fieldFlags holds are meaningful.
struct WINDOW_STATE_ORDER {
    uint32_t ownerWindowId = 0;
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    uint8_t showState = 0;
    QString titleInfo;
    int32_t clientOffsetX = 0;
    int32_t clientOffsetY = 0;
    uint32_t clientAreaWidth = 0;
    uint32_t clientAreaHeight = 0;
    uint8_t RPContent = 0;
    uint32_t rootParentHandle = 0;
    int32_t windowOffsetX = 0;
    int32_t windowOffsetY = 0;
    int32_t windowClientDeltaX = 0;
    int32_t windowClientDeltaY = 0;
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    QVector<RECTANGLE_16> windowRects;
    int32_t visibleOffsetX = 0;
    int32_t visibleOffsetY = 0;
    QVector<RECTANGLE_16> visibilityRects;
};

// MS-RDPERP 2.2.1.3.3.2.1: the monitored desktop's active window and its
// z-ordered windows.
struct MONITORED_DESKTOP_ORDER {
    uint32_t activeWindowId = 0;
    QVector<uint32_t> windowIds;
};
