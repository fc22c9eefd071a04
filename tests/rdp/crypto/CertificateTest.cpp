// The server certificate reader on fixtures: proprietary certificates signed
// here with the published Terminal Services private key, an X.509 chain made
// with the openssl command line (fixtures/make-fixtures.sh), small DER
// certificates built in the test to reach the key bounds, and the key xrdp
// serves, when this machine has one.
#include "rdp/crypto/certificate.h"
#include "rdp/crypto/crypto.h"

#include "HexUtil.h"
#include "TsKey.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace {

using CertPtr = std::unique_ptr<rdpCertificate, decltype(&certificate_free)>;
CertPtr newCert() {
    return CertPtr(certificate_new(), &certificate_free);
}

QByteArray keyModulus(const rdpCertificate* cert) {
    return QByteArray(reinterpret_cast<const char*>(cert->cert_info.Modulus),
                      static_cast<int>(cert->cert_info.ModulusLength));
}

QByteArray keyExponent(const rdpCertificate* cert) {
    return QByteArray(reinterpret_cast<const char*>(cert->cert_info.exponent), 4);
}

void putU16(QByteArray& out, uint16_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void putU32(QByteArray& out, uint32_t v) {
    putU16(out, static_cast<uint16_t>(v));
    putU16(out, static_cast<uint16_t>(v >> 16));
}

QByteArray reversed(QByteArray bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray randomBytes(int n, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// ---- proprietary certificates (MS-RDPBCGR 2.2.1.4.3.1.1) ----------------------

struct Proprietary {
    uint32_t version = 1;
    uint32_t sigAlgId = 1;
    uint32_t keyAlgId = 1;
    uint16_t keyBlobType = 6;
    int keyBlobLength = -1;  // -1: 20 + keylen
    QByteArray magic = "RSA1";
    int keyLength = -1;  // -1: modulus length + 8
    QByteArray modulus = randomBytes(64, 1);
    int dataLength = -1;  // -1: modulus length - 1
    QByteArray exponent = hexBytes("01000100");
    uint16_t sigBlobType = 8;
    uint16_t sigBlobLength = 72;
    bool sign = true;

    // The blob as a host sends it, signed as MS-RDPBCGR 5.3.3.1.2 describes.
    QByteArray bytes() const {
        const int keylen = keyLength >= 0 ? keyLength : modulus.size() + 8;
        QByteArray out;
        putU32(out, version);
        putU32(out, sigAlgId);
        putU32(out, keyAlgId);
        putU16(out, keyBlobType);
        putU16(out, static_cast<uint16_t>(keyBlobLength >= 0 ? keyBlobLength : 20 + keylen));
        out.append(magic);
        putU32(out, static_cast<uint32_t>(keylen));
        putU32(out, static_cast<uint32_t>(modulus.size() * 8));
        putU32(out, static_cast<uint32_t>(dataLength >= 0 ? dataLength : modulus.size() - 1));
        out.append(exponent);
        out.append(modulus);
        out.append(QByteArray(8, '\0'));
        QByteArray signature(64, '\0');
        if (sign) {
            QByteArray block(64, '\0');
            block.replace(0, 16, md5_process(out));
            block[16] = 0x00;
            for (int i = 17; i < 62; ++i)
                block[i] = '\xff';
            block[62] = 0x01;
            tsRsaPrivate(u8(block), u8(signature));
        }
        putU16(out, sigBlobType);
        putU16(out, sigBlobLength);
        out.append(signature);
        out.append(QByteArray(8, '\0'));
        return out;
    }
};

TEST(RdpProprietaryCertificate, SignedCertificateGivesItsKey) {
    for (const int modulusLength : {48, 64, 256}) {
        for (const uint32_t version : {1u, 0x80000001u}) {  // the top bit marks a temporary certificate
            Proprietary p;
            p.version = version;
            p.modulus = randomBytes(modulusLength, modulusLength);
            auto cert = newCert();
            ASSERT_EQ(certificate_read_server_certificate(cert.get(), p.bytes()), 1) << modulusLength;
            EXPECT_EQ(keyModulus(cert.get()), p.modulus);
            EXPECT_EQ(keyExponent(cert.get()), p.exponent);
            EXPECT_EQ(cert->x509_cert_chain, nullptr);
        }
    }
}

TEST(RdpProprietaryCertificate, MalformedOrBadlySignedIsRefused) {
    struct Case {
        const char* name;
        std::function<void(Proprietary&)> change;
    } cases[] = {
        {"dwSigAlgId 2", [](Proprietary& p) { p.sigAlgId = 2; }},
        {"dwKeyAlgId 2", [](Proprietary& p) { p.keyAlgId = 2; }},
        {"wPublicKeyBlobType 7", [](Proprietary& p) { p.keyBlobType = 7; }},
        {"wPublicKeyBlobLen beyond the data", [](Proprietary& p) { p.keyBlobLength = 0xFFFF; }},
        {"magic RSA2", [](Proprietary& p) { p.magic = "RSA2"; }},
        {"modulus of 47 bytes", [](Proprietary& p) { p.modulus = randomBytes(47, 2); }},
        {"modulus of 257 bytes", [](Proprietary& p) { p.modulus = randomBytes(257, 3); }},
        {"keylen below its own padding", [](Proprietary& p) { p.keyLength = 4; }},
        {"keylen beyond the data", [](Proprietary& p) { p.keyLength = 200; }},
        // The key must fill its blob exactly: neither read past it into the
        // signature blob nor leave bytes in it unread.
        {"wPublicKeyBlobLen short of the modulus", [](Proprietary& p) { p.keyBlobLength = 20 + 72 - 8; }},
        {"wPublicKeyBlobLen short of the padding", [](Proprietary& p) { p.keyBlobLength = 20 + 72 - 1; }},
        {"wPublicKeyBlobLen beyond keylen", [](Proprietary& p) { p.keyBlobLength = 20 + 72 + 4; }},
        {"datalen of the full modulus", [](Proprietary& p) { p.dataLength = 64; }},
        {"datalen of half the modulus", [](Proprietary& p) { p.dataLength = 31; }},
        {"wSignatureBlobType 9", [](Proprietary& p) { p.sigBlobType = 9; }},
        {"wSignatureBlobLen 64", [](Proprietary& p) { p.sigBlobLength = 64; }},
        {"wSignatureBlobLen 76", [](Proprietary& p) { p.sigBlobLength = 76; }},
        {"unsigned", [](Proprietary& p) { p.sign = false; }},
    };
    for (const auto& c : cases) {
        Proprietary p;
        c.change(p);
        auto cert = newCert();
        EXPECT_EQ(certificate_read_server_certificate(cert.get(), p.bytes()), 0) << c.name;
        EXPECT_EQ(cert->cert_info.Modulus, nullptr) << c.name;
        EXPECT_EQ(cert->cert_info.ModulusLength, 0u) << c.name;
    }
}

TEST(RdpProprietaryCertificate, SignatureCoversEverySignedByte) {
    // Changing any byte from dwSigAlgId to the end of the key blob breaks
    // the signature (or a field rule): none of them may yield a key.
    const QByteArray good = Proprietary().bytes();
    const int signedEnd = 4 + 12 + 20 + 64 + 8;
    for (int i = 4; i < signedEnd; ++i) {
        QByteArray bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        auto cert = newCert();
        EXPECT_NE(certificate_read_server_certificate(cert.get(), bad), 1) << "byte " << i;
    }
}

TEST(RdpProprietaryCertificate, EveryTruncationIsRefusedWithoutOverRead) {
    const QByteArray good = Proprietary().bytes();
    for (int n = 0; n < good.size() - 8; ++n) {
        // A heap copy of exactly n bytes: reading past it is a sanitizer error.
        const QByteArray cut(good.constData(), n);
        auto cert = newCert();
        const int result = certificate_read_server_certificate(cert.get(), cut);
        EXPECT_EQ(result, n == 0 ? 0 : (n < 4 ? -1 : 0)) << n;
        EXPECT_EQ(cert->cert_info.Modulus, nullptr);
    }
    // The 8 bytes of zero padding after the signature are not read.
    auto cert = newCert();
    EXPECT_EQ(certificate_read_server_certificate(cert.get(), good), 1);
}

TEST(RdpServerCertificate, VersionAndSizeRules) {
    struct Case {
        const char* name;
        QByteArray data;
        int result;
    } cases[] = {
        {"empty", QByteArray(), 0},
        {"three bytes", hexBytes("010000"), -1},
        {"version 3", hexBytes("03000000"), -1},
        {"version 0", hexBytes("00000000"), -1},
        {"temporary version 3", hexBytes("03000080"), -1},
        {"proprietary with nothing behind", hexBytes("01000000"), 0},
        {"chain with nothing behind", hexBytes("02000000"), 0},
    };
    for (const auto& c : cases) {
        auto cert = newCert();
        EXPECT_EQ(certificate_read_server_certificate(cert.get(), c.data), c.result) << c.name;
    }
}

TEST(RdpServerCertificate, ARefusedCertificateLeavesNoEarlierKey) {
    auto cert = newCert();
    ASSERT_EQ(certificate_read_server_certificate(cert.get(), Proprietary().bytes()), 1);
    Proprietary unsigned_;
    unsigned_.sign = false;
    EXPECT_EQ(certificate_read_server_certificate(cert.get(), unsigned_.bytes()), 0);
    EXPECT_EQ(cert->cert_info.Modulus, nullptr);
    EXPECT_EQ(cert->cert_info.ModulusLength, 0u);
}

TEST(RdpServerCertificate, ProprietaryReaderNeedsDwVersionInItsStream) {
    // Called on a stream that does not hold dwVersion before the position,
    // the reader refuses instead of hashing bytes in front of the buffer.
    const QByteArray body = Proprietary().bytes().mid(4);
    auto s = std::make_unique<wStream>(body.constData(), body.size());
    auto cert = newCert();
    EXPECT_FALSE(certificate_read_server_proprietary_certificate(cert.get(), s.get()));
}

// ---- X.509 chains (MS-RDPBCGR 2.2.1.4.3.1, CERT_CHAIN_VERSION_2) ---------------

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(CRYPTO_FIXTURES_DIR "/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return f.readAll();
}

// The little-endian modulus from a fixture's .modulus file.
QByteArray fixtureModulus(const char* name) {
    return reversed(QByteArray::fromHex(fixture(name).trimmed()));
}

QByteArray chain(const QList<QByteArray>& certs, uint32_t version = 2) {
    QByteArray out;
    putU32(out, version);
    putU32(out, static_cast<uint32_t>(certs.size()));
    for (const auto& c : certs) {
        putU32(out, static_cast<uint32_t>(c.size()));
        out.append(c);
    }
    out.append(QByteArray(8 + 4 * certs.size(), '\0'));
    return out;
}

TEST(RdpX509Chain, LastCertificateGivesTheKey) {
    const QByteArray root = fixture("root.der");
    const QByteArray licenseServer = fixture("license-server.der");
    const QByteArray host = fixture("host.der");
    const QByteArray hostModulus = fixtureModulus("host.modulus");
    ASSERT_EQ(hostModulus.size(), 256);
    struct Case {
        const char* name;
        QList<QByteArray> certs;
        uint32_t version;
    } cases[] = {
        {"licence server and host", {licenseServer, host}, 2},
        {"root, licence server, host", {root, licenseServer, host}, 2},
        // Only the last two are parsed: the first of three is just stored.
        {"unparsable first of three", {QByteArray("not a certificate"), licenseServer, host}, 2},
        {"temporary certificate", {licenseServer, host}, 0x80000002u},
    };
    for (const auto& c : cases) {
        auto cert = newCert();
        ASSERT_EQ(certificate_read_server_certificate(cert.get(), chain(c.certs, c.version)), 1) << c.name;
        // The 2048-bit modulus is a 257-byte INTEGER with a leading zero.
        EXPECT_EQ(keyModulus(cert.get()), hostModulus) << c.name;
        EXPECT_EQ(toHex(keyExponent(cert.get())), "01000100") << c.name;
        ASSERT_NE(cert->x509_cert_chain, nullptr);
        ASSERT_EQ(cert->x509_cert_chain->count, static_cast<uint32_t>(c.certs.size()));
        for (int i = 0; i < c.certs.size(); ++i) {
            const rdpCertBlob& blob = cert->x509_cert_chain->array[i];
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(blob.data), static_cast<int>(blob.length)),
                      c.certs[i]);
        }
    }
}

TEST(RdpX509Chain, OwnWalkAgreesWithLibcrypto) {
    for (const char* name : {"root.der", "license-server.der", "host.der"}) {
        const QByteArray der = fixture(name);
        rdpCertBlob blob{static_cast<uint32_t>(der.size()), const_cast<BYTE*>(u8(der))};
        rdpCertInfo info;
        ASSERT_TRUE(certificate_read_x509_certificate(&blob, &info)) << name;
        QByteArray modulus;
        uint8_t exponent[4];
        ASSERT_TRUE(crypto_x509_rsa_public_key(u8(der), der.size(), modulus, exponent)) << name;
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(info.Modulus), static_cast<int>(info.ModulusLength)), modulus);
        EXPECT_EQ(toHex(info.exponent, 4), toHex(exponent, 4));
        certificate_free_cert_info(&info);
    }
    // libcrypto refuses what is no certificate.
    QByteArray modulus;
    uint8_t exponent[4];
    EXPECT_FALSE(crypto_x509_rsa_public_key(u8(QByteArray("junk")), 4, modulus, exponent));
}

TEST(RdpX509Chain, BrokenChainsAreRefused) {
    const QByteArray licenseServer = fixture("license-server.der");
    const QByteArray host = fixture("host.der");
    QByteArray lyingCount = chain({licenseServer, host});
    lyingCount[4] = 0x10;  // 16 certificates announced, room for far fewer
    QByteArray lyingLength = chain({licenseServer, host});
    lyingLength[8] = static_cast<char>(0xFF);  // cbCert beyond the data
    lyingLength[9] = static_cast<char>(0xFF);
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"no certificates", chain({})},
        // MS-RDPELE 2.2.1.4.2: the host's certificate is the last of at
        // least two; a lone one may be its issuer's, whose key must never
        // encrypt the client random.
        {"a single certificate", chain({host})},
        {"a single temporary certificate", chain({host}, 0x80000002u)},
        {"count with the top bit set", hexBytes("02000000 01000080 00000000")},
        {"count beyond the data", lyingCount},
        {"cbCert beyond the data", lyingLength},
        {"data ends before the last", chain({licenseServer, host}).left(4 + 4 + 4 + licenseServer.size() + 2)},
        {"unparsable licence server certificate", chain({QByteArray("junk"), host})},
        {"unparsable host certificate", chain({licenseServer, QByteArray(300, '\x30')})},
        {"4096-bit host key", chain({licenseServer, fixture("host-4096.der")})},
        {"version 1 host certificate", chain({licenseServer, fixture("host-v1.der")})},
        // cbCert past the certificate its blob holds.
        {"host blob longer than its certificate", chain({licenseServer, host + QByteArray(8, '\0')})},
        {"licence server blob longer than its certificate", chain({licenseServer + QByteArray(1, '\0'), host})},
    };
    for (const auto& c : cases) {
        auto cert = newCert();
        EXPECT_EQ(certificate_read_server_certificate(cert.get(), c.data), 0) << c.name;
        EXPECT_EQ(cert->cert_info.Modulus, nullptr) << c.name;
    }
}

TEST(RdpX509Chain, EveryTruncationOfTheDerIsRefused) {
    const QByteArray der = fixture("host.der");
    // Cut everywhere, each cut in an exactly sized heap buffer: the outer
    // SEQUENCE's DER length then runs past the blob, so every cut fails
    // cleanly, even one behind the key (in the extensions or the
    // signature, which the walk never reads).
    for (int n = 0; n < der.size(); ++n) {
        std::vector<BYTE> cut(der.constData(), der.constData() + n);
        rdpCertBlob blob{static_cast<uint32_t>(n), cut.data()};
        rdpCertInfo info;
        EXPECT_FALSE(certificate_read_x509_certificate(&blob, &info)) << n;
        EXPECT_EQ(info.Modulus, nullptr) << n;
        certificate_free_cert_info(&info);
    }
}

// ---- small DER certificates built here ----------------------------------------

QByteArray der(uint8_t tag, const QByteArray& content) {
    QByteArray out(1, static_cast<char>(tag));
    const int n = content.size();
    if (n < 0x80) {
        out.append(static_cast<char>(n));
    } else if (n < 0x100) {
        out.append('\x81').append(static_cast<char>(n));
    } else {
        out.append('\x82').append(static_cast<char>(n >> 8)).append(static_cast<char>(n & 0xFF));
    }
    return out + content;
}

// A certificate shaped as RFC 5280 4.1 with the given INTEGER contents of
// the RSA key (big-endian, as DER carries them).
QByteArray syntheticName() {
    return der(0x30, der(0x31, der(0x30, der(0x06, hexBytes("550403")) + der(0x0c, "x"))));
}

QByteArray syntheticCert(const QByteArray& modulusContent, const QByteArray& exponentContent) {
    const QByteArray algorithm = der(0x30, der(0x06, hexBytes("2a864886f70d010101")) + der(0x05, {}));
    const QByteArray name = syntheticName();
    const QByteArray validity = der(0x30, der(0x17, "260101000000Z") + der(0x17, "360101000000Z"));
    const QByteArray rsaKey = der(0x30, der(0x02, modulusContent) + der(0x02, exponentContent));
    const QByteArray spki = der(0x30, algorithm + der(0x03, QByteArray(1, '\0') + rsaKey));
    const QByteArray tbs = der(0x30, der(0xa0, der(0x02, hexBytes("02"))) + der(0x02, hexBytes("01")) + algorithm +
                                          name + validity + name + spki);
    return der(0x30, tbs + algorithm + der(0x03, QByteArray(1, '\0') + QByteArray(16, 'S')));
}

TEST(RdpX509Certificate, KeyBoundsAndByteOrder) {
    const QByteArray modulus256 = QByteArray(1, '\xc1') + randomBytes(255, 9);
    struct Case {
        const char* name;
        QByteArray modulusContent;
        QByteArray exponentContent;
        bool ok;
        QByteArray modulusLE;
        const char* exponentLE;
    } cases[] = {
        {"257-byte INTEGER with a leading zero", QByteArray(1, '\0') + modulus256, hexBytes("010001"), true,
         reversed(modulus256), "01000100"},
        {"several leading zeros", QByteArray(3, '\0') + modulus256.left(64), hexBytes("03"), true,
         reversed(modulus256.left(64)), "03000000"},
        {"48-byte modulus", modulus256.left(48), hexBytes("01000001"), true, reversed(modulus256.left(48)),
         "01000001"},
        {"47-byte modulus", modulus256.left(47), hexBytes("010001"), false, {}, ""},
        {"257-byte modulus", QByteArray(1, '\x01') + modulus256, hexBytes("010001"), false, {}, ""},
        {"all-zero modulus", QByteArray(64, '\0'), hexBytes("010001"), false, {}, ""},
        {"5-byte exponent", modulus256.left(64), hexBytes("0100000001"), false, {}, ""},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = syntheticCert(c.modulusContent, c.exponentContent);
        rdpCertBlob blob{static_cast<uint32_t>(bytes.size()), const_cast<BYTE*>(u8(bytes))};
        rdpCertInfo info;
        ASSERT_EQ(certificate_read_x509_certificate(&blob, &info), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(QByteArray(reinterpret_cast<char*>(info.Modulus), static_cast<int>(info.ModulusLength)),
                      c.modulusLE)
                << c.name;
            EXPECT_EQ(toHex(info.exponent, 4), c.exponentLE) << c.name;
        } else {
            EXPECT_EQ(info.Modulus, nullptr) << c.name;
        }
        certificate_free_cert_info(&info);
    }
}

// Collects the critical messages logged while it lives.
struct CriticalLog {
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg)
            lines() << text;
    }
    CriticalLog() {
        lines().clear();
        previous = qInstallMessageHandler(&CriticalLog::handler);
    }
    ~CriticalLog() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

TEST(RdpX509Certificate, FailureLogNamesTheStep) {
    const QByteArray synthetic = syntheticCert(randomBytes(64, 4), hexBytes("010001"));
    // The issuer is the first name; cut three bytes into it.
    const int issuerCut = synthetic.indexOf(syntheticName()) + 3;
    // DER lengths inside the certificate that run past what holds them,
    // with bytes behind so that the blob itself would have room: each
    // step reads inside its element only (X.690 8.1.1).
    const QByteArray tbsElement = synthetic.mid(synthetic.indexOf('\x30', 1));
    ASSERT_EQ(static_cast<uint8_t>(tbsElement[1]), 0x81) << "a TBSCertificate of one length byte";
    const int tbsAt = synthetic.size() - tbsElement.size();
    QByteArray tbsPastCertificate = synthetic + QByteArray(64, '\0');
    tbsPastCertificate[tbsAt + 2] = static_cast<char>(0xFF);
    // The RSAPublicKey SEQUENCE of a 64-byte modulus and a 3-byte exponent,
    // made 30 bytes longer: past its BIT STRING, into the signature.
    const QByteArray rsaKeyHead = QByteArray::fromHex("30470240");
    const int rsaKeyAt = synthetic.indexOf(rsaKeyHead);
    ASSERT_GT(rsaKeyAt, 0);
    QByteArray rsaKeyPastItsBitString = synthetic;
    rsaKeyPastItsBitString[rsaKeyAt + 1] = static_cast<char>(0x47 + 30);
    // The exponent INTEGER one byte short inside a SEQUENCE that still
    // holds all three bytes.
    QByteArray exponentShort = synthetic;
    const int exponentAt = synthetic.indexOf(QByteArray::fromHex("0203010001"), rsaKeyAt);
    ASSERT_GT(exponentAt, rsaKeyAt);
    exponentShort[exponentAt + 1] = 0x02;
    struct Case {
        const char* name;
        QByteArray der;
        const char* logged;
    } cases[] = {
        {"empty", QByteArray(), "part Certificate tag error: 0"},
        {"version 1", fixture("host-v1.der"), "part Explicit Contextual Tag [0] error: 2"},
        {"4096-bit key", fixture("host-4096.der"), "part modulusLength error: 15"},
        {"cut short", synthetic.left(issuerCut), "part Certificate tag error: 0"},
        {"TBSCertificate length past the Certificate", tbsPastCertificate, "part TBSCertificate error: 1"},
        {"RSAPublicKey length past its BIT STRING", rsaKeyPastItsBitString, "part RSAPublicKey Tag error: 12"},
        {"5-byte exponent", syntheticCert(randomBytes(64, 4), hexBytes("0100000001")),
         "part publicExponent length error: 17"},
        // DER lengths short of their content: bytes are left that no
        // element owns.
        {"Certificate length short of its blob", synthetic + QByteArray(4, '\0'), "part element ends error: 18"},
        {"exponent length short of its RSAPublicKey", exponentShort, "part element ends error: 18"},
    };
    for (const auto& c : cases) {
        CriticalLog log;
        rdpCertBlob blob{static_cast<uint32_t>(c.der.size()), const_cast<BYTE*>(u8(c.der))};
        rdpCertInfo info;
        EXPECT_FALSE(certificate_read_x509_certificate(&blob, &info)) << c.name;
        ASSERT_EQ(CriticalLog::lines().size(), 1) << c.name;
        EXPECT_EQ(CriticalLog::lines().first(),
                  QStringLiteral("BOOL certificate_read_x509_certificate(rdpCertBlob*, rdpCertInfo*) "
                                 "error reading when reading certificate: ") +
                      QString::fromLatin1(c.logged))
            << c.name;
    }
}

// ---- the key an xrdp host serves -----------------------------------------------

// xrdp builds its proprietary certificate from the [keys] section of
// /etc/xrdp/rsakeys.ini: "pub_exp", "pub_mod" and "pub_sig", each a list of
// little-endian "0x.." bytes.
TEST(RdpXrdpCertificate, ProprietaryCertificateFromRsakeysIni) {
    QFile file(QStringLiteral("/etc/xrdp/rsakeys.ini"));
    if (!file.exists())
        GTEST_SKIP() << "no /etc/xrdp/rsakeys.ini on this machine";
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "/etc/xrdp/rsakeys.ini is not readable here";
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray bytes;
        for (const QByteArray& item : line.mid(eq + 1).split(','))
            bytes.append(static_cast<char>(item.trimmed().toUInt(nullptr, 0)));
        values.insert(line.left(eq).trimmed(), bytes);
    }
    const QByteArray exponent = values.value("pub_exp");
    const QByteArray modulus = values.value("pub_mod");
    const QByteArray signature = values.value("pub_sig");
    ASSERT_EQ(exponent.size(), 4);
    ASSERT_EQ(signature.size(), 64);

    QByteArray blob;
    putU32(blob, 1);
    putU32(blob, 1);
    putU32(blob, 1);
    putU16(blob, 6);
    putU16(blob, static_cast<uint16_t>(20 + modulus.size() + 8));
    blob.append("RSA1");
    putU32(blob, static_cast<uint32_t>(modulus.size() + 8));
    putU32(blob, static_cast<uint32_t>(modulus.size() * 8));
    putU32(blob, static_cast<uint32_t>(modulus.size() - 1));
    blob.append(exponent).append(modulus).append(QByteArray(8, '\0'));
    putU16(blob, 8);
    putU16(blob, 72);
    blob.append(signature).append(QByteArray(8, '\0'));

    auto cert = newCert();
    ASSERT_EQ(certificate_read_server_certificate(cert.get(), blob), 1);
    EXPECT_EQ(cert->cert_info.ModulusLength, 256u) << "a 2048-bit key";
    EXPECT_EQ(keyModulus(cert.get()), modulus);
    EXPECT_EQ(keyExponent(cert.get()), exponent);
}

} // namespace
