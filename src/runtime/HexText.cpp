/*
 * Turns byte buffers into hexadecimal text and passes printf calls on to standard output. One
 * function builds the whole dump and a thin wrapper sends it to Qt's debug stream, while the
 * converter hands out a malloc block that the caller frees.
 */
#include "runtime/HexText.h"

#include <cstdio>
#include <cstdlib>

#include <QDebug>

QByteArray wsrt_HexDumpText(const unsigned char* data, int length) {
    QByteArray text = "\nSend " + QByteArray::number(length) + "\n>" + QByteArray(90, '-') + "\n";
    static const char digits[] = "0123456789ABCDEF";
    for (int line = 0; line < length; line += 16) {
        // The last line may be short: 20 bytes give a line of 16 and one of 4, whose 12 missing
        // cells become 36 blanks so that the text column stays aligned.
        const int n = length - line < 16 ? length - line : 16;
        for (int i = 0; i < n; ++i) {
            const unsigned char b = data[line + i];
            text += digits[b >> 4];
            text += digits[b & 15];
            text += ' ';
        }
        text += QByteArray((16 - n) * 3, ' ');
        for (int i = 0; i < n; ++i) {
            const unsigned char b = data[line + i];
            text += b == 0 ? ' ' : (b >= 32 && b <= 126 ? static_cast<char>(b) : '.');
        }
        text += '\n';
    }
    return text;
}

void wsrt_HexDump(const unsigned char* data, int length) {
    // The message stream quotes the text: line breaks become \n, quotes and
    // backslashes get a backslash.
    qDebug() << wsrt_HexDumpText(data, length);
}

char* wsrt_BinToHexString(const unsigned char* data, int length, bool withSpace) {
    // Null data or a negative length yields an empty string, so a null result is left to mean a
    // failed allocation.
    if (length < 0 || !data) length = 0;
    const size_t per = withSpace ? 3 : 2;
    // The extra cell makes room for the zero byte: 2 bytes with blanks reserve 9 and use 7.
    char* text = static_cast<char*>(std::malloc((static_cast<size_t>(length) + 1) * per));
    if (!text) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    char* p = text;
    for (int i = 0; i < length; ++i) {
        *p++ = digits[data[i] >> 4];
        *p++ = digits[data[i] & 15];
        if (withSpace) *p++ = ' ';
    }
    *p = '\0';
    return text;
}

int wvprintfx(const char* format, va_list arguments) { return std::vprintf(format, arguments); }

int wprintfx(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = std::vprintf(format, arguments);
    va_end(arguments);
    return result;
}
