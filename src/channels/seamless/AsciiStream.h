#pragma once

// One line of the seamless-window agent protocol: fields, each followed by
// ";", the last terminator replaced by a line feed when the line is
// finished. Text is UTF-8. CAsciiOutStream builds an outgoing line;
// CAsciiInStream reads the fields of a received one. Both are plain value
// classes: no channel, no log.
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

// Builder of one outgoing line in a buffer from the C allocator, always
// NUL-terminated after its content. Every put returns false only when the
// buffer cannot be grown; the content is then what it was before that put.
class CAsciiOutStream {
public:
    // Allocates size bytes and holds an empty line; with size 0 or when the
    // allocation fails there is no storage until the first put.
    CAsciiOutStream(unsigned int size, unsigned int codepage);
    // The NUL-terminated text as initial content; capacity is its length
    // plus one. A null text gives an empty stream without storage.
    CAsciiOutStream(const char* text, unsigned int codepage);
    ~CAsciiOutStream();
    CAsciiOutStream(const CAsciiOutStream&) = delete;
    CAsciiOutStream& operator=(const CAsciiOutStream&) = delete;

    // Raw bytes, no terminator. Sizes are computed in 64 bits: a count that
    // would take the line past what a 32-bit length holds fails.
    bool PutBuffer(const char* bytes, unsigned int count);
    bool RawPutChar(char c);

    bool PutChar(char c);
    bool PutUInt32(unsigned int value);
    bool PutUInt32_16(unsigned int value);
    bool PutHWND(unsigned int window) { return PutUInt32(window); }
    bool PutRWID(unsigned int remoteWindowId) { return PutUInt32(remoteWindowId); }
    bool PutDWORD(unsigned long value) { return PutUInt32(static_cast<unsigned int>(value)); }
    bool PutInt32(int value);

    // String fields. The text ends at its first NUL. A text holding a
    // carriage return is refused (see HasRefusedField); so is a QByteArray
    // or QString that holds a NUL before its end, whose tail would
    // otherwise be lost without notice.
    bool PutString(const char* text);
    bool PutString(const QByteArray& text);
    // The UTF-8 form of the text (an unpaired surrogate becomes "?").
    bool PutWideString(const QString& text);

    // A null pointer or a count of 0 writes only the terminator.
    bool PutBinary(const void* data, unsigned int count);
    // The count and the binary field; a null pointer counts 0 bytes.
    bool PutIcon(const void* data, unsigned int count);

    // Corners: left, top, right, bottom. Size: left, top, right - left,
    // bottom - top. A QRect's right and bottom are inclusive, so one is
    // added. Differences are taken modulo 2^32, as a 32-bit field holds them.
    bool PutRect(const tagRECT& rect);
    bool PutXYWH(const tagRECT& rect);
    bool PutRect(const QRect& rect);
    bool PutXYWH(const QRect& rect);

    // Ends the line: a final ";" becomes a line feed, or a line feed is
    // appended; a line already ending in a line feed is left as it is.
    // False for an empty stream, which stays empty.
    bool Finalize();

    // Empties the line and forgets a refused field; with release the
    // buffer is freed too.
    void Clear(bool release);

    // True once a string field of this line was refused because its text
    // holds a carriage return or a NUL. The agent, like this server's own
    // reader, ends a line at CR and at NUL (and neither can be escaped), so
    // such a text would split the message and let its tail pass as a line
    // of its own. The refused field is written empty, so the line stays
    // well-formed; a caller must not send a stream that reports this.
    bool HasRefusedField() const { return m_refusedField; }

    // The line so far (without the NUL that follows it); null while there
    // is no storage.
    const char* GetBuffer() const { return m_buffer; }
    unsigned int GetLength() const { return m_length; }
    unsigned int GetCapacity() const { return m_capacity; }
    unsigned int GetCodepage() const { return m_codepage; }

private:
    // Makes room for a content of `needed` bytes and its NUL.
    bool reserve(uint64_t needed);
    // Writes the escaped bytes of a text already checked, then ";".
    bool putEscaped(const char* text, size_t size);
    // Refuses the field when the text holds CR, or NUL before `size`.
    bool putCheckedString(const char* text, size_t size);

    char* m_buffer = nullptr;
    unsigned int m_capacity = 0;
    unsigned int m_length = 0;
    unsigned int m_codepage;
    bool m_refusedField = false;
};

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
