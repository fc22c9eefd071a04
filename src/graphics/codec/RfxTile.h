#pragma once

#include "graphics/codec/Rfx.h"
#include "runtime/Stream.h"

#include <cstdint>

// The header of the tile being decoded, with its data runs in place.
struct RFX_TILE {
    uint16_t x = 0;  // xIdx * 64
    uint16_t y = 0;
    uint8_t quantIdxY = 0;
    uint8_t quantIdxCb = 0;
    uint8_t quantIdxCr = 0;
    uint16_t YLen = 0;
    uint16_t CbLen = 0;
    uint16_t CrLen = 0;
    const uint8_t* YData = nullptr;
    const uint8_t* CbData = nullptr;
    const uint8_t* CrData = nullptr;
    uint16_t xIdx = 0;
    uint16_t yIdx = 0;

    // The fields behind blockType and blockLen, from a view holding exactly
    // the tile's block body. False when the header or the three data runs do
    // not fit it.
    bool read(wStreamView* s);
};
