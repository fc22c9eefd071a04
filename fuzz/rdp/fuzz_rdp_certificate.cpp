// The server certificate reader on arbitrary bytes: as the certificate data
// of the server security data (both versions), and as one DER certificate.
#include "rdp/crypto/certificate.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size > 1 << 16)
        return 0;

    rdpCertificate* cert = certificate_new();
    const int result = certificate_read_server_certificate(
        cert, QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    // A key is held exactly when the reader reports one, and within bounds.
    const bool hasKey = cert->cert_info.Modulus != nullptr;
    if ((result == 1) != hasKey)
        std::abort();
    if (hasKey && (cert->cert_info.ModulusLength < CERT_MIN_MODULUS_LENGTH ||
                   cert->cert_info.ModulusLength > CERT_MAX_MODULUS_LENGTH))
        std::abort();
    certificate_free(cert);

    // The same bytes as a DER certificate, in a copy of exactly their size.
    BYTE* copy = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    rdpCertBlob blob{static_cast<uint32_t>(size), copy};
    rdpCertInfo info;
    if (certificate_read_x509_certificate(&blob, &info) &&
        (info.ModulusLength < CERT_MIN_MODULUS_LENGTH || info.ModulusLength > CERT_MAX_MODULUS_LENGTH))
        std::abort();
    certificate_free_cert_info(&info);
    std::free(copy);
    return 0;
}
