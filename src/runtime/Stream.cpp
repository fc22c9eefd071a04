/*
 * Manages the memory behind a byte stream, words the messages for short data, and moves byte
 * arrays and UTF-16 text through the stream's position. A stream's bytes live in its inline array,
 * in a heap block it owns, or in a caller's buffer, and growth can move them, so a raw pointer
 * taken before growing may go stale. The readers and writers work on the view base and do not grow
 * it: writers need the room ensured beforehand. Length-prefixed readers get their count through
 * the checked layer and pass 0 on failure, so a cut-off field looks like an empty one until the
 * sticky read error is tested.
 */
#include "runtime/Stream.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <QtGlobal>

#include "runtime/ReadFault.h"
#include "runtime/Shims.h"

wStream::wStream(Location where, uint32_t size) : wStreamView(nullptr, size), external(false), location(where) {
    // The base constructor was given a null buffer with the size, so length and capacity are
    // already set here and only the two pointers remain to be aimed at real storage.
    buffer = position = inlineBuffer;
    if (size > InlineCapacity) {
        // Zeroed, so a stream sent before it is filled leaks no old heap data.
        buffer = static_cast<uint8_t*>(std::calloc(size, 1));
        checkAlloc(buffer);
        position = buffer;
    }
}

// With data, the delegated constructor gets size 0, so no heap block is allocated that the
// caller's buffer would then replace; length and capacity are set afterwards. Without data, the
// full size goes through and the stream owns its bytes.
wStream::wStream(const void* data, uint32_t size, Location where) : wStream(where, data ? 0u : size) {
    if (data) {
        buffer = position = static_cast<uint8_t*>(const_cast<void*>(data));
        length = capacity = size;
        external = true;
    }
}

wStream::~wStream() {
    // Three kinds of storage meet here: a caller's buffer and the inline array must not reach
    // free; a calloc, malloc or realloc block must.
    if (!external && buffer != inlineBuffer) std::free(buffer);
}

void wStream::Destroy() {
    // Heap must be given only to streams created with new. The object is gone after this call, so
    // nothing may touch it afterwards; the static overload also clears the caller's pointer.
    if (location == Heap) delete this;
}

void wStream::Destroy(wStream*& stream) {
    if (stream) stream->Destroy();
    stream = nullptr;
}

void Stream_EnsureCapacity(wStream* s, size_t size) {
    if (s->capacity >= size) return;
    // The storage is already inside the object, so raising the count is enough: nothing is copied
    // and existing pointers stay valid.
    if (s->buffer == s->inlineBuffer && size <= wStream::InlineCapacity) {
        s->capacity = static_cast<uint32_t>(size);
        return;
    }
    // Half again the request, so repeated appends do not reallocate each
    // time; capped at what a 32-bit capacity can count.
    constexpr uint64_t maxCapacity = std::numeric_limits<uint32_t>::max();
    if (size > maxCapacity) throw std::bad_alloc();
    // The product is taken in 64 bits because it can pass the 32-bit range: a request of 40000
    // gives 60000, while 3000000000 gives 4500000000 and is cut to 4294967295.
    uint64_t grown = static_cast<uint64_t>(size) * 3 / 2;
    if (grown > maxCapacity) grown = maxCapacity;
    const uint32_t newCapacity = static_cast<uint32_t>(grown);
    // Taken before the buffer moves, since position points into the old storage and has to be
    // rebuilt from the new block.
    const size_t offset = Stream_Offset(s);
    const uint32_t oldCapacity = s->capacity;

    uint8_t* block = nullptr;
    if (s->buffer == s->inlineBuffer || s->external) {
        // The inline array cannot grow, and a caller's buffer is not ours to
        // reallocate: the data moves to a heap block the stream owns.
        block = static_cast<uint8_t*>(std::malloc(newCapacity));
        checkAlloc(block);
        // Copies the whole old capacity rather than length: the put functions advance the position
        // without updating length, so written bytes may lie beyond it.
        std::memcpy(block, s->buffer, oldCapacity);
        std::memset(block + oldCapacity, 0, newCapacity - oldCapacity);
        s->external = false;
    } else {
        block = static_cast<uint8_t*>(std::realloc(s->buffer, newCapacity));
        // Checked before s->buffer is replaced, because a failed realloc leaves the old block
        // allocated and the stream still owns it.
        checkAlloc(block);
        std::memset(block + oldCapacity, 0, newCapacity - oldCapacity);
    }
    s->buffer = block;
    s->position = block + offset;
    s->capacity = newCapacity;
}

void Stream_EnsureRemainingCapacity(wStream* s, size_t n) {
    if (n <= Stream_Room(s)) return;
    if (n > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    // Adds n to the capacity, not to the offset, so more than the bare need is requested. With
    // capacity 40000, offset 39990 and n 20, the request is 40020 and the new capacity 60030.
    Stream_EnsureCapacity(s, static_cast<size_t>(s->capacity) + n);
}

// Accepts a null stream so that the message builders can report 0 bytes available.
static size_t leftOf(const wStreamView* s) { return s ? Stream_Left(s) : 0; }

// The line of a failed length check: the refusal's warning, or detail at
// debug level where a ReadFault takes the cause.
static void logShortData(const ReadFault* fault, const char* tag, const wStreamView* s, size_t count,
                         size_t elementSize) {
    size_t needed = 0;
    const QString name = QLatin1String(tag ? tag : "stream");
    // On overflow the product is a wrapped number that would mislead in a log, so the message
    // shows the two factors instead.
    if (__builtin_mul_overflow(count, elementSize, &needed))
        Stream_RefusalLine(fault) << QStringLiteral("%1: stream too short: %2 x %3 bytes needed (overflows), %4 "
                                                    "available")
                                         .arg(name)
                                         .arg(count)
                                         .arg(elementSize)
                                         .arg(leftOf(s));
    else
        Stream_RefusalLine(fault) << QStringLiteral("%1: stream too short: %2 bytes needed, %3 available")
                                         .arg(name)
                                         .arg(needed)
                                         .arg(leftOf(s));
}

void Stream_LogShortData(const char* tag, const wStreamView* s, size_t needed) {
    logShortData(nullptr, tag, s, needed, 1);
}

void Stream_LogShortDataOfSize(const char* tag, const wStreamView* s, size_t count, size_t elementSize) {
    logShortData(nullptr, tag, s, count, elementSize);
}

QDebug Stream_RefusalLine(const ReadFault* fault) {
    // A given fault carries the cause to the caller, so the line drops to debug level; without
    // one, the warning is the report. The text is put out when the last copy of the returned
    // QDebug is destroyed, normally at the end of the caller's statement.
    QDebug line = fault ? QMessageLogger().debug() : QMessageLogger().warning();
    line.noquote();
    return line;
}

QDebug Stream_RefusalLine(ReadFault* fault, const QString& cause) {
    if (fault)
        fault->note(cause);
    // The single-argument call picks the overload taking a const fault, which chooses only the
    // level, so the cause is noted once.
    return Stream_RefusalLine(fault);
}

// ", 3 are left" or ", 1 is left": the end of a shortfall's words.
static QString leftWords(const wStreamView* s) {
    const size_t left = leftOf(s);
    return QStringLiteral(", %1 %2 left").arg(left).arg(left == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

// For a what of "header", 4 bytes needed and 1 left, the result is "the header needs 4 bytes, 1 is
// left".
QString Stream_ShortDataCause(const char* what, const wStreamView* s, size_t needed) {
    return QStringLiteral("the %1 needs %2 %3")
               .arg(QLatin1String(what))
               .arg(needed)
               .arg(needed == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")) +
           leftWords(s);
}

bool Stream_NoteShortData(const char* tag, const char* what, const wStreamView* s, size_t needed, ReadFault* fault) {
    logShortData(fault, tag, s, needed, 1);
    if (fault)
        fault->note(Stream_ShortDataCause(what, s, needed));
    // The result is a constant false so that the inline check can return this call directly as its
    // own failure.
    return false;
}

bool Stream_CheckRequiredLengthOfSize(const char* tag, const char* what, const wStreamView* s, size_t count,
                                      size_t elementSize, ReadFault* fault) {
    size_t needed = 0;
    // Overflow is tested before the comparison because a wrapped product can look small: with a
    // 64-bit size_t, 2^63 elements of 2 bytes wrap to 0, which any stream could satisfy.
    const bool overflows = __builtin_mul_overflow(count, elementSize, &needed);
    if (!overflows && Stream_Left(s) >= needed)
        return true;
    logShortData(fault, tag, s, count, elementSize);
    if (fault)
        fault->note(
            QStringLiteral("the %1 needs %2 x %3 bytes").arg(QLatin1String(what)).arg(count).arg(elementSize) +
            leftWords(s));
    return false;
}

// ---------------------------------------------------------------- byte arrays

QByteArray Stream_Read_QByteArray(wStreamView* s, uint32_t n) {
    // Returns before the stream is touched, which is what makes the 0 from a failed announced
    // length harmless. For other values the caller must already know that n bytes are left.
    if (n == 0) return QByteArray();
    QByteArray bytes(reinterpret_cast<const char*>(Stream_Pointer(s)), static_cast<int>(n));
    Stream_Skip(s, n);
    return bytes;
}

// The length a stream announces before its bytes: read with the checked
// reads, and admitted only when that many bytes follow. Otherwise the
// stream's sticky read error is set and 0 is given, so nothing is taken.
static uint32_t announcedLength16(wStreamView* s) {
    uint16_t n = 0;
    // The second test runs only after the count was read. If the bytes behind it are short, the
    // position stays after the count, and the error flag is what tells this 0 from an announced 0.
    return Stream_Read_U16(s, n) && stream_detail::admit(s, n) ? n : 0;
}
static uint32_t announcedLength32(wStreamView* s) {
    uint32_t n = 0;
    return Stream_Read_U32(s, n) && stream_detail::admit(s, n) ? n : 0;
}

QByteArray Stream_Read_QByteArray_16(wStreamView* s) { return Stream_Read_QByteArray(s, announcedLength16(s)); }
QByteArray Stream_Read_QByteArray_32(wStreamView* s) { return Stream_Read_QByteArray(s, announcedLength32(s)); }
ByteArray Stream_Read_ByteArray(wStreamView* s, uint32_t n) { return Stream_Read_QByteArray(s, n); }
ByteArray Stream_Read_ByteArray_16(wStreamView* s) { return Stream_Read_QByteArray_16(s); }
ByteArray Stream_Read_ByteArray_32(wStreamView* s) { return Stream_Read_QByteArray_32(s); }

void Stream_Write_QByteArray(wStreamView* s, const QByteArray& bytes) {
    Stream_Put_Bytes(s, bytes.constData(), static_cast<size_t>(bytes.size()));
}
void Stream_Write_ByteArray(wStreamView* s, const ByteArray& bytes) { Stream_Write_QByteArray(s, bytes); }

void Stream_Write_QByteArray_16(wStreamView* s, const QByteArray& bytes) {
    Stream_Put_U16(s, static_cast<uint16_t>(bytes.size()));
    Stream_Write_QByteArray(s, bytes);
}
void Stream_Write_ByteArray_16(wStreamView* s, const ByteArray& bytes) { Stream_Write_QByteArray_16(s, bytes); }

void Stream_Write_QByteArray(wStreamView* s, const QByteArray& bytes, int n) {
    const int size = bytes.size();
    // Only a positive n below the size cuts. For n = 8, 12 bytes give the first 8 with no
    // terminator, and 5 bytes give those 5 and then 3 zero bytes; zero or negative n writes the
    // whole array unpadded.
    if (n > 0 && n < size) {
        Stream_Put_Bytes(s, bytes.constData(), static_cast<size_t>(n));
        return;
    }
    Stream_Put_Bytes(s, bytes.constData(), static_cast<size_t>(size));
    if (n > size) {
        std::memset(Stream_Pointer(s), 0, static_cast<size_t>(n - size));
        Stream_Skip(s, static_cast<size_t>(n - size));
    }
}
void Stream_Write_ByteArray(wStreamView* s, const ByteArray& bytes, int n) { Stream_Write_QByteArray(s, bytes, n); }

void Stream_Write_QByteArray_16(wStreamView* s, const QByteArray& bytes, int n) {
    Stream_Put_U16(s, static_cast<uint16_t>(n));
    Stream_Write_QByteArray(s, bytes, n);
}
void Stream_Write_ByteArray_16(wStreamView* s, const ByteArray& bytes, int n) { Stream_Write_QByteArray_16(s, bytes, n); }

// ---------------------------------------------------------------- text

QString Stream_Read_QString(wStreamView* s, uint32_t n) {
    if (n == 0) return QString();
    const uint8_t* p = Stream_Pointer(s);
    uint32_t units = n / 2;
    bool bigEndian = false;
    // The mark takes one unit from the count, so the loop or copy below covers only text. For the
    // six bytes FE FF 00 41 00 00, units falls from 3 to 2, the units read are "A" and U+0000, and
    // the result is "A".
    if (units > 0 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        bigEndian = p[0] == 0xFE;
        p += 2;
        --units;
    }
    // The characters start uninitialized because either branch below fills all of the units.
    QString text(static_cast<int>(units), Qt::Uninitialized);
    QChar* out = text.data();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (!bigEndian) {
        // UTF-16LE is already the layout of QChar here.
        std::memcpy(out, p, size_t(units) * 2);
    } else
#endif
    {
        for (uint32_t i = 0; i < units; ++i, p += 2)
            out[i] = QChar(static_cast<char16_t>(bigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8)));
    }
    // Removes a single terminator; further trailing zero units stay in the text. The emptiness
    // test covers n = 1 and a lone byte-order mark, where there is no last character to look at.
    if (!text.isEmpty() && text.at(text.size() - 1).unicode() == 0) text.chop(1);
    // Advances by n rather than by the units decoded: a 7-byte field yields 3 units, yet the next
    // field starts 7 bytes on.
    Stream_Skip(s, n);
    return text;
}

QString Stream_Read_QString_16(wStreamView* s) { return Stream_Read_QString(s, announcedLength16(s)); }
QString Stream_Read_QString_32(wStreamView* s) { return Stream_Read_QString(s, announcedLength32(s)); }

// Unlike the checked reads, this form neither consults nor sets the sticky read error, so the
// returned bool is the only sign of failure.
bool Stream_Read_QString_16(wStreamView* s, QString& out) {
    if (Stream_Left(s) < 2) return false;
    const uint16_t n = Stream_Get_U16(s);
    if (Stream_Left(s) < n) return false;
    out = Stream_Read_QString(s, n);
    return true;
}

bool Stream_Read_QString_16(wStreamView* s, QString* out) {
    // Reading into a local lets a null out still consume the field, so a caller can skip a text it
    // does not need.
    QString text;
    if (!Stream_Read_QString_16(s, text)) return false;
    if (out) *out = text;
    return true;
}

QString Stream_Read_Filename(wStreamView* s, uint32_t n) { return Stream_Read_QString(s, n).replace(QLatin1Char('\\'), QLatin1Char('/')); }
QString Stream_Read_Filename_32(wStreamView* s) { return Stream_Read_Filename(s, announcedLength32(s)); }

// "abc" takes 8 bytes with terminator and 6 without.
uint32_t QString_Bytes(const QString& text, bool withTerminator) {
    return static_cast<uint32_t>((text.size() + (withTerminator ? 1 : 0)) * 2);
}

// Writes only the count, for layouts that keep the text elsewhere; the text written later must use
// the same terminator choice to match it.
void Stream_Write_Len16_Of_QString(wStreamView* s, const QString& text, bool withTerminator) {
    Stream_Put_U16(s, static_cast<uint16_t>(QString_Bytes(text, withTerminator)));
}
void Stream_Write_Len32_Of_QString(wStreamView* s, const QString& text, bool withTerminator) {
    Stream_Put_U32(s, QString_Bytes(text, withTerminator));
}

// The first `bytes` bytes of the text's UTF-16LE form with terminator (bytes
// is at most that form's size).
static void putUtf16(wStreamView* s, const QString& text, uint32_t bytes) {
    const QChar* units = text.constData();
    uint8_t* p = Stream_Pointer(s);
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t unit = i / 2;
        // An index past the text gives 0, which produces the terminator without reading beyond the
        // string. "A" with 4 bytes becomes 41 00 00 00. Going byte by byte also lets a field end
        // in the middle of a unit.
        const uint16_t value = unit < static_cast<uint32_t>(text.size()) ? units[unit].unicode() : 0;
        p[i] = static_cast<uint8_t>(i % 2 ? value >> 8 : value);
    }
    Stream_Skip(s, bytes);
}

void Stream_Write_QString_With_Len16(wStreamView* s, const QString& text, bool withTerminator) {
    const uint32_t bytes = QString_Bytes(text, withTerminator);
    Stream_Put_U16(s, static_cast<uint16_t>(bytes));
    putUtf16(s, text, bytes);
}

void Stream_Write_QString_With_Len32(wStreamView* s, const QString& text, bool withTerminator) {
    const uint32_t bytes = QString_Bytes(text, withTerminator);
    Stream_Put_U32(s, bytes);
    putUtf16(s, text, bytes);
}

void Stream_Write_QString(wStreamView* s, const QString& text) { putUtf16(s, text, QString_Bytes(text, true)); }

void Stream_Write_QString(wStreamView* s, const QString& text, int n) {
    // A negative n leaves the terminator out of the full size and, failing both n > 0 tests below,
    // writes the bare text; n = 0 writes text and terminator in full.
    const uint32_t full = QString_Bytes(text, n >= 0);
    // A cut can drop the terminator: "ab" is 6 bytes in full, so n = 4 leaves just the two
    // letters, while n = 10 writes all 6 and pads 4.
    if (n > 0 && static_cast<uint32_t>(n) < full) {
        putUtf16(s, text, static_cast<uint32_t>(n));
        return;
    }
    putUtf16(s, text, full);
    if (n > 0 && static_cast<uint32_t>(n) > full) {
        const size_t pad = static_cast<uint32_t>(n) - full;
        std::memset(Stream_Pointer(s), 0, pad);
        Stream_Skip(s, pad);
    }
}

// A name of 8 or more bytes fills the field and leaves no terminating zero; a shorter one is
// zero-padded.
void Stream_Write_Dos_Name(wStreamView* s, const QByteArray& name) { Stream_Write_QByteArray(s, name, 8); }
void Stream_Write_Dos_Name(wStreamView* s, const QString& name) { Stream_Write_Dos_Name(s, name.toLatin1()); }
// A null name becomes an empty array, which yields eight zero bytes.
void Stream_Write_Dos_Name(wStreamView* s, const char* name) { Stream_Write_Dos_Name(s, QByteArray(name ? name : "")); }

void Stream_Write_System_Time(wStreamView* s, const QString& name, const SYSTEMTIME& time, int32_t bias) {
    // The 64 bytes hold 32 units, so at most 31 keep their terminator. The caller needs room for
    // 64 + 8 × 2 + 4 = 84 bytes.
    Stream_Write_QString(s, name, 64);
    Stream_Put_U16(s, time.wYear);
    Stream_Put_U16(s, time.wMonth);
    // The day of the week goes before the day of the month, as in the SYSTEMTIME layout; swapping
    // the two would keep the size but change the meaning.
    Stream_Put_U16(s, time.wDayOfWeek);
    Stream_Put_U16(s, time.wDay);
    Stream_Put_U16(s, time.wHour);
    Stream_Put_U16(s, time.wMinute);
    Stream_Put_U16(s, time.wSecond);
    Stream_Put_U16(s, time.wMilliseconds);
    Stream_Put_I32(s, bias);
}
