// Packed Encoding Rules (ITU-T X.691), aligned variant as T.124 and T.125
// use it: the subset the MCS domain PDUs and the GCC conference PDUs need.
// Multi-byte values are big-endian.
//
// Writers assume the stream has room. Readers check the remaining length
// before every read and answer false on short data (logging which element
// was short, or, handed a ReadFault, noting it there) or on an element that
// does not match. per_read_length returns
// the declared length without comparing it with what follows; whoever reads
// that content checks it against Stream_Left first.
#pragma once

#include "runtime/Stream.h"
#include "runtime/WinTypes.h"

#include <cstdint>

// Below 128 one byte; otherwise two bytes, 0x80 | bits 8..14, then the low
// byte. Lengths of 0x8000 and above are not encodable.
void per_write_length(wStream* s, int length);
bool per_read_length(wStreamView* s, uint16_t* length, ReadFault* fault = nullptr);

void per_write_choice(wStream* s, BYTE choice);
bool per_read_choice(wStreamView* s, BYTE* choice, ReadFault* fault = nullptr);
void per_write_selection(wStream* s, BYTE selection);
bool per_read_selection(wStreamView* s, BYTE* selection, ReadFault* fault = nullptr);
void per_write_number_of_sets(wStream* s, BYTE number);
bool per_read_number_of_sets(wStreamView* s, BYTE* number, ReadFault* fault = nullptr);
void per_write_enumerated(wStream* s, BYTE enumerated, BYTE count);
// One byte that must be below count.
bool per_read_enumerated(wStreamView* s, BYTE* enumerated, BYTE count, ReadFault* fault = nullptr);

void per_write_padding(wStream* s, int length);
bool per_read_padding(wStreamView* s, int length, ReadFault* fault = nullptr);

// A length determinant and the value in 1, 2 or 4 bytes.
void per_write_integer(wStream* s, uint32_t integer);
// Accepts a determinant of 1 or 2 only.
bool per_read_integer(wStreamView* s, uint32_t* integer, ReadFault* fault = nullptr);
// Two bytes holding value - minimum; the reader refuses a sum above 0xFFFF.
void per_write_integer16(wStream* s, uint16_t integer, uint16_t min);
bool per_read_integer16(wStreamView* s, uint16_t* integer, uint16_t min, ReadFault* fault = nullptr);

// An identifier of six arcs, each below 256 and the first two below 16.
void per_write_object_identifier(wStream* s, const BYTE oid[6]);
// Requires length 5 and all five bytes equal to those of oid.
bool per_read_object_identifier(wStreamView* s, const BYTE oid[6], ReadFault* fault = nullptr);

void per_write_octet_string(wStream* s, const BYTE* oct_str, int length, int min);
// Requires the determinant plus min to equal length and every byte to equal
// oct_str.
bool per_read_octet_string(wStreamView* s, const BYTE* oct_str, int length, int min, ReadFault* fault = nullptr);

// Digits two to a byte, the first of each pair in the high nibble.
void per_write_numeric_string(wStream* s, const BYTE* num_str, int length, int min);
// Skips a numeric string.
bool per_read_numeric_string(wStreamView* s, int min, ReadFault* fault = nullptr);

void per_write_string(wStream* s, const BYTE* str, int length);
