// The one adapter over OpenSSL's libcrypto. Nothing else in the project
// includes an OpenSSL header: every digest, cipher, MAC, big-number and
// random-byte operation the server needs goes through these functions.
//
// Byte order: RSA operands, results, moduli and exponents are little-endian
// byte strings (least significant byte first), the order RDP carries them in
// (MS-RDPBCGR 5.3.4.1).
//
// Contexts are plain owned handles: each *_init / *_new returns a new one (or
// null when libcrypto refuses), each *_free releases it and accepts null. A
// context belongs to one connection and is used on one thread.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

struct crypto_rc4_struct;
struct crypto_des3_struct;
struct crypto_hmac_struct;
struct crypto_md5_struct;
struct crypto_sha1_struct;

constexpr int CRYPTO_MD5_DIGEST_LENGTH = 16;
constexpr int CRYPTO_SHA1_DIGEST_LENGTH = 20;
constexpr int CRYPTO_DES3_KEY_LENGTH = 24;
constexpr int CRYPTO_DES3_BLOCK_LENGTH = 8;

// ---- Random bytes ----------------------------------------------------------

// Fills output with cryptographically strong random bytes. False when the
// generator fails (output must then not be used).
bool crypto_nonce(uint8_t* output, int length);

// ---- RC4 -------------------------------------------------------------------

// New RC4 state keyed with length bytes of key (RDP uses 8 or 16); null when
// the key is empty or the cipher is unavailable.
crypto_rc4_struct* crypto_rc4_init(const uint8_t* key, uint32_t length);
// RC4 over length bytes; input and output may be the same buffer.
bool crypto_rc4(crypto_rc4_struct* rc4, uint32_t length, const uint8_t* input, uint8_t* output);
void crypto_rc4_free(crypto_rc4_struct* rc4);

// ---- DES-EDE3-CBC, padding disabled -----------------------------------------

crypto_des3_struct* crypto_des3_encrypt_init(const uint8_t key[CRYPTO_DES3_KEY_LENGTH],
                                             const uint8_t iv[CRYPTO_DES3_BLOCK_LENGTH]);
crypto_des3_struct* crypto_des3_decrypt_init(const uint8_t key[CRYPTO_DES3_KEY_LENGTH],
                                             const uint8_t iv[CRYPTO_DES3_BLOCK_LENGTH]);
// Both work on the whole 8-byte blocks of the input, chaining across calls,
// and never write a final block. A trailing partial block is left untouched
// (and is not carried into the next call) and the call answers false, so a
// length that is not a multiple of 8 is reported instead of silently
// shifting the chain. Input and output may be the same buffer.
bool crypto_des3_encrypt(crypto_des3_struct* des3, uint32_t length, const uint8_t* input, uint8_t* output);
bool crypto_des3_decrypt(crypto_des3_struct* des3, uint32_t length, const uint8_t* input, uint8_t* output);
void crypto_des3_free(crypto_des3_struct* des3);

// ---- HMAC -------------------------------------------------------------------

crypto_hmac_struct* crypto_hmac_new();
// (Re)starts HMAC-SHA1 with the key; may be called again on the same context.
bool crypto_hmac_sha1_init(crypto_hmac_struct* hmac, const uint8_t* key, uint32_t keyLength);
bool crypto_hmac_update(crypto_hmac_struct* hmac, const uint8_t* data, uint32_t length);
// Writes the digest (20 bytes for SHA-1) into output, which holds length
// bytes; false when length is smaller than the digest.
bool crypto_hmac_final(crypto_hmac_struct* hmac, uint8_t* output, uint32_t length);
void crypto_hmac_free(crypto_hmac_struct* hmac);

// ---- Incremental MD5 and SHA-1 ---------------------------------------------

crypto_md5_struct* crypto_md5_init();
bool crypto_md5_update(crypto_md5_struct* md5, const uint8_t* data, size_t length);
// Writes the 16-byte digest; the context may then only be freed.
bool crypto_md5_final(crypto_md5_struct* md5, uint8_t output[CRYPTO_MD5_DIGEST_LENGTH]);
void crypto_md5_free(crypto_md5_struct* md5);

crypto_sha1_struct* crypto_sha1_init();
bool crypto_sha1_update(crypto_sha1_struct* sha1, const uint8_t* data, size_t length);
// Writes the 20-byte digest; the context may then only be freed.
bool crypto_sha1_final(crypto_sha1_struct* sha1, uint8_t output[CRYPTO_SHA1_DIGEST_LENGTH]);
void crypto_sha1_free(crypto_sha1_struct* sha1);

// One-shot digests of a whole byte array.
// md5_process answers the 16-byte MD5 digest (RFC 1321) of the input.
QByteArray md5_process(const QByteArray& input);
// sha1_process sets output to exactly the 20-byte SHA-1 digest (FIPS 180) of
// the input, whatever its size was before.
void sha1_process(const QByteArray& input, QByteArray& output);

// ---- Raw little-endian RSA (MS-RDPBCGR 5.3.4.1) ------------------------------

// input^exponent mod modulus, no padding scheme. modulus holds keyLength
// bytes, exponent 4 bytes, output room for keyLength bytes. The result is
// written little-endian and zero-filled up to keyLength. Answers the number
// of significant result bytes before the zero fill, or -1 (output untouched)
// when the input is longer than the key, the key is empty or the modulus is
// zero.
int crypto_rsa_public_encrypt(const uint8_t* input, int length, uint32_t keyLength,
                              const uint8_t* modulus, const uint8_t* exponent, uint8_t* output);
// The same operation, used to check signatures.
int crypto_rsa_public_decrypt(const uint8_t* input, int length, uint32_t keyLength,
                              const uint8_t* modulus, const uint8_t* exponent, uint8_t* output);

void crypto_reverse(uint8_t* data, int length);
void crypto_reverse_memcpy(uint8_t* dst, const uint8_t* src, int length);

// ---- Base64 (RFC 4648 alphabet) ---------------------------------------------

// Decodes length characters of text (stopping early at a zero byte, which
// must then also end a group of 4). On
// success *data is a new buffer the caller releases with free() and
// *dataLength the number of decoded bytes (an empty text gives a buffer of
// length 0). A length that is not a multiple of 4, a character outside the
// alphabet in the first two places of a group, or a group whose third place
// is padding while its fourth is not, sets *data to null and *dataLength to 0.
void crypto_base64_decode(const char* text, int length, uint8_t** data, int* dataLength);

// ---- Blowfish, 64-bit cipher feedback ---------------------------------------

// Blowfish-CFB64 of in under key (1 to 72 bytes; longer keys use their first
// 72 bytes, as Blowfish's key schedule does) with the 8-byte iv, the feedback
// position starting at 0 for every message. The result has the length of in.
// An empty key or a failing cipher answers a null array and sets *ok false.
QByteArray crypto_blowfish_cfb64(const QByteArray& key, const uint8_t iv[8], const QByteArray& in,
                                 bool encrypt, bool* ok = nullptr);

// ---- X.509 ------------------------------------------------------------------

// Parses one DER certificate with libcrypto and extracts its RSA public key.
// (The server certificate reader walks the host's certificates with its own
// BER readers; this is libcrypto's independent view of the same key.) Gives
// the modulus little-endian without leading zero bytes, and the exponent as 4
// little-endian bytes. False when the data is no certificate, the key is not
// RSA, or the exponent does not fit in 4 bytes.
bool crypto_x509_rsa_public_key(const uint8_t* der, size_t length, QByteArray& modulus,
                                uint8_t exponent[4]);
