#pragma once

// Standard RDP security (MS-RDPBCGR 5.3): key derivation, RC4 with key
// update, MACs, and the FIPS variant with triple-DES and HMAC-SHA1. The
// per-connection state lives in the engine's security context (rdpStandardSecurity,
// StandardSecurity.h); these are the pure functions beneath it, also used by
// licensing and the auto-reconnect cookie.

#include <cstdint>

// MS-RDPBCGR 2.2.8.1.1.2.1 security header flags.
enum : uint16_t {
    SEC_EXCHANGE_PKT = 0x0001,
    SEC_TRANSPORT_REQ = 0x0002,
    SEC_ENCRYPT = 0x0008,
    SEC_RESET_SEQNO = 0x0010,
    SEC_IGNORE_SEQNO = 0x0020,
    SEC_INFO_PKT = 0x0040,
    SEC_LICENSE_PKT = 0x0080,
    SEC_REDIRECTION_PKT = 0x0400,
    SEC_SECURE_CHECKSUM = 0x0800,
    SEC_FLAGSHI_VALID = 0x8000,
};

// MS-RDPBCGR 5.3.5.1: the salt of 40-bit keys.
extern const uint8_t rdp_salt_40bit[3];
// MS-RDPBCGR 5.3.6.1.1 / 5.3.6: the FIPS triple-DES initialisation vector.
extern const uint8_t rdp_fips_iv[8];

// SaltedHash(S, I) = MD5(S + SHA1(I + S + first + second)), with S the
// 48-byte secret and I the label.
void derive_salted_digest(const uint8_t* secret, const uint8_t* label, int labelLength,
                          const uint8_t* first, const uint8_t* second, uint8_t* output);
// The 48-byte master secret: salted digests with "A", "BB", "CCC".
void security_master_secret(const uint8_t* premaster, const uint8_t* clientRandom,
                            const uint8_t* serverRandom, uint8_t* output);
// FinalHash: MD5(in16 + in32a + in32b).
void security_md5_16_32_32(const uint8_t* in16, const uint8_t* in32a, const uint8_t* in32b,
                           uint8_t* output);
// MS-RDPBCGR 5.3.7.1: replaces the first keyLength bytes of key.
bool security_key_update(uint8_t* key, const uint8_t* updateKey, int keyLength);
void security_UINT32_le(uint8_t* output, uint32_t value);
// RFC 2104 HMAC-MD5; keys longer than 64 bytes are hashed first.
void security_hmac_md5(const uint8_t* data, int length, const uint8_t* key, int keyLength,
                       uint8_t* output);
// Expands a 21-byte FIPS key source into a 24-byte triple-DES key with odd
// parity (MS-RDPBCGR 5.3.5.2).
void expand_fips_key_to_des3(const uint8_t* in21, uint8_t* out24);
