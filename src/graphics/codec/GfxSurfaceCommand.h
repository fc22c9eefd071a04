#pragma once

// The graphics pipeline's surface command as the surface codecs receive it,
// with the rectangle record and reader the codecs share with the pipeline
// (MS-RDPEGFX 2.2.1.2, 2.2.2.1, 2.2.2.2).

#include "runtime/Stream.h"

#include <cstdint>

// Right and bottom are exclusive: width = right - left, height = bottom - top.
struct RDPGFX_RECT16 {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t right = 0;
    uint16_t bottom = 0;
};

// Reads left, top, right and bottom, little-endian, as they stand: -1 with
// the position unchanged when fewer than 8 bytes are left, else 1.
int rdpgfx_read_rect16(wStreamView* s, RDPGFX_RECT16* rect);

// What both wire-to-surface PDUs become. The bitmap data is not copied: it
// is read from the message itself, from the stream's position up to
// endOffset (counted from the start of the stream).
struct RDPGFX_SURFACE_COMMAND {
    uint32_t surfaceId = 0;
    uint32_t codecId = 0;
    uint32_t contextId = 0; // 0 for wire-to-surface 1
    uint32_t format = 0;
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t width = 0;  // right - left
    uint32_t height = 0; // bottom - top
    uint32_t endOffset = 0;
    wStreamView* stream = nullptr; // positioned at the first byte of the bitmap data
};
