#pragma once

// Screen-like test pictures as 0xAARRGGBB words (blue, green, red, alpha in
// memory), for the JPEG tests and the benchmark.

#include <cstdint>
#include <vector>

namespace screen_content {

enum class Kind { Text, Photo, FlatUi, ColourBars };

// width x height pixels, rows pitchPixels apart; the padding of each row is
// filled with a pattern that must not reach the image.
inline std::vector<uint32_t> make(Kind kind, int width, int height, int pitchPixels) {
    std::vector<uint32_t> pixels(size_t(pitchPixels) * height, 0xDEADBEEFu);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            switch (kind) {
            case Kind::Text: {
                // Dark strokes on white in 8 x 14 cells: glyph-like bars and
                // dots, the way a terminal or a document looks.
                const int cx = x % 8, cy = y % 14, cell = (x / 8) * 7 + (y / 14) * 13;
                const bool stem = (cx == 1 || cx == 2) && cy >= 2 && cy <= 11 && (cell % 3) != 0;
                const bool bar = cy == 6 && cx >= 1 && cx <= 6 && (cell % 5) == 1;
                const bool dot = cx == 5 && cy == 10 && (cell % 2) == 0;
                value = (stem || bar || dot) ? 0xFF202020u : 0xFFFFFFFFu;
                break;
            }
            case Kind::Photo: {
                // Smooth colour gradient with mild noise.
                noise = noise * 1103515245u + 12345u;
                const int n = int((noise >> 16) & 15) - 8;
                auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                const uint32_t r = clamp(x * 255 / (width > 1 ? width - 1 : 1) + n);
                const uint32_t g = clamp(y * 255 / (height > 1 ? height - 1 : 1) + n);
                const uint32_t b = clamp(128 + ((x + y) % 64) - 32 + n);
                value = 0xFF000000u | (r << 16) | (g << 8) | b;
                break;
            }
            case Kind::FlatUi: {
                // Title bar, window body and a button: large flat areas.
                if (y < height / 8)
                    value = 0xFF2B579Au;
                else if (x > width / 4 && x < width / 2 && y > height / 2 && y < height * 5 / 8)
                    value = 0xFFE1E1E1u;
                else
                    value = 0xFFF3F3F3u;
                break;
            }
            case Kind::ColourBars: {
                // Red, green, blue and grey bars: a swapped channel order
                // shows at once.
                static const uint32_t bars[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};
                value = bars[(x * 4) / width];
                break;
            }
            }
            pixels[size_t(y) * pitchPixels + x] = value;
        }
    }
    return pixels;
}

}  // namespace screen_content
