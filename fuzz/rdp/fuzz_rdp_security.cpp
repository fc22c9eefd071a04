// Received-PDU decryption of standard RDP security: an engine with keys
// set up for the method the first input byte chooses (40-bit, 128-bit or
// FIPS) checks and decrypts the rest as the bytes after a basic security
// header, with a length argument that may disagree with the bytes present.

#include "FuzzSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Security.h"
#include "rdp/crypto/certificate.h"
#include "rdp/settings/Settings.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 70000)
        return 0;

    auto session = fuzz_rdp::make_session();
    if (!session)
        return 0;
    rdpRdp* rdp = session->context->rdp();
    rdpSettings* settings = rdp->settings().get();
    static const uint32_t kMethods[] = {ENCRYPTION_METHOD_40BIT, ENCRYPTION_METHOD_128BIT,
                                        ENCRYPTION_METHOD_FIPS};
    settings->Encryption = true;
    settings->EncryptionMethods = kMethods[data[0] % 3];
    rdp->security.serverRandom = QByteArray(32, 0x11);
    rdp->security.serverCertificate.reset(certificate_new());
    rdp->security.serverCertificate->cert_info.Modulus = new BYTE[64];
    std::memset(rdp->security.serverCertificate->cert_info.Modulus, 0xFF, 64);
    rdp->security.serverCertificate->cert_info.ModulusLength = 64;
    rdp->security.serverCertificate->cert_info.exponent[0] = 3;
    if (!rdp->security.rdp_client_establish_keys())
        return 0;

    // The length argument: the bytes present, or a value taken from the input.
    const uint16_t flags = (data[0] & 0x80) ? (SEC_ENCRYPT | SEC_SECURE_CHECKSUM) : SEC_ENCRYPT;
    const int given = (data[1] << 8) | data[2];
    std::vector<uint8_t> pdu(data + 3, data + size);
    const int length = (data[0] & 0x40) ? given - 1000 : int(pdu.size());
    wStream s(pdu.data(), uint32_t(pdu.size()));
    rdp->security.rdp_decrypt(&s, length, flags);
    return 0;
}
