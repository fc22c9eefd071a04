#pragma once

// The 8 x 8 brushes of the brush cache order (MS-RDPEGDI 2.2.2.2.1.2.7) as
// the drawing surface paints them. A one-bit brush is a mono image whose
// row y holds pattern byte 7 - y (the first byte is the bottom row, the
// most significant bit the leftmost pixel); bit 0 is drawn in the
// foreground colour and bit 1 in the background colour, which each pattern
// blit sets before it paints. A colour brush is a 32-bit image over a
// buffer of its own, 16-byte aligned, and the QBrush that fills with it.

#include "display/surface/RemoteBrushBitmap.h"
#include "display/surface/RemoteColorBrush.h"

#include <cstdint>
#include <memory>

// A one-bit brush of the eight bytes, with the colours of a new cache entry.
std::shared_ptr<RemoteBrushBitmap> create_brush_bitmap(const uint8_t (&bytes)[8]);
// A colour brush of 8 x 8 pixels, row by row (null: all bytes 0xFF).
std::shared_ptr<RemoteBrush_t<8, 8>> create_color_brush(const uint32_t* pixels);
