/*
 * Appends fields to a growing heap buffer that keeps a NUL behind its content. Numbers are
 * formatted backwards in a small local area and handed to PutBuffer(), which grows the storage
 * through reserve() before it copies. Escaped strings and binary fields reserve their full size
 * first. After the last put, Finalize() turns the closing separator into the line feed, and
 * Clear() makes the stream ready for another line.
 */
#include "channels/seamless/AsciiOutStream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The largest value the 32-bit length and capacity members can hold.
constexpr uint64_t kMaxLength = std::numeric_limits<unsigned int>::max();

// Decimal digits of value and the field terminator, written backwards from
// the end of the area; returns where they start.
char* decimalField(uint32_t value, char* end) {
    char* p = end;
    *--p = ';';
    // The loop body runs at least once, so 0 still gets a digit. For 305 it writes 5, 0 and 3 in
    // front of the ";", giving "305;".
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

} // namespace

CAsciiOutStream::CAsciiOutStream(unsigned int size, unsigned int codepage) : m_codepage(codepage) {
    if (size == 0)
        return;
    m_buffer = static_cast<char*>(std::malloc(size));
    // The capacity stays 0 here, so the next put finds no room and reserve() tries the allocation
    // again.
    if (!m_buffer)
        return;
    m_capacity = size;
    m_buffer[0] = '\0';
}

CAsciiOutStream::CAsciiOutStream(const char* text, unsigned int codepage) : m_codepage(codepage) {
    if (!text)
        return;
    const size_t length = std::strlen(text);
    if (length >= kMaxLength)
        return;
    m_buffer = static_cast<char*>(std::malloc(length + 1));
    if (!m_buffer)
        return;
    std::memcpy(m_buffer, text, length + 1);
    m_capacity = unsigned(length + 1);
    m_length = unsigned(length);
}

CAsciiOutStream::~CAsciiOutStream() {
    std::free(m_buffer);
}

bool CAsciiOutStream::reserve(uint64_t needed) {
    // Strictly less, because the capacity includes the NUL: 10 bytes of content need a capacity of
    // 11. A stream without storage fails this test even for 0 bytes and so gets a buffer to hold
    // its NUL.
    if (needed < m_capacity)
        return true;
    // The NUL after the content must fit a 32-bit capacity as well.
    if (needed >= kMaxLength)
        return false;
    // Doubling keeps the number of reallocations low over many short puts. 100 needed bytes give a
    // capacity of 200; 3000000000 cannot be doubled within 32 bits and gives 3000000001.
    uint64_t grown = needed == 0 ? 1 : needed * 2;
    if (grown > kMaxLength)
        grown = needed + 1;
    // A failed realloc() leaves the old block valid, so the member is replaced only after the
    // check; otherwise the line would be lost and its memory leaked.
    char* buffer = static_cast<char*>(std::realloc(m_buffer, size_t(grown)));
    if (!buffer)
        return false;
    m_buffer = buffer;
    m_capacity = unsigned(grown);
    return true;
}

bool CAsciiOutStream::PutBuffer(const char* bytes, unsigned int count) {
    if (!bytes && count != 0)
        return false;
    // The source must not lie inside this stream's own buffer, since growing may move that buffer
    // before the copy.
    const uint64_t needed = uint64_t(m_length) + count;
    if (!reserve(needed))
        return false;
    if (count != 0)
        std::memcpy(m_buffer + m_length, bytes, count);
    m_length = unsigned(needed);
    m_buffer[m_length] = '\0';
    return true;
}

bool CAsciiOutStream::RawPutChar(char c) {
    return PutBuffer(&c, 1);
}

bool CAsciiOutStream::PutChar(char c) {
    const char field[2] = {c, ';'};
    return PutBuffer(field, 2);
}

bool CAsciiOutStream::PutUInt32(unsigned int value) {
    char area[16];
    char* end = area + sizeof area;
    char* start = decimalField(value, end);
    return PutBuffer(start, unsigned(end - start));
}

bool CAsciiOutStream::PutUInt32_16(unsigned int value) {
    // The digit loop below writes nothing for 0, which would leave a prefix without digits.
    if (value == 0)
        return PutBuffer("0;", 2);
    static const char kDigits[] = "0123456789abcdef";
    char area[16];
    char* p = area + sizeof area;
    *--p = ';';
    // Takes the lowest four bits first and fills the area from its end: 31 writes f, then 1, and
    // becomes "x1f;".
    for (; value != 0; value >>= 4)
        *--p = kDigits[value & 0xF];
    *--p = 'x';
    return PutBuffer(p, unsigned(area + sizeof area - p));
}

bool CAsciiOutStream::PutInt32(int value) {
    // The magnitude in unsigned arithmetic: that of -2147483648 has no int.
    const bool negative = value < 0;
    const uint32_t magnitude = negative ? 0u - uint32_t(value) : uint32_t(value);
    // Ten digits, the ";" and a sign take at most 12 of these bytes.
    char area[16];
    char* end = area + sizeof area;
    char* start = decimalField(magnitude, end);
    if (negative)
        *--start = '-';
    return PutBuffer(start, unsigned(end - start));
}

bool CAsciiOutStream::putEscaped(const char* text, size_t size) {
    // Worst case every byte doubles; one reserve up front keeps the line
    // unchanged when it cannot grow.
    if (!reserve(uint64_t(m_length) + 2 * uint64_t(size) + 1))
        return false;
    // Marks the first byte not yet copied, so that plain stretches go out in one piece. For a;b
    // the pieces are a, a backslash, ;b and the closing separator.
    const char* run = text;
    const char* end = text + size;
    for (const char* p = text; p != end; ++p) {
        const char c = *p;
        if (c != ';' && c != '\\' && c != '\n')
            continue;
        // The results of the puts in this loop can be ignored because the reserve above already
        // covers them.
        PutBuffer(run, unsigned(p - run));
        if (c == '\n') {
            PutBuffer("\\n", 2);
            run = p + 1;
        } else {
            RawPutChar('\\');
            run = p; // the byte itself starts the next run
        }
    }
    PutBuffer(run, unsigned(end - run));
    return RawPutChar(';');
}

bool CAsciiOutStream::putCheckedString(const char* text, size_t size) {
    // The size test keeps a null text away from memchr(); such a text goes on to putEscaped() and
    // becomes an empty field.
    if (size != 0 && (std::memchr(text, '\r', size) || std::memchr(text, '\0', size))) {
        m_refusedField = true;
        // Returns true when the separator was stored, so a refusal shows only in the flag and not
        // in the result of the put.
        return RawPutChar(';');
    }
    return putEscaped(text, size);
}

bool CAsciiOutStream::PutString(const char* text) {
    return putCheckedString(text, text ? std::strlen(text) : 0);
}

bool CAsciiOutStream::PutString(const QByteArray& text) {
    return putCheckedString(text.constData(), size_t(text.size()));
}

bool CAsciiOutStream::PutWideString(const QString& text) {
    return PutString(text.toUtf8());
}

bool CAsciiOutStream::PutBinary(const void* data, unsigned int count) {
    if (!data || count == 0)
        return RawPutChar(';');
    const uint64_t needed = uint64_t(m_length) + 2 * uint64_t(count) + 1;
    if (!reserve(needed))
        return false;
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Taken after reserve(), which may have moved the buffer. The digits are written directly
    // behind the content, and the length is raised only when all of them are in place.
    char* out = m_buffer + m_length;
    for (unsigned int i = 0; i < count; ++i) {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0xF];
    }
    *out++ = ';';
    *out = '\0';
    m_length = unsigned(needed);
    return true;
}

bool CAsciiOutStream::PutIcon(const void* data, unsigned int count) {
    // The count is forced to 0 for a null pointer so that it agrees with the empty binary field:
    // the result is "0;;".
    return PutUInt32(data ? count : 0) && PutBinary(data, count);
}

namespace {
// A sum or difference of coordinates as a 32-bit field holds it.
int wrapped(int64_t value) {
    // A left of -2147483648 and a right of 2147483647 differ by 4294967295, which is written as
    // -1.
    return ascii_stream_detail::int32FromBits(uint32_t(uint64_t(value)));
}
} // namespace

bool CAsciiOutStream::PutRect(const tagRECT& rect) {
    return PutInt32(rect.left) && PutInt32(rect.top) && PutInt32(rect.right) && PutInt32(rect.bottom);
}

bool CAsciiOutStream::PutXYWH(const tagRECT& rect) {
    return PutInt32(rect.left) && PutInt32(rect.top) && PutInt32(wrapped(int64_t(rect.right) - rect.left)) &&
           PutInt32(wrapped(int64_t(rect.bottom) - rect.top));
}

bool CAsciiOutStream::PutRect(const QRect& rect) {
    return PutInt32(rect.left()) && PutInt32(rect.top()) && PutInt32(wrapped(int64_t(rect.right()) + 1)) &&
           PutInt32(wrapped(int64_t(rect.bottom()) + 1));
}

bool CAsciiOutStream::PutXYWH(const QRect& rect) {
    // Both edges are inclusive: columns 10 to 109 give 109 - 10 + 1 = 100.
    return PutInt32(rect.left()) && PutInt32(rect.top()) &&
           PutInt32(wrapped(int64_t(rect.right()) - rect.left() + 1)) &&
           PutInt32(wrapped(int64_t(rect.bottom()) - rect.top() + 1));
}

bool CAsciiOutStream::Finalize() {
    // This also covers a stream without storage, whose buffer is null, before the last byte is
    // looked at.
    if (m_length == 0)
        return false;
    if (m_buffer[m_length - 1] == '\n')
        return true;
    // Replacing the separator in place needs no growth, so a line made of complete fields can be
    // finished even when memory is short.
    if (m_buffer[m_length - 1] == ';') {
        m_buffer[m_length - 1] = '\n';
        return true;
    }
    return RawPutChar('\n');
}

void CAsciiOutStream::Clear(bool release) {
    m_length = 0;
    m_refusedField = false;
    if (release) {
        std::free(m_buffer);
        m_buffer = nullptr;
        m_capacity = 0;
    } else if (m_buffer) {
        // Keeps GetBuffer() an empty string while the storage stays for the next line.
        m_buffer[0] = '\0';
    }
}
