// Basic Encoding Rules (ITU-T X.690), definite lengths only: the subset the
// MCS Connect Initial / Connect Response (T.125) and the X.509 certificate
// fields of the server certificate need. Multi-byte values are big-endian.
//
// Writers assume the stream has room. Readers check the remaining length
// before every read and answer false on short data (logging which element
// was short, or, handed a ReadFault, noting it there) or on an element that
// does not match; a failed reader has
// usually consumed the bytes it looked at, except ber_read_contextual_tag,
// which puts the stream back when the tag differs.
//
// The tag readers return the declared content length without comparing it
// with the bytes that follow: a caller may meet a header before its content
// has arrived. Whoever reads or skips the content checks it against
// Stream_Left first.
#pragma once

#include "runtime/Stream.h"
#include "runtime/WinTypes.h"

#include <cstdint>

// X.690 8.1.2 identifier octets
constexpr BYTE BER_CLASS_MASK = 0xC0;
constexpr BYTE BER_CLASS_UNIV = 0x00;
constexpr BYTE BER_CLASS_APPL = 0x40;
constexpr BYTE BER_CLASS_CTXT = 0x80;
constexpr BYTE BER_CLASS_PRIV = 0xC0;
constexpr BYTE BER_PC_MASK = 0x20;
constexpr BYTE BER_PRIMITIVE = 0x00;
constexpr BYTE BER_CONSTRUCT = 0x20;
constexpr BYTE BER_TAG_MASK = 0x1F;

// X.680 universal tag numbers
constexpr BYTE BER_TAG_BOOLEAN = 0x01;
constexpr BYTE BER_TAG_INTEGER = 0x02;
constexpr BYTE BER_TAG_BIT_STRING = 0x03;
constexpr BYTE BER_TAG_OCTET_STRING = 0x04;
constexpr BYTE BER_TAG_OBJECT_IDENFIER = 0x06;
constexpr BYTE BER_TAG_ENUMERATED = 0x0A;
constexpr BYTE BER_TAG_SEQUENCE = 0x10;
constexpr BYTE BER_TAG_SEQUENCE_OF = 0x10;

// Lengths: short form below 128, 0x81 + one byte below 256, otherwise 0x82 +
// two bytes (lengths above 0xFFFF are not encodable; no PDU has one).
int ber_write_length(wStream* s, int length);
bool ber_read_length(wStreamView* s, int* length, ReadFault* fault = nullptr);
int _ber_sizeof_length(int length);

void ber_write_universal_tag(wStream* s, BYTE tag, bool constructed);
bool ber_read_universal_tag(wStreamView* s, BYTE tag, bool constructed, ReadFault* fault = nullptr);

// Tag numbers up to 30 in one byte, larger ones as 0x7F and one byte.
void ber_write_application_tag(wStream* s, BYTE tag, int length);
bool ber_read_application_tag(wStreamView* s, BYTE tag, int* length, ReadFault* fault = nullptr);

int ber_write_contextual_tag(wStream* s, BYTE tag, int length, bool constructed);
// Leaves the stream where it was when the tag byte differs (or no byte is
// left), so a caller can probe for an optional element.
bool ber_read_contextual_tag(wStreamView* s, BYTE tag, int* length, bool constructed, ReadFault* fault = nullptr);

int ber_write_sequence_tag(wStream* s, int length);
bool ber_read_sequence_tag(wStreamView* s, int* length, ReadFault* fault = nullptr);
int ber_sizeof_sequence_tag(int length);
int ber_sizeof_contextual_tag(int length);

void ber_write_enumerated(wStream* s, BYTE enumerated, BYTE count);
// Requires content length 1 and a value below count.
bool ber_read_enumerated(wStreamView* s, BYTE* enumerated, BYTE count, ReadFault* fault = nullptr);

// The tag, the length, and the first content byte (the unused bits) into
// padding; length is the declared content length including that byte.
bool ber_read_bit_string(wStreamView* s, int* length, BYTE* padding, ReadFault* fault = nullptr);

int ber_write_octet_string(wStream* s, const BYTE* oct_str, int length);
void ber_write_octet_string_tag(wStream* s, int length);
bool ber_read_octet_string_tag(wStreamView* s, int* length, ReadFault* fault = nullptr);
int ber_sizeof_octet_string(int length);
int ber_sizeof_sequence(int length);

void ber_write_BOOL(wStream* s, BOOL value);
// Requires content length 1; any non-zero content byte reads as true.
bool ber_read_BOOL(wStreamView* s, BOOL* value, ReadFault* fault = nullptr);

// The shortest two's-complement form of a non-negative value.
int ber_write_integer(wStream* s, uint32_t value);
int ber_sizeof_integer(uint32_t value);
// Content of 1 to 4 bytes read as an unsigned big-endian number. With a null
// value the content (of any length that is present) is skipped instead.
bool ber_read_integer(wStreamView* s, uint32_t* value, ReadFault* fault = nullptr);
// The INTEGER tag and its length only; the caller reads the content.
bool ber_read_integer_length(wStreamView* s, int* length, ReadFault* fault = nullptr);
