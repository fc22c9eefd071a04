#pragma once

// A rectangle of 32-bit pixels inside a wider buffer, so that every kernel
// runs with a row step larger than the rectangle's width.

#include <cstdint>
#include <vector>

struct Tile {
    Tile(int width, int height, uint32_t colour, int padding = 5)
        : width(width), height(height), pitch(width + padding),
          pixels(size_t(pitch) * (height > 0 ? height : 1), 0xFF123456u)
    {
        fill(colour);
    }
    void fill(uint32_t colour)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, colour);
    }
    void set(int x, int y, uint32_t colour) { pixels[size_t(y) * pitch + x] = colour; }
    const unsigned int* data() const { return pixels.data(); }
    unsigned int* data() { return pixels.data(); }
    int rowStep() const { return pitch * 4; }

    int width, height, pitch;
    std::vector<unsigned int> pixels;
};

inline uint32_t greyPixel(int v) { return 0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); }

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
