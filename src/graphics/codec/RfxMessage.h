#pragma once

// The region of the RemoteFX message being decoded (MS-RDPRFX 2.2.2.3.3).

#include "runtime/Stream.h"

#include <cstdint>
#include <vector>

struct RFX_RECT {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// The region and tile count of the message being decoded.
struct RFX_MESSAGE {
    RFX_MESSAGE() { rects.reserve(1); }

    uint16_t numRects = 0;
    std::vector<RFX_RECT> rects;
    uint16_t numTiles = 0;

    // TS_RFX_REGION behind its block header: replaces the rectangles. A
    // count of 0, or rectangles that do not fit the block, leave none.
    bool rfx_process_message_region(wStreamView* s);
};
