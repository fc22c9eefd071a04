/*
 * Reads one tile header from a view and points at the three data runs in place, so the pointers
 * last only as long as the stream's memory.
 */
#include "graphics/codec/RfxTile.h"

bool RFX_TILE::read(wStreamView* s)
{
    Stream_Read_U8(s, quantIdxY);
    Stream_Read_U8(s, quantIdxCb);
    Stream_Read_U8(s, quantIdxCr);
    Stream_Read_U16(s, xIdx);
    Stream_Read_U16(s, yIdx);
    Stream_Read_U16(s, YLen);
    Stream_Read_U16(s, CbLen);
    Stream_Read_U16(s, CrLen);
    if (Stream_ReadFailed(s))
        return false;
    // The three runs lie back to back inside the tile's block.
    if (size_t(YLen) + CbLen + CrLen > Stream_Left(s))
        return false;
    // With 64-pixel tiles, index 3 starts at pixel 192.
    x = static_cast<uint16_t>(xIdx * kRfxTileSize);
    y = static_cast<uint16_t>(yIdx * kRfxTileSize);
    YData = Stream_Pointer(s);
    CbData = YData + YLen;
    CrData = CbData + CbLen;
    Stream_Skip(s, size_t(YLen) + CbLen + CrLen);
    return true;
}
