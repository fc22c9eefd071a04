// Known answers for the libcrypto adapter: the published vectors of each
// algorithm, plus the behaviours RDP relies on (in-place operation, chaining
// across calls, little-endian RSA, refusal of partial blocks).
#include "rdp/crypto/crypto.h"

#include "HexUtil.h"
#include "TsKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

struct DigestCase {
    const char* input;
    int repeat;
    const char* hex;
};

QByteArray repeated(const DigestCase& c) {
    return QByteArray(c.input).repeated(c.repeat);
}

// RFC 1321 A.5
const DigestCase kMd5Cases[] = {
    {"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
};

// FIPS 180 examples (SHA-1)
const DigestCase kSha1Cases[] = {
    {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(CryptoDigest, Md5KnownAnswersOneShotAndIncremental) {
    for (const auto& c : kMd5Cases) {
        const QByteArray in = repeated(c);
        EXPECT_EQ(toHex(md5_process(in)), c.hex) << c.input;

        // Fed in uneven chunks, the incremental form must agree.
        std::unique_ptr<crypto_md5_struct, decltype(&crypto_md5_free)> md5(crypto_md5_init(), &crypto_md5_free);
        ASSERT_TRUE(md5);
        for (int pos = 0, step = 1; pos < in.size(); pos += step, step = step * 2 + 1)
            ASSERT_TRUE(crypto_md5_update(md5.get(), u8(in) + pos, std::min<int>(step, in.size() - pos)));
        uint8_t out[CRYPTO_MD5_DIGEST_LENGTH];
        ASSERT_TRUE(crypto_md5_final(md5.get(), out));
        EXPECT_EQ(toHex(out, sizeof out), c.hex) << c.input;
        // A finished context refuses more work instead of hashing on.
        EXPECT_FALSE(crypto_md5_update(md5.get(), out, 1));
        EXPECT_FALSE(crypto_md5_final(md5.get(), out));
    }
}

TEST(CryptoDigest, Sha1KnownAnswersOneShotAndIncremental) {
    for (const auto& c : kSha1Cases) {
        const QByteArray in = repeated(c);
        QByteArray out;
        sha1_process(in, out);
        EXPECT_EQ(toHex(out), c.hex);

        std::unique_ptr<crypto_sha1_struct, decltype(&crypto_sha1_free)> sha1(crypto_sha1_init(),
                                                                              &crypto_sha1_free);
        ASSERT_TRUE(sha1);
        for (int pos = 0, step = 1; pos < in.size(); pos += step, step = step * 2 + 1)
            ASSERT_TRUE(crypto_sha1_update(sha1.get(), u8(in) + pos, std::min<int>(step, in.size() - pos)));
        uint8_t digest[CRYPTO_SHA1_DIGEST_LENGTH];
        ASSERT_TRUE(crypto_sha1_final(sha1.get(), digest));
        EXPECT_EQ(toHex(digest, sizeof digest), c.hex);
    }
}

TEST(CryptoDigest, Sha1ProcessSetsOutputToExactlyTheDigest) {
    // Whatever the caller sized the output to, it ends up holding the 20
    // digest bytes and nothing is written beyond the array.
    for (int size : {0, 5, 20, 64}) {
        QByteArray out(size, 'x');
        sha1_process("abc", out);
        EXPECT_EQ(toHex(out), "a9993e364706816aba3e25717850c26c9cd0d89d") << size;
    }
}

TEST(CryptoHmac, Sha1Rfc2202) {
    struct Case {
        QByteArray key;
        QByteArray data;
        const char* hex;
    } cases[] = {
        {QByteArray(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {hexBytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {QByteArray(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // One context serves every case, as the FIPS signature code re-keys a
    // single context per PDU.
    std::unique_ptr<crypto_hmac_struct, decltype(&crypto_hmac_free)> hmac(crypto_hmac_new(), &crypto_hmac_free);
    ASSERT_TRUE(hmac);
    for (const auto& c : cases) {
        ASSERT_TRUE(crypto_hmac_sha1_init(hmac.get(), u8(c.key), c.key.size()));
        // Data in two halves: the split must not matter.
        const int half = c.data.size() / 2;
        ASSERT_TRUE(crypto_hmac_update(hmac.get(), u8(c.data), half));
        ASSERT_TRUE(crypto_hmac_update(hmac.get(), u8(c.data) + half, c.data.size() - half));
        uint8_t out[20];
        ASSERT_TRUE(crypto_hmac_final(hmac.get(), out, sizeof out));
        EXPECT_EQ(toHex(out, sizeof out), c.hex);
    }
}

TEST(CryptoHmac, RefusesShortOutputAndUseWithoutKey) {
    std::unique_ptr<crypto_hmac_struct, decltype(&crypto_hmac_free)> hmac(crypto_hmac_new(), &crypto_hmac_free);
    ASSERT_TRUE(hmac);
    uint8_t out[20];
    EXPECT_FALSE(crypto_hmac_update(hmac.get(), out, 1));
    EXPECT_FALSE(crypto_hmac_final(hmac.get(), out, sizeof out));
    ASSERT_TRUE(crypto_hmac_sha1_init(hmac.get(), u8(QByteArray("Jefe")), 4));
    EXPECT_FALSE(crypto_hmac_final(hmac.get(), out, 8));
    crypto_hmac_free(nullptr);
}

TEST(CryptoRc4, PublishedVectors) {
    struct Case {
        const char* key;
        QByteArray plain;
        const char* cipherHex;
    } cases[] = {
        // RFC 6229, offset 0, 40-, 64- and 128-bit keys
        {"0102030405", QByteArray(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405060708", QByteArray(16, '\0'), "97ab8a1bf0afb96132f2f67258da15a8"},
        {"0102030405060708090a0b0c0d0e0f10", QByteArray(16, '\0'), "9ac7cc9a609d1ef7b2932899cde41b97"},
        // The classic short-key examples
        {"4b6579", "Plaintext", "bbf316e8d940af0ad3"},
        {"57696b69", "pedia", "1021bf0420"},
        {"536563726574", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
    };
    for (const auto& c : cases) {
        const QByteArray key = hexBytes(c.key);
        crypto_rc4_struct* rc4 = crypto_rc4_init(u8(key), key.size());
        ASSERT_TRUE(rc4) << c.key;
        // In place and in two calls: the key stream continues across calls.
        QByteArray data = c.plain;
        const int first = data.size() / 3;
        ASSERT_TRUE(crypto_rc4(rc4, first, u8(data), u8(data)));
        ASSERT_TRUE(crypto_rc4(rc4, data.size() - first, u8(data) + first, u8(data) + first));
        EXPECT_EQ(toHex(data), c.cipherHex) << c.key;
        crypto_rc4_free(rc4);
    }
    EXPECT_EQ(crypto_rc4_init(nullptr, 0), nullptr);
    crypto_rc4_free(nullptr);
}

// NIST SP 800-67 Rev. 1 example: three distinct keys, ECB ciphertext.
const char* kTdesKey = "0123456789abcdef 23456789abcdef01 456789abcdef0123";
const char* kTdesPlain = "5468652071756663 6b2062726f776e20 666f78206a756d70";
const char* kTdesEcb = "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900";

TEST(CryptoDes3, CbcMatchesSp80067BlocksAndChainsAcrossCalls) {
    const QByteArray key = hexBytes(kTdesKey);
    const QByteArray plain = hexBytes(kTdesPlain);
    const QByteArray ecb = hexBytes(kTdesEcb);
    const uint8_t zeroIv[8] = {};
    // With a zero IV, CBC over P0, P1^C0, P2^C1 yields exactly the ECB
    // blocks C0, C1, C2, so the published ECB answer checks the chaining.
    QByteArray input = plain;
    for (int i = 8; i < input.size(); ++i)
        input[i] = static_cast<char>(input[i] ^ ecb[i - 8]);

    crypto_des3_struct* enc = crypto_des3_encrypt_init(u8(key), zeroIv);
    ASSERT_TRUE(enc);
    QByteArray out = input;
    ASSERT_TRUE(crypto_des3_encrypt(enc, 8, u8(out), u8(out)));           // one block
    ASSERT_TRUE(crypto_des3_encrypt(enc, 16, u8(out) + 8, u8(out) + 8));  // the next call chains on
    EXPECT_EQ(toHex(out), toHex(ecb));
    crypto_des3_free(enc);

    crypto_des3_struct* dec = crypto_des3_decrypt_init(u8(key), zeroIv);
    ASSERT_TRUE(dec);
    QByteArray back = ecb;
    ASSERT_TRUE(crypto_des3_decrypt(dec, 16, u8(back), u8(back)));
    ASSERT_TRUE(crypto_des3_decrypt(dec, 8, u8(back) + 16, u8(back) + 16));
    EXPECT_EQ(toHex(back), toHex(input));
    crypto_des3_free(dec);
}

TEST(CryptoDes3, Sp80020VariablePlaintextKnownAnswers) {
    // SP 800-20 Table A.1 with K1 = K2 = K3 = 0101...01 and IV 0.
    const QByteArray key = hexBytes("010101010101010101010101010101010101010101010101");
    const uint8_t zeroIv[8] = {};
    struct Case {
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"8000000000000000", "95f8a5e5dd31d900"},
        {"4000000000000000", "dd7f121ca5015619"},
    };
    for (const auto& c : cases) {
        crypto_des3_struct* enc = crypto_des3_encrypt_init(u8(key), zeroIv);
        QByteArray data = hexBytes(c.plain);
        ASSERT_TRUE(crypto_des3_encrypt(enc, 8, u8(data), u8(data)));
        EXPECT_EQ(toHex(data), c.cipher);
        crypto_des3_free(enc);
    }
}

TEST(CryptoDes3, PartialBlockIsRefusedAndDoesNotShiftTheChain) {
    const QByteArray key = hexBytes(kTdesKey);
    const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const QByteArray plain = hexBytes(kTdesPlain);

    crypto_des3_struct* enc = crypto_des3_encrypt_init(u8(key), iv);
    QByteArray reference = plain;
    ASSERT_TRUE(crypto_des3_encrypt(enc, 24, u8(reference), u8(reference)));
    crypto_des3_free(enc);

    // Decrypting 12 bytes reports failure; the 4 trailing bytes stay as they
    // were and a following whole-block call continues the chain correctly.
    crypto_des3_struct* dec = crypto_des3_decrypt_init(u8(key), iv);
    QByteArray data = reference;
    EXPECT_FALSE(crypto_des3_decrypt(dec, 12, u8(data), u8(data)));
    EXPECT_EQ(data.mid(0, 8), plain.mid(0, 8));
    EXPECT_EQ(data.mid(8, 4), reference.mid(8, 4));
    ASSERT_TRUE(crypto_des3_decrypt(dec, 16, u8(data) + 8, u8(data) + 8));
    EXPECT_EQ(data, plain);
    crypto_des3_free(dec);

    crypto_des3_struct* enc2 = crypto_des3_encrypt_init(u8(key), iv);
    QByteArray odd(9, 'a');
    EXPECT_FALSE(crypto_des3_encrypt(enc2, 9, u8(odd), u8(odd)));
    crypto_des3_free(enc2);
    crypto_des3_free(nullptr);
}

TEST(CryptoRsa, LittleEndianAgainstTheTerminalServicesKey) {
    // m^e^d = m with the published key pair: checks the byte order of every
    // operand and the result, and the key itself.
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        uint8_t message[32];
        for (auto& b : message)
            b = static_cast<uint8_t>(rng());
        uint8_t encrypted[64];
        const int n = crypto_rsa_public_encrypt(message, sizeof message, 64, kTsModulus, kTsExponent, encrypted);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 64);
        for (int i = n; i < 64; ++i)
            EXPECT_EQ(encrypted[i], 0) << "zero fill after the significant bytes";
        uint8_t decrypted[64];
        ASSERT_GE(tsRsaPrivate(encrypted, decrypted), 0);
        EXPECT_EQ(toHex(decrypted, 32), toHex(message, 32));
        for (int i = 32; i < 64; ++i)
            EXPECT_EQ(decrypted[i], 0);
    }
}

TEST(CryptoRsa, SmallResultIsZeroFilledAndCounted) {
    // 2^3 mod 0xFFFF...: the result 8 has one significant byte, written
    // little-endian at the front of a 64-byte output.
    uint8_t modulus[64];
    std::fill(std::begin(modulus), std::end(modulus), 0xFF);
    const uint8_t exponent[4] = {3, 0, 0, 0};
    uint8_t input[32] = {2};
    uint8_t out[64];
    std::fill(std::begin(out), std::end(out), 0xAA);
    EXPECT_EQ(crypto_rsa_public_encrypt(input, sizeof input, 64, modulus, exponent, out), 1);
    EXPECT_EQ(out[0], 8);
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(out[i], 0);
    // Zero input: no significant byte, all-zero output.
    uint8_t zero[32] = {};
    EXPECT_EQ(crypto_rsa_public_decrypt(zero, sizeof zero, 64, modulus, exponent, out), 0);
    EXPECT_EQ(toHex(out, 64), QByteArray(128, '0'));
}

TEST(CryptoRsa, RefusesInputLongerThanKeyAndZeroModulus) {
    uint8_t modulus[64] = {};
    const uint8_t exponent[4] = {1, 0, 1, 0};
    uint8_t input[65] = {1};
    uint8_t out[64] = {0x5A};
    EXPECT_EQ(crypto_rsa_public_encrypt(input, 65, 64, kTsModulus, exponent, out), -1);
    EXPECT_EQ(crypto_rsa_public_encrypt(input, 32, 64, modulus, exponent, out), -1);
    EXPECT_EQ(crypto_rsa_public_encrypt(input, 0, 0, modulus, exponent, out), -1);
    EXPECT_EQ(out[0], 0x5A) << "output untouched on refusal";
}

TEST(CryptoBytes, ReverseAndReverseCopy) {
    uint8_t a[5] = {1, 2, 3, 4, 5};
    crypto_reverse(a, 5);
    EXPECT_EQ(toHex(a, 5), "0504030201");
    uint8_t b[4];
    crypto_reverse_memcpy(b, a, 4);
    EXPECT_EQ(toHex(b, 4), "02030405");
}

TEST(CryptoNonce, FillsTheBuffer) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(crypto_nonce(a, sizeof a));
    ASSERT_TRUE(crypto_nonce(b, sizeof b));
    EXPECT_NE(toHex(a, 32), toHex(b, 32));
    EXPECT_TRUE(crypto_nonce(a, 0));
}

TEST(CryptoBase64, DecodesAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
        QByteArray bytes;
    } cases[] = {
        {"", true, ""},
        {"YWJj", true, "abc"},
        {"YWI=", true, "ab"},
        {"YQ==", true, "a"},
        {"YWJjZA==", true, "abcd"},
        {"+/+/", true, "\xfb\xff\xbf"},
        // Any non-alphabet character in the last two places counts as padding.
        {"YW.*", true, "a"},
        // Padding ends a group, not the text: the next group is decoded too.
        {"YQ==YWJj", true, "aabc"},
        {"YWJ", false, ""},
        {"Y!Jj", false, ""},
        {"!WJj", false, ""},
        {"YW=j", false, ""},
        {"YWJjY", false, ""},
    };
    for (const auto& c : cases) {
        uint8_t* data = reinterpret_cast<uint8_t*>(1);
        int length = -1;
        crypto_base64_decode(c.text, static_cast<int>(strlen(c.text)), &data, &length);
        if (c.ok) {
            ASSERT_NE(data, nullptr) << c.text;
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(data), length), c.bytes) << c.text;
        } else {
            EXPECT_EQ(data, nullptr) << c.text;
            EXPECT_EQ(length, 0) << c.text;
        }
        free(data);
    }
}

TEST(CryptoBase64, StopsAtTheTerminatorWithinTheLength) {
    // A text shorter than the length given: decoding ends at its zero byte
    // and never reads the bytes behind it.
    const char text[8] = {'Y', 'W', 'J', 'j', '\0', '!', '!', '!'};
    uint8_t* data = nullptr;
    int length = 0;
    crypto_base64_decode(text, 8, &data, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(data), length), "abc");
    free(data);

    // A zero byte inside a group leaves an incomplete text: refused.
    const char partial[8] = {'Y', 'W', 'J', 'j', 'Y', '\0', 'W', 'J'};
    data = reinterpret_cast<uint8_t*>(1);
    crypto_base64_decode(partial, 8, &data, &length);
    EXPECT_EQ(data, nullptr);
}

TEST(CryptoBlowfish, Cfb64EricYoungVector) {
    // Eric Young's Blowfish chaining-mode test data.
    const QByteArray key = hexBytes("0123456789abcdeff0e1d2c3b4a59687");
    const QByteArray iv = hexBytes("fedcba9876543210");
    const QByteArray plain("7654321 Now is the time for ", 29);  // with its trailing zero
    const char* cipherHex = "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3";
    bool ok = false;
    const QByteArray cipher = crypto_blowfish_cfb64(key, u8(iv), plain, true, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(toHex(cipher), cipherHex);
    // Every message starts at feedback position 0: a second call is
    // independent of the first.
    EXPECT_EQ(toHex(crypto_blowfish_cfb64(key, u8(iv), plain, true)), cipherHex);
    EXPECT_EQ(crypto_blowfish_cfb64(key, u8(iv), cipher, false, &ok), plain);
    EXPECT_TRUE(ok);
}

TEST(CryptoBlowfish, VariableKeyLengths) {
    // Eric Young's set_key vectors: key prefixes of 1 to 24 bytes encrypting
    // FEDCBA9876543210. The first CFB64 block of a zero message with that
    // value as IV is exactly the block encryption.
    const QByteArray fullKey = hexBytes("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677");
    const QByteArray iv = hexBytes("fedcba9876543210");
    struct Case {
        int keyLength;
        const char* cipher;
    } cases[] = {
        {1, "f9ad597c49db005e"},  {7, "8bb77032f960629d"},  {8, "e87a244e2cc85e82"},
        {14, "1f85031c19e11968"}, {16, "93142887ee3be15c"}, {24, "05044b62fa52d080"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const QByteArray out = crypto_blowfish_cfb64(fullKey.left(c.keyLength), u8(iv), QByteArray(8, '\0'), true, &ok);
        ASSERT_TRUE(ok) << c.keyLength;
        EXPECT_EQ(toHex(out), c.cipher) << c.keyLength;
    }
}

TEST(CryptoBlowfish, EmptyKeyIsRefusedEmptyMessageIsFine) {
    const uint8_t iv[8] = {};
    bool ok = true;
    EXPECT_TRUE(crypto_blowfish_cfb64(QByteArray(), iv, "data", true, &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(crypto_blowfish_cfb64("k", iv, QByteArray(), true, &ok).isEmpty());
    EXPECT_TRUE(ok);
    // A key beyond Blowfish's 72 bytes behaves as its first 72 bytes.
    const QByteArray longKey = QByteArray(100, 'k');
    EXPECT_EQ(crypto_blowfish_cfb64(longKey, iv, "message", true),
              crypto_blowfish_cfb64(longKey.left(72), iv, "message", true));
}

} // namespace
