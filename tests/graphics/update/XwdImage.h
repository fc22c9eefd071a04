#pragma once

// X Window Dump files (the XWD format of xwd and xwud, file version 7) of
// 24-bit TrueColor pictures: a writer for pictures the peer's desktop shows,
// and a reader for its framebuffer grabs. Pixels are 0xFFRRGGBB words.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace xwd {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // rows top-down

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

namespace detail {

inline void put32be(QByteArray& out, uint32_t v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

inline uint32_t get32(const QByteArray& in, size_t at, bool bigEndian)
{
    const auto b = [&](size_t i) { return uint32_t(uint8_t(in[int(at + i)])); };
    return bigEndian ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

// The value a channel mask selects, as 8 bits.
inline uint32_t channel(uint32_t pixel, uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    uint32_t value = (pixel & mask) >> shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1 && shift + bits < 32)
        ++bits;
    return bits >= 8 ? value >> (bits - 8) : value << (8 - bits);
}

} // namespace detail

// A ZPixmap of depth 24, 32 bits a pixel, most significant byte first, with
// no colour map (TrueColor), its window named `name`.
inline QByteArray write(const Picture& picture, const std::string& name)
{
    QByteArray out;
    const uint32_t w = uint32_t(picture.width), h = uint32_t(picture.height);
    const uint32_t header[25] = {
        uint32_t(100 + name.size() + 1),  // header_size
        7,                                // file_version
        2,                                // pixmap_format: ZPixmap
        24,                               // pixmap_depth
        w, h,
        0,                                // xoffset
        1,                                // byte_order: MSBFirst
        32, 1, 32,                        // bitmap_unit, bitmap_bit_order, bitmap_pad
        32,                               // bits_per_pixel
        w * 4,                            // bytes_per_line
        4,                                // visual_class: TrueColor
        0xFF0000, 0xFF00, 0xFF,           // red, green, blue masks
        8,                                // bits_per_rgb
        256,                              // colormap_entries
        0,                                // ncolors
        w, h, 0, 0, 0,                    // window width, height, x, y, border width
    };
    for (uint32_t v : header)
        detail::put32be(out, v);
    out.append(name.c_str(), int(name.size() + 1));
    for (uint32_t p : picture.pixels)
        detail::put32be(out, p & 0xFFFFFFu);
    return out;
}

// A grab of a TrueColor screen with 32 bits a pixel; false with the reason
// in *error for anything else.
inline bool read(const QByteArray& in, Picture& picture, QString* error)
{
    const auto fail = [&](const QString& why) {
        *error = why;
        return false;
    };
    if (in.size() < 100)
        return fail(QStringLiteral("shorter than an XWD header"));
    // The header is in the byte order of the machine that wrote it; its
    // version field tells which.
    const bool headerBigEndian = detail::get32(in, 4, true) == 7;
    if (!headerBigEndian && detail::get32(in, 4, false) != 7)
        return fail(QStringLiteral("not an XWD file of version 7"));
    uint32_t f[25];
    for (int i = 0; i < 25; ++i)
        f[i] = detail::get32(in, size_t(i) * 4, headerBigEndian);
    const uint32_t headerSize = f[0], format = f[2], width = f[4], height = f[5], byteOrder = f[7];
    const uint32_t bitsPerPixel = f[11], bytesPerLine = f[12], visualClass = f[13];
    const uint32_t red = f[14], green = f[15], blue = f[16], colours = f[19];
    if (format != 2 || bitsPerPixel != 32 || (visualClass != 4 && visualClass != 5))
        return fail(QStringLiteral("format %1, %2 bits a pixel, visual class %3: not a 32-bit TrueColor ZPixmap")
                        .arg(format)
                        .arg(bitsPerPixel)
                        .arg(visualClass));
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || bytesPerLine < width * 4)
        return fail(QStringLiteral("size %1 x %2, %3 bytes a line").arg(width).arg(height).arg(bytesPerLine));
    const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
    if (start + uint64_t(bytesPerLine) * height > uint64_t(in.size()))
        return fail(QStringLiteral("pixels missing"));
    picture.width = int(width);
    picture.height = int(height);
    picture.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = detail::get32(in, size_t(start + uint64_t(y) * bytesPerLine + x * 4), byteOrder == 1);
            picture.pixels[size_t(y) * width + x] = 0xFF000000u | detail::channel(p, red) << 16 |
                                                     detail::channel(p, green) << 8 | detail::channel(p, blue);
        }
    return true;
}

} // namespace xwd
