#include "rdp/crypto/certificate.h"

#include "rdp/crypto/ber.h"
#include "rdp/crypto/crypto.h"
#include "runtime/ReadFault.h"

#include <QDebug>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

// MS-RDPBCGR 5.3.3.1.1
const BYTE tssk_modulus[64] = {
    0x3d, 0x3a, 0x5e, 0xbd, 0x72, 0x43, 0x3e, 0xc9, 0x4d, 0xbb, 0xc1, 0x1e, 0x4a, 0xba, 0x5f, 0xcb,
    0x3e, 0x88, 0x20, 0x87, 0xef, 0xf5, 0xc1, 0xe2, 0xd7, 0xb7, 0x6b, 0x9a, 0xf2, 0x52, 0x45, 0x95,
    0xce, 0x63, 0x65, 0x6b, 0x58, 0x3a, 0xfe, 0xef, 0x7c, 0xe7, 0xbf, 0xfe, 0x3d, 0xf6, 0x5c, 0x7d,
    0x6c, 0x5e, 0x06, 0x09, 0x1a, 0xf5, 0x61, 0xbb, 0x20, 0x93, 0x09, 0x5f, 0x05, 0x6d, 0xea, 0x87};

const BYTE tssk_exponent[4] = {0x5b, 0x7b, 0x88, 0xc0};

namespace {

const char kProprietarySignature[] = "bool certificate_read_server_proprietary_certificate(rdpCertificate*, wStream*)";
const char kChainSignature[] = "bool certificate_read_server_x509_certificate_chain(rdpCertificate*, wStream*)";
const char kX509Signature[] = "BOOL certificate_read_x509_certificate(rdpCertBlob*, rdpCertInfo*)";

// A refused certificate: its line, and, for a caller that reports the
// refusal (ReadFault.h), its cause.
bool refuse(ReadFault* fault, const char* signature, const QString& reason) {
    Stream_RefusalLine(fault, reason) << signature << reason;
    return false;
}

// Hands a key over to info, replacing what it held.
void storeKey(rdpCertInfo* info, const std::vector<BYTE>& modulus, const BYTE exponent[4]) {
    certificate_free_cert_info(info);
    info->Modulus = new BYTE[modulus.size()];
    std::memcpy(info->Modulus, modulus.data(), modulus.size());
    info->ModulusLength = modulus.size();
    std::memcpy(info->exponent, exponent, 4);
}

bool modulusInBounds(uint64_t length) {
    return length >= CERT_MIN_MODULUS_LENGTH && length <= CERT_MAX_MODULUS_LENGTH;
}

// A view over the bytes (none for null data), so that a certificate read
// allocates no stream.
wStreamView streamOver(const BYTE* data, uint32_t length) {
    static const BYTE empty[1] = {0};
    return wStreamView(data ? data : empty, data ? length : 0);
}

} // namespace

rdpCertificate* certificate_new() {
    return new rdpCertificate;
}

void certificate_free(rdpCertificate* certificate) {
    if (!certificate)
        return;
    certificate_free_x509_certificate_chain(certificate->x509_cert_chain);
    certificate_free_cert_info(&certificate->cert_info);
    delete certificate;
}

void certificate_free_cert_info(rdpCertInfo* info) {
    if (!info)
        return;
    delete[] info->Modulus;
    info->Modulus = nullptr;
    info->ModulusLength = 0;
    std::memset(info->exponent, 0, sizeof info->exponent);
}

rdpX509CertChain* certificate_new_x509_certificate_chain(uint32_t count) {
    auto* chain = new rdpX509CertChain;
    chain->count = count;
    chain->array = count ? new rdpCertBlob[count]() : nullptr;
    return chain;
}

void certificate_free_x509_certificate_chain(rdpX509CertChain* chain) {
    if (!chain)
        return;
    for (uint32_t i = 0; i < chain->count; ++i)
        delete[] chain->array[i].data;
    delete[] chain->array;
    delete chain;
}

// ---- reading ------------------------------------------------------------------

int certificate_read_server_certificate(rdpCertificate* certificate, const QByteArray& data, ReadFault* fault) {
    if (!certificate)
        return 0;
    certificate_free_cert_info(&certificate->cert_info);
    if (data.isEmpty())
        return 0;
    if (data.size() < 4)
        return -1;
    wStreamView stream = streamOver(reinterpret_cast<const BYTE*>(data.constData()), static_cast<uint32_t>(data.size()));
    wStreamView* s = &stream;
    // The top bit flags a temporary certificate (MS-RDPBCGR 2.2.1.4.3.1).
    const uint32_t version = Stream_Get_U32(s) & CERT_CHAIN_VERSION_MASK;
    bool ok = false;
    switch (version) {
    case CERT_CHAIN_VERSION_1:
        ok = certificate_read_server_proprietary_certificate(certificate, s, fault);
        break;
    case CERT_CHAIN_VERSION_2:
        ok = certificate_read_server_x509_certificate_chain(certificate, s, fault);
        break;
    default:
        return -1;
    }
    return ok ? 1 : 0;
}

bool certificate_read_server_proprietary_certificate(rdpCertificate* certificate, wStreamView* s, ReadFault* fault) {
    if (!certificate || !s)
        return false;
    const auto refuseProprietary = [fault](const char* reason) {
        return refuse(fault, kProprietarySignature, QLatin1String(reason));
    };
    const auto has = [s, fault](const wStreamView* in, size_t needed) {
        return Stream_CheckRequiredLength(kProprietarySignature, "proprietary certificate", in ? in : s, needed,
                                          fault);
    };
    // The signature covers the blob from dwVersion on; the caller has just
    // read it from this stream.
    if (Stream_Offset(s) < 4)
        return refuseProprietary("dwVersion is not in the stream");
    const BYTE* signedStart = Stream_Pointer(s) - 4;

    if (!has(s, 12))
        return false;
    const uint32_t sigAlgId = Stream_Get_U32(s);
    const uint32_t keyAlgId = Stream_Get_U32(s);
    const uint16_t keyBlobType = Stream_Get_U16(s);
    const uint16_t keyBlobLength = Stream_Get_U16(s);
    if (sigAlgId != SIGNATURE_ALG_RSA || keyAlgId != KEY_EXCHANGE_ALG_RSA)
        return refuseProprietary("dwSigAlgId or dwKeyAlgId is not RSA");
    if (keyBlobType != BB_RSA_KEY_BLOB)
        return refuseProprietary("wPublicKeyBlobType is not BB_RSA_KEY_BLOB");
    if (!has(s, keyBlobLength))
        return false;
    // The key is read from its own blob only; the signature blob follows it.
    wStreamView keyBlob = Stream_SubView(s, keyBlobLength);
    const BYTE* signedEnd = Stream_Pointer(s);
    if (!has(&keyBlob, 20))
        return false;

    // RSA_PUBLIC_KEY, MS-RDPBCGR 2.2.1.4.3.1.1.1
    const uint32_t magic = Stream_Get_U32(&keyBlob);
    const uint32_t keyLength = Stream_Get_U32(&keyBlob);
    Stream_Skip(&keyBlob, 4);  // bitlen
    const uint32_t dataLength = Stream_Get_U32(&keyBlob);
    BYTE exponent[4];
    Stream_Get_Bytes(&keyBlob, exponent, 4);
    if (magic != RSA1_MAGIC)
        return refuseProprietary("the key blob's magic is not RSA1");
    // keylen counts the modulus and its 8 bytes of padding; checked before
    // any subtraction or allocation so a lying value cannot wrap.
    if (keyLength < 8 || !modulusInBounds(keyLength - 8))
        return refuse(fault, kProprietarySignature, QStringLiteral("modulus length out of bounds: %1").arg(keyLength));
    // The blob is the 20-byte header and the keylen bytes, nothing more.
    if (keyBlobLength != 20 + keyLength)
        return refuse(fault, kProprietarySignature,
                      QStringLiteral("wPublicKeyBlobLen %1 is not 20 + keylen %2").arg(keyBlobLength).arg(keyLength));
    const uint32_t modulusLength = keyLength - 8;
    // datalen is the most a block under this modulus can carry.
    if (dataLength != modulusLength - 1)
        return refuse(fault, kProprietarySignature,
                      QStringLiteral("datalen %1 does not fit a modulus of %2 bytes")
                          .arg(dataLength)
                          .arg(modulusLength));
    std::vector<BYTE> modulus(modulusLength);
    Stream_Get_Bytes(&keyBlob, modulus.data(), modulusLength);

    if (!has(s, 4))
        return false;
    const uint16_t sigBlobType = Stream_Get_U16(s);
    const uint16_t sigBlobLength = Stream_Get_U16(s);
    if (sigBlobType != BB_RSA_SIGNATURE_BLOB)
        return refuseProprietary("wSignatureBlobType is not BB_RSA_SIGNATURE_BLOB");
    if (sigBlobLength != PROPRIETARY_SIGNATURE_BLOB_LENGTH)
        return refuse(fault, kProprietarySignature,
                      QStringLiteral("wSignatureBlobLen is not 72: %1").arg(sigBlobLength));
    if (!has(s, sigBlobLength))
        return false;
    BYTE signature[PROPRIETARY_SIGNATURE_LENGTH];
    Stream_Get_Bytes(s, signature, sizeof signature);
    Stream_Skip(s, sigBlobLength - sizeof signature);

    // MS-RDPBCGR 5.3.3.1.3: the signature, decrypted with the public signing
    // key, starts with the MD5 digest of the signed bytes.
    const QByteArray digest =
        md5_process(QByteArray(reinterpret_cast<const char*>(signedStart), static_cast<int>(signedEnd - signedStart)));
    BYTE decrypted[sizeof tssk_modulus];
    if (crypto_rsa_public_decrypt(signature, sizeof signature, sizeof tssk_modulus, tssk_modulus, tssk_exponent,
                                  decrypted) < 0 ||
        std::memcmp(decrypted, digest.constData(), CRYPTO_MD5_DIGEST_LENGTH) != 0)
        return refuseProprietary("the signature does not match the certificate");

    storeKey(&certificate->cert_info, modulus, exponent);
    return true;
}

bool certificate_read_server_x509_certificate_chain(rdpCertificate* certificate, wStreamView* s, ReadFault* fault) {
    if (!certificate || !s)
        return false;
    const auto has = [s, fault](size_t needed) {
        return Stream_CheckRequiredLength(kChainSignature, "X.509 certificate chain", s, needed, fault);
    };
    if (!has(4))
        return false;
    const uint32_t count = Stream_Get_U32(s);
    // MS-RDPELE 2.2.1.4.2: the chain holds at least two certificates, the
    // host's last and the one that signed it before it. With a single one
    // that one would be taken for the host's key although it may be its
    // issuer's. Each certificate needs at least its 4-byte length: a larger
    // count is a lie, refused before the chain is allocated for it.
    if (count < 2 || (count & 0x80000000u) || count > Stream_Left(s) / 4)
        return refuse(fault, kChainSignature, QStringLiteral("unusable NumCertBlobs: %1").arg(count));

    certificate_free_x509_certificate_chain(certificate->x509_cert_chain);
    certificate_free_cert_info(&certificate->cert_info);
    certificate->x509_cert_chain = certificate_new_x509_certificate_chain(count);
    rdpX509CertChain* chain = certificate->x509_cert_chain;

    for (uint32_t i = 0; i < count; ++i) {
        if (!has(4))
            return false;
        const uint32_t length = Stream_Get_U32(s);
        if (!has(length))
            return false;
        rdpCertBlob& blob = chain->array[i];
        blob.data = new BYTE[length ? length : 1];
        blob.length = length;
        Stream_Get_Bytes(s, blob.data, length);

        if (count - i == 2) {
            // The licence server's certificate: it must parse, but its key
            // is not used.
            rdpCertInfo licenseKey;
            const bool ok = certificate_read_x509_certificate(&blob, &licenseKey, fault);
            certificate_free_cert_info(&licenseKey);
            if (!ok)
                return false;
        } else if (count - i == 1) {
            return certificate_read_x509_certificate(&blob, &certificate->cert_info, fault);
        }
    }
    return false;
}

bool certificate_read_x509_certificate(const rdpCertBlob* cert, rdpCertInfo* info, ReadFault* fault) {
    if (!cert || !info)
        return false;
    certificate_free_cert_info(info);

    wStreamView blob = streamOver(cert->data, cert->length);
    int step = 0;
    const char* name = "Certificate tag";
    int length = 0;

    // The walk's one line names the element it stopped at: a critical, or
    // detail at debug level for a caller that reports the refusal.
    auto fail = [&]() {
        QDebug line = fault ? QMessageLogger().debug() : QMessageLogger().critical();
        line.noquote() << kX509Signature << "error reading when reading certificate: part" << name << "error:" << step;
        if (fault)
            fault->note(QStringLiteral("the X.509 certificate's %1 could not be read").arg(QLatin1String(name)));
        return false;
    };
    auto at = [&](int number, const char* stepName) {
        step = number;
        name = stepName;
    };
    wStreamView* s = &blob;
    const auto has = [&](size_t needed) {
        return Stream_CheckRequiredLength(name, "X.509 certificate", s, needed, fault);
    };
    // A skipped element must lie within the data.
    auto skip = [&](int bytes) {
        return bytes >= 0 && has(static_cast<size_t>(bytes)) &&
               (Stream_Skip(s, static_cast<size_t>(bytes)), true);
    };
    // A constructed element's content is held to its DER length, and that
    // length to what holds it (X.690 8.1.1): the next steps read inside it
    // only, so a lying length fails where it is read instead of letting the
    // walk take bytes of the element behind it.
    auto enter = [&](wStreamView* outer, wStreamView* inner) {
        if (length < 0 || static_cast<size_t>(length) > Stream_Left(outer))
            return false;
        *inner = Stream_SubView(outer, static_cast<size_t>(length));
        s = inner;
        return true;
    };

    // RFC 5280 4.1
    wStreamView certificate;
    wStreamView tbs;
    wStreamView versionTag;
    at(0, "Certificate tag");
    if (!ber_read_sequence_tag(s, &length, fault) || !enter(&blob, &certificate))
        return fail();
    at(1, "TBSCertificate");
    if (!ber_read_sequence_tag(s, &length, fault) || !enter(&certificate, &tbs))
        return fail();
    at(2, "Explicit Contextual Tag [0]");
    if (!ber_read_contextual_tag(s, 0, &length, true, fault) || !enter(&tbs, &versionTag))
        return fail();
    at(3, "version");
    uint32_t version = 0;
    if (!ber_read_integer(s, &version, fault))
        return fail();
    s = &tbs;
    at(4, "CertificateSerialNumber");
    if (!ber_read_integer(s, nullptr, fault))
        return fail();
    at(5, "AlgorithmIdentifier");
    if (!ber_read_sequence_tag(s, &length, fault) || !skip(length))
        return fail();
    at(6, "Issuer Name");
    if (!ber_read_sequence_tag(s, &length, fault) || !skip(length))
        return fail();
    at(7, "Validity");
    if (!ber_read_sequence_tag(s, &length, fault) || !skip(length))
        return fail();
    at(8, "Subject Name");
    if (!ber_read_sequence_tag(s, &length, fault) || !skip(length))
        return fail();
    at(9, "SubjectPublicKeyInfo Tag");
    wStreamView keyInfo;
    wStreamView keyBits;
    wStreamView rsaKey;
    if (!ber_read_sequence_tag(s, &length, fault) || !enter(&tbs, &keyInfo))
        return fail();
    at(10, "subjectPublicKeyInfo::AlgorithmIdentifier");
    if (!ber_read_sequence_tag(s, &length, fault) || !skip(length))
        return fail();
    at(11, "subjectPublicKeyInfo::subjectPublicKey");
    BYTE padding = 0;
    // The BIT STRING's length counts its unused-bits byte, read already.
    if (!ber_read_bit_string(s, &length, &padding, fault) || (--length, !enter(&keyInfo, &keyBits)))
        return fail();
    // RFC 8017 A.1.1 RSAPublicKey
    at(12, "RSAPublicKey Tag");
    if (!ber_read_sequence_tag(s, &length, fault) || !enter(&keyBits, &rsaKey))
        return fail();
    at(13, "modulusLength");
    int modulusLength = 0;
    if (!ber_read_integer_length(s, &modulusLength, fault))
        return fail();
    at(14, "zero padding");
    // A positive INTEGER whose top bit is set carries a leading zero byte.
    while (modulusLength > 0) {
        if (!has(1))
            return fail();
        if (*Stream_Pointer(s) != 0)
            break;
        Stream_Skip(s, 1);
        --modulusLength;
    }
    at(15, "modulusLength");
    if (!modulusInBounds(static_cast<uint64_t>(modulusLength))) {
        refuse(fault, kX509Signature, QStringLiteral("modulus length out of bounds: %1").arg(modulusLength));
        return fail();
    }
    if (!has(static_cast<size_t>(modulusLength)))
        return fail();
    std::vector<BYTE> modulus(static_cast<size_t>(modulusLength));
    Stream_Get_Bytes(s, modulus.data(), modulus.size());
    at(16, "modulus");
    int exponentLength = 0;
    if (!ber_read_integer_length(s, &exponentLength, fault))
        return fail();
    at(17, "publicExponent length");
    if (exponentLength < 0 || static_cast<uint32_t>(exponentLength) > CERT_MAX_EXPONENT_LENGTH ||
        !has(static_cast<size_t>(exponentLength)))
        return fail();
    BYTE exponent[4] = {0, 0, 0, 0};
    Stream_Get_Bytes(s, exponent + 4 - exponentLength, static_cast<size_t>(exponentLength));
    // DER leaves no bytes an element does not own (X.690 10.1): the
    // certificate fills its blob, and the version, the key info, its BIT
    // STRING and the RSAPublicKey end where what holds them does. A length
    // that stops short of its content fails instead of having the rest
    // ignored.
    at(18, "element ends");
    for (const wStreamView* element : {&blob, &versionTag, &keyInfo, &keyBits, &rsaKey})
        if (Stream_Left(element) != 0)
            return fail();

    // Big-endian in DER; little-endian for the RSA routine.
    crypto_reverse(modulus.data(), static_cast<int>(modulus.size()));
    crypto_reverse(exponent, 4);
    storeKey(info, modulus, exponent);
    return true;
}
