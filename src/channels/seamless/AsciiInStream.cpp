/*
 * Reads the fields of one line by moving a single position forward through borrowed bytes. A ";"
 * or LF ends a field and is consumed with it, so the next getter starts at the following field.
 * The getters build on one another: unsigned parsing carries signed numbers, those carry the
 * rectangles, and the byte-string reader carries the text forms. No getter reads a byte before
 * checking the position against the length. A numeric getter that fails can leave the position
 * inside its field, and Skip() then leads to the next line.
 */
#include "channels/seamless/AsciiInStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

using ascii_stream_detail::int32FromBits;

namespace {

bool isTerminator(char c) {
    return c == ';' || c == '\n';
}

// The lenient digit value of the binary form: "0"-"9" give 0-9 and every
// other byte its code minus 0x37, so "A"-"F" give 10-15.
unsigned int binaryDigit(unsigned char c) {
    return c >= '0' && c <= '9' ? c - 0x30u : c - 0x37u;
}

bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

} // namespace

CAsciiInStream::CAsciiInStream(const char* buffer, unsigned int length, unsigned int codepage) {
    Init(buffer, length, codepage);
}

CAsciiInStream::CAsciiInStream(const QByteArray& line) {
    // An empty array arrives in SetBuffer as length 0 with a non-null pointer, is measured there
    // by its NUL, and so still gives an empty line.
    Init(line.constData(), unsigned(line.size()), kAsciiStreamCodepageUtf8);
}

void CAsciiInStream::Init(const char* buffer, unsigned int length, unsigned int codepage) {
    m_codepage = codepage;
    SetBuffer(buffer, length);
}

void CAsciiInStream::SetBuffer(const char* buffer, unsigned int length) {
    m_buffer = buffer;
    if (!buffer) {
        // With length 0 atEnd() holds at once, so a null buffer is not dereferenced whatever
        // length came with it.
        length = 0;
    } else if (length == 0) {
        const size_t terminated = std::strlen(buffer);
        length = unsigned(std::min<size_t>(terminated, std::numeric_limits<unsigned int>::max()));
    }
    m_length = length;
    m_position = 0;
    m_start = 0;
}

void CAsciiInStream::Rewind() {
    // The mark can be set to any value; the position never leaves the line.
    m_position = std::min(m_start, m_length);
}

void CAsciiInStream::Skip() {
    while (!atEnd())
        if (m_buffer[m_position++] == '\n')
            return;
}

void CAsciiInStream::Sync() {
    // The byte before the position tells whether the last getter consumed the line feed itself; a
    // plain Skip() would then throw away the whole next line.
    if (m_position != 0 && m_buffer[m_position - 1] != '\n')
        Skip();
}

void CAsciiInStream::skipTerminator() {
    if (!atEnd() && isTerminator(m_buffer[m_position]))
        ++m_position;
}

bool CAsciiInStream::GetChar(char& c) {
    if (atEnd())
        return false;
    // The character is not compared with the terminators, so ";" can itself be the value: ";;"
    // stores ";" and consumes both bytes.
    c = m_buffer[m_position++];
    if (atEnd())
        return true;
    return isTerminator(m_buffer[m_position++]);
}

bool CAsciiInStream::getUInt32(unsigned int& value, unsigned int base) {
    unsigned int result = 0;
    while (!atEnd()) {
        const unsigned char c = static_cast<unsigned char>(m_buffer[m_position++]);
        if (isTerminator(char(c)))
            break;
        unsigned int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        // For example "12;" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12, while "4294967297" wraps
        // to 1.
        result = result * base + digit; // wraps modulo 2^32 by design
    }
    value = result;
    return true;
}

bool CAsciiInStream::GetUInt32_10(unsigned int& value) {
    return getUInt32(value, 10);
}

bool CAsciiInStream::GetUInt32_16(unsigned int& value) {
    return getUInt32(value, 16);
}

bool CAsciiInStream::GetUInt32(unsigned int& value) {
    // The prefix selects the base: "x1f;" gives 1 * 16 + 15 = 31. A bare "x;" has no digits and
    // reads as 0.
    if (!atEnd() && m_buffer[m_position] == 'x') {
        ++m_position;
        return getUInt32(value, 16);
    }
    return getUInt32(value, 10);
}

bool CAsciiInStream::GetHWND(unsigned int& window) {
    if (GetUInt32(window))
        return true;
    window = 0;
    return false;
}

bool CAsciiInStream::GetInt32(int& value) {
    // getUInt32() reads the end of the line as 0, so without this check a rectangle cut short
    // would pass with zeros in place of its missing fields. An empty field before a ";" still
    // reads as 0.
    if (atEnd())
        return false;
    // The sign comes before the hexadecimal prefix, so "-x10;" is -16.
    const bool negative = m_buffer[m_position] == '-';
    if (negative)
        ++m_position;
    unsigned int magnitude;
    if (!GetUInt32(magnitude))
        return false;
    // Negated in unsigned arithmetic: "-2147483648" has no positive int.
    value = int32FromBits(negative ? 0u - magnitude : magnitude);
    return true;
}

bool CAsciiInStream::GetString(char* out, unsigned int capacity, unsigned int* size) {
    if (capacity != 0 && !out)
        return false;
    // Counts every decoded byte, stored or not. A call with capacity 0 therefore measures the
    // field, and a buffer that is too small still leaves the position after the terminator.
    unsigned int decoded = 0;
    while (!atEnd()) {
        char c = m_buffer[m_position++];
        if (isTerminator(c))
            break;
        // The byte after a backslash is taken without the terminator test, which is how an escaped
        // ";" stays part of the text. Only "n" is translated.
        if (c == '\\') {
            if (atEnd())
                return false;
            c = m_buffer[m_position++];
            if (c == 'n')
                c = '\n';
        }
        if (decoded < capacity)
            out[decoded] = c;
        ++decoded;
    }
    // No NUL is written when the text fills the buffer exactly; GetQByteArray() relies on this
    // when it passes the exact decoded size.
    if (decoded < capacity)
        out[decoded] = '\0';
    if (size)
        *size = decoded + 1;
    return true;
}

bool CAsciiInStream::GetQByteArray(QByteArray& out) {
    const unsigned int callerStart = m_start;
    // The field is read twice, first to measure and then to store, with the mark leading back to
    // its start. The field a\;b; measures as size 4, so the array gets 3 bytes and the second pass
    // fills in a;b.
    SetStart();
    unsigned int size = 0;
    const bool measured = GetString(nullptr, 0, &size);
    const unsigned int fieldEnd = m_position;
    Rewind();
    m_start = callerStart;
    // An array holds less than 2^31 bytes (and size wraps to 0 only for a
    // field of 2^32 - 1 bytes).
    const unsigned int decoded = size - 1;
    // On failure the position returns to where measuring stopped, so a bad field is not read again
    // by the next getter.
    if (!measured || decoded > unsigned(std::numeric_limits<int>::max())) {
        m_position = fieldEnd;
        return false;
    }
    if (decoded == 0) {
        out.clear();
        m_position = fieldEnd;
        return true;
    }
    out.resize(int(decoded));
    return GetString(out.data(), decoded, nullptr);
}

bool CAsciiInStream::GetQString(QString& out) {
    QByteArray bytes;
    if (!GetQByteArray(bytes))
        return false;
    if (bytes.isEmpty())
        return true;
    // No length is passed, so the conversion stops at the first NUL; a field that begins with one
    // gives an empty text and the result false.
    out = QString::fromUtf8(bytes.constData());
    return !out.isEmpty();
}

bool CAsciiInStream::GetWideString(QString& out, unsigned int /*capacity*/, unsigned int* size) {
    const bool ok = GetQString(out);
    // Measures whatever the text holds now, so after an empty field this is the length of the
    // earlier text plus one.
    if (size)
        *size = unsigned(out.size()) + 1;
    return ok;
}

bool CAsciiInStream::GetBinary(void* out, unsigned int capacity, unsigned int* size) {
    if (capacity != 0 && !out)
        return false;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    unsigned int decoded = 0;
    while (!atEnd()) {
        const unsigned char high = static_cast<unsigned char>(m_buffer[m_position++]);
        if (isTerminator(char(high)))
            break;
        if (atEnd())
            break; // a lone last digit
        const unsigned char low = static_cast<unsigned char>(m_buffer[m_position++]);
        if (isTerminator(char(low)))
            break; // a lone digit before the terminator
        // The result is cut to eight bits, so a byte that is no digit yields some value instead of
        // a failure. "4F" gives 4 * 16 + 15 = 79.
        if (decoded < capacity)
            bytes[decoded] = static_cast<unsigned char>(binaryDigit(high) * 16 + binaryDigit(low));
        ++decoded;
    }
    if (size)
        *size = decoded;
    return true;
}

bool CAsciiInStream::GetBinary(QByteArray& out, unsigned int count) {
    // Doubled in 64 bits, because a count of 2^31 would become 0 in 32 bits and pass the length
    // check.
    const uint64_t characters = 2 * uint64_t(count);
    if (characters > m_length - m_position || characters > uint64_t(std::numeric_limits<int>::max()))
        return false;
    // fromRawData() only wraps the line's bytes, while fromHex() produces an array of its own, so
    // the result does not depend on the line's lifetime. Skipped characters make the result
    // shorter than count, yet the position still moves by the full 2 x count.
    out = QByteArray::fromHex(QByteArray::fromRawData(m_buffer + m_position, int(characters)));
    m_position += unsigned(characters);
    skipTerminator();
    return true;
}

bool CAsciiInStream::GetIcon(void* out, unsigned int capacity, unsigned int* size) {
    unsigned int count;
    if (!GetUInt32(count))
        return false;
    if (size)
        *size = count;
    // The writer's form of an empty icon is "0;;": the count took the first ";" and the second is
    // consumed here.
    if (count == 0) {
        skipTerminator();
        return true;
    }
    unsigned int decoded = 0;
    // Storing stops at the announced count even if the buffer is larger, but decoded covers the
    // whole field, so a longer one is caught by the comparison below.
    if (!GetBinary(out, std::min(capacity, count), &decoded))
        return false;
    return decoded == count;
}

bool CAsciiInStream::GetIcon(QByteArray& out) {
    unsigned int count;
    if (!GetUInt32(count))
        return false;
    if (count == 0) {
        skipTerminator();
        return true;
    }
    return GetBinary(out, count);
}

bool CAsciiInStream::GetRect(tagRECT& rect) {
    rect = tagRECT{0, 0, 0, 0};
    return GetInt32(rect.left) && GetInt32(rect.top) && GetInt32(rect.right) && GetInt32(rect.bottom);
}

bool CAsciiInStream::GetXYWH(tagRECT& rect) {
    rect = tagRECT{0, 0, 0, 0};
    int width, height;
    if (!(GetInt32(rect.left) && GetInt32(rect.top) && GetInt32(width) && GetInt32(height)))
        return false;
    // Added in 64 bits so that the range check sees the true sum: left 2147483647 with width 1
    // gives 2147483648 and fails.
    const int64_t right = int64_t(rect.left) + width;
    const int64_t bottom = int64_t(rect.top) + height;
    if (!fitsInt32(right) || !fitsInt32(bottom))
        return false;
    rect.right = int32_t(right);
    rect.bottom = int32_t(bottom);
    return true;
}

bool CAsciiInStream::GetRect(QRect& rect) {
    int left, top, right, bottom;
    if (!(GetInt32(left) && GetInt32(top) && GetInt32(right) && GetInt32(bottom)))
        return false;
    // The field holds an exclusive edge and QRect an inclusive one: left 10 and right 110 become
    // the columns 10 to 109, a width of 100.
    const int64_t x2 = int64_t(right) - 1;
    const int64_t y2 = int64_t(bottom) - 1;
    if (!fitsInt32(x2) || !fitsInt32(y2))
        return false;
    rect = QRect(QPoint(left, top), QPoint(int(x2), int(y2)));
    return true;
}

bool CAsciiInStream::GetXYWH(QRect& rect) {
    int x, y, width, height;
    if (!(GetInt32(x) && GetInt32(y) && GetInt32(width) && GetInt32(height)))
        return false;
    const int64_t x2 = int64_t(x) + width - 1;
    const int64_t y2 = int64_t(y) + height - 1;
    if (!fitsInt32(x2) || !fitsInt32(y2))
        return false;
    rect = QRect(QPoint(x, y), QPoint(int(x2), int(y2)));
    return true;
}
