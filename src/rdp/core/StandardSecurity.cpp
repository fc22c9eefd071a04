// Standard RDP security of the engine (MS-RDPBCGR 5.3): the security
// exchange, the session keys, and the protection of every slow-path PDU.

#include "rdp/core/StandardSecurity.h"

#include "rdp/core/Security.h"
#include "rdp/core/IBrowserSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/certificate.h"
#include "rdp/crypto/crypto.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/WarningEpisode.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// Agrees on session keys with the host and then protects and checks slow-path PDUs with them. The
// client random goes out encrypted under the host's public key; both randoms then yield the
// signing, encryption and decryption keys, from which the RC4 or triple-DES ciphers are built.
// Outgoing PDUs are signed and then encrypted in place, incoming ones decrypted and then checked.
// The two directions have separate keys and counters, and since those counters enter the key
// updates and some of the MACs, PDUs must pass through in wire order, once each.
constexpr int kRandomLength = 32;
// 256 bytes of modulus plus 8 bytes of padding (MS-RDPBCGR 2.2.1.10.1).
constexpr int kEncryptedRandomRoom = 264;
constexpr int kMacLength = 8;
constexpr int kFipsHeaderLength = 4 + kMacLength;  // length, version, padding, MAC

// The decryption's refusals name the engine's operation as they always
// have, whichever form of it is called.
const char* const kDecryptSignature = "bool rdpRdp::rdp_decrypt(wStream *, int, uint16_t)";
// Expands to a use of m_rdp, so it works only inside members of the class.
#define DECRYPT_WARN() RDP_REFUSAL_AS(m_rdp, kDecryptSignature)

void fill_pad(uint8_t* pad, size_t n, uint8_t value) {
    std::memset(pad, value, n);
}

// Accepts exactly one method. A combination of bits, such as the offer 0x13 itself, is refused.
bool method_is_known(uint32_t method) {
    return method == ENCRYPTION_METHOD_40BIT || method == ENCRYPTION_METHOD_128BIT ||
           method == ENCRYPTION_METHOD_FIPS;
}

}  // namespace

// Runs the client's half of the key exchange: check the host's choices, draw and send the client
// random, derive the keys, build the ciphers. Without encryption it only zeroes the client random
// and succeeds, sending nothing and leaving the ciphers unset. A false return means the connection
// has no usable keys.
bool rdpStandardSecurity::rdp_client_establish_keys() {
    rdpSettings& settings = *m_rdp.m_settings;
    if (!settings.Encryption) {
        clientRandom.fill(0);
        return true;
    }

    // A method outside the offer (0x13) has no key length here; deriving
    // keys for it would protect nothing.
    if (!method_is_known(settings.EncryptionMethods)) {
        RDP_REFUSAL(m_rdp) << "host chose an encryption method outside the offer:"
                   << hexValue(settings.EncryptionMethods, 8);
        m_rdp.rdp_note_failure(QStringLiteral("the host chose the encryption method %1, which the client did not offer")
                             .arg(hexValue(settings.EncryptionMethods, 8)));
        return false;
    }
    if (serverRandom.size() != kRandomLength) {
        RDP_REFUSAL(m_rdp) << "server random of" << serverRandom.size() << "bytes, expected 32";
        m_rdp.rdp_note_failure(QStringLiteral("the host's server random has %1 bytes, not 32").arg(serverRandom.size()));
        return false;
    }
    // The certificate may be absent. The upper limit of 256 modulus bytes keeps the RSA result and
    // its 8 bytes of padding within the 264-byte buffer.
    const rdpCertInfo* key = serverCertificate ? &serverCertificate->cert_info : nullptr;
    if (!key || !key->Modulus || key->ModulusLength == 0 ||
        key->ModulusLength > static_cast<uint64_t>(kEncryptedRandomRoom - 8)) {
        RDP_REFUSAL(m_rdp) << "no usable server public key";
        m_rdp.rdp_note_failure(QStringLiteral("the host sent no usable public key"));
        return false;
    }

    // Drawn only once the host's answers have passed the checks; everything secret in the session
    // keys rests on these 32 bytes, as the server random is not secret.
    if (!crypto_nonce(clientRandom.data(), kRandomLength)) {
        RDP_CRITICAL() << "random generator failed";
        return false;
    }

    const uint32_t modulusLength = static_cast<uint32_t>(key->ModulusLength);
    uint8_t encrypted[kEncryptedRandomRoom] = {};
    if (crypto_rsa_public_encrypt(clientRandom.data(), kRandomLength, modulusLength, key->Modulus,
                                  key->exponent, encrypted) < 0) {
        RDP_WARN() << "RSA encryption of the client random failed";
        return false;
    }

    // MS-RDPBCGR 2.2.1.10: Security Exchange PDU on the I/O channel.
    const int n = static_cast<int>(modulusLength);
    // The 31 bytes are the 4-byte security header, the 4-byte length field, 8 bytes of padding and
    // 15 bytes of lower headers. A 256-byte modulus gives a PDU of 287 bytes.
    const int length = n + 31;
    wStream* s = m_rdp.m_transport->init_send_stream(length);
    m_rdp.rdp_write_header(s, static_cast<uint16_t>(length), MCS_GLOBAL_CHANNEL_ID);
    // The security header is written by hand, since this PDU goes out before any session key
    // exists and must not be encrypted.
    Stream_Put_U16(s, SEC_EXCHANGE_PKT);
    Stream_Put_U16(s, 0);
    // The length field counts the padding too: 264 for a 256-byte modulus.
    Stream_Put_U32(s, static_cast<uint32_t>(n + 8));
    Stream_Put_Bytes(s, encrypted, static_cast<size_t>(n));
    std::memset(Stream_Pointer(s), 0, 8);
    Stream_Skip(s, 8);
    if (m_rdp.m_transport->write(s) < 0) {
        m_rdp.rdp_note_failure(QStringLiteral("the Security Exchange could not be sent"));
        return false;
    }

    // Keys are derived and encryption is switched on only after the exchange was handed to the
    // transport, because the host needs the client random to derive the same keys.
    security_establish_keys();
    doCrypt = 1;
    // The salted MAC (MS-RDPBCGR 5.3.6.1.1) needs the host's support, which
    // only its General Capability Set tells (ENC_SALTED_CHECKSUM, MS-RDPBCGR
    // 2.2.7.1.1); until the Demand Active every PDU carries the plain MAC.
    doSecureChecksum = 0;

    if (settings.EncryptionMethods == ENCRYPTION_METHOD_FIPS) {
        // Both directions start from the same initialisation vector but use different keys. Each
        // cipher object is kept for the PDUs that follow rather than rebuilt per PDU.
        fipsEncrypt.reset(crypto_des3_encrypt_init(fipsEncryptKey.data(), rdp_fips_iv));
        fipsDecrypt.reset(crypto_des3_decrypt_init(fipsDecryptKey.data(), rdp_fips_iv));
        fipsHmac.reset(crypto_hmac_new());
        return fipsEncrypt && fipsDecrypt && fipsHmac;
    }
    // RC4 is a running key stream, so each direction needs its own cipher; sharing one would put
    // both sides out of step at the first PDU.
    rc4DecryptKey.reset(crypto_rc4_init(decryptKey.data(), static_cast<uint32_t>(rc4KeyLength)));
    rc4EncryptKey.reset(crypto_rc4_init(encryptKey.data(), static_cast<uint32_t>(rc4KeyLength)));
    return rc4DecryptKey && rc4EncryptKey;
}

// Derives every key from the two randoms and resets the counters. It builds no cipher objects; the
// caller does that from the finished key arrays.
bool rdpStandardSecurity::security_establish_keys() {
    rdpSettings& settings = *m_rdp.m_settings;
    const uint8_t* client = clientRandom.data();
    // The local copy is zero-filled so that the fixed 16-, 24- and 32-byte reads below stay inside
    // it even if the server random is shorter.
    uint8_t server[kRandomLength] = {};
    std::memcpy(server, serverRandom.constData(),
                static_cast<size_t>(qMin(serverRandom.size(), kRandomLength)));

    if (settings.EncryptionMethods == ENCRYPTION_METHOD_FIPS) {
        // MS-RDPBCGR 5.3.5.2
        uint8_t encryptSource[21];
        // Each direction uses its own halves of the randoms: the last 16 bytes of both for what
        // the client sends, the first 16 for what it receives.
        uint8_t decryptSource[21];
        crypto_sha1_struct* sha1 = crypto_sha1_init();
        crypto_sha1_update(sha1, client + 16, 16);
        crypto_sha1_update(sha1, server + 16, 16);
        crypto_sha1_final(sha1, encryptSource);
        crypto_sha1_free(sha1);
        // SHA-1 gives 20 bytes; repeating the first makes 21, which is 168 bits or 24 groups of 7,
        // as the triple-DES expansion needs.
        encryptSource[20] = encryptSource[0];
        expand_fips_key_to_des3(encryptSource, fipsEncryptKey.data());

        sha1 = crypto_sha1_init();
        crypto_sha1_update(sha1, client, 16);
        crypto_sha1_update(sha1, server, 16);
        crypto_sha1_final(sha1, decryptSource);
        crypto_sha1_free(sha1);
        decryptSource[20] = decryptSource[0];
        expand_fips_key_to_des3(decryptSource, fipsDecryptKey.data());

        sha1 = crypto_sha1_init();
        // The signing key hashes only the 20 digest bytes of each source, without the repeated
        // byte, and takes the decryption source first. One key signs both directions.
        crypto_sha1_update(sha1, decryptSource, 20);
        crypto_sha1_update(sha1, encryptSource, 20);
        crypto_sha1_final(sha1, fipsSignKey.data());
        crypto_sha1_free(sha1);

        // Fast-path input carries no FIPS header; input goes slow-path.
        settings.FastPathInput = false;
    }

    // MS-RDPBCGR 5.3.5.1
    uint8_t premaster[48];
    // The first 24 bytes of each random form the premaster secret, client half first.
    std::memcpy(premaster, client, 24);
    std::memcpy(premaster + 24, server, 24);
    uint8_t master[48];
    security_master_secret(premaster, client, server, master);
    // The three 16-byte parts serve in turn as signing key, source of the decryption key and
    // source of the encryption key, seen from the client.
    uint8_t blob[48];
    derive_salted_digest(master, reinterpret_cast<const uint8_t*>("X"), 1, client, server, blob);
    derive_salted_digest(master, reinterpret_cast<const uint8_t*>("YY"), 2, client, server, blob + 16);
    derive_salted_digest(master, reinterpret_cast<const uint8_t*>("ZZZ"), 3, client, server, blob + 32);

    std::memcpy(signKey.data(), blob, 16);
    // Only the two cipher keys are hashed once more with the randoms; the signing key above is
    // taken directly from the blob.
    security_md5_16_32_32(blob + 16, client, server, decryptKey.data());
    security_md5_16_32_32(blob + 32, client, server, encryptKey.data());

    // Overwriting three of the eight bytes in use leaves five secret ones, hence 40 bits. The
    // signing key is shortened in the same way, as the MAC uses rc4KeyLength too.
    if (settings.EncryptionMethods == ENCRYPTION_METHOD_40BIT) {
        std::memcpy(signKey.data(), rdp_salt_40bit, 3);
        std::memcpy(decryptKey.data(), rdp_salt_40bit, 3);
        std::memcpy(encryptKey.data(), rdp_salt_40bit, 3);
        rc4KeyLength = 8;
    } else if (settings.EncryptionMethods == ENCRYPTION_METHOD_128BIT) {
        rc4KeyLength = 16;
    }

    // The update keys are the starting keys, kept unchanged for all later updates. They are copied
    // after the salting, so that a 40-bit connection updates from its salted key.
    decryptUpdateKey = decryptKey;
    encryptUpdateKey = encryptKey;
    // The use counts start again at each RC4 key update, while the checksum counts run on, since
    // the salted MAC numbers the PDUs across updates.
    decryptUseCount = 0;
    decryptChecksumUseCount = 0;
    encryptUseCount = 0;
    encryptChecksumUseCount = 0;
    return true;
}

namespace {

// A PDU whose body could not be encrypted must not go out under a
// SEC_ENCRYPT header, and the key stream no longer matches the host's, so
// no later PDU can be protected either: the output end is dropped and
// every write of this connection fails from here on.
uint32_t refuse_output(rdpStandardSecurity& security, rdpRdp& rdp) {
    // The 0 returned here also stands for a PDU without padding, so the caller learns of the
    // failure only when the write fails.
    security.secFlags = 0;
    if (auto transport = rdp.transport())
        transport->clearOutput();
    return 0;
}

}  // namespace

// Writes the security header at the stream position and protects the body already lying behind it.
// The length is that of the whole PDU counted from the start of the buffer, lower headers
// included. The answer is the number of padding bytes added, which the lower headers must include.
// With no flags set, nothing is written.
uint32_t rdpStandardSecurity::rdp_security_stream_out(wStream* s, int length) {
    if (secFlags == 0)
        return 0;
    // The flags hold for one PDU: every path that writes a header clears secFlags, so the next PDU
    // must set its own.
    const uint16_t flags = static_cast<uint16_t>(secFlags);
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, 0);
    if (!(flags & SEC_ENCRYPT)) {
        secFlags = 0;
        return 0;
    }

    if (isFips()) {
        // The body starts behind the 12 remaining header bytes. With 19 bytes written so far and a
        // length of 100, it starts at 31 and has 69 bytes.
        const size_t dataOffset = Stream_Offset(s) + kFipsHeaderLength;
        const int dataLength = length - static_cast<int>(dataOffset);
        if (dataLength < 0) {
            RDP_CRITICAL() << "PDU length" << length << "shorter than its security header";
            return refuse_output(*this, m_rdp);
        }
        // Fills the last 8-byte cipher block: 69 bytes need 3 more, while 72 need none, which is
        // what the outer remainder ensures.
        const uint8_t pad = static_cast<uint8_t>((8 - dataLength % 8) % 8);
        // Room for the padding behind the data, which the lower headers count.
        Stream_EnsureCapacity(s, dataOffset + static_cast<size_t>(dataLength) + pad);
        // The header length of 16 covers the 4 flag bytes already written plus these 12.
        Stream_Put_U16(s, 0x0010);
        Stream_Put_U8(s, 1);
        Stream_Put_U8(s, pad);
        // Taken only after the capacity call, as growing the stream may move its buffer.
        uint8_t* data = Stream_Buffer(s) + dataOffset;
        std::memset(data + dataLength, 0, pad);
        // The MAC covers the plain text without its padding, so it must be computed before the
        // encryption, which also advances the count that goes into it.
        security_hmac_signature(data, dataLength, Stream_Pointer(s));
        Stream_Skip(s, kMacLength);
        if (!security_fips_encrypt(data, dataLength + pad)) {
            RDP_CRITICAL() << "FIPS encryption failed";
            return refuse_output(*this, m_rdp);
        }
        secFlags = 0;
        return pad;
    }

    const size_t dataOffset = Stream_Offset(s) + kMacLength;
    const int dataLength = length - static_cast<int>(dataOffset);
    // The body is encrypted in place up to the given length, so that length has to lie within the
    // stream's buffer.
    if (dataLength < 0 || dataOffset + static_cast<size_t>(dataLength) > Stream_Capacity(s)) {
        RDP_CRITICAL() << "PDU length" << length << "does not fit its stream";
        return refuse_output(*this, m_rdp);
    }
    uint8_t* data = Stream_Buffer(s) + dataOffset;
    // Signed before encrypting: the MAC is over plain text, and the salted form reads the PDU
    // number before security_encrypt advances it. The first PDU therefore carries number 0.
    if (flags & SEC_SECURE_CHECKSUM)
        security_salted_mac_signature(data, static_cast<uint32_t>(dataLength), 1, Stream_Pointer(s));
    else
        security_mac_signature(data, static_cast<uint32_t>(dataLength), Stream_Pointer(s));
    Stream_Skip(s, kMacLength);
    if (!security_encrypt(data, dataLength)) {
        RDP_CRITICAL() << "RC4 encryption failed";
        return refuse_output(*this, m_rdp);
    }
    secFlags = 0;
    return 0;
}

// Encrypts in place and counts the PDU. It fails without a cipher, and after a failed key update
// the cipher stays empty, so later calls fail as well.
bool rdpStandardSecurity::security_encrypt(uint8_t* data, int length) {
    if (!rc4EncryptKey || length < 0)
        return false;
    // One key serves 4096 PDUs, at counts 0 to 4095; the next one finds 4096 and updates first.
    // The host switches at the same PDU, so a miscount garbles everything after it.
    if (encryptUseCount > 4095) {
        // MS-RDPBCGR 5.3.7: a failed update leaves no key to go on with.
        const bool updated = security_key_update(encryptKey.data(), encryptUpdateKey.data(), rc4KeyLength);
        rc4EncryptKey.reset();
        // The new cipher starts its key stream from the beginning under the updated key.
        rc4EncryptKey.reset(updated ? crypto_rc4_init(encryptKey.data(), static_cast<uint32_t>(rc4KeyLength))
                                    : nullptr);
        encryptUseCount = 0;
        if (!rc4EncryptKey)
            return false;
    }
    crypto_rc4(rc4EncryptKey.get(), static_cast<uint32_t>(length), data, data);
    ++encryptUseCount;
    ++encryptChecksumUseCount;
    return true;
}

// Mirror of security_encrypt for received PDUs, with its own key, cipher and counts.
bool rdpStandardSecurity::security_decrypt(uint8_t* data, int length) {
    if (!rc4DecryptKey) {
        // An encrypted PDU although this engine set up no keys: in
        // pass-through mode the browser client owns the security, which
        // the host's encryption level must allow.
        if (m_rdp.passThrough) {
            // The session is held weakly and may already be gone, in which case the browser cannot
            // be told and only a log entry is left.
            auto session = m_rdp.m_settings->RdpSession().lock();
            auto browser = session ? session->browserSession() : nullptr;
            if (browser)
                browser->ControlError(QCoreApplication::translate(
                    "rdpRdp",
                    "Error Connecting.\nPlease make sure the RDP Encryption level on the host "
                    "machine is set to Low."));
            else
                RDP_LOG_LOCK_FAILED("security_decrypt");
        }
        return false;
    }
    if (length < 0)
        return false;
    if (decryptUseCount > 4095) {
        const bool updated = security_key_update(decryptKey.data(), decryptUpdateKey.data(), rc4KeyLength);
        rc4DecryptKey.reset();
        rc4DecryptKey.reset(updated ? crypto_rc4_init(decryptKey.data(), static_cast<uint32_t>(rc4KeyLength))
                                    : nullptr);
        // Reset together with the key; decryptChecksumUseCount is left alone, as the salted MAC
        // goes on numbering.
        decryptUseCount = 0;
        if (!rc4DecryptKey)
            return false;
    }
    crypto_rc4(rc4DecryptKey.get(), static_cast<uint32_t>(length), data, data);
    // Counted here, before the caller has checked the MAC, which is why the salted check subtracts
    // one.
    ++decryptUseCount;
    ++decryptChecksumUseCount;
    return true;
}

namespace {

// MS-RDPBCGR 5.3.6.1: MD5(key + pad2 + SHA1(key + pad1 + length + data
// [+ count])), first 8 bytes.
void mac_signature(const uint8_t* key, int keyLength, const uint8_t* data, uint32_t length,
                   const uint8_t* count, uint8_t* output) {
    uint8_t pad1[40];
    uint8_t pad2[48];
    fill_pad(pad1, sizeof pad1, 0x36);
    fill_pad(pad2, sizeof pad2, 0x5C);
    // The length is hashed as four little-endian bytes and counts the data alone, without pads or
    // key.
    uint8_t lengthLe[4];
    security_UINT32_le(lengthLe, length);

    uint8_t shaDigest[CRYPTO_SHA1_DIGEST_LENGTH];
    crypto_sha1_struct* sha1 = crypto_sha1_init();
    crypto_sha1_update(sha1, key, static_cast<size_t>(keyLength));
    crypto_sha1_update(sha1, pad1, sizeof pad1);
    crypto_sha1_update(sha1, lengthLe, sizeof lengthLe);
    crypto_sha1_update(sha1, data, length);
    if (count)
        crypto_sha1_update(sha1, count, 4);
    crypto_sha1_final(sha1, shaDigest);
    crypto_sha1_free(sha1);

    uint8_t md5Digest[CRYPTO_MD5_DIGEST_LENGTH];
    crypto_md5_struct* md5 = crypto_md5_init();
    crypto_md5_update(md5, key, static_cast<size_t>(keyLength));
    crypto_md5_update(md5, pad2, sizeof pad2);
    crypto_md5_update(md5, shaDigest, sizeof shaDigest);
    crypto_md5_final(md5, md5Digest);
    crypto_md5_free(md5);

    // Only the first 8 of the 16 MD5 bytes travel in the PDU.
    std::memcpy(output, md5Digest, kMacLength);
}

}  // namespace

// The same key and computation serve both directions, so sender and receiver share this function.
void rdpStandardSecurity::security_mac_signature(const uint8_t* data, uint32_t length, uint8_t* output) {
    mac_signature(signKey.data(), rc4KeyLength, data, length, nullptr, output);
}

void rdpStandardSecurity::security_salted_mac_signature(const uint8_t* data, uint32_t length, int encryption,
                                           uint8_t* output) {
    // Both sides number packets from 0 (MS-RDPBCGR 5.3.6.1.1); a received
    // PDU has already been counted by its decryption.
    uint8_t count[4];
    // For sending, the count is read before encryption and is 0 for the first PDU. For receiving,
    // decryption has already raised it to 1, so 1 - 1 gives 0 again.
    security_UINT32_le(count, encryption ? static_cast<uint32_t>(encryptChecksumUseCount)
                                         : static_cast<uint32_t>(decryptChecksumUseCount - 1));
    mac_signature(signKey.data(), rc4KeyLength, data, length, count, output);
}

// HMAC-SHA1 over the data and the number of PDUs encrypted so far, cut to 8 bytes. It must run
// before security_fips_encrypt, which raises that number.
void rdpStandardSecurity::security_hmac_signature(const uint8_t* data, int length, uint8_t* output) {
    uint8_t count[4];
    security_UINT32_le(count, static_cast<uint32_t>(encryptUseCount));
    uint8_t digest[CRYPTO_SHA1_DIGEST_LENGTH] = {};
    crypto_hmac_sha1_init(fipsHmac.get(), fipsSignKey.data(), static_cast<uint32_t>(fipsSignKey.size()));
    crypto_hmac_update(fipsHmac.get(), data, static_cast<uint32_t>(length));
    crypto_hmac_update(fipsHmac.get(), count, sizeof count);
    crypto_hmac_final(fipsHmac.get(), digest, sizeof digest);
    std::memcpy(output, digest, kMacLength);
}

// Works in place on whole 8-byte blocks; the caller has already added the padding. The count rises
// only on success.
bool rdpStandardSecurity::security_fips_encrypt(uint8_t* data, int length) {
    if (!fipsEncrypt || length < 0)
        return false;
    if (!crypto_des3_encrypt(fipsEncrypt.get(), static_cast<uint32_t>(length), data, data))
        return false;
    ++encryptUseCount;
    return true;
}

// Leaves decryptUseCount alone: security_fips_check_signature still needs the old value and
// advances it itself.
bool rdpStandardSecurity::security_fips_decrypt(uint8_t* data, int length) {
    if (!fipsDecrypt || length < 0)
        return false;
    return crypto_des3_decrypt(fipsDecrypt.get(), static_cast<uint32_t>(length), data, data);
}

// Expects decrypted data without its padding. It must be called exactly once for each received
// PDU, in order, because it advances the count whether or not the signature matches.
bool rdpStandardSecurity::security_fips_check_signature(const uint8_t* data, int length, const uint8_t* signature) {
    if (!fipsHmac)
        return false;
    uint8_t count[4];
    security_UINT32_le(count, static_cast<uint32_t>(decryptUseCount));
    uint8_t digest[CRYPTO_SHA1_DIGEST_LENGTH] = {};
    crypto_hmac_sha1_init(fipsHmac.get(), fipsSignKey.data(), static_cast<uint32_t>(fipsSignKey.size()));
    crypto_hmac_update(fipsHmac.get(), data, static_cast<uint32_t>(length));
    crypto_hmac_update(fipsHmac.get(), count, sizeof count);
    crypto_hmac_final(fipsHmac.get(), digest, sizeof digest);
    ++decryptUseCount;
    return std::memcmp(digest, signature, kMacLength) == 0;
}

bool rdpStandardSecurity::rdp_decrypt(wStreamView* s, int length, uint16_t flags) {
    WarningEpisode each;  // a run of its own for every PDU
    return rdp_decrypt(s, length, flags, each);
}

// Checks and decrypts the security part at the stream position, in place. On success the stream
// stands at the first plain byte of the body. The length counts the MAC or FIPS header as well as
// the data. The episode decides only whether a refusal is logged, never the result.
bool rdpStandardSecurity::rdp_decrypt(wStreamView* s, int length, uint16_t flags, WarningEpisode& refused) {
    // `length` comes from the host's own headers: it must fit the stream
    // before any byte of it is read or decrypted.
    if (length < 0 || static_cast<size_t>(length) > Stream_Left(s)) {
        if (refused.refused())
            DECRYPT_WARN() << "length" << length << "beyond the" << Stream_Left(s) << "bytes left";
        m_rdp.rdp_note_failure(QStringLiteral("the encrypted part's length runs past the PDU"));
        return false;
    }

    if (isFips()) {
        // MS-RDPBCGR 2.2.8.1.1.2.3: length (2), version (1), padding (1), MAC (8).
        if (length < kFipsHeaderLength) {
            if (refused.refused())
                DECRYPT_WARN() << "FIPS security header needs" << kFipsHeaderLength << "bytes, has" << length;
            return false;
        }
        // Passes over the length and version fields to reach the padding count.
        Stream_Skip(s, 3);
        const uint8_t pad = Stream_Get_U8(s);
        const uint8_t* signature = Stream_Pointer(s);
        Stream_Skip(s, kMacLength);
        // A length of 84 leaves 72 bytes of cipher text; with a padding of 3, the signature covers
        // the first 69.
        const int dataLength = length - kFipsHeaderLength;
        // The padding fills at most one cipher block of the data.
        if (pad > 7 || pad > dataLength) {
            if (refused.refused())
                DECRYPT_WARN() << "FIPS padding" << pad << "invalid for" << dataLength << "bytes";
            return false;
        }
        uint8_t* data = Stream_Pointer(s);
        if (!security_fips_decrypt(data, dataLength)) {
            qDebug("FATAL: cannot decrypt");
            m_rdp.rdp_note_failure(QStringLiteral("the host's PDU could not be decrypted"));
            return false;
        }
        // The signature is over plain text, so it can be checked only after decryption, and the
        // padding is left out just as on the sending side.
        if (!security_fips_check_signature(data, dataLength - pad, signature)) {
            qDebug("FATAL: invalid packet signature");
            m_rdp.rdp_note_failure(QStringLiteral("the signature of the host's PDU does not match"));
            return false;
        }
        // No reader may see the padding.
        Stream_SetLength(s, static_cast<uint32_t>(Stream_Offset(s) + static_cast<size_t>(dataLength - pad)));
        return true;
    }

    if (length < kMacLength) {
        if (refused.refused())
            DECRYPT_WARN() << "MAC needs" << kMacLength << "bytes, has" << length;
        return false;
    }
    uint8_t wanted[kMacLength];
    // Moves the stream past the MAC, so that the data pointer below is the start of the cipher
    // text.
    Stream_Get_Bytes(s, wanted, kMacLength);
    const int dataLength = length - kMacLength;
    uint8_t* data = Stream_Pointer(s);
    if (!security_decrypt(data, dataLength))
        return false;
    // Computed from the decrypted bytes. The flags of the received PDU, not doSecureChecksum,
    // choose between the plain and the salted form.
    uint8_t computed[kMacLength];
    if (flags & SEC_SECURE_CHECKSUM)
        security_salted_mac_signature(data, static_cast<uint32_t>(dataLength), 0, computed);
    else
        security_mac_signature(data, static_cast<uint32_t>(dataLength), computed);
    if (std::memcmp(wanted, computed, kMacLength) != 0) {
        if (refused.refused())
            DECRYPT_WARN() << "MAC mismatch";
        m_rdp.rdp_note_failure(QStringLiteral("the MAC of the host's PDU does not match"));
        return false;
    }
    return true;
}

// Answers false while there are no settings, which selects the RC4 path.
bool rdpStandardSecurity::isFips() const {
    return m_rdp.m_settings && m_rdp.m_settings->EncryptionMethods == ENCRYPTION_METHOD_FIPS;
}

// Frees the cipher objects but keeps keys and counters. From then on the encrypt and decrypt
// functions return false until new ciphers are built.
void rdpStandardSecurity::releaseCiphers() {
    rc4DecryptKey.reset();
    rc4EncryptKey.reset();
    fipsEncrypt.reset();
    fipsDecrypt.reset();
    fipsHmac.reset();
}

// These deleters let the owning pointers release each object through its matching free function,
// so a reset or the owner's destruction is enough.
void crypto_rc4_free_t::operator()(crypto_rc4_struct* rc4) const { crypto_rc4_free(rc4); }
void crypto_des3_free_t::operator()(crypto_des3_struct* des3) const { crypto_des3_free(des3); }
void crypto_hmac_free_t::operator()(crypto_hmac_struct* hmac) const { crypto_hmac_free(hmac); }
void rdpCertificateFree::operator()(rdpCertificate* certificate) const { certificate_free(certificate); }
