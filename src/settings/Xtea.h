#pragma once

// The XTEA password form: XTEA (Needham and Wheeler's extended TEA, 64
// rounds) over 8-byte blocks, each block read as two little-endian 32-bit
// words, written as 16 upper-case hex digits per block. The key is a shared
// setting (see SetupSecrets.h); the functions without a key argument use the
// configured one.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

using XteaKey = std::array<uint32_t, 4>;

// One block in place, words in the order they are read from the bytes.
void xteaEncipher(uint32_t v[2], const XteaKey& key);
void xteaDecipher(uint32_t v[2], const XteaKey& key);

// Enciphers `count` bytes (the last block zero-filled) and writes 16 hex
// digits per block plus a zero terminator. -1 when an argument is missing or
// zero, or when capacity - 1 is smaller than 16 * blocks.
int xteaEncryptToHex(const uint8_t* input, size_t count, char* output, size_t capacity);
int xteaEncryptToHex(const uint8_t* input, size_t count, char* output, size_t capacity,
                     const XteaKey& key);

// Decodes zero-terminated hex digits (either case) into 8 bytes per 16
// digits. -1 when an argument is missing or zero, when the capacity is
// smaller than half the hex length, when the length is not a multiple of 16,
// or at the first character that is not a hex digit (blocks before it stay
// written). An empty text answers 0 and writes nothing.
int xteaDecryptFromHex(const char* hex, uint8_t* output, size_t capacity);
int xteaDecryptFromHex(const char* hex, uint8_t* output, size_t capacity, const XteaKey& key);

// Units before the zero terminator.
size_t ustrlen(const char16_t* text);

// Enciphers the UTF-16 text with its terminator and writes the hex digits as
// UTF-16 units plus a terminator. -1 unless capacity (in units) is at least
// 2 * (16 * blocks + 1).
int encryptstringW(const char16_t* text, char16_t* output, size_t capacity);
// Decodes a UTF-16 hex text into output (capacity in bytes). -1 when the text
// has more than 1023 units, else as xteaDecryptFromHex.
int decryptstringW(const char16_t* hex, uint8_t* output, size_t capacity);
// The password a stored-password hex text deciphers to: UTF-16LE up to its
// first zero unit; empty when the text does not decipher.
QString decryptXteaPasswordText(const QString& hex);

// Byte-string forms: the text is enciphered with its zero terminator.
int encryptstringA(const char* text, char* output, size_t capacity);
int decryptstringA(const char* hex, uint8_t* output, size_t capacity);
