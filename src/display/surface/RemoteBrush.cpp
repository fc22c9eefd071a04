/*
 * Builds both kinds of brush on the heap and returns each under shared ownership.
 */
#include "display/surface/RemoteBrush.h"

std::shared_ptr<RemoteBrushBitmap> create_brush_bitmap(const uint8_t (&bytes)[8])
{
    return std::make_shared<RemoteBrushBitmap>(bytes);
}

std::shared_ptr<RemoteBrush_t<8, 8>> create_color_brush(const uint32_t* pixels)
{
    return std::make_shared<RemoteBrush_t<8, 8>>(pixels);
}
