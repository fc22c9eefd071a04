/*
 * Wraps libcrypto's ciphers, digests, HMAC, RSA arithmetic, random source and certificate parser
 * behind small C-style functions. The algorithms are fetched once into a shared, lazily built
 * object that lib() hands out, and the keyed or incremental operations wrap an OpenSSL context in
 * a heap struct that the caller passes back and finally frees. Ciphers share one path: makeCipher
 * sets up the context and cipherUpdate pushes data through it, so the order of calls on a handle
 * decides the output. Failures come back as null, false, -1 or an empty array, except in the
 * one-shot digests, which log them.
 */
#include "rdp/crypto/crypto.h"

#include <QtGlobal>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

// Everything goes through the non-deprecated EVP interfaces of OpenSSL 3,
// fetched from a library context of our own with only the "default" and
// "legacy" providers loaded. RC4 and Blowfish live in the legacy provider;
// keeping them in a private context means the process-wide context (and any
// system OpenSSL configuration, for instance one that enables FIPS) is
// neither changed by us nor able to take these algorithms away from RDP.

namespace {

// Holds the private context, its providers and the fetched algorithms for the life of the process.
// A member stays null when its load or fetch fails, so construction never aborts and each user
// tests the algorithm it needs.
struct Library {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    EVP_CIPHER* des3 = nullptr;
    EVP_CIPHER* bfCfb = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_MD* sha1 = nullptr;
    EVP_MAC* hmac = nullptr;

    Library() {
        ctx = OSSL_LIB_CTX_new();
        // Without a context nothing else is tried: all the algorithm pointers stay null, and the
        // cipher, digest and HMAC functions then report failure through their own null checks.
        if (!ctx) {
            qCritical("crypto: cannot create an OpenSSL library context");
            return;
        }
        defaultProvider = OSSL_PROVIDER_load(ctx, "default");
        legacyProvider = OSSL_PROVIDER_load(ctx, "legacy");
        if (!defaultProvider)
            qCritical("crypto: the OpenSSL \"default\" provider cannot be loaded");
        if (!legacyProvider)
            qCritical("crypto: the OpenSSL \"legacy\" provider cannot be loaded; RC4 and Blowfish are unavailable");
        // The fetches come after both loads, since RC4 and BF-CFB cannot be found until the legacy
        // provider is present in ctx. Fetching once here also spares a lookup for every new cipher
        // or digest context.
        rc4 = EVP_CIPHER_fetch(ctx, "RC4", nullptr);
        des3 = EVP_CIPHER_fetch(ctx, "DES-EDE3-CBC", nullptr);
        bfCfb = EVP_CIPHER_fetch(ctx, "BF-CFB", nullptr);
        md5 = EVP_MD_fetch(ctx, "MD5", nullptr);
        sha1 = EVP_MD_fetch(ctx, "SHA1", nullptr);
        hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
    }

    // Releases in the reverse order of construction: algorithms first, then the providers that
    // implement them, then the context that holds both. The EVP free functions and
    // OSSL_LIB_CTX_free accept null, so a partly built object is handled too.
    ~Library() {
        EVP_MAC_free(hmac);
        EVP_MD_free(sha1);
        EVP_MD_free(md5);
        EVP_CIPHER_free(bfCfb);
        EVP_CIPHER_free(des3);
        EVP_CIPHER_free(rc4);
        if (legacyProvider)
            OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider)
            OSSL_PROVIDER_unload(defaultProvider);
        OSSL_LIB_CTX_free(ctx);
    }

    // A copy would hold the same raw pointers and its destructor would release them a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// The function-local static is built on the first call, and the language makes that initialisation
// happen once even when several threads arrive together. Callers get a const reference and must
// not free what it points to.
const Library& lib() {
    static const Library instance;
    return instance;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A fresh cipher context for cipher with a key of keyLength bytes, set for
// encryption (1) or decryption (0), padding off.
CipherCtx makeCipher(const EVP_CIPHER* cipher, const uint8_t* key, size_t keyLength, const uint8_t* iv,
                     int encrypt) {
    if (!cipher)
        return nullptr;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c)
        return nullptr;
    // The first init names the cipher but gives no key, because the key length has to be settled
    // before the key is processed. Passing key and length together is not possible in this call.
    if (EVP_CipherInit_ex2(c.get(), cipher, nullptr, nullptr, encrypt, nullptr) != 1)
        return nullptr;
    // RC4 has a default key length of 16 bytes, so an 8-byte key goes through the set call, while
    // a 24-byte DES-EDE3 key already matches and skips it. A length the cipher cannot take ends in
    // a null result.
    if (static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(c.get())) != keyLength &&
        EVP_CIPHER_CTX_set_key_length(c.get(), static_cast<int>(keyLength)) != 1)
        return nullptr;
    // A null cipher keeps the one chosen above; this call adds the key and the IV. RC4 passes a
    // null IV because it has none.
    if (EVP_CipherInit_ex2(c.get(), nullptr, key, iv, encrypt, nullptr) != 1)
        return nullptr;
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    return c;
}

// One EVP_CipherUpdate over at most INT_MAX bytes at a time.
bool cipherUpdate(EVP_CIPHER_CTX* c, const uint8_t* in, size_t length, uint8_t* out) {
    // EVP_CipherUpdate takes an int length, and 2^30 fits one. The largest uint32_t length,
    // 4294967295, takes four rounds: three full chunks and one of 1073741823 bytes. The chunk is
    // also a multiple of 8, so splitting never cuts a DES block.
    constexpr size_t chunk = 1u << 30;
    while (length > 0) {
        const size_t n = std::min(length, chunk);
        int written = 0;
        // Output must be as long as input in each round. That holds for the stream modes and, with
        // padding off, for whole DES blocks; any other count would put the following chunks at the
        // wrong place in out.
        if (EVP_CipherUpdate(c, out, &written, in, static_cast<int>(n)) != 1 ||
            static_cast<size_t>(written) != n)
            return false;
        in += n;
        out += n;
        length -= n;
    }
    return true;
}

// Gives a digest context ready for updates, or null when the algorithm was not fetched or OpenSSL
// refuses. The caller owns the result.
EVP_MD_CTX* newDigest(const EVP_MD* md) {
    if (!md)
        return nullptr;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c && EVP_DigestInit_ex2(c, md, nullptr) != 1) {
        EVP_MD_CTX_free(c);
        return nullptr;
    }
    return c;
}

// Hashes a whole buffer in one call. out needs room for the full digest of md, as no size is
// passed in to limit the write.
bool digest(const EVP_MD* md, const void* data, size_t length, uint8_t* out) {
    if (!md)
        return false;
    unsigned int outLength = 0;
    return EVP_Digest(data, length, out, &outLength, md, nullptr) == 1;
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A big number from a little-endian byte string.
Bn bnFromLittleEndian(const uint8_t* data, int length) {
    return Bn(BN_lebin2bn(data, length, nullptr));
}

// Computes input^exponent mod modulus on big numbers built from the little-endian strings. For
// example, input 2, exponent 3 and modulus 55 give 8: the first output byte is 8, the rest are
// zero and the answer is 1. A result of zero has no significant bytes, so 0 is a success and only
// -1 means failure.
int rsaPublic(const uint8_t* input, int length, uint32_t keyLength, const uint8_t* modulus,
              const uint8_t* exponent, uint8_t* output) {
    // The largest modulus RDP ever hands us is 256 bytes (MS-RDPBCGR
    // 2.2.1.10.1 sizes the encrypted client random buffer for it); allow some
    // headroom but refuse absurd sizes before allocating.
    constexpr uint32_t maxKeyLength = 1024;
    // The sign of length is tested before it is cast to unsigned for the comparison with
    // keyLength. A length of 0 passes and stands for the number zero, though input must still be
    // non-null.
    if (!input || !modulus || !exponent || !output || length < 0 || keyLength == 0 ||
        keyLength > maxKeyLength || static_cast<uint32_t>(length) > keyLength)
        return -1;
    const int k = static_cast<int>(keyLength);
    Bn mod = bnFromLittleEndian(modulus, k);
    Bn exp = bnFromLittleEndian(exponent, 4);
    Bn x = bnFromLittleEndian(input, length);
    Bn y(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new_ex(lib().ctx), &BN_CTX_free);
    // A zero modulus is refused here because the reduction below would divide by it. Nothing has
    // been written to output at this point.
    if (!mod || !exp || !x || !y || !bnCtx || BN_is_zero(mod.get()))
        return -1;
    if (BN_mod_exp(y.get(), x.get(), exp.get(), mod.get(), bnCtx.get()) != 1)
        return -1;
    const int significant = BN_num_bytes(y.get());
    // y < modulus, so it fits in keyLength bytes; bn2lebinpad zero-fills.
    if (significant > k || BN_bn2lebinpad(y.get(), output, k) != k)
        return -1;
    return significant;
}

} // namespace

// ---- Random bytes ----------------------------------------------------------

bool crypto_nonce(uint8_t* output, int length) {
    // Asking for zero bytes succeeds without touching output, even when it is null; a negative
    // length fails.
    if (length <= 0)
        return length == 0;
    if (!output)
        return false;
    return RAND_bytes_ex(lib().ctx, output, static_cast<size_t>(length), 0) == 1;
}

// ---- RC4 -------------------------------------------------------------------

struct crypto_rc4_struct {
    // Carries the keystream position from one crypto_rc4 call to the next.
    CipherCtx ctx;
};

crypto_rc4_struct* crypto_rc4_init(const uint8_t* key, uint32_t length) {
    if (!key || length == 0)
        return nullptr;
    // The encrypt flag is 1 for both directions, since RC4 XORs the data with its keystream and
    // the same operation undoes itself. Sender and receiver need separate handles if both use the
    // same key from the start.
    CipherCtx c = makeCipher(lib().rc4, key, length, nullptr, 1);
    if (!c)
        return nullptr;
    return new crypto_rc4_struct{std::move(c)};
}

bool crypto_rc4(crypto_rc4_struct* rc4, uint32_t length, const uint8_t* input, uint8_t* output) {
    if (!rc4)
        return false;
    if (length == 0)
        return true;
    if (!input || !output)
        return false;
    // Each call continues the keystream where the last one stopped, so data must be passed in
    // stream order and without gaps. Splitting 10 bytes into calls of 4 and 6 gives the same
    // output as one call.
    return cipherUpdate(rc4->ctx.get(), input, length, output);
}

void crypto_rc4_free(crypto_rc4_struct* rc4) {
    delete rc4;
}

// ---- DES-EDE3-CBC -----------------------------------------------------------

struct crypto_des3_struct {
    // Keeps the CBC chaining value between calls. The direction is fixed when the context is
    // created.
    CipherCtx ctx;
};

static crypto_des3_struct* des3Init(const uint8_t* key, const uint8_t* iv, int encrypt) {
    if (!key || !iv)
        return nullptr;
    CipherCtx c = makeCipher(lib().des3, key, CRYPTO_DES3_KEY_LENGTH, iv, encrypt);
    if (!c)
        return nullptr;
    return new crypto_des3_struct{std::move(c)};
}

crypto_des3_struct* crypto_des3_encrypt_init(const uint8_t key[CRYPTO_DES3_KEY_LENGTH],
                                             const uint8_t iv[CRYPTO_DES3_BLOCK_LENGTH]) {
    return des3Init(key, iv, 1);
}

crypto_des3_struct* crypto_des3_decrypt_init(const uint8_t key[CRYPTO_DES3_KEY_LENGTH],
                                             const uint8_t iv[CRYPTO_DES3_BLOCK_LENGTH]) {
    return des3Init(key, iv, 0);
}

// Shared by both directions. With length 20, whole is 16: two blocks are processed and chained,
// the last 4 bytes of output stay unwritten, and the answer is false. With length 5 the cipher is
// not called at all. Length 0 answers true, even with null buffers.
static bool des3Update(crypto_des3_struct* des3, uint32_t length, const uint8_t* input, uint8_t* output) {
    if (!des3)
        return false;
    // Only whole blocks go to the cipher: with padding off, libcrypto would
    // keep a partial block and prepend it to the next call, shifting every
    // later block of the connection.
    const uint32_t whole = length - length % CRYPTO_DES3_BLOCK_LENGTH;
    if (whole > 0) {
        if (!input || !output || !cipherUpdate(des3->ctx.get(), input, whole, output))
            return false;
    }
    // False can therefore come after data was written and the chain moved on, so a caller must not
    // repeat the same input on this context after a partial-block failure.
    return whole == length;
}

bool crypto_des3_encrypt(crypto_des3_struct* des3, uint32_t length, const uint8_t* input, uint8_t* output) {
    return des3Update(des3, length, input, output);
}

bool crypto_des3_decrypt(crypto_des3_struct* des3, uint32_t length, const uint8_t* input, uint8_t* output) {
    return des3Update(des3, length, input, output);
}

void crypto_des3_free(crypto_des3_struct* des3) {
    delete des3;
}

// ---- HMAC -------------------------------------------------------------------

struct crypto_hmac_struct {
    EVP_MAC_CTX* ctx = nullptr;
    // True between a successful init and the matching final. Update and final refuse to run while
    // it is false.
    bool started = false;
    ~crypto_hmac_struct() { EVP_MAC_CTX_free(ctx); }
};

// The new context has no key yet, so crypto_hmac_sha1_init must come before the first update.
crypto_hmac_struct* crypto_hmac_new() {
    if (!lib().hmac)
        return nullptr;
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(lib().hmac);
    if (!c)
        return nullptr;
    auto* h = new crypto_hmac_struct;
    h->ctx = c;
    return h;
}

bool crypto_hmac_sha1_init(crypto_hmac_struct* hmac, const uint8_t* key, uint32_t keyLength) {
    if (!hmac || (!key && keyLength > 0))
        return false;
    // A writable array, because the parameter constructor takes a non-const char pointer. The size
    // 0 passed with it tells OpenSSL to measure the string itself.
    char digestName[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key would mean "keep the previous key" to EVP_MAC_init; an empty
    // key is a valid HMAC key, so pass a real (zero-length) buffer for it.
    static const uint8_t emptyKey[1] = {0};
    // Restarting discards any MAC in progress. If the init fails, started becomes false, so later
    // updates cannot go on with the earlier key.
    hmac->started = EVP_MAC_init(hmac->ctx, key ? key : emptyKey, keyLength, params) == 1;
    return hmac->started;
}

bool crypto_hmac_update(crypto_hmac_struct* hmac, const uint8_t* data, uint32_t length) {
    if (!hmac || !hmac->started)
        return false;
    if (length == 0)
        return true;
    return data && EVP_MAC_update(hmac->ctx, data, length) == 1;
}

bool crypto_hmac_final(crypto_hmac_struct* hmac, uint8_t* output, uint32_t length) {
    if (!hmac || !hmac->started || !output)
        return false;
    // The MAC size is 20 here, since SHA-1 was selected at init. This check comes before started
    // is cleared, so a buffer that is too small leaves the MAC intact and the caller can try again
    // with a larger one.
    const size_t size = EVP_MAC_CTX_get_mac_size(hmac->ctx);
    if (size == 0 || length < size)
        return false;
    size_t written = 0;
    // Cleared before the final call, so whether that succeeds or fails, the context needs a new
    // init before more data.
    hmac->started = false;
    return EVP_MAC_final(hmac->ctx, output, &written, length) == 1 && written == size;
}

void crypto_hmac_free(crypto_hmac_struct* hmac) {
    delete hmac;
}

// ---- Incremental MD5 and SHA-1 ---------------------------------------------

struct crypto_md5_struct {
    // Owned. Becomes null once the digest is finished, which the destructor's free accepts.
    EVP_MD_CTX* ctx = nullptr;
    ~crypto_md5_struct() { EVP_MD_CTX_free(ctx); }
};

struct crypto_sha1_struct {
    EVP_MD_CTX* ctx = nullptr;
    ~crypto_sha1_struct() { EVP_MD_CTX_free(ctx); }
};

// Common start of both incremental digests. T must have a ctx member that its destructor frees,
// because ownership of the new context passes to it here.
template <typename T>
static T* digestInit(const EVP_MD* md) {
    EVP_MD_CTX* c = newDigest(md);
    if (!c)
        return nullptr;
    T* d = new T;
    d->ctx = c;
    return d;
}

// A null context means the digest was already finished, and is refused even for empty data. On a
// live context, empty data succeeds and data may then be null.
static bool digestUpdate(EVP_MD_CTX* c, const uint8_t* data, size_t length) {
    if (!c)
        return false;
    if (length == 0)
        return true;
    return data && EVP_DigestUpdate(c, data, length) == 1;
}

// Takes the pointer by reference so that the null set below reaches the caller's struct; a second
// final or a late update then fails. The struct itself still has to be freed. A null output is
// refused before the context is touched, so the digest can still be finished afterwards.
static bool digestFinal(EVP_MD_CTX*& c, uint8_t* output) {
    if (!c || !output)
        return false;
    unsigned int n = 0;
    const bool ok = EVP_DigestFinal_ex(c, output, &n) == 1;
    // A finished context cannot take more data; free it now so that a
    // misuse fails cleanly instead of hashing into a finalised state.
    EVP_MD_CTX_free(c);
    c = nullptr;
    return ok;
}

crypto_md5_struct* crypto_md5_init() {
    return digestInit<crypto_md5_struct>(lib().md5);
}

bool crypto_md5_update(crypto_md5_struct* md5, const uint8_t* data, size_t length) {
    return md5 && digestUpdate(md5->ctx, data, length);
}

bool crypto_md5_final(crypto_md5_struct* md5, uint8_t output[CRYPTO_MD5_DIGEST_LENGTH]) {
    return md5 && digestFinal(md5->ctx, output);
}

void crypto_md5_free(crypto_md5_struct* md5) {
    delete md5;
}

crypto_sha1_struct* crypto_sha1_init() {
    return digestInit<crypto_sha1_struct>(lib().sha1);
}

bool crypto_sha1_update(crypto_sha1_struct* sha1, const uint8_t* data, size_t length) {
    return sha1 && digestUpdate(sha1->ctx, data, length);
}

bool crypto_sha1_final(crypto_sha1_struct* sha1, uint8_t output[CRYPTO_SHA1_DIGEST_LENGTH]) {
    return sha1 && digestFinal(sha1->ctx, output);
}

void crypto_sha1_free(crypto_sha1_struct* sha1) {
    delete sha1;
}

QByteArray md5_process(const QByteArray& input) {
    // The result is sized and zeroed in advance, so if MD5 was not fetched the caller still gets
    // 16 bytes, all zero, and the log message is the sole sign of failure.
    QByteArray out(CRYPTO_MD5_DIGEST_LENGTH, '\0');
    if (!digest(lib().md5, input.constData(), static_cast<size_t>(input.size()),
                reinterpret_cast<uint8_t*>(out.data())))
        qCritical("crypto: MD5 digest failed");
    return out;
}

void sha1_process(const QByteArray& input, QByteArray& output) {
    // input and output must be different arrays, as output is resized and zeroed before input is
    // read.
    output.resize(CRYPTO_SHA1_DIGEST_LENGTH);
    output.fill('\0');
    if (!digest(lib().sha1, input.constData(), static_cast<size_t>(input.size()),
                reinterpret_cast<uint8_t*>(output.data())))
        qCritical("crypto: SHA-1 digest failed");
}

// ---- RSA --------------------------------------------------------------------

int crypto_rsa_public_encrypt(const uint8_t* input, int length, uint32_t keyLength, const uint8_t* modulus,
                              const uint8_t* exponent, uint8_t* output) {
    return rsaPublic(input, length, keyLength, modulus, exponent, output);
}

int crypto_rsa_public_decrypt(const uint8_t* input, int length, uint32_t keyLength, const uint8_t* modulus,
                              const uint8_t* exponent, uint8_t* output) {
    return rsaPublic(input, length, keyLength, modulus, exponent, output);
}

void crypto_reverse(uint8_t* data, int length) {
    // Works in place; lengths of 0 and 1 have nothing to swap, and negative ones are ignored.
    if (data && length > 1)
        std::reverse(data, data + length);
}

void crypto_reverse_memcpy(uint8_t* dst, const uint8_t* src, int length) {
    if (!dst || !src || length <= 0)
        return;
    // The buffers must not overlap. Run in place on 1 2 3, the loop would write 3 first and read
    // it back at the end, giving 3 2 3; crypto_reverse is the one for in-place use.
    for (int i = 0; i < length; ++i)
        dst[i] = src[length - 1 - i];
}

// ---- Base64 -----------------------------------------------------------------

static int base64Value(char c) {
    // Maps a character to its 6-bit value. The padding sign '=' is outside the alphabet and gives
    // -1, which the decoder uses to tell how many bytes a group holds.
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

void crypto_base64_decode(const char* text, int length, uint8_t** data, int* dataLength) {
    if (!data || !dataLength)
        return;
    *data = nullptr;
    *dataLength = 0;
    if (!text || length < 0 || length % 4 != 0)
        return;
    // Decoding ends at the text's terminating zero byte, never past length.
    const int end = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    // A text that ends inside a group (a zero byte before the given length)
    // is as incomplete as a length that is not a multiple of 4.
    if (end % 4 != 0)
        return;
    // Sized from length, which is at least end, with 3 bytes for each group of 4. The extra byte
    // keeps the request above zero, so an empty text still gets a non-null buffer and differs from
    // a failure. Eight characters reserve 7 bytes.
    auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length / 4) * 3 + 1));
    if (!out)
        return;
    int n = 0;
    for (int i = 0; i + 4 <= end; i += 4) {
        const int a = base64Value(text[i]);
        const int b = base64Value(text[i + 1]);
        const int c = base64Value(text[i + 2]);
        const int d = base64Value(text[i + 3]);
        // RFC 4648 4: the first two places always carry data; padding in
        // the third place must be followed by padding.
        if (a < 0 || b < 0 || (c < 0 && d >= 0)) {
            // The caller's pointer and length were cleared at the start and are set only after the
            // loop, so bytes decoded from earlier groups are dropped here.
            std::free(out);
            return;
        }
        // Joins the 6-bit values into bytes. "TWFu" has the values 19, 22, 5 and 46, which give
        // 77, 97 and 110, the text "Man".
        out[n++] = static_cast<uint8_t>((a << 2) | (b >> 4));
        // A padded group yields fewer bytes: "TQ==" writes just 77, and one padding sign leaves
        // two bytes.
        if (c >= 0)
            out[n++] = static_cast<uint8_t>(((b & 0x0F) << 4) | (c >> 2));
        if (c >= 0 && d >= 0)
            out[n++] = static_cast<uint8_t>(((c & 0x03) << 6) | d);
    }
    *data = out;
    *dataLength = n;
}

// ---- Blowfish-CFB64 ----------------------------------------------------------

QByteArray crypto_blowfish_cfb64(const QByteArray& key, const uint8_t iv[8], const QByteArray& in, bool encrypt,
                                 bool* ok) {
    // Set to false first, so each early return below reports failure without further code.
    if (ok)
        *ok = false;
    // Blowfish's key schedule uses at most 18 × 4 bytes of key.
    constexpr int maxKey = 72;
    if (key.isEmpty() || !iv)
        return QByteArray();
    const int keyLength = std::min(key.size(), maxKey);
    // A fresh context per message: the CFB feedback position starts at 0.
    CipherCtx c = makeCipher(lib().bfCfb, reinterpret_cast<const uint8_t*>(key.constData()),
                             static_cast<size_t>(keyLength), iv, encrypt ? 1 : 0);
    if (!c)
        return QByteArray();
    // The cipher is set up before this point, so an empty input with a usable key gives an empty
    // result with ok true, while an unavailable cipher still reports failure.
    QByteArray out(in.size(), '\0');
    if (!in.isEmpty() && !cipherUpdate(c.get(), reinterpret_cast<const uint8_t*>(in.constData()),
                                       static_cast<size_t>(in.size()), reinterpret_cast<uint8_t*>(out.data())))
        return QByteArray();
    if (ok)
        *ok = true;
    return out;
}

// ---- X.509 ------------------------------------------------------------------

bool crypto_x509_rsa_public_key(const uint8_t* der, size_t length, QByteArray& modulus, uint8_t exponent[4]) {
    if (!der || length == 0 || length > static_cast<size_t>(INT32_MAX) || !exponent)
        return false;
    // Created in the private library context so that the certificate's key is handled with the
    // providers loaded there, not those of the process-wide context.
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new_ex(lib().ctx, nullptr), &X509_free);
    if (!cert)
        return false;
    X509* target = cert.get();
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy.
    const unsigned char* p = der;
    if (!d2i_X509(&target, &p, static_cast<long>(length)))
        return false;
    // Borrowed from cert: it must not be freed here and is valid only while cert lives.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        return false;
    // Both start as null, which makes EVP_PKEY_get_bn_param allocate the numbers; the caller then
    // owns them.
    BIGNUM* nRaw = nullptr;
    BIGNUM* eRaw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &nRaw) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &eRaw) != 1) {
        // The first read may have succeeded before the second failed, so both are released;
        // BN_free accepts null.
        BN_free(nRaw);
        BN_free(eRaw);
        return false;
    }
    Bn n(nRaw);
    Bn e(eRaw);
    // Counts the bytes of the value itself, so the zero sign byte that DER puts before a high
    // first bit is left out: a 2048-bit modulus gives 256, not 257.
    const int nBytes = BN_num_bytes(n.get());
    if (nBytes <= 0 || BN_num_bytes(e.get()) > 4)
        return false;
    QByteArray m(nBytes, '\0');
    // Both numbers are written little-endian and zero-filled at the high end. The common exponent
    // 65537 needs 3 bytes and comes out as 01 00 01 00.
    if (BN_bn2lebinpad(n.get(), reinterpret_cast<uint8_t*>(m.data()), nBytes) != nBytes ||
        BN_bn2lebinpad(e.get(), exponent, 4) != 4)
        return false;
    // Assigned last, so the caller's modulus keeps its old contents whenever the answer is false.
    modulus = m;
    return true;
}
