#pragma once

#include "channels/seamless/AsciiStream.h"

#include <cstdint>

#include <QByteArray>
#include <QRect>
#include <QString>

// Reader of the fields of one received line, which it does not own: the
// bytes must outlive the reader. Any line can be read: no getter reads
// outside [buffer, buffer + length), whatever the bytes are. Every getter
// returns whether the field was well-formed; the value comes back through
// the reference.
class CAsciiInStream {
public:
    CAsciiInStream(const char* buffer, unsigned int length, unsigned int codepage);
    // The array's bytes with code page 65001; the array must outlive the
    // reader.
    explicit CAsciiInStream(const QByteArray& line);

    void Init(const char* buffer, unsigned int length, unsigned int codepage);
    // A length of 0 with a non-null buffer takes the buffer's NUL-terminated
    // length. Position and mark go to 0.
    void SetBuffer(const char* buffer, unsigned int length);

    // To the byte after the next line feed, or to the end.
    void Skip();
    // Skip(), unless the position is at the start or just after a line feed.
    void Sync();

    // The mark: a saved position for reading a field again.
    void Rewind();
    void SetStart() { m_start = m_position; }
    unsigned int GetStart() const { return m_start; }
    void RestoreStart(unsigned int start) { m_start = start; }

    // False when nothing is left, or when the byte after the character is
    // neither ";" nor LF (that byte is consumed all the same; the character
    // is stored). True when the character is the last byte of the line.
    bool GetChar(char& c);

    // Digits only, no prefix: decimal, or lower-case hexadecimal. The value
    // wraps modulo 2^32. Any byte other than a digit, ";" or LF fails; it is
    // consumed and the rest of the field is not. The destination is then
    // unchanged. An empty field, and the end of the line, read as 0.
    bool GetUInt32_10(unsigned int& value);
    bool GetUInt32_16(unsigned int& value);
    // Decimal, or hexadecimal after an "x".
    bool GetUInt32(unsigned int& value);
    // GetUInt32; a malformed field stores 0.
    bool GetHWND(unsigned int& window);
    bool GetRWID(unsigned int& remoteWindowId) { return GetUInt32(remoteWindowId); }
    // An optional "-" and an unsigned field, taken modulo 2^32. False at the
    // end of the line.
    bool GetInt32(int& value);

    // String field, escapes undone. Stores at most capacity bytes and a NUL
    // when there is room; size (when given) is the decoded length plus one,
    // also when that did not fit. False when capacity is non-zero and out is
    // null, or when the line ends right after a backslash.
    bool GetString(char* out, unsigned int capacity, unsigned int* size);
    // The decoded bytes exactly; an empty field clears the array. The mark
    // is used while measuring and put back afterwards.
    bool GetQByteArray(QByteArray& out);
    // The decoded bytes as UTF-8, up to a NUL among them. An empty field
    // leaves the text as it was and is true; otherwise the result is whether
    // the text read is non-empty.
    bool GetQString(QString& out);
    // GetQString; capacity is not used, size (when given) is the text's
    // length plus one.
    bool GetWideString(QString& out, unsigned int capacity, unsigned int* size);

    // Binary field into a raw buffer: stores at most capacity bytes and
    // reports in size every byte the field holds, reading the whole field.
    // A last digit without its partner is dropped. False when capacity is
    // non-zero and out is null.
    bool GetBinary(void* out, unsigned int capacity, unsigned int* size);
    // Exactly 2 x count hexadecimal characters (either case; other bytes
    // are skipped by the decoding) into the array, then a ";" or LF that
    // follows them. False, reading nothing, when fewer are left.
    bool GetBinary(QByteArray& out, unsigned int count);
    // Icon field: the count, then its binary field. Size (when given) is the
    // count; at most capacity bytes are stored. The raw form is false when
    // the binary field holds another number of bytes than the count says.
    // A count of 0 reads no data (only the empty binary field's terminator,
    // as the writer puts one) and leaves the array as it was.
    bool GetIcon(void* out, unsigned int capacity, unsigned int* size);
    bool GetIcon(QByteArray& out);

    // The tagRECT forms store what was read before a failure, the rest 0.
    bool GetRect(tagRECT& rect);
    // x, y, width, height: right = x + width, bottom = y + height. False
    // when a sum does not fit 32 bits (right and bottom are then 0).
    bool GetXYWH(tagRECT& rect);
    // The QRect forms leave the rectangle unchanged on failure, also when
    // its inclusive right or bottom (right - 1, x + width - 1) does not fit
    // 32 bits: a caller that takes failure for the null rectangle gets that.
    bool GetRect(QRect& rect);
    bool GetXYWH(QRect& rect);

    unsigned int GetCodepage() const { return m_codepage; }

private:
    bool atEnd() const { return m_position >= m_length; }
    bool getUInt32(unsigned int& value, unsigned int base);
    // Consumes one ";" or LF at the position, if there is one.
    void skipTerminator();

    const char* m_buffer = nullptr;
    unsigned int m_length = 0;
    unsigned int m_position = 0;
    unsigned int m_start = 0;
    unsigned int m_codepage = kAsciiStreamCodepageUtf8;
};
