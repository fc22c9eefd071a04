#pragma once

// wStream: the byte stream on which every PDU is built and parsed.
//
// Two layers of access:
//  - the unchecked accessors (Stream_Get_*, Stream_Put_*, Stream_Get_Bytes,
//    Stream_Skip, ...) read and write at the position and advance; they never
//    check bounds or grow the stream. Writers size the stream first, readers
//    compare Stream_Left with what they are about to read.
//  - the checked layer for outside input: Stream_CheckAndLogRequiredLength
//    (one comparison on the fast path, one warning on short data), and the
//    checked reads Stream_Read_U8/U16/..., Stream_Read, Stream_SafeSkip and
//    Stream_SubView with a sticky error flag: after the first short read
//    every later checked read fails too, outputs are zeroed and the position
//    stays where it was, so a parser can read a whole header and test
//    Stream_ReadFailed once at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QString>

#include "runtime/ByteArray.h"
#include "runtime/WinTypes.h"

// A bounded window over bytes that belong to someone else: the read and
// write API of wStream without its 32 KiB inline array, so a nested
// structure (a share-control PDU, a capability set, an order, a codec tile)
// costs a few words to carve out. It never owns, frees or grows its bytes.
// Every reader and non-growing writer below takes a wStreamView; a wStream
// is one.
struct wStreamView {
    uint8_t* buffer = nullptr;   // first byte of the window
    uint8_t* position = nullptr; // current byte; reads and writes happen here
    uint32_t length = 0;         // valid bytes counted from buffer
    uint32_t capacity = 0;       // bytes the buffer can hold
    bool readError = false;      // sticky failure of the checked reads

    wStreamView() = default;
    // A window over the caller's `size` bytes at `data`, position at the start.
    wStreamView(const void* data, uint32_t size)
        : buffer(static_cast<uint8_t*>(const_cast<void*>(data))), position(buffer), length(size), capacity(size) {}
};

struct wStream : wStreamView {
    enum Location { Stack = 0, Heap = 1 };

    // Streams of up to this many bytes keep them inside the object.
    static constexpr uint32_t InlineCapacity = 32768;

    uint8_t inlineBuffer[InlineCapacity];
    bool external;          // the buffer is the caller's and is never freed
    Location location;      // only Heap streams are deleted by Destroy()

    // A stream owning `size` bytes (inline up to InlineCapacity, else on the
    // heap), length and capacity `size`, position at the start.
    wStream(Location location, uint32_t size);
    // The same with the arguments the other way round.
    wStream(uint32_t size, Location location) : wStream(location, size) {}
    // A stream over the caller's `data` (not copied, never freed), length
    // and capacity `size`. With null `data` the same as the constructor above.
    // The bytes are written to only if the caller writes through the stream.
    wStream(const void* data, uint32_t size, Location location = Stack);
    ~wStream();

    // The inline buffer makes a copied stream point into its source; streams
    // are neither copied nor moved (returning a prvalue is still fine).
    wStream(const wStream&) = delete;
    wStream& operator=(const wStream&) = delete;
    wStream(wStream&&) = delete;
    wStream& operator=(wStream&&) = delete;

    // Deletes a Heap stream; does nothing for a Stack stream.
    void Destroy();
    // Destroy() on a non-null stream, then clears the caller's pointer.
    static void Destroy(wStream*& stream);
};

// ---------------------------------------------------------------- growth

// Makes the capacity at least `size`. Inline streams just count more of the
// inline array up to InlineCapacity; beyond that the buffer moves to (or is
// reallocated as) a heap block of size * 3 / 2 whose new tail is zeroed. The
// position keeps its offset; length is unchanged. Throws std::bad_alloc when
// memory is short or the size cannot be represented.
void Stream_EnsureCapacity(wStream* s, size_t size);
// When offset + n exceeds the capacity, Stream_EnsureCapacity(capacity + n).
void Stream_EnsureRemainingCapacity(wStream* s, size_t n);

// Hooks for counting stream creations; they do nothing.
inline void _StartStreamNewStatistics() {}
inline void _StopStreamNewStatistics() {}

// ---------------------------------------------------------------- position

inline uint8_t* Stream_Buffer(const wStreamView* s) { return s->buffer; }
inline uint8_t* Stream_Pointer(const wStreamView* s) { return s->position; }
inline uint32_t Stream_Length(const wStreamView* s) { return s->length; }
inline uint32_t Stream_Capacity(const wStreamView* s) { return s->capacity; }
inline void Stream_SetLength(wStreamView* s, uint32_t length) { s->length = length; }
inline size_t Stream_Offset(const wStreamView* s) { return static_cast<size_t>(s->position - s->buffer); }
inline void Stream_SetOffset(wStreamView* s, size_t offset) { s->position = s->buffer + offset; }
inline void Stream_Skip(wStreamView* s, size_t n) { s->position += n; }
inline void Stream_Seal(wStreamView* s) { s->length = static_cast<uint32_t>(Stream_Offset(s)); }

// Bytes still to read: length minus the offset. It never wraps: a position
// beyond the valid data (or a length set beyond the capacity) leaves 0 or
// what the buffer really holds, so a length check cannot pass on a wrapped
// value.
inline size_t Stream_Left(const wStreamView* s) {
    const size_t end = s->length < s->capacity ? s->length : s->capacity;
    const size_t offset = Stream_Offset(s);
    return offset < end ? end - offset : 0;
}
// Bytes that can still be written: capacity minus the offset (never wraps).
inline size_t Stream_Room(const wStreamView* s) {
    const size_t offset = Stream_Offset(s);
    return offset < s->capacity ? s->capacity - offset : 0;
}

// ---------------------------------------------------------------- unchecked reads

inline uint8_t Stream_Get_U8(wStreamView* s) { return *s->position++; }
inline uint16_t Stream_Get_U16(wStreamView* s) {
    const uint8_t* p = s->position;
    s->position += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Stream_Get_U32(wStreamView* s) {
    const uint8_t* p = s->position;
    s->position += 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Stream_Get_U64(wStreamView* s) {
    const uint64_t low = Stream_Get_U32(s);
    const uint64_t high = Stream_Get_U32(s);
    return low | (high << 32);
}
inline int8_t Stream_Get_I8(wStreamView* s) { return static_cast<int8_t>(Stream_Get_U8(s)); }
inline int16_t Stream_Get_I16(wStreamView* s) { return static_cast<int16_t>(Stream_Get_U16(s)); }
inline int32_t Stream_Get_I32(wStreamView* s) { return static_cast<int32_t>(Stream_Get_U32(s)); }
inline int64_t Stream_Get_I64(wStreamView* s) { return static_cast<int64_t>(Stream_Get_U64(s)); }
inline uint16_t Stream_Get_U16BE(wStreamView* s) {
    const uint8_t* p = s->position;
    s->position += 2;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t Stream_Get_U32BE(wStreamView* s) {
    const uint8_t* p = s->position;
    s->position += 4;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void Stream_Get_Bytes(wStreamView* s, void* dst, size_t n) {
    if (n) std::memcpy(dst, s->position, n);
    s->position += n;
}

// ---------------------------------------------------------------- unchecked writes

inline void Stream_Put_U8(wStreamView* s, uint8_t v) { *s->position++ = v; }
inline void Stream_Put_U16(wStreamView* s, uint16_t v) {
    uint8_t* p = s->position;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    s->position += 2;
}
inline void Stream_Put_U32(wStreamView* s, uint32_t v) {
    uint8_t* p = s->position;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    s->position += 4;
}
inline void Stream_Put_U64(wStreamView* s, uint64_t v) {
    Stream_Put_U32(s, static_cast<uint32_t>(v));
    Stream_Put_U32(s, static_cast<uint32_t>(v >> 32));
}
inline void Stream_Put_I8(wStreamView* s, int8_t v) { Stream_Put_U8(s, static_cast<uint8_t>(v)); }
inline void Stream_Put_I16(wStreamView* s, int16_t v) { Stream_Put_U16(s, static_cast<uint16_t>(v)); }
inline void Stream_Put_I32(wStreamView* s, int32_t v) { Stream_Put_U32(s, static_cast<uint32_t>(v)); }
inline void Stream_Put_I64(wStreamView* s, int64_t v) { Stream_Put_U64(s, static_cast<uint64_t>(v)); }
inline void Stream_Put_U16BE(wStreamView* s, uint16_t v) {
    uint8_t* p = s->position;
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    s->position += 2;
}
inline void Stream_Put_U32BE(wStreamView* s, uint32_t v) {
    uint8_t* p = s->position;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    s->position += 4;
}
inline void Stream_Put_Bytes(wStreamView* s, const void* src, size_t n) {
    if (n) std::memcpy(s->position, src, n);
    s->position += n;
}

// ---------------------------------------------------------------- checked layer

// Writes the one warning of a failed length check (out of line, so the
// inline fast path stays a comparison).
void Stream_LogShortData(const char* tag, const wStreamView* s, size_t needed);
void Stream_LogShortDataOfSize(const char* tag, const wStreamView* s, size_t count, size_t elementSize);

// True when at least `needed` bytes are left; otherwise one warning naming
// `tag`, the bytes needed and the bytes available, and false.
inline bool Stream_CheckAndLogRequiredLength(const char* tag, const wStreamView* s, size_t needed) {
    if (__builtin_expect(Stream_Left(s) >= needed, 1)) return true;
    Stream_LogShortData(tag, s, needed);
    return false;
}
// The same for `count` elements of `elementSize` bytes; a product that does
// not fit in size_t fails as short data.
inline bool Stream_CheckAndLogRequiredLengthOfSize(const char* tag, const wStreamView* s, size_t count,
                                                   size_t elementSize) {
    size_t needed = 0;
    if (__builtin_expect(!__builtin_mul_overflow(count, elementSize, &needed) && Stream_Left(s) >= needed, 1))
        return true;
    Stream_LogShortDataOfSize(tag, s, count, elementSize);
    return false;
}

// The same checks for a reader whose caller may report the refusal itself
// (ReadFault.h): with no fault, exactly the checks above; handed one, the
// check's line goes to debug level and the fault notes why, in words that
// name `what` was cut short: "the <what> needs <n> bytes, <m> are left".
class ReadFault;
bool Stream_NoteShortData(const char* tag, const char* what, const wStreamView* s, size_t needed, ReadFault* fault);
inline bool Stream_CheckRequiredLength(const char* tag, const char* what, const wStreamView* s, size_t needed,
                                       ReadFault* fault) {
    if (__builtin_expect(Stream_Left(s) >= needed, 1)) return true;
    return Stream_NoteShortData(tag, what, s, needed, fault);
}
bool Stream_CheckRequiredLengthOfSize(const char* tag, const char* what, const wStreamView* s, size_t count,
                                      size_t elementSize, ReadFault* fault);
// The words of a shortfall, for readers that note their own causes.
QString Stream_ShortDataCause(const char* what, const wStreamView* s, size_t needed);

inline bool Stream_ReadFailed(const wStreamView* s) { return s->readError; }
inline void Stream_ClearReadError(wStreamView* s) { s->readError = false; }

namespace stream_detail {
// Admits a checked read of n bytes, or records the failure.
inline bool admit(wStreamView* s, size_t n) {
    if (__builtin_expect(!s->readError && Stream_Left(s) >= n, 1)) return true;
    s->readError = true;
    return false;
}
} // namespace stream_detail

inline bool Stream_Read_U8(wStreamView* s, uint8_t& v) {
    if (!stream_detail::admit(s, 1)) return v = 0, false;
    v = Stream_Get_U8(s);
    return true;
}
inline bool Stream_Read_U16(wStreamView* s, uint16_t& v) {
    if (!stream_detail::admit(s, 2)) return v = 0, false;
    v = Stream_Get_U16(s);
    return true;
}
inline bool Stream_Read_U32(wStreamView* s, uint32_t& v) {
    if (!stream_detail::admit(s, 4)) return v = 0, false;
    v = Stream_Get_U32(s);
    return true;
}
inline bool Stream_Read_U64(wStreamView* s, uint64_t& v) {
    if (!stream_detail::admit(s, 8)) return v = 0, false;
    v = Stream_Get_U64(s);
    return true;
}
inline bool Stream_Read_I16(wStreamView* s, int16_t& v) {
    if (!stream_detail::admit(s, 2)) return v = 0, false;
    v = Stream_Get_I16(s);
    return true;
}
inline bool Stream_Read_I32(wStreamView* s, int32_t& v) {
    if (!stream_detail::admit(s, 4)) return v = 0, false;
    v = Stream_Get_I32(s);
    return true;
}
inline bool Stream_Read_U16_BE(wStreamView* s, uint16_t& v) {
    if (!stream_detail::admit(s, 2)) return v = 0, false;
    v = Stream_Get_U16BE(s);
    return true;
}
inline bool Stream_Read_U32_BE(wStreamView* s, uint32_t& v) {
    if (!stream_detail::admit(s, 4)) return v = 0, false;
    v = Stream_Get_U32BE(s);
    return true;
}
// Copies n bytes into dst (which holds at least n bytes); on short data dst
// is zeroed.
inline bool Stream_Read(wStreamView* s, void* dst, size_t n) {
    if (!stream_detail::admit(s, n)) {
        if (n && dst) std::memset(dst, 0, n);
        return false;
    }
    Stream_Get_Bytes(s, dst, n);
    return true;
}
inline bool Stream_SafeSkip(wStreamView* s, size_t n) {
    if (!stream_detail::admit(s, n)) return false;
    Stream_Skip(s, n);
    return true;
}

// A view of the next n bytes of s (not copied; s must outlive it), and s
// advanced past them, so the parser of a nested structure cannot read into
// its neighbour. On short data (or after an earlier failure) s gets its
// error flag, does not move, and the result is an empty view whose error
// flag is set as well.
inline wStreamView Stream_SubView(wStreamView* s, size_t n) {
    if (!stream_detail::admit(s, n)) {
        wStreamView failed;
        failed.readError = true;
        return failed;
    }
    uint8_t* start = s->position;
    Stream_Skip(s, n);
    return wStreamView(start, static_cast<uint32_t>(n));
}

// ---------------------------------------------------------------- text and byte arrays
//
// Lengths are in bytes. Text is UTF-16 with little-endian units; a text with
// terminator carries one more U+0000 unit. None of the writers grows the
// stream and none of the readers checks bounds, except the bool form of
// Stream_Read_QString_16.

QByteArray Stream_Read_QByteArray(wStreamView* s, uint32_t n);
QByteArray Stream_Read_QByteArray_16(wStreamView* s);
QByteArray Stream_Read_QByteArray_32(wStreamView* s);
ByteArray Stream_Read_ByteArray(wStreamView* s, uint32_t n);
ByteArray Stream_Read_ByteArray_16(wStreamView* s);
ByteArray Stream_Read_ByteArray_32(wStreamView* s);

// n bytes of UTF-16 text: n / 2 units, little-endian unless a byte-order mark
// leads (it sets the order and is dropped); one final U+0000 is removed; the
// position advances by n, also when n is odd.
QString Stream_Read_QString(wStreamView* s, uint32_t n);
QString Stream_Read_QString_16(wStreamView* s);
QString Stream_Read_QString_32(wStreamView* s);
// The bounds-checked form: false without moving when fewer than 2 bytes are
// left; false with the position after the count (and out unchanged) when the
// text is short; otherwise the text in out and true.
bool Stream_Read_QString_16(wStreamView* s, QString& out);
bool Stream_Read_QString_16(wStreamView* s, QString* out);
// Text as Stream_Read_QString with every backslash turned into "/".
QString Stream_Read_Filename(wStreamView* s, uint32_t n);
QString Stream_Read_Filename_32(wStreamView* s);

// Byte size of the text's UTF-16 form: (characters + 1) * 2 with
// terminator, characters * 2 without.
uint32_t QString_Bytes(const QString& text, bool withTerminator);
void Stream_Write_Len16_Of_QString(wStreamView* s, const QString& text, bool withTerminator);
void Stream_Write_Len32_Of_QString(wStreamView* s, const QString& text, bool withTerminator);
void Stream_Write_QString_With_Len16(wStreamView* s, const QString& text, bool withTerminator);
void Stream_Write_QString_With_Len32(wStreamView* s, const QString& text, bool withTerminator);
// The text with its terminator, no length.
void Stream_Write_QString(wStreamView* s, const QString& text);
// A text field of n bytes: n >= 0 counts the terminator, n < 0 writes the
// bare text; 0 < n < full size cuts the text to n bytes; a larger n pads
// with zero bytes.
void Stream_Write_QString(wStreamView* s, const QString& text, int n);

void Stream_Write_QByteArray(wStreamView* s, const QByteArray& bytes);
void Stream_Write_ByteArray(wStreamView* s, const ByteArray& bytes);
void Stream_Write_QByteArray_16(wStreamView* s, const QByteArray& bytes);
void Stream_Write_ByteArray_16(wStreamView* s, const ByteArray& bytes);
// A field of n bytes: the first n when 0 < n < size, otherwise the whole
// array padded with zero bytes up to n.
void Stream_Write_QByteArray(wStreamView* s, const QByteArray& bytes, int n);
void Stream_Write_ByteArray(wStreamView* s, const ByteArray& bytes, int n);
// n as 16-bit little-endian, then a field of n bytes.
void Stream_Write_QByteArray_16(wStreamView* s, const QByteArray& bytes, int n);
void Stream_Write_ByteArray_16(wStreamView* s, const ByteArray& bytes, int n);

// The name as an 8-byte field (8-bit characters), e.g. the preferred DOS
// name of a redirected device (MS-RDPEFS 2.2.1.3).
void Stream_Write_Dos_Name(wStreamView* s, const QByteArray& name);
void Stream_Write_Dos_Name(wStreamView* s, const QString& name);
void Stream_Write_Dos_Name(wStreamView* s, const char* name);

// An 84-byte time-zone half (MS-RDPBCGR 2.2.1.11.1.1.1): the name as a
// 64-byte text field, the eight SYSTEMTIME fields, then the signed bias.
void Stream_Write_System_Time(wStreamView* s, const QString& name, const SYSTEMTIME& time, int32_t bias);
