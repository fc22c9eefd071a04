#pragma once

// One line of the seamless-window agent protocol: fields, each followed by
// ";", the last terminator replaced by a line feed when the line is
// finished. Text is UTF-8. CAsciiOutStream (AsciiOutStream.h) builds an
// outgoing line; CAsciiInStream (AsciiInStream.h) reads the fields of a
// received one. Both are plain value classes: no channel, no log. This
// header holds what both share.
//
// Field forms (writer / reader):
//   character    the byte and ";"        / one byte; the next must be ";" or LF
//   unsigned     decimal digits, or "x" and lower-case hexadecimal digits;
//                zero is always "0"      / empty field reads as 0
//   signed       "-" and the magnitude for negative values
//   string       UTF-8 bytes with "\\" -> "\\\\", ";" -> "\\;", LF -> "\\n"
//   binary       two upper-case hexadecimal digits per byte
//   icon         an unsigned byte count, then a binary field
//   rectangle    four signed fields (corners, or x, y, width, height)

#include <cstdint>

#include <QByteArray>
#include <QRect>
#include <QString>

// A Windows rectangle: right and bottom lie one past the last pixel.
struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

namespace ascii_stream_detail {
// The int whose two's complement bits these are, without an
// implementation-defined conversion.
constexpr int32_t int32FromBits(uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? int32_t(bits) : -int32_t(~bits) - 1;
}
} // namespace ascii_stream_detail

// The code page both classes carry: UTF-8. No operation consults it.
constexpr unsigned int kAsciiStreamCodepageUtf8 = 65001;
