#pragma once

// Diagnostic text helpers: fixed-width hexadecimal numbers, the hex dump of
// a buffer, a bytes-to-hex converter and printf to standard output. Their
// output forms are fixed because log readers rely on them.
//
// The two concatenation operators of this family, const char* + QByteArray
// and QString + QString, are Qt's own operator+ overloads.

#include <cstdarg>
#include <cstdint>
#include <type_traits>

#include <QByteArray>
#include <QString>

namespace hex_detail {
// The number as written: an enum as unsigned 32-bit, a signed value as its
// unsigned two's complement of the same width.
template <typename T>
unsigned long long asUnsigned(T value) {
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "hex text of integers and enums only");
    if constexpr (std::is_enum<T>::value)
        return static_cast<uint32_t>(value);
    else
        return static_cast<typename std::make_unsigned<T>::type>(value);
}
// Uppercase digits, left-padded with "0" to width; never cut.
template <typename T>
QByteArray digits(T value, int width) {
    return QByteArray::number(asUnsigned(value), 16).toUpper().rightJustified(width, '0');
}
} // namespace hex_detail

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
constexpr int hexDigitValue(unsigned char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

template <typename T>
QByteArray hex(T value, int width) {
    return hex_detail::digits(value, width);
}

template <typename T>
QByteArray h0x(T value, int width) {
    return "0x" + hex_detail::digits(value, width);
}

template <typename T>
QString s_h0x(T value, int width) {
    return QString::fromLatin1(h0x(value, width));
}

// "0x" and lower-case digits, left-padded with "0" to width: the form of
// hexadecimal values in the protocol core's and the settings' log lines.
template <typename T>
QString hexValue(T value, int width) {
    return QStringLiteral("0x") +
           QString::fromLatin1(QByteArray::number(hex_detail::asUnsigned(value), 16).rightJustified(width, '0'));
}

// "\nSend <length>\n>" and 90 dashes, then per 16 bytes the hex digits (each
// with a blank, short lines padded), the printable bytes (a blank for zero,
// "." for the rest) and a line feed; written as one debug message.
void wsrt_HexDump(const unsigned char* data, int length);
// The same text, without writing it.
QByteArray wsrt_HexDumpText(const unsigned char* data, int length);

// Two uppercase digits per byte, each followed by a blank when asked; a new
// zero-terminated block to release with free, or null when memory is short.
char* wsrt_BinToHexString(const unsigned char* data, int length, bool withSpace);

int wprintfx(const char* format, ...) __attribute__((format(printf, 1, 2)));
int wvprintfx(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
