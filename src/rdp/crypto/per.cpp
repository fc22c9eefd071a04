/*
 * Encodes and decodes single PER elements on a byte stream, so a caller composes a PDU by calling
 * the writers, or takes one apart by calling the readers, in wire order. Nothing is kept between
 * calls except the stream position, which a successful call leaves just past its element. The
 * one-byte readers share a helper that does the length check; the variable-size elements read
 * their determinant through per_read_length first, then check and consume the content. A reader
 * that fails after its determinant was read has already moved the stream, so a caller that wants
 * to try another element there must restore the position itself.
 */
#include "rdp/crypto/per.h"

namespace {

// A null out still consumes the byte, so a caller can step over an element it does not need. The
// tag and what texts go only to the length check, which names the reader and the element with
// them.
bool readByte(wStreamView* s, BYTE* out, const char* tag, const char* what, ReadFault* fault) {
    if (!Stream_CheckRequiredLength(tag, what, s, 1, fault))
        return false;
    const BYTE value = Stream_Get_U8(s);
    if (out)
        *out = value;
    return true;
}

} // namespace

void per_write_length(wStream* s, int length) {
    // 0x7F goes out as the single byte 7F, while 300 (0x12C) becomes 0x812C, the bytes 81 2C. The
    // top bit of the first byte is what tells the reader that a second one follows.
    if (length > 0x7F)
        Stream_Put_U16BE(s, static_cast<uint16_t>(length | 0x8000));
    else
        Stream_Put_U8(s, static_cast<uint8_t>(length));
}

bool per_read_length(wStreamView* s, uint16_t* length, ReadFault* fault) {
    BYTE byte = 0;
    if (!readByte(s, &byte, "per_read_length", "PER length", fault))
        return false;
    uint16_t value = byte;
    // The second byte gets its own length check because only the first one tells whether it
    // exists. 81 2C gives (0x01 << 8) | 0x2C = 300; masking the flag off keeps the result at
    // 0x7FFF or below. The two-byte form is accepted for small values too: 80 05 reads as 5.
    if (byte & 0x80) {
        BYTE low = 0;
        if (!readByte(s, &low, "per_read_length", "PER length", fault))
            return false;
        value = static_cast<uint16_t>(((byte & 0x7F) << 8) | low);
    }
    if (length)
        *length = value;
    return true;
}

void per_write_choice(wStream* s, BYTE choice) {
    Stream_Put_U8(s, choice);
}

bool per_read_choice(wStreamView* s, BYTE* choice, ReadFault* fault) {
    return readByte(s, choice, "per_read_choice", "PER choice", fault);
}

void per_write_selection(wStream* s, BYTE selection) {
    Stream_Put_U8(s, selection);
}

bool per_read_selection(wStreamView* s, BYTE* selection, ReadFault* fault) {
    return readByte(s, selection, "per_read_selection", "PER selection", fault);
}

void per_write_number_of_sets(wStream* s, BYTE number) {
    Stream_Put_U8(s, number);
}

bool per_read_number_of_sets(wStreamView* s, BYTE* number, ReadFault* fault) {
    return readByte(s, number, "per_read_number_of_sets", "PER number of sets", fault);
}

// The count is not used here, so keeping the value below it is up to the caller;
// per_read_enumerated refuses a value that breaks this.
void per_write_enumerated(wStream* s, BYTE enumerated, BYTE /*count*/) {
    Stream_Put_U8(s, enumerated);
}

bool per_read_enumerated(wStreamView* s, BYTE* enumerated, BYTE count, ReadFault* fault) {
    BYTE value = 0;
    // The count is an exclusive bound: 16 accepts 0 to 15, and 0 accepts nothing. A value out of
    // range has been consumed, but the caller's variable stays untouched.
    if (!readByte(s, &value, "per_read_enumerated", "PER enumerated", fault) || value >= count)
        return false;
    if (enumerated)
        *enumerated = value;
    return true;
}

void per_write_padding(wStream* s, int length) {
    for (int i = 0; i < length; ++i)
        Stream_Put_U8(s, 0);
}

bool per_read_padding(wStreamView* s, int length, ReadFault* fault) {
    // The sign test must come before the cast, since -1 as a size_t would be an enormous count.
    // The skipped bytes are not compared with zero.
    if (length < 0 ||
        !Stream_CheckRequiredLength("per_read_padding", "PER padding", s, static_cast<size_t>(length), fault))
        return false;
    Stream_Skip(s, static_cast<size_t>(length));
    return true;
}

void per_write_integer(wStream* s, uint32_t integer) {
    // The smallest form that holds the value is chosen: 0 goes out as 01 00, 300 as 02 01 2C and
    // 0x10000 as 04 00 01 00 00.
    if (integer <= 0xFF) {
        per_write_length(s, 1);
        Stream_Put_U8(s, static_cast<uint8_t>(integer));
    } else if (integer <= 0xFFFF) {
        per_write_length(s, 2);
        Stream_Put_U16BE(s, static_cast<uint16_t>(integer));
    } else {
        per_write_length(s, 4);
        Stream_Put_U32BE(s, integer);
    }
}

bool per_read_integer(wStreamView* s, uint32_t* integer, ReadFault* fault) {
    uint16_t length = 0;
    if (!per_read_length(s, &length, fault))
        return false;
    // Other determinants, 0 included, are refused before any content is read. The choice below
    // relies on this: whatever is not 1 there is 2.
    if (length != 1 && length != 2)
        return false;
    if (!Stream_CheckRequiredLength("per_read_integer", "PER integer", s, length, fault))
        return false;
    const uint32_t value = length == 1 ? Stream_Get_U8(s) : Stream_Get_U16BE(s);
    if (integer)
        *integer = value;
    return true;
}

void per_write_integer16(wStream* s, uint16_t integer, uint16_t min) {
    // With a minimum of 1001 the value 1004 is sent as 00 03. The value must not be below the
    // minimum, or the cast wraps: 1000 would go out as FF FF.
    Stream_Put_U16BE(s, static_cast<uint16_t>(integer - min));
}

bool per_read_integer16(wStreamView* s, uint16_t* integer, uint16_t min, ReadFault* fault) {
    if (!Stream_CheckRequiredLength("per_read_integer16", "PER integer", s, 2, fault))
        return false;
    // Adding in 32 bits keeps an overflow visible: 0xFFFF + 1 is 0x10000 and is refused, where a
    // 16-bit sum would have wrapped to 0.
    const uint32_t value = static_cast<uint32_t>(Stream_Get_U16BE(s)) + min;
    if (value > 0xFFFF)
        return false;
    if (integer)
        *integer = static_cast<uint16_t>(value);
    return true;
}

void per_write_object_identifier(wStream* s, const BYTE oid[6]) {
    // X.690 8.19: the first two arcs share one byte; T.124 arcs are small.
    per_write_length(s, 5);
    // Arcs 1 and 2 give the byte 0x12, which is how six arcs fit in the five bytes declared above.
    Stream_Put_U8(s, static_cast<uint8_t>((oid[0] << 4) | (oid[1] & 0x0F)));
    for (int i = 2; i < 6; ++i)
        Stream_Put_U8(s, oid[i]);
}

bool per_read_object_identifier(wStreamView* s, const BYTE oid[6], ReadFault* fault) {
    uint16_t length = 0;
    if (!per_read_length(s, &length, fault) || length != 5)
        return false;
    if (!Stream_CheckRequiredLength("per_read_object_identifier", "PER object identifier", s, 5, fault))
        return false;
    // The packed bytes are unpacked into the caller's six-arc form and compared only after all
    // five were read, so a mismatch leaves the stream behind the identifier.
    BYTE arcs[6];
    const BYTE first = Stream_Get_U8(s);
    arcs[0] = static_cast<BYTE>(first >> 4);
    arcs[1] = static_cast<BYTE>(first & 0x0F);
    for (int i = 2; i < 6; ++i)
        arcs[i] = Stream_Get_U8(s);
    for (int i = 0; i < 6; ++i)
        if (arcs[i] != oid[i])
            return false;
    return true;
}

void per_write_octet_string(wStream* s, const BYTE* oct_str, int length, int min) {
    const int mlength = length - min >= 0 ? length - min : min;
    // The determinant counts the bytes beyond the minimum, so 6 bytes with a minimum of 4 are
    // announced as 2, yet all 6 are written.
    per_write_length(s, mlength);
    Stream_Put_Bytes(s, oct_str, static_cast<size_t>(length));
}

bool per_read_octet_string(wStreamView* s, const BYTE* oct_str, int length, int min, ReadFault* fault) {
    uint16_t mlength = 0;
    if (!per_read_length(s, &mlength, fault))
        return false;
    // This undoes the writer's subtraction: a determinant of 2 with a minimum of 4 matches a
    // length of 6. A negative length is refused before it is cast to size_t.
    if (static_cast<int>(mlength) + min != length || length < 0)
        return false;
    if (!Stream_CheckRequiredLength("per_read_octet_string", "PER octet string", s, static_cast<size_t>(length), fault))
        return false;
    // The pointer is taken before the skip, so the comparison runs on the stream's own bytes and
    // the string is consumed whether or not it matches.
    const BYTE* data = Stream_Pointer(s);
    Stream_Skip(s, static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        if (data[i] != oct_str[i])
            return false;
    return true;
}

void per_write_numeric_string(wStream* s, const BYTE* num_str, int length, int min) {
    const int mlength = length - min >= 0 ? length - min : min;
    per_write_length(s, mlength);
    // The determinant counts digits, not bytes, and an odd last digit is padded with a zero low
    // nibble: "123" with a minimum of 1 is announced as 2 and sent as 12 30.
    for (int i = 0; i < length; i += 2) {
        const BYTE c1 = static_cast<BYTE>((num_str[i] - '0') % 10);
        const BYTE c2 = i + 1 < length ? static_cast<BYTE>((num_str[i + 1] - '0') % 10) : 0;
        Stream_Put_U8(s, static_cast<uint8_t>(((c1 & 0x0F) << 4) | (c2 & 0x0F)));
    }
}

bool per_read_numeric_string(wStreamView* s, int min, ReadFault* fault) {
    uint16_t mlength = 0;
    if (!per_read_length(s, &mlength, fault))
        return false;
    // Rounds the digit count up to whole bytes: a determinant of 2 with a minimum of 1 means 3
    // digits, and (3 + 1) / 2 = 2 bytes. The digits are neither returned nor checked.
    const long length = (static_cast<long>(mlength) + min + 1) / 2;
    if (length < 0 || !Stream_CheckRequiredLength("per_read_numeric_string", "PER numeric string", s,
                                                  static_cast<size_t>(length), fault))
        return false;
    Stream_Skip(s, static_cast<size_t>(length));
    return true;
}

// Raw bytes without a determinant or terminator, so the receiving side must know the length by
// other means.
void per_write_string(wStream* s, const BYTE* str, int length) {
    Stream_Put_Bytes(s, str, static_cast<size_t>(length));
}
