#pragma once
// The Terminal Services signing key pair that MS-RDPBCGR 5.3.3.1.1 publishes
// (all values little-endian), and a plain big-number routine that lets the
// tests sign with its private exponent without any crypto library.
#include <cstdint>
#include <cstring>
#include <vector>

inline const uint8_t kTsExponent[4] = {0x5b, 0x7b, 0x88, 0xc0};

inline const uint8_t kTsModulus[64] = {
    0x3d, 0x3a, 0x5e, 0xbd, 0x72, 0x43, 0x3e, 0xc9, 0x4d, 0xbb, 0xc1, 0x1e, 0x4a, 0xba, 0x5f, 0xcb,
    0x3e, 0x88, 0x20, 0x87, 0xef, 0xf5, 0xc1, 0xe2, 0xd7, 0xb7, 0x6b, 0x9a, 0xf2, 0x52, 0x45, 0x95,
    0xce, 0x63, 0x65, 0x6b, 0x58, 0x3a, 0xfe, 0xef, 0x7c, 0xe7, 0xbf, 0xfe, 0x3d, 0xf6, 0x5c, 0x7d,
    0x6c, 0x5e, 0x06, 0x09, 0x1a, 0xf5, 0x61, 0xbb, 0x20, 0x93, 0x09, 0x5f, 0x05, 0x6d, 0xea, 0x87};

inline const uint8_t kTsPrivateExponent[64] = {
    0x87, 0xa7, 0x19, 0x32, 0xda, 0x11, 0x87, 0x55, 0x58, 0x00, 0x16, 0x16, 0x25, 0x65, 0x68, 0xf8,
    0x24, 0x3e, 0xe6, 0xfa, 0xe9, 0x67, 0x49, 0x94, 0xcf, 0x92, 0xcc, 0x33, 0x99, 0xe8, 0x08, 0x60,
    0x17, 0x9a, 0x12, 0x9f, 0x24, 0xdd, 0xb1, 0x24, 0x99, 0xc7, 0x3a, 0xb8, 0x0a, 0x7b, 0x0d, 0xdd,
    0x35, 0x07, 0x79, 0x17, 0x0b, 0x51, 0x9b, 0xb3, 0xc7, 0x10, 0x01, 0x13, 0xe7, 0x3f, 0xf3, 0x5f};

namespace tskey_detail {

// Little-endian numbers of 32-bit limbs, all of the modulus's size plus one.
using Num = std::vector<uint32_t>;

inline Num fromBytes(const uint8_t* data, size_t length, size_t limbs) {
    Num n(limbs, 0);
    for (size_t i = 0; i < length; ++i)
        n[i / 4] |= uint32_t(data[i]) << (8 * (i % 4));
    return n;
}

inline bool geq(const Num& a, const Num& b) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] > b[i];
    return true;
}

inline void sub(Num& a, const Num& b) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        a[i] = uint32_t(d);
        borrow = (d >> 32) & 1;
    }
}

// (a + b) mod m for a, b < m; one spare limb holds the carry.
inline void addMod(Num& a, const Num& b, const Num& m) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t s = uint64_t(a[i]) + b[i] + carry;
        a[i] = uint32_t(s);
        carry = s >> 32;
    }
    if (geq(a, m))
        sub(a, m);
}

// Montgomery product a * b / 2^(32k) mod m (CIOS), k = limbs of m.
inline Num montMul(const Num& a, const Num& b, const Num& m, size_t k, uint32_t m0inv) {
    Num t(k + 2, 0);
    for (size_t i = 0; i < k; ++i) {
        uint64_t c = 0;
        for (size_t j = 0; j < k; ++j) {
            const uint64_t s = uint64_t(t[j]) + uint64_t(a[j]) * b[i] + c;
            t[j] = uint32_t(s);
            c = s >> 32;
        }
        uint64_t s = uint64_t(t[k]) + c;
        t[k] = uint32_t(s);
        t[k + 1] = uint32_t(s >> 32);
        const uint32_t q = t[0] * m0inv;
        c = (uint64_t(t[0]) + uint64_t(q) * m[0]) >> 32;
        for (size_t j = 1; j < k; ++j) {
            s = uint64_t(t[j]) + uint64_t(q) * m[j] + c;
            t[j - 1] = uint32_t(s);
            c = s >> 32;
        }
        s = uint64_t(t[k]) + c;
        t[k - 1] = uint32_t(s);
        t[k] = t[k + 1] + uint32_t(s >> 32);
    }
    Num r(m.size(), 0);
    for (size_t i = 0; i <= k && i < r.size(); ++i)
        r[i] = t[i];
    if (geq(r, m))
        sub(r, m);
    return r;
}

} // namespace tskey_detail

// base^exponent mod modulus over little-endian byte strings; out gets
// modulusLength bytes. The modulus must be odd and a multiple of 4 bytes
// long, base below it.
inline void testModExp(const uint8_t* base, size_t baseLength, const uint8_t* exponent, size_t exponentLength,
                       const uint8_t* modulus, size_t modulusLength, uint8_t* out) {
    using namespace tskey_detail;
    const size_t k = modulusLength / 4;
    const size_t limbs = k + 1;
    const Num m = fromBytes(modulus, modulusLength, limbs);
    // -m^-1 mod 2^32 by Newton iteration.
    uint32_t inv = 1;
    for (int i = 0; i < 5; ++i)
        inv *= 2 - m[0] * inv;
    const uint32_t m0inv = 0u - inv;
    // R mod m and R^2 mod m by doubling 1, R = 2^(32k).
    Num one(limbs, 0);
    one[0] = 1;
    Num rModM = one;
    for (size_t i = 0; i < 32 * k; ++i)
        addMod(rModM, Num(rModM), m);
    Num r2 = rModM;
    for (size_t i = 0; i < 32 * k; ++i)
        addMod(r2, Num(r2), m);
    const Num b = montMul(fromBytes(base, baseLength, limbs), r2, m, k, m0inv);
    Num r = rModM;
    for (size_t bit = exponentLength * 8; bit-- > 0;) {
        r = montMul(r, r, m, k, m0inv);
        if ((exponent[bit / 8] >> (bit % 8)) & 1)
            r = montMul(r, b, m, k, m0inv);
    }
    r = montMul(r, one, m, k, m0inv);
    for (size_t i = 0; i < modulusLength; ++i)
        out[i] = uint8_t(r[i / 4] >> (8 * (i % 4)));
}

// The private-key operation of the signing key: out = in^d mod n (64 bytes).
inline int tsRsaPrivate(const uint8_t in[64], uint8_t out[64]) {
    testModExp(in, 64, kTsPrivateExponent, 64, kTsModulus, 64, out);
    return 64;
}
