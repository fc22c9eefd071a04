#pragma once

#include "channels/seamless/AsciiStream.h"

#include <cstdint>

#include <QByteArray>
#include <QRect>
#include <QString>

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
