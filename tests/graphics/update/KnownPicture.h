#pragma once

// A picture for the peer's desktop to show, to be found again in what the
// client drew: colour bars, a gradient with noise, text-like strokes and
// flat areas side by side, each `part` pixels wide, so that every decoder
// path meets runs, images and noise.

#include "XwdImage.h"
#include "display/ScreenContent.h"

#include <cstdint>
#include <vector>

inline xwd::Picture knownPicture(int part, int height)
{
    using screen_content::Kind;
    xwd::Picture p;
    p.width = part * 4;
    p.height = height;
    p.pixels.resize(size_t(p.width) * height);
    const Kind kinds[] = {Kind::ColourBars, Kind::Photo, Kind::Text, Kind::FlatUi};
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint32_t> strip = screen_content::make(kinds[k], part, height, part);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < part; ++x)
                p.pixels[size_t(y) * p.width + k * part + x] = strip[size_t(y) * part + x] | 0xFF000000u;
    }
    return p;
}
