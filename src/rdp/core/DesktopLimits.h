#pragma once

// The largest desktop a connection can have. The client never asks for a
// larger one: a monitor layout of MS-RDPEDISP 2.2.2.2.1 is at most 8192
// pixels a side, and so is the screen image the server keeps. A host that
// announces more (or a side of 0) in its Bitmap Capability Set is refused
// at the Demand Active; everything that is sized by the desktop can rely
// on the limit.

#include <cstdint>

constexpr int kMaxDesktopSide = 8192;

// True for a desktop of at least 1 x 1 and at most kMaxDesktopSide a side.
constexpr bool desktop_size_valid(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxDesktopSide && height <= kMaxDesktopSide;
}
