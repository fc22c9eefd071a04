#pragma once

// The records of the pointer updates (MS-RDPBCGR 2.2.9.1.1.4), as the
// pointer parser keeps them for the connection and hands them to the
// drawing surface. The mask bytes belong to the parser; the drawing
// surface reads them during the call only.

#include <cstdint>

struct POINTER_POSITION_UPDATE {  // 2.2.9.1.1.4.2
    uint32_t xPos = 0;
    uint32_t yPos = 0;
};

struct POINTER_SYSTEM_UPDATE {  // 2.2.9.1.1.4.3
    uint32_t type = 0;  // SYSPTR_NULL 0, SYSPTR_DEFAULT 0x7F00
};

// TS_COLORPOINTERATTRIBUTE (2.2.9.1.1.4.4).
struct POINTER_COLOR_UPDATE {
    uint32_t cacheIndex = 0;
    uint32_t xPos = 0;  // hot spot
    uint32_t yPos = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t lengthAndMask = 0;
    uint32_t lengthXorMask = 0;
    // Rows bottom-up, each padded to an even number of bytes: the XOR mask
    // at xorBpp bits a pixel, the AND mask at one bit a pixel.
    const uint8_t* xorMaskData = nullptr;
    const uint8_t* andMaskData = nullptr;
};

// TS_POINTERATTRIBUTE (2.2.9.1.1.4.5): a colour pointer with its XOR depth
// (24 for a colour pointer update).
struct POINTER_NEW_UPDATE {
    POINTER_COLOR_UPDATE colorPtrAttr;
    uint32_t xorBpp = 0;
};

struct POINTER_CACHED_UPDATE {  // 2.2.9.1.1.4.6
    uint32_t cacheIndex = 0;
};
