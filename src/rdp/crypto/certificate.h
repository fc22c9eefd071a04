// The RDP host's server certificate (MS-RDPBCGR 2.2.1.4.3.1): the
// proprietary form with its "RSA1" key blob, whose signature is checked with
// the Terminal Services signing key, and the X.509 certificate chain, whose
// last certificate gives the key. Only the RSA public key is kept, in the
// little-endian form the RSA routine of the crypto adapter takes.
//
// The host is not authenticated by this: the signing key's private half is
// public, and the X.509 chain is not verified against any trust anchor.
#pragma once

#include "runtime/Stream.h"
#include "runtime/WinTypes.h"

#include <QByteArray>

#include <cstdint>

// Bounds of a usable key. The modulus must cover the longest value
// encrypted with it (the 48-byte licensing pre-master secret) and fit the
// 264-byte encrypted client random buffer with its 8 bytes of padding
// (MS-RDPBCGR 2.2.1.10.1); the exponent is one 32-bit field.
constexpr uint32_t CERT_MIN_MODULUS_LENGTH = 48;
constexpr uint32_t CERT_MAX_MODULUS_LENGTH = 256;
constexpr uint32_t CERT_MAX_EXPONENT_LENGTH = 4;

// MS-RDPBCGR 2.2.1.4.3.1 dwVersion
constexpr uint32_t CERT_CHAIN_VERSION_1 = 0x00000001;
constexpr uint32_t CERT_CHAIN_VERSION_2 = 0x00000002;
constexpr uint32_t CERT_CHAIN_VERSION_MASK = 0x7FFFFFFF;
constexpr uint32_t CERT_TEMPORARY_FLAG = 0x80000000;

// MS-RDPBCGR 2.2.1.4.3.1.1
constexpr uint32_t SIGNATURE_ALG_RSA = 0x00000001;
constexpr uint32_t KEY_EXCHANGE_ALG_RSA = 0x00000001;
constexpr uint16_t BB_RSA_KEY_BLOB = 0x0006;
constexpr uint16_t BB_RSA_SIGNATURE_BLOB = 0x0008;
constexpr uint32_t RSA1_MAGIC = 0x31415352;  // "RSA1"
constexpr uint16_t PROPRIETARY_SIGNATURE_BLOB_LENGTH = 72;
constexpr int PROPRIETARY_SIGNATURE_LENGTH = 64;

// The public half of the Terminal Services signing key, MS-RDPBCGR
// 5.3.3.1.1, little-endian.
extern const BYTE tssk_modulus[64];
extern const BYTE tssk_exponent[4];

// The RSA public key: the modulus (ModulusLength bytes) and the exponent,
// both little-endian. Modulus is null while no key is held.
struct rdpCertInfo {
    BYTE* Modulus = nullptr;
    uint64_t ModulusLength = 0;
    BYTE exponent[4] = {0, 0, 0, 0};
};

// One certificate of an X.509 chain as received (DER bytes).
struct rdpCertBlob {
    uint32_t length = 0;
    BYTE* data = nullptr;
};

struct rdpX509CertChain {
    uint32_t count = 0;
    rdpCertBlob* array = nullptr;
};

struct rdpCertificate {
    rdpCertInfo cert_info;
    rdpX509CertChain* x509_cert_chain = nullptr;  // owned; null for a proprietary certificate
};

rdpCertificate* certificate_new();
// Frees the chain, the modulus and the certificate; null is allowed.
void certificate_free(rdpCertificate* certificate);

// 1 when a public key was read; 0 when the data is empty or the certificate
// is refused; -1 when the data has fewer than 4 bytes or an unknown
// version. On anything but 1 the certificate holds no key. A refusal is
// logged, or, handed a ReadFault, noted there (runtime/ReadFault.h).
int certificate_read_server_certificate(rdpCertificate* certificate, const QByteArray& data,
                                        ReadFault* fault = nullptr);

// Both take the stream just after dwVersion (which must lie in the same
// stream, 4 bytes before the position).
bool certificate_read_server_proprietary_certificate(rdpCertificate* certificate, wStreamView* s,
                                                    ReadFault* fault = nullptr);
bool certificate_read_server_x509_certificate_chain(rdpCertificate* certificate, wStreamView* s,
                                                   ReadFault* fault = nullptr);

// Extracts the RSA public key of one DER certificate into info (replacing
// any key it held). On failure info holds no key.
bool certificate_read_x509_certificate(const rdpCertBlob* cert, rdpCertInfo* info, ReadFault* fault = nullptr);

rdpX509CertChain* certificate_new_x509_certificate_chain(uint32_t count);
void certificate_free_x509_certificate_chain(rdpX509CertChain* chain);

// Releases the key held by info (null is allowed).
void certificate_free_cert_info(rdpCertInfo* info);
