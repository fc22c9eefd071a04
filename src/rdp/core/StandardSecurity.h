#pragma once

// The standard RDP security context of one connection (MS-RDPBCGR 5.3):
// the randoms and the host's certificate of the security exchange, the
// session keys, the RC4 and FIPS cipher states with their use counters, and
// the protection of every slow-path PDU. The engine (rdpRdp) holds one; it
// writes the exchange through the engine's transport.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>

class WarningEpisode;
class rdpRdp;
struct rdpCertificate;
struct wStream;
struct wStreamView;
struct crypto_rc4_struct;
struct crypto_des3_struct;
struct crypto_hmac_struct;

// The owners of the cipher states, released by their own functions.
struct crypto_rc4_free_t {
    void operator()(crypto_rc4_struct* rc4) const;
};
struct crypto_des3_free_t {
    void operator()(crypto_des3_struct* des3) const;
};
struct crypto_hmac_free_t {
    void operator()(crypto_hmac_struct* hmac) const;
};
struct rdpCertificateFree {
    void operator()(rdpCertificate* certificate) const;
};

class rdpStandardSecurity {
public:
    explicit rdpStandardSecurity(rdpRdp& rdp) : m_rdp(rdp) {}
    rdpStandardSecurity(const rdpStandardSecurity&) = delete;
    rdpStandardSecurity& operator=(const rdpStandardSecurity&) = delete;

    bool rdp_client_establish_keys();
    bool security_establish_keys();
    uint32_t rdp_security_stream_out(wStream* s, int length);
    bool security_encrypt(uint8_t* data, int length);
    bool security_decrypt(uint8_t* data, int length);
    void security_mac_signature(const uint8_t* data, uint32_t length, uint8_t* output);
    void security_salted_mac_signature(const uint8_t* data, uint32_t length, int encryption,
                                       uint8_t* output);
    void security_hmac_signature(const uint8_t* data, int length, uint8_t* output);
    bool security_fips_encrypt(uint8_t* data, int length);
    bool security_fips_decrypt(uint8_t* data, int length);
    bool security_fips_check_signature(const uint8_t* data, int length, const uint8_t* signature);
    // `s` stands just after the basic security header, `length` counts the
    // bytes from there to the end of the PDU, `flags` are that header's.
    // Every refusal is logged.
    bool rdp_decrypt(wStreamView* s, int length, uint16_t flags);
    // The same for a receive path that logs a run of refused PDUs once: a
    // refusal is logged when it opens the run `refused`.
    bool rdp_decrypt(wStreamView* s, int length, uint16_t flags, WarningEpisode& refused);

    // The settings chose the FIPS method.
    bool isFips() const;
    // Releases the cipher states: RC4 decrypt and encrypt, then the FIPS
    // triple-DES encrypt and decrypt, then the HMAC.
    void releaseCiphers();

    // All zero until keys are set up.
    std::array<uint8_t, 32> clientRandom{};
    std::unique_ptr<rdpCertificate, rdpCertificateFree> serverCertificate;  // certificate_new
    QByteArray serverRandom;
    QByteArray serverCertificateData;
    std::unique_ptr<crypto_rc4_struct, crypto_rc4_free_t> rc4DecryptKey;
    int32_t decryptUseCount = 0;
    int32_t decryptChecksumUseCount = 0;
    std::unique_ptr<crypto_rc4_struct, crypto_rc4_free_t> rc4EncryptKey;
    int32_t encryptUseCount = 0;
    int32_t encryptChecksumUseCount = 0;
    std::unique_ptr<crypto_des3_struct, crypto_des3_free_t> fipsEncrypt;
    std::unique_ptr<crypto_des3_struct, crypto_des3_free_t> fipsDecrypt;
    std::unique_ptr<crypto_hmac_struct, crypto_hmac_free_t> fipsHmac;
    uint32_t secFlags = 0;
    int32_t doCrypt = 0;
    int32_t doSecureChecksum = 0;
    std::array<uint8_t, 16> signKey{};
    std::array<uint8_t, 16> decryptKey{};
    std::array<uint8_t, 16> encryptKey{};
    std::array<uint8_t, 16> decryptUpdateKey{};
    std::array<uint8_t, 16> encryptUpdateKey{};
    int32_t rc4KeyLength = 0;
    std::array<uint8_t, 20> fipsSignKey{};
    std::array<uint8_t, 24> fipsEncryptKey{};
    std::array<uint8_t, 24> fipsDecryptKey{};

private:
    rdpRdp& m_rdp;
};
