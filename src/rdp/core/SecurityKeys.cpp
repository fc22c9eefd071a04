// The pure functions of standard RDP security: key derivation (MS-RDPBCGR
// 5.3.5), key update (5.3.7.1), FIPS key expansion (5.3.5.2) and HMAC-MD5.

#include "rdp/core/Security.h"

#include "rdp/crypto/crypto.h"

#include <cstring>

// Computes digests and keys purely from the buffers the caller passes in and keeps no state
// between calls. Two small wrapper classes own the SHA-1 and MD5 contexts, so a context lives
// exactly as long as the scope that feeds it. One salted digest, called with different labels,
// yields the master secret, while the key update hashes the current key together with an update
// key and then runs RC4 over the result. Fixed-length inputs carry no length argument, so callers
// must supply the full 16, 21, 32 or 48 bytes.
const uint8_t rdp_salt_40bit[3] = {0xD1, 0x26, 0x9E};
const uint8_t rdp_fips_iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

namespace {

// MS-RDPBCGR 5.3.6.1
constexpr uint8_t kPad1Byte = 0x36;
constexpr uint8_t kPad2Byte = 0x5C;

// A digest fed incrementally; the adapter's contexts are freed on scope exit.
class Sha1 {
public:
    // The object is the sole owner of its context; copying is deleted because two owners would
    // free the same context twice.
    Sha1() : m_ctx(crypto_sha1_init()) {}
    ~Sha1() { crypto_sha1_free(m_ctx); }
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(const uint8_t* data, size_t length) { crypto_sha1_update(m_ctx, data, length); }
    void final(uint8_t* out) { crypto_sha1_final(m_ctx, out); }

private:
    crypto_sha1_struct* m_ctx;
};

class Md5 {
public:
    Md5() : m_ctx(crypto_md5_init()) {}
    ~Md5() { crypto_md5_free(m_ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(const uint8_t* data, size_t length) { crypto_md5_update(m_ctx, data, length); }
    void final(uint8_t* out) { crypto_md5_final(m_ctx, out); }

private:
    crypto_md5_struct* m_ctx;
};

// Mirrors the byte: bit i moves to bit 7 - i, so 0x12 becomes 0x48.
uint8_t reverse_bits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

// Bit 0 of the input is dropped and becomes the parity bit: 0x00 has no ones and gives 0x01, 0xFE
// has seven and stays 0xFE.
uint8_t with_odd_parity(uint8_t b) {
    uint8_t high = b & 0xFE;
    int ones = 0;
    for (int i = 1; i < 8; ++i)
        ones += (high >> i) & 1;
    return static_cast<uint8_t>(high | ((ones % 2 == 0) ? 1 : 0));
}

}  // namespace

void derive_salted_digest(const uint8_t* secret, const uint8_t* label, int labelLength,
                          const uint8_t* first, const uint8_t* second, uint8_t* output) {
    uint8_t shaDigest[CRYPTO_SHA1_DIGEST_LENGTH];
    Sha1 sha1;
    // The hash order is fixed by the protocol: label, secret, first, second. A different order
    // gives keys the host does not share.
    sha1.update(label, static_cast<size_t>(labelLength));
    sha1.update(secret, 48);
    sha1.update(first, 32);
    sha1.update(second, 32);
    sha1.final(shaDigest);

    Md5 md5;
    md5.update(secret, 48);
    md5.update(shaDigest, sizeof shaDigest);
    md5.final(output);
}

// Each call fills 16 of the 48 output bytes. The output must not overlap premaster, which the
// second and third calls read again.
void security_master_secret(const uint8_t* premaster, const uint8_t* clientRandom,
                            const uint8_t* serverRandom, uint8_t* output) {
    derive_salted_digest(premaster, reinterpret_cast<const uint8_t*>("A"), 1, clientRandom,
                         serverRandom, output);
    derive_salted_digest(premaster, reinterpret_cast<const uint8_t*>("BB"), 2, clientRandom,
                         serverRandom, output + 16);
    derive_salted_digest(premaster, reinterpret_cast<const uint8_t*>("CCC"), 3, clientRandom,
                         serverRandom, output + 32);
}

void security_md5_16_32_32(const uint8_t* in16, const uint8_t* in32a, const uint8_t* in32b,
                           uint8_t* output) {
    Md5 md5;
    md5.update(in16, 16);
    md5.update(in32a, 32);
    md5.update(in32b, 32);
    md5.final(output);
}

// Shifting instead of copying keeps the result independent of the machine's byte order: 0x12345678
// is stored as 78 56 34 12.
void security_UINT32_le(uint8_t* output, uint32_t value) {
    output[0] = static_cast<uint8_t>(value);
    output[1] = static_cast<uint8_t>(value >> 8);
    output[2] = static_cast<uint8_t>(value >> 16);
    output[3] = static_cast<uint8_t>(value >> 24);
}

bool security_key_update(uint8_t* key, const uint8_t* updateKey, int keyLength) {
    uint8_t pad1[40];
    uint8_t pad2[48];
    std::memset(pad1, kPad1Byte, sizeof pad1);
    std::memset(pad2, kPad2Byte, sizeof pad2);
    const size_t n = static_cast<size_t>(keyLength);

    uint8_t shaDigest[CRYPTO_SHA1_DIGEST_LENGTH];
    {
        Sha1 sha1;
        sha1.update(updateKey, n);
        sha1.update(pad1, sizeof pad1);
        sha1.update(key, n);
        sha1.final(shaDigest);
    }
    {
        Md5 md5;
        md5.update(updateKey, n);
        md5.update(pad2, sizeof pad2);
        md5.update(shaDigest, sizeof shaDigest);
        // The whole 16-byte digest is written even when keyLength is 8, so key needs room for 16
        // bytes.
        md5.final(key);
    }

    // Without the RC4 step the key would be one the host never derives.
    crypto_rc4_struct* rc4 = crypto_rc4_init(key, static_cast<uint32_t>(keyLength));
    // The first keyLength bytes are encrypted in place with a cipher keyed by those same bytes.
    const bool ok = crypto_rc4(rc4, static_cast<uint32_t>(keyLength), key, key);
    crypto_rc4_free(rc4);
    if (!ok)
        return false;

    // An 8-byte key gets its three salt bytes back, leaving five bytes of derived material; this
    // must follow RC4, which has overwritten them.
    if (keyLength == 8)
        std::memcpy(key, rdp_salt_40bit, sizeof rdp_salt_40bit);
    return true;
}

void security_hmac_md5(const uint8_t* data, int length, const uint8_t* key, int keyLength,
                       uint8_t* output) {
    // RFC 2104 with a 64-byte block.
    uint8_t keyBlock[64] = {};
    // A key of exactly 64 bytes is used as it is. A longer one shrinks to 16 digest bytes, and the
    // rest of the block stays zero.
    if (keyLength > 64) {
        Md5 md5;
        md5.update(key, static_cast<size_t>(keyLength));
        md5.final(keyBlock);
    } else if (keyLength > 0) {
        std::memcpy(keyBlock, key, static_cast<size_t>(keyLength));
    }
    uint8_t ipad[64];
    uint8_t opad[64];
    for (int i = 0; i < 64; ++i) {
        ipad[i] = keyBlock[i] ^ 0x36;
        opad[i] = keyBlock[i] ^ 0x5C;
    }
    uint8_t inner[CRYPTO_MD5_DIGEST_LENGTH];
    {
        Md5 md5;
        md5.update(ipad, sizeof ipad);
        if (length > 0)
            md5.update(data, static_cast<size_t>(length));
        md5.final(inner);
    }
    Md5 md5;
    md5.update(opad, sizeof opad);
    md5.update(inner, sizeof inner);
    md5.final(output);
}

void expand_fips_key_to_des3(const uint8_t* in21, uint8_t* out24) {
    // 21 bytes of input plus one zero byte, because the last group starts in buf[20] and still
    // reads buf[21].
    uint8_t buf[22] = {};
    for (int i = 0; i < 21; ++i)
        buf[i] = reverse_bits(in21[i]);
    // Cut the 168 bits into 24 groups of 7, each in the upper seven bits.
    for (int i = 0, bit = 0; i < 24; ++i, bit += 7) {
        // Group 1 starts at bit 7, so p is 0 and r is 7: it takes the last bit of buf[0] and the
        // top six of buf[1]. Group 23 starts at bit 161, in buf[20].
        const int p = bit / 8;
        const int r = bit % 8;
        const unsigned pair = (static_cast<unsigned>(buf[p]) << 8) | buf[p + 1];
        out24[i] = static_cast<uint8_t>((pair << r) >> 8) & 0xFE;
    }
    for (int i = 0; i < 24; ++i)
        out24[i] = with_odd_parity(reverse_bits(out24[i]));
}
