/*
 * Converts between values and tag-length-value elements, writing to a wStream and reading from a
 * wStreamView; the only state carried from call to call is the stream's position. The typed
 * readers check the universal tag, then the length, then the content, and stop at the first step
 * that fails. Headers are written before content, so a caller must know the content length
 * beforehand, and the sizeof functions supply it for nested elements. Their thresholds have to
 * stay equal to those of the writers, or an outer length would no longer match the bytes inside
 * it.
 */
#include "rdp/crypto/ber.h"

namespace {

// Reads one identifier byte and compares it; false on short data or a
// different byte (the byte is consumed either way).
bool readTagByte(wStreamView* s, BYTE expected, const char* tag, ReadFault* fault) {
    if (!Stream_CheckRequiredLength(tag, "BER tag", s, 1, fault))
        return false;
    return Stream_Get_U8(s) == expected;
}

// Reads a tag byte and a length.
bool readTagAndLength(wStreamView* s, BYTE expected, int* length, const char* tag, ReadFault* fault) {
    // The length is read only after the tag has matched, so on a wrong tag *length keeps the
    // caller's value.
    return readTagByte(s, expected, tag, fault) && ber_read_length(s, length, fault);
}

} // namespace

// ---- lengths ------------------------------------------------------------------

int ber_write_length(wStream* s, int length) {
    // For example 100 is written as 64, 200 as 81 C8 and 300 as 82 01 2C. The result counts the
    // length bytes only; callers add the tag byte themselves.
    if (length > 0xFF) {
        Stream_Put_U8(s, 0x82);
        Stream_Put_U16BE(s, static_cast<uint16_t>(length));
        return 3;
    }
    if (length > 0x7F) {
        Stream_Put_U8(s, 0x81);
        Stream_Put_U8(s, static_cast<uint8_t>(length));
        return 2;
    }
    Stream_Put_U8(s, static_cast<uint8_t>(length));
    return 1;
}

bool ber_read_length(wStreamView* s, int* length, ReadFault* fault) {
    if (!Stream_CheckRequiredLength("ber_read_length", "BER length", s, 1, fault))
        return false;
    const BYTE byte = Stream_Get_U8(s);
    int value = byte;
    // The top bit separates the two forms: 0x64 is the length 100 itself, while 0x82 announces two
    // more bytes.
    if (byte & 0x80) {
        // X.690 8.1.3.5: long form with this many length bytes. Only one or
        // two occur in RDP; 0x80 (indefinite) and longer forms are refused.
        const BYTE count = byte & 0x7F;
        if (count != 1 && count != 2)
            return false;
        if (!Stream_CheckRequiredLength("ber_read_length", "BER length", s, count, fault))
            return false;
        // 82 01 2C gives 300. A longer form than needed is accepted too: 81 05 gives 5.
        value = count == 1 ? Stream_Get_U8(s) : Stream_Get_U16BE(s);
    }
    // A null length still consumes the bytes, so a caller can step over a length it does not need.
    if (length)
        *length = value;
    return true;
}

// Must use the same limits as ber_write_length, whose return value this predicts without a stream.
int _ber_sizeof_length(int length) {
    if (length > 0xFF)
        return 3;
    if (length > 0x7F)
        return 2;
    return 1;
}

// ---- tags ---------------------------------------------------------------------

void ber_write_universal_tag(wStream* s, BYTE tag, bool constructed) {
    Stream_Put_U8(s, static_cast<BYTE>((BER_CLASS_UNIV | (constructed ? BER_CONSTRUCT : BER_PRIMITIVE)) |
                                       (BER_TAG_MASK & tag)));
}

// Compares the whole identifier byte, so the right tag number with the other primitive or
// constructed bit fails as well.
bool ber_read_universal_tag(wStreamView* s, BYTE tag, bool constructed, ReadFault* fault) {
    return readTagByte(s,
                       static_cast<BYTE>((BER_CLASS_UNIV | (constructed ? BER_CONSTRUCT : BER_PRIMITIVE)) |
                                         (BER_TAG_MASK & tag)),
                       "ber_read_universal_tag", fault);
}

void ber_write_application_tag(wStream* s, BYTE tag, int length) {
    // Five bits hold the number, and all of them set (31) marks the form with a following number
    // byte, which leaves 30 as the largest one-byte tag. Tag 101 becomes 7F 65.
    if (tag > 30) {
        Stream_Put_U8(s, (BER_CLASS_APPL | BER_CONSTRUCT) | BER_TAG_MASK);
        Stream_Put_U8(s, tag);
    } else {
        Stream_Put_U8(s, static_cast<BYTE>((BER_CLASS_APPL | BER_CONSTRUCT) | (BER_TAG_MASK & tag)));
    }
    ber_write_length(s, length);
}

bool ber_read_application_tag(wStreamView* s, BYTE tag, int* length, ReadFault* fault) {
    if (tag > 30) {
        if (!readTagByte(s, (BER_CLASS_APPL | BER_CONSTRUCT) | BER_TAG_MASK, "ber_read_application_tag", fault))
            return false;
        if (!readTagByte(s, tag, "ber_read_application_tag", fault))
            return false;
        return ber_read_length(s, length, fault);
    }
    return readTagAndLength(s, static_cast<BYTE>((BER_CLASS_APPL | BER_CONSTRUCT) | (BER_TAG_MASK & tag)),
                            length, "ber_read_application_tag", fault);
}

int ber_write_contextual_tag(wStream* s, BYTE tag, int length, bool constructed) {
    Stream_Put_U8(s, static_cast<BYTE>((BER_CLASS_CTXT | (constructed ? BER_CONSTRUCT : BER_PRIMITIVE)) |
                                       (BER_TAG_MASK & tag)));
    return 1 + ber_write_length(s, length);
}

bool ber_read_contextual_tag(wStreamView* s, BYTE tag, int* length, bool constructed, ReadFault* fault) {
    // A probe for an optional element: an empty stream or another tag is no
    // error here, so nothing is logged and nothing consumed.
    if (Stream_Left(s) < 1)
        return false;
    // The byte is only looked at until it matches, which lets a caller try another tag at the same
    // position.
    const BYTE expected =
        static_cast<BYTE>((BER_CLASS_CTXT | (constructed ? BER_CONSTRUCT : BER_PRIMITIVE)) | (BER_TAG_MASK & tag));
    if (*Stream_Pointer(s) != expected)
        return false;
    // From here the tag is consumed: if the length then fails, the stream stays behind the tag and
    // the probe cannot be repeated.
    Stream_Skip(s, 1);
    return ber_read_length(s, length, fault);
}

int ber_write_sequence_tag(wStream* s, int length) {
    Stream_Put_U8(s, (BER_CLASS_UNIV | BER_CONSTRUCT) | (BER_TAG_MASK & BER_TAG_SEQUENCE));
    return 1 + ber_write_length(s, length);
}

// SEQUENCE and SEQUENCE OF share the number 0x10, so this expects the same byte, 0x30, that
// ber_write_sequence_tag writes.
bool ber_read_sequence_tag(wStreamView* s, int* length, ReadFault* fault) {
    return readTagAndLength(s, (BER_CLASS_UNIV | BER_CONSTRUCT) | BER_TAG_SEQUENCE_OF, length,
                            "ber_read_sequence_tag", fault);
}

// Header size alone, without the content: 3 for a length of 200, where ber_sizeof_sequence gives
// 203.
int ber_sizeof_sequence_tag(int length) {
    return 1 + _ber_sizeof_length(length);
}

int ber_sizeof_contextual_tag(int length) {
    return 1 + _ber_sizeof_length(length);
}

// ---- simple types --------------------------------------------------------------

void ber_write_enumerated(wStream* s, BYTE enumerated, BYTE /*count*/) {
    ber_write_universal_tag(s, BER_TAG_ENUMERATED, false);
    ber_write_length(s, 1);
    Stream_Put_U8(s, enumerated);
}

bool ber_read_enumerated(wStreamView* s, BYTE* enumerated, BYTE count, ReadFault* fault) {
    int length = 0;
    if (!ber_read_universal_tag(s, BER_TAG_ENUMERATED, false, fault) || !ber_read_length(s, &length, fault) ||
        length != 1)
        return false;
    if (!Stream_CheckRequiredLength("ber_read_enumerated", "BER enumerated", s, 1, fault))
        return false;
    const BYTE value = Stream_Get_U8(s);
    // count is exclusive: with 16, the values 0 to 15 pass. *enumerated is written only once the
    // value has passed.
    if (value >= count)
        return false;
    if (enumerated)
        *enumerated = value;
    return true;
}

bool ber_read_bit_string(wStreamView* s, int* length, BYTE* padding, ReadFault* fault) {
    int declared = 0;
    if (!ber_read_universal_tag(s, BER_TAG_BIT_STRING, false, fault) || !ber_read_length(s, &declared, fault))
        return false;
    // X.690 8.6.2: the first content byte gives the unused bits of the last.
    if (declared < 1 || !Stream_CheckRequiredLength("ber_read_bit_string", "BER bit string", s, 1, fault))
        return false;
    const BYTE unused = Stream_Get_U8(s);
    // The unused-bits byte is already consumed but still counted, so the content left to read is
    // one less than *length: a declared 141 leaves 140 bytes.
    if (length)
        *length = declared;
    if (padding)
        *padding = unused;
    return true;
}

// Returns the whole element's size, equal to ber_sizeof_octet_string: 200 bytes of content give 1
// + 2 + 200 = 203.
int ber_write_octet_string(wStream* s, const BYTE* oct_str, int length) {
    int size = 0;
    ber_write_universal_tag(s, BER_TAG_OCTET_STRING, false);
    size += 1;
    size += ber_write_length(s, length);
    Stream_Put_Bytes(s, oct_str, static_cast<size_t>(length));
    size += length;
    return size;
}

// For callers that write the content themselves; exactly length bytes must follow.
void ber_write_octet_string_tag(wStream* s, int length) {
    ber_write_universal_tag(s, BER_TAG_OCTET_STRING, false);
    ber_write_length(s, length);
}

bool ber_read_octet_string_tag(wStreamView* s, int* length, ReadFault* fault) {
    return ber_read_universal_tag(s, BER_TAG_OCTET_STRING, false, fault) && ber_read_length(s, length, fault);
}

int ber_sizeof_octet_string(int length) {
    return 1 + _ber_sizeof_length(length) + length;
}

int ber_sizeof_sequence(int length) {
    return 1 + _ber_sizeof_length(length) + length;
}

void ber_write_BOOL(wStream* s, BOOL value) {
    ber_write_universal_tag(s, BER_TAG_BOOLEAN, false);
    ber_write_length(s, 1);
    Stream_Put_U8(s, value == 1 ? 0xFF : 0x00);
}

bool ber_read_BOOL(wStreamView* s, BOOL* value, ReadFault* fault) {
    int length = 0;
    if (!ber_read_universal_tag(s, BER_TAG_BOOLEAN, false, fault) || !ber_read_length(s, &length, fault) ||
        length != 1)
        return false;
    if (!Stream_CheckRequiredLength("ber_read_BOOL", "BER boolean", s, 1, fault))
        return false;
    const BYTE content = Stream_Get_U8(s);
    if (value)
        *value = content ? 1 : 0;
    return true;
}

// ---- INTEGER -----------------------------------------------------------------

int ber_write_integer(wStream* s, uint32_t value) {
    ber_write_universal_tag(s, BER_TAG_INTEGER, false);
    // X.690 8.3: two's complement, so a value whose top content bit would
    // be set needs a leading zero byte.
    if (value < 0x80) {
        ber_write_length(s, 1);
        Stream_Put_U8(s, static_cast<uint8_t>(value));
        return 3;
    }
    if (value < 0x8000) {
        ber_write_length(s, 2);
        Stream_Put_U16BE(s, static_cast<uint16_t>(value));
        return 4;
    }
    if (value < 0x800000) {
        ber_write_length(s, 3);
        Stream_Put_U8(s, static_cast<uint8_t>(value >> 16));
        Stream_Put_U16BE(s, static_cast<uint16_t>(value));
        return 5;
    }
    if (value < 0x80000000) {
        ber_write_length(s, 4);
        Stream_Put_U32BE(s, value);
        return 6;
    }
    ber_write_length(s, 5);
    Stream_Put_U8(s, 0);
    Stream_Put_U32BE(s, value);
    return 7;
}

// Mirrors the limits in ber_write_integer; change both together.
int ber_sizeof_integer(uint32_t value) {
    if (value < 0x80)
        return 3;
    if (value < 0x8000)
        return 4;
    if (value < 0x800000)
        return 5;
    if (value < 0x80000000)
        return 6;
    return 7;
}

bool ber_read_integer(wStreamView* s, uint32_t* value, ReadFault* fault) {
    int length = 0;
    if (!ber_read_integer_length(s, &length, fault))
        return false;
    // Checked before the null case, so that skipping stays within the stream too.
    if (!Stream_CheckRequiredLength("ber_read_integer", "BER integer", s, static_cast<size_t>(length), fault))
        return false;
    if (!value) {
        Stream_Skip(s, static_cast<size_t>(length));
        return true;
    }
    // Applies only when the value is wanted. A leading zero byte counts towards the four.
    if (length < 1 || length > 4)
        return false;
    // Each byte shifts the earlier ones up: 01 00 01 gives 0x010001, or 65537.
    uint32_t v = 0;
    for (int i = 0; i < length; ++i)
        v = (v << 8) | Stream_Get_U8(s);
    *value = v;
    return true;
}

// Leaves the stream at the first content byte, for numbers too long for 32 bits, such as the
// modulus in certificate_read_x509_certificate.
bool ber_read_integer_length(wStreamView* s, int* length, ReadFault* fault) {
    return ber_read_universal_tag(s, BER_TAG_INTEGER, false, fault) && ber_read_length(s, length, fault);
}
