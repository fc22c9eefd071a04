/*
 * Turns password text into hex digits and back, one 8-byte block at a time, with no state carried
 * from block to block. The block functions mix two 32-bit words, the hex functions around them
 * deal with byte order, zero fill and digits, and the wide and narrow text functions on top
 * measure the text and check the buffer. No length is stored with the digits, so a reader finds
 * the end of the text by the zero terminator enciphered with it.
 */
#include "settings/Xtea.h"

#include "settings/SetupSecrets.h"
#include "runtime/HexText.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;
constexpr size_t kBlock = 8;
// The longest UTF-16 hex text the wide decoder takes (1008 digits decode to
// 504 bytes, inside the 512-byte buffers its callers use).
constexpr size_t kMaxWideHexUnits = 1023;

const char kHexDigits[] = "0123456789ABCDEF";


uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Rounds up, so a partly filled block counts as a whole one: 8 bytes give 1 block, 9 give 2, and 0
// give 0.
size_t blocksFor(size_t bytes)
{
    return (bytes + kBlock - 1) / kBlock;
}

} // namespace

void xteaEncipher(uint32_t v[2], const XteaKey& key)
{
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        // The order of the three steps matters: v0 uses the sum before it grows, v1 uses the new
        // v0 and the grown sum. Deciphering undoes exactly this sequence, so a change here needs
        // its mirror there.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void xteaDecipher(uint32_t v[2], const XteaKey& key)
{
    // Starts from the sum that enciphering ends with. The product wraps modulo 2^32, giving
    // 0xC6EF3720, and 32 subtractions bring it back to 0.
    uint32_t v0 = v[0], v1 = v[1], sum = kDelta * uint32_t(kCycles);
    for (int i = 0; i < kCycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

int xteaEncryptToHex(const uint8_t* input, size_t count, char* output, size_t capacity,
                     const XteaKey& key)
{
    if (!input || count == 0 || !output || capacity == 0)
        return -1;
    const size_t blocks = blocksFor(count);
    // Capacity is at least 1 here, so the subtraction cannot wrap. One block needs 17 characters,
    // two need 33.
    if (capacity - 1 < 16 * blocks)
        return -1;
    char* out = output;
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t block[kBlock] = {};
        // The last block may be short: with 10 input bytes the second block takes 2, and its other
        // 6 stay zero from the initialiser.
        const size_t take = count - b * kBlock < kBlock ? count - b * kBlock : kBlock;
        std::memcpy(block, input + b * kBlock, take);
        uint32_t v[2] = {readLe32(block), readLe32(block + 4)};
        xteaEncipher(v, key);
        writeLe32(block, v[0]);
        writeLe32(block + 4, v[1]);
        for (uint8_t byte : block) {
            *out++ = kHexDigits[byte >> 4];
            *out++ = kHexDigits[byte & 0x0F];
        }
    }
    *out = '\0';
    return 0;
}

int xteaEncryptToHex(const uint8_t* input, size_t count, char* output, size_t capacity)
{
    return xteaEncryptToHex(input, count, output, capacity, setupSecrets().xteaKey);
}

int xteaDecryptFromHex(const char* hex, uint8_t* output, size_t capacity, const XteaKey& key)
{
    if (!hex || !output || capacity == 0)
        return -1;
    const size_t length = std::strlen(hex);
    // Two digits make one byte and no terminator is added, so 32 digits need just 16 bytes of
    // output.
    if (capacity < length / 2 || length % 16 != 0)
        return -1;
    for (size_t b = 0; b < length / 16; ++b) {
        uint8_t block[kBlock];
        for (size_t i = 0; i < kBlock; ++i) {
            // The cast keeps a character above 0x7F from reaching the lookup as a negative number.
            const int hi = hexDigitValue(static_cast<unsigned char>(hex[b * 16 + 2 * i]));
            const int lo = hexDigitValue(static_cast<unsigned char>(hex[b * 16 + 2 * i + 1]));
            if (hi < 0 || lo < 0)
                return -1;
            block[i] = uint8_t(hi << 4 | lo);
        }
        uint32_t v[2] = {readLe32(block), readLe32(block + 4)};
        xteaDecipher(v, key);
        writeLe32(output + b * kBlock, v[0]);
        writeLe32(output + b * kBlock + 4, v[1]);
    }
    return 0;
}

int xteaDecryptFromHex(const char* hex, uint8_t* output, size_t capacity)
{
    return xteaDecryptFromHex(hex, output, capacity, setupSecrets().xteaKey);
}

size_t ustrlen(const char16_t* text)
{
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

int encryptstringW(const char16_t* text, char16_t* output, size_t capacity)
{
    if (!text || !output)
        return -1;
    // The terminator is enciphered too. Four characters make 10 bytes, hence 2 blocks, 32 digits
    // and a required capacity of 66 units.
    const size_t bytes = 2 * (ustrlen(text) + 1);
    const size_t blocks = blocksFor(bytes);
    if (capacity < 2 * (16 * blocks + 1))
        return -1;
    std::vector<uint8_t> plain(bytes);
    for (size_t i = 0; i * 2 < bytes; ++i) {
        // Low byte first, whatever the byte order of the machine, which is the order
        // decryptXteaPasswordText reads.
        plain[2 * i] = uint8_t(text[i]);
        plain[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    std::vector<char> hex(16 * blocks + 1);
    if (xteaEncryptToHex(plain.data(), plain.size(), hex.data(), hex.size()) != 0)
        return -1;
    for (size_t i = 0; i < hex.size(); ++i)
        output[i] = char16_t(static_cast<unsigned char>(hex[i]));
    return 0;
}

int decryptstringW(const char16_t* hex, uint8_t* output, size_t capacity)
{
    if (!hex)
        return -1;
    const size_t units = ustrlen(hex);
    // Keeps the copy and its terminator inside the 1024 characters of the local array.
    if (units > kMaxWideHexUnits)
        return -1;
    char narrow[kMaxWideHexUnits + 1];
    for (size_t i = 0; i < units; ++i) {
        // Only ASCII hex digits are hex digits: a wider unit must not alias
        // one through its low byte (nor end the text early with a zero one).
        narrow[i] = hex[i] > 0x7F ? '?' : char(hex[i]);
    }
    narrow[units] = '\0';
    return xteaDecryptFromHex(narrow, output, capacity);
}

int encryptstringA(const char* text, char* output, size_t capacity)
{
    if (!text || !output)
        return -1;
    const size_t bytes = std::strlen(text) + 1;
    const size_t blocks = blocksFor(bytes);
    if (capacity < 8 * blocks || capacity < 16 * blocks + 1)
        return -1;
    return xteaEncryptToHex(reinterpret_cast<const uint8_t*>(text), bytes, output, capacity);
}

int decryptstringA(const char* hex, uint8_t* output, size_t capacity)
{
    if (!hex)
        return -1;
    if (capacity < std::strlen(hex) / 2)
        return -1;
    return xteaDecryptFromHex(hex, output, capacity);
}

// A failed decode and an empty password both come back as an empty string, so the caller cannot
// tell them apart.
QString decryptXteaPasswordText(const QString& hex)
{
    // The zero fill matters when the string holds an embedded zero: decoding stops there, while
    // the unit count below still comes from the full size.
    uint8_t buffer[512] = {};
    if (decryptstringW(reinterpret_cast<const char16_t*>(hex.utf16()), buffer, sizeof buffer) != 0)
        return QString();
    // Only the deciphered bytes count; the text ends at its first zero unit.
    const size_t units = std::min(size_t(hex.size()) / 2, sizeof buffer) / 2;
    QString password;
    for (size_t i = 0; i < units; ++i) {
        // Joins two bytes, low one first: 0x41 and 0x00 give the letter A. From 32 digits come 16
        // bytes and so at most 8 units.
        const char16_t unit = char16_t(buffer[2 * i] | buffer[2 * i + 1] << 8);
        if (unit == 0)
            break;
        password.append(QChar(unit));
    }
    return password;
}
