#pragma once

// Shared check of the surface codec fuzz targets: a decode writes nothing
// outside its rectangle of the target image (32 bits a pixel).

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdint>

inline bool sameOutside(const QImage& now, const QImage& before, const QRect& rect) {
    const QRect inside = rect.intersected(now.rect());
    for (int y = 0; y < now.height(); ++y) {
        const uint32_t* a = reinterpret_cast<const uint32_t*>(now.constScanLine(y));
        const uint32_t* b = reinterpret_cast<const uint32_t*>(before.constScanLine(y));
        const bool crosses = !inside.isEmpty() && y >= inside.top() && y <= inside.bottom();
        const int left = crosses ? inside.left() : now.width();
        const int right = crosses ? inside.right() + 1 : now.width();
        if (!std::equal(a, a + left, b) || !std::equal(a + right, a + now.width(), b + right))
            return false;
    }
    return true;
}
