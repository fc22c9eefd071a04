// The client side of RDP licensing against a licensing server scripted here
// from MS-RDPELE alone: the server sends its licence request with a
// proprietary certificate over the published Terminal Services key pair,
// decrypts the client's pre-master secret with the private half, derives
// the licensing keys in its own role with Qt's digests and its own RC4, and
// checks the platform challenge response, the encrypted hardware id and the
// MAC before it sends the licence.

#include "PduBuilders.h"
#include "RdpFakes.h"
#include "rdp/crypto/HexUtil.h"
#include "rdp/crypto/TsKey.h"

#include "rdp/core/License.h"
#include "rdp/core/Security.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/certificate.h"
#include "rdp/crypto/crypto.h"
#include "rdp/crypto/per.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace {

// ---- bytes as the host writes them ------------------------------------------------


QByteArray blob(uint16_t type, const QByteArray& data) {
    return le16(type) + le16(uint16_t(data.size())) + data;
}

QByteArray md5(const QByteArray& d) { return QCryptographicHash::hash(d, QCryptographicHash::Md5); }
QByteArray sha1(const QByteArray& d) { return QCryptographicHash::hash(d, QCryptographicHash::Sha1); }

QByteArray bytes(const uint8_t* data, int n) { return QByteArray(reinterpret_cast<const char*>(data), n); }
template <size_t N>
QByteArray bytes(const std::array<uint8_t, N>& a) { return bytes(a.data(), int(N)); }

// RC4 as the host runs it.
QByteArray rc4(const QByteArray& key, QByteArray data) {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + uint8_t(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    for (char& c : data) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        c = char(uint8_t(c) ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return data;
}

// MS-RDPELE 5.1.3: SaltedHash(S, I, A, B) = MD5(S + SHA1(I + S + A + B)).
QByteArray saltedHash(const QByteArray& secret, const QByteArray& label, const QByteArray& a, const QByteArray& b) {
    return md5(secret + sha1(label + secret + a + b));
}

// MS-RDPELE 5.1.6 MAC over licensing data.
QByteArray macData(const QByteArray& salt, const QByteArray& data) {
    return md5(salt + QByteArray(48, 0x5C) + sha1(salt + QByteArray(40, 0x36) + le32(uint32_t(data.size())) + data));
}

// T.125 Send Data Indication on a channel around the MCS user data.
QByteArray sendDataIndication(const QByteArray& userData, uint16_t channel = 1003) {
    QByteArray mcs;
    mcs += char(26 << 2);
    mcs += be16(1002 - 1001);
    mcs += be16(channel);
    mcs += char(0x70);
    mcs += userData.size() < 0x80 ? QByteArray(1, char(userData.size())) : be16(uint16_t(0x8000 | userData.size()));
    const QByteArray x224 = QByteArray::fromHex("02f080");
    const int total = 4 + x224.size() + mcs.size() + userData.size();
    return QByteArray::fromHex("0300") + be16(uint16_t(total)) + x224 + mcs + userData;
}

// MS-RDPBCGR 2.2.1.12: security header, preamble, message.
QByteArray licensingPdu(uint8_t type, const QByteArray& body, uint16_t secFlags = SEC_LICENSE_PKT) {
    return sendDataIndication(le16(secFlags) + le16(0) + char(type) + char(0x03) + le16(uint16_t(4 + body.size())) + body);
}

// The licensing message body of a PDU built above.
QByteArray bodyOf(const QByteArray& pdu);

// The lower-header reader of the slow-path routing, as far as licensing
// needs it: TPKT, X.224 Data and the MCS Send Data Indication.
bool readLowerHeaders(wStreamView* s, uint16_t* length, uint16_t* channelId, bool* disconnected) {
    *disconnected = false;
    if (tpkt_read_header(s) == 0 || tpdu_read_data(s) == 0)
        return false;
    uint8_t choice = 0;
    uint16_t initiator = 0;
    if (!Stream_Read_U8(s, choice) || (choice >> 2) != 26)
        return false;
    if (!per_read_integer16(s, &initiator, 1001) || !per_read_integer16(s, channelId, 0) ||
        !Stream_SafeSkip(s, 1) || !per_read_length(s, length))
        return false;
    return *length <= Stream_Left(s);
}

QByteArray bodyOf(const QByteArray& pdu) {
    QByteArray copy = pdu;
    wStream s(copy.data(), uint32_t(copy.size()));
    uint16_t length = 0;
    uint16_t channel = 0;
    bool disconnected = false;
    EXPECT_TRUE(readLowerHeaders(&s, &length, &channel, &disconnected));
    return pdu.mid(int(Stream_Offset(&s)) + 8);
}

// A proprietary certificate carrying the Terminal Services key pair as the
// licensing key, signed as MS-RDPBCGR 5.3.3.1.2 describes.
QByteArray proprietaryCertificate(bool validSignature = true, const QByteArray& modulus = bytes(kTsModulus, 64)) {
    const uint32_t keylen = uint32_t(modulus.size() + 8);
    QByteArray out = le32(1) + le32(1) + le32(1) + le16(6) + le16(uint16_t(20 + keylen)) + "RSA1" + le32(keylen) +
                     le32(uint32_t(modulus.size() * 8)) + le32(uint32_t(modulus.size() - 1)) +
                     bytes(kTsExponent, 4) + modulus + QByteArray(8, 0);
    QByteArray block(64, '\0');
    block.replace(0, 16, md5(out));
    for (int i = 17; i < 62; ++i)
        block[i] = '\xff';
    block[62] = 0x01;
    if (!validSignature)
        block[0] = char(block[0] ^ 1);
    QByteArray signature(64, '\0');
    tsRsaPrivate(u8(block), u8(signature));
    return out + le16(8) + le16(72) + signature + QByteArray(8, 0);
}

// Reads a client PDU field by field; past the end every value is zero and
// ok() turns false.
struct Reader {
    explicit Reader(QByteArray d) : data(std::move(d)) {}
    QByteArray take(int n) {
        if (n < 0 || pos + n > data.size()) {
            bad = true;
            pos = data.size();
            return QByteArray(n > 0 ? n : 0, 0);
        }
        const QByteArray out = data.mid(pos, n);
        pos += n;
        return out;
    }
    uint16_t u16() {
        const QByteArray b = take(2);
        return uint16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8));
    }
    uint32_t u32() { return u16() | (uint32_t(u16()) << 16); }
    QByteArray blob(uint16_t expectedType) {
        const uint16_t type = u16();
        EXPECT_EQ(type, expectedType);
        return take(u16());
    }
    bool ok() const { return !bad; }
    bool atEnd() const { return pos == data.size(); }
    QByteArray data;
    int pos = 0;
    bool bad = false;
};

// The server half of MS-RDPELE.
struct LicensingServer {
    QByteArray serverRandom = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");
    QByteArray certificate = proprietaryCertificate();
    QString productId = QStringLiteral("A02");

    // From the client's new licence request.
    QByteArray clientRandom;
    QByteArray premaster;
    QByteArray userName;
    QByteArray machineName;
    QByteArray macSalt;
    QByteArray licensingKey;

    QByteArray licenseRequest(bool withCertificate = true) const {
        const QByteArray company = utf16z("Microsoft Corporation");
        const QByteArray body = serverRandom + le32(0x00060000) + le32(uint32_t(company.size())) + company +
                                le32(uint32_t(utf16z(productId).size())) +
                                utf16z(productId) + blob(BB_KEY_EXCHG_ALG_BLOB, le32(1)) +
                                blob(BB_CERTIFICATE_BLOB, withCertificate ? certificate : QByteArray()) + le32(1) +
                                blob(BB_SCOPE_BLOB, "microsoft.com" + QByteArray(1, 0));
        return licensingPdu(LICENSE_REQUEST, body);
    }

    // Checks the lower headers the client wrote and answers the message body.
    static QByteArray clientBody(const QByteArray& pdu, uint8_t type) {
        const int length = pdu.size();
        EXPECT_GE(length, 23);
        EXPECT_EQ(pdu.left(2), QByteArray::fromHex("0300"));
        EXPECT_EQ(pdu.mid(2, 2), be16(uint16_t(length)));
        // X.224 Data; Send Data Request from user 1007 on channel 1003.
        EXPECT_EQ(pdu.mid(4, 9), QByteArray::fromHex("02f080640006" "03eb70"));
        EXPECT_EQ(pdu.mid(13, 2), be16(uint16_t(0x8000 | (length - 15))));
        // SEC_LICENSE_PKT, never encrypted; preamble version 3 with extended errors.
        EXPECT_EQ(pdu.mid(15, 4), QByteArray::fromHex("80000000"));
        EXPECT_EQ(uint8_t(pdu[19]), type);
        EXPECT_EQ(uint8_t(pdu[20]), 0x83);
        EXPECT_EQ(pdu.mid(21, 2), le16(uint16_t(length - 19)));
        return pdu.mid(23);
    }

    // Reads the new licence request, decrypts the pre-master secret with the
    // private key and derives the licensing keys in the server's role.
    void readNewLicenseRequest(const QByteArray& pdu) {
        Reader r(clientBody(pdu, NEW_LICENSE_REQUEST));
        EXPECT_EQ(r.u32(), 1u);           // PreferredKeyExchangeAlg
        EXPECT_EQ(r.take(4), QByteArray::fromHex("00000104"));  // PlatformId
        clientRandom = r.take(32);
        const QByteArray encrypted = r.blob(BB_RANDOM_BLOB);
        ASSERT_EQ(encrypted.size(), 64 + 8);
        EXPECT_EQ(encrypted.mid(64), QByteArray(8, 0));
        QByteArray decrypted(64, 0);
        testModExp(u8(encrypted), 64, kTsPrivateExponent, 64, kTsModulus, 64, u8(decrypted));
        EXPECT_EQ(decrypted.mid(48), QByteArray(16, 0));
        premaster = decrypted.left(48);
        userName = r.blob(BB_CLIENT_USER_NAME_BLOB);
        machineName = r.blob(BB_CLIENT_MACHINE_NAME_BLOB);
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(r.atEnd());

        const QByteArray master = saltedHash(premaster, "A", clientRandom, serverRandom) +
                                  saltedHash(premaster, "BB", clientRandom, serverRandom) +
                                  saltedHash(premaster, "CCC", clientRandom, serverRandom);
        const QByteArray keyBlob = saltedHash(master, "A", serverRandom, clientRandom) +
                                   saltedHash(master, "BB", serverRandom, clientRandom) +
                                   saltedHash(master, "CCC", serverRandom, clientRandom);
        macSalt = keyBlob.left(16);
        licensingKey = md5(keyBlob.mid(16, 16) + clientRandom + serverRandom);
    }

    QByteArray platformChallenge(const QByteArray& challenge) const {
        const QByteArray body =
            le32(0) + blob(BB_ENCRYPTED_DATA_BLOB, rc4(licensingKey, challenge)) + macData(macSalt, challenge);
        return licensingPdu(PLATFORM_CHALLENGE, body);
    }

    // Decrypts the response and checks its MAC; answers the challenge and
    // the hardware id.
    std::pair<QByteArray, QByteArray> readPlatformChallengeResponse(const QByteArray& pdu) const {
        Reader r(clientBody(pdu, PLATFORM_CHALLENGE_RESPONSE));
        const QByteArray response = rc4(licensingKey, r.blob(BB_ENCRYPTED_DATA_BLOB));
        const QByteArray hwid = rc4(licensingKey, r.blob(BB_ENCRYPTED_DATA_BLOB));
        EXPECT_EQ(r.take(16), macData(macSalt, response + hwid));
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(r.atEnd());
        return {response, hwid};
    }

    QByteArray newLicense(uint8_t type, const QByteArray& licence, const QString& licensedProduct) const {
        const QByteArray info = le32(0x00060000) + le32(14) + "microsoft.com" + QByteArray(1, 0) +
                                le32(uint32_t(utf16z("Microsoft Corporation").size())) +
                                utf16z("Microsoft Corporation") + le32(uint32_t(utf16z(licensedProduct).size())) +
                                utf16z(licensedProduct) + le32(uint32_t(licence.size())) + licence;
        const QByteArray body = blob(BB_ENCRYPTED_DATA_BLOB, rc4(licensingKey, info)) + macData(macSalt, info);
        return licensingPdu(type, body);
    }
};

QByteArray errorAlert(uint32_t code, uint32_t transition) {
    return licensingPdu(ERROR_ALERT, le32(code) + le32(transition) + blob(BB_ERROR_BLOB, {}));
}

// ---- the client under test ---------------------------------------------------------

// The session of these tests is the shared double; its folder is the
// client's data folder.
using LicenseSession = FakeSession;

using LicensePtr = std::unique_ptr<rdpLicense, decltype(&license_free)>;

class Licensing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        session = std::make_shared<LicenseSession>();
        session->dataFolder = folder.path();
        context = session->makeContext();
        ASSERT_NE(context, nullptr);
        rdp = context->rdp();
        rdp->mcs.userId = 1007;
        settings = rdp->settings().get();
        settings->LicenseClientMachineName = QStringLiteral("WORKSTATION7");
        settings->RdpdrComputerName = QStringLiteral("client-pc");
        settings->ServerHostname = QStringLiteral("rdp.example");
        license = newLicense();
    }

    LicensePtr newLicense() {
        LicensePtr l(license_new(rdp), &license_free);
        EXPECT_NE(l, nullptr);
        if (l) {
            l->readHeader = readLowerHeaders;
            l->recvOutOfSequencePdu = [this](wStreamView* s) {
                outOfSequence.append(bytes(Stream_Pointer(s), int(Stream_Left(s))));
                return acceptOutOfSequence;
            };
        }
        return l;
    }

    // Hands one host PDU to the licensing object in a buffer of exactly its
    // size, so that the sanitizer sees any read past it.
    bool receive(const QByteArray& pdu) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(pdu.size()) + 1]);
        std::memcpy(buffer.get(), pdu.constData(), size_t(pdu.size()));
        wStream s(buffer.get(), uint32_t(pdu.size()));
        return license->license_recv(&s);
    }

    QByteArray takeSent() {
        EXPECT_FALSE(session->host.sent.isEmpty());
        return session->host.sent.isEmpty() ? QByteArray() : session->host.sent.takeFirst();
    }

    QByteArray expectedHwid(const QByteArray& source) const {
        return QByteArray::fromHex("02000000") + md5(source);
    }

    QTemporaryDir folder;
    std::shared_ptr<LicenseSession> session;
    rdpContext* context = nullptr;
    rdpRdp* rdp = nullptr;
    rdpSettings* settings = nullptr;
    LicensePtr license{nullptr, &license_free};
    QVector<QByteArray> outOfSequence;
    bool acceptOutOfSequence = true;
    LicensingServer server;
};

// ---- the whole exchange ------------------------------------------------------------

TEST_F(Licensing, RequestChallengeAndLicenceCompleteWithMatchingKeys) {
    for (uint8_t licenceType : {uint8_t(NEW_LICENSE), uint8_t(UPGRADE_LICENSE)}) {
        SCOPED_TRACE(licenceType);
        SetUp();
        settings->Username = QStringLiteral("alice");

        ASSERT_TRUE(receive(server.licenseRequest()));
        EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
        ASSERT_EQ(session->host.sent.size(), 1);
        server.readNewLicenseRequest(takeSent());
        // The host recovers the client's secret and both sides hold the same keys.
        EXPECT_EQ(server.premaster, bytes(license->premasterSecret));
        EXPECT_EQ(server.clientRandom, bytes(license->clientRandom));
        EXPECT_EQ(server.macSalt, bytes(license->macSaltKey));
        EXPECT_EQ(server.licensingKey, bytes(license->licensingEncryptionKey));
        EXPECT_EQ(server.userName, QByteArray("alice") + '\0');
        EXPECT_EQ(server.machineName, QByteArray("WORKSTATION7") + '\0');
        EXPECT_EQ(license->productInfo.productId, QStringLiteral("A02"));
        EXPECT_EQ(license->productInfo.companyName, QStringLiteral("Microsoft Corporation"));
        ASSERT_EQ(license->scopeList.size(), 1);
        EXPECT_EQ(license->scopeList[0].data, QByteArray("microsoft.com") + '\0');

        const QByteArray challenge = QByteArray::fromHex("54004500530054000000");
        ASSERT_TRUE(receive(server.platformChallenge(challenge)));
        ASSERT_EQ(session->host.sent.size(), 1);
        const auto [response, hwid] = server.readPlatformChallengeResponse(takeSent());
        EXPECT_EQ(response, challenge);
        EXPECT_EQ(hwid, expectedHwid("client-pc"));
        EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);

        const QByteArray licence = QByteArray::fromHex("3082010a0282010100c0ffee");
        ASSERT_TRUE(receive(server.newLicense(licenceType, licence, QStringLiteral("A03"))));
        EXPECT_EQ(license->state, LICENSE_STATE_COMPLETED);
        EXPECT_EQ(license->licenseBlob.data, licence);
        EXPECT_EQ(license->productInfo.productId, QStringLiteral("A03"));
        EXPECT_EQ(license->productInfo.scope, QByteArray("microsoft.com") + '\0');
        EXPECT_TRUE(session->host.sent.isEmpty());
        EXPECT_TRUE(session->cancels.isEmpty());
        // The licence lives in memory only.
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

TEST_F(Licensing, NoLicenceSurvivesTheConnection) {
    ASSERT_TRUE(receive(server.licenseRequest()));
    server.readNewLicenseRequest(takeSent());
    ASSERT_TRUE(receive(server.newLicense(NEW_LICENSE, "licence bytes", "A02")));
    ASSERT_EQ(license->state, LICENSE_STATE_COMPLETED);

    // The next connection starts from nothing and asks for a new licence
    // again, with fresh randoms.
    const QByteArray firstRandom = server.clientRandom;
    license = newLicense();
    EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
    EXPECT_TRUE(license->licenseBlob.data.isEmpty());
    ASSERT_TRUE(receive(server.licenseRequest()));
    ASSERT_EQ(session->host.sent.size(), 1);
    const QByteArray pdu = takeSent();
    EXPECT_EQ(uint8_t(pdu[19]), NEW_LICENSE_REQUEST);
    server.readNewLicenseRequest(pdu);
    EXPECT_NE(server.clientRandom, firstRandom);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(Licensing, NewLicenceRequestNamesTheClient) {
    struct Case {
        QString user;
        QString machine;
        QByteArray userBlob;
        QByteArray machineBlob;
    };
    const Case cases[] = {
        // An empty user name is sent as "username" with its zero byte (9 bytes).
        {"", "WORKSTATION7", QByteArray("username") + '\0', QByteArray("WORKSTATION7") + '\0'},
        {"bob", "", QByteArray("bob") + '\0', QByteArray(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        SetUp();
        settings->Username = c.user;
        settings->LicenseClientMachineName = c.machine;
        ASSERT_TRUE(receive(server.licenseRequest()));
        const QByteArray pdu = takeSent();
        server.readNewLicenseRequest(pdu);
        EXPECT_EQ(server.userName, c.userBlob);
        EXPECT_EQ(server.machineName, c.machineBlob);
        // 23 header bytes, 8 fixed, the random, three blobs.
        EXPECT_EQ(pdu.size(), 23 + 8 + 32 + 4 + 72 + 4 + c.userBlob.size() + 4 + c.machineBlob.size());
        // The names are not kept once sent.
        EXPECT_TRUE(license->clientUserName.data.isEmpty());
        EXPECT_TRUE(license->clientMachineName.data.isEmpty());
    }
}

TEST_F(Licensing, ResetToStartAnswersTheNextRequestWithTheGccKey) {
    // The first request names a licensing key other than the GCC one.
    QByteArray otherModulus(64, '\x5b');
    otherModulus[0] = '\x01';
    server.certificate = proprietaryCertificate(true, otherModulus);
    ASSERT_TRUE(receive(server.licenseRequest()));
    ASSERT_EQ(session->host.sent.size(), 1);
    takeSent();

    ASSERT_TRUE(receive(errorAlert(0x00000002 /* ERR_NO_LICENSE */, ST_RESET_PHASE_TO_START)));
    EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);

    // The second request carries no certificate: the key of the GCC server
    // security data encrypts the secret, and the keys follow the new random.
    rdp->security.serverCertificateData = proprietaryCertificate();
    server.serverRandom = QByteArray(32, '\x5a');
    server.certificate.clear();
    ASSERT_TRUE(receive(server.licenseRequest(false)));
    ASSERT_EQ(session->host.sent.size(), 1);
    server.readNewLicenseRequest(takeSent());
    EXPECT_EQ(server.premaster, bytes(license->premasterSecret));
    EXPECT_EQ(server.licensingKey, bytes(license->licensingEncryptionKey));
    EXPECT_EQ(bytes(license->serverRandom), server.serverRandom);
}

TEST_F(Licensing, RequestWithoutAnyUsableKeyIsRefused) {
    struct Case {
        const char* name;
        QByteArray requestCertificate;
        QByteArray gccCertificate;
    };
    const Case cases[] = {
        {"no certificate anywhere", {}, {}},
        {"badly signed certificate", proprietaryCertificate(false), proprietaryCertificate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        LogCapture log;
        rdp->security.serverCertificateData = c.gccCertificate;
        server.certificate = c.requestCertificate;
        EXPECT_FALSE(receive(server.licenseRequest(!c.requestCertificate.isEmpty())));
        EXPECT_TRUE(session->host.sent.isEmpty());
        EXPECT_TRUE(log.contains("no usable public key for the licensing pre-master secret"));
    }
}

// ---- error alerts -----------------------------------------------------------------------

TEST_F(Licensing, ErrorAlertsMoveTheStateByTheTable) {
    struct Case {
        uint32_t code;
        uint32_t transition;
        int32_t before;
        int32_t after;
    };
    const Case cases[] = {
        {STATUS_VALID_CLIENT, ST_NO_TRANSITION, 0, 3},
        {STATUS_VALID_CLIENT, ST_TOTAL_ABORT, 0, 3},
        {STATUS_VALID_CLIENT, 0x99, 0, 3},
        {0x00000002, ST_NO_TRANSITION, 0, 3},
        {0x00000002, ST_RESET_PHASE_TO_START, 3, 0},
        {0x00000006, ST_TOTAL_ABORT, 0, 2},
        {0x00000003, ST_RESEND_LAST_MESSAGE, 0, 0},
        {0x00000003, ST_RESEND_LAST_MESSAGE, 3, 3},
        {0x00000008, 0x00000009, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.transition);
        license->state = c.before;
        EXPECT_TRUE(receive(errorAlert(c.code, c.transition)));
        EXPECT_EQ(license->state, c.after);
        // Nothing is ever resent or answered.
        EXPECT_TRUE(session->host.sent.isEmpty());
    }
}

TEST_F(Licensing, ValidClientAlertAsXrdpSendsIt) {
    // The licensing PDU of a host that needs no licence, byte for byte:
    // preamble ff 03 0010, STATUS_VALID_CLIENT, ST_NO_TRANSITION, an empty
    // BB_ERROR_BLOB.
    const QByteArray userData = QByteArray::fromHex("80000000" "ff031000" "07000000" "02000000" "04000000");
    ASSERT_TRUE(receive(sendDataIndication(userData)));
    EXPECT_EQ(license->state, LICENSE_STATE_COMPLETED);
    EXPECT_TRUE(session->host.sent.isEmpty());
    EXPECT_EQ(license->errorInfo.type, BB_ERROR_BLOB);
}

// ---- PDUs that are not licensing PDUs -----------------------------------------------------

TEST_F(Licensing, OtherPdusGoToTheRoutingAndARefusalEndsTheSession) {
    // A share-control PDU without security header (here a Set Error Info
    // data PDU of 22 bytes) during licensing: its first four bytes do not
    // read as licensing flags.
    const QByteArray shareControl =
        QByteArray::fromHex("16001700ea03" "ea030100" "0001" "0c00" "2f" "000000" "00000000");
    const QByteArray pdu = sendDataIndication(shareControl);

    ASSERT_TRUE(receive(pdu));
    ASSERT_EQ(outOfSequence.size(), 1);
    // The four bytes read as a security header are given back: the routing
    // reads the PDU with its own headers.
    EXPECT_EQ(outOfSequence[0], shareControl);
    EXPECT_TRUE(session->cancels.isEmpty());

    // Refused: the licence file goes, the session ends with eLicenseError.
    const QString licenceFile = folder.filePath("license.user.WORKSTATION7");
    QFile f(licenceFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    acceptOutOfSequence = false;
    LogCapture log;
    EXPECT_FALSE(receive(pdu));
    ASSERT_EQ(session->cancels.size(), 1);
    EXPECT_EQ(session->cancels[0].type, 19);
    EXPECT_EQ(session->cancels[0].details, QString::fromUtf8(g_no_remote_desktop_license_servers_available_message));
    EXPECT_EQ(session->cancels[0].code, 0);
    EXPECT_TRUE(log.contains("no Remote Desktop License Servers available"));
    EXPECT_FALSE(QFile::exists(licenceFile));

    // A Disconnect Provider Ultimatum has ended the session in the routing:
    // nothing of it is read as licensing.
    license->readHeader = [](wStreamView*, uint16_t*, uint16_t*, bool* disconnected) {
        *disconnected = true;
        return true;
    };
    outOfSequence.clear();
    EXPECT_TRUE(receive(pdu));
    EXPECT_TRUE(outOfSequence.isEmpty());
    EXPECT_EQ(session->cancels.size(), 1);
    EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
}

// ---- encrypted licensing PDUs from the host ------------------------------------------------

// 128-bit standard RDP security set up by hand: the host encrypts with the
// client's decryption key and signs with the MAC key (MS-RDPBCGR 5.3.6.1).
TEST_F(Licensing, EncryptedHostPdusAreDecryptedAndChecked) {
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray macKey = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
    settings->EncryptionMethods = ENCRYPTION_METHOD_128BIT;
    rdp->security.rc4KeyLength = 16;
    std::memcpy(rdp->security.decryptKey.data(), key.constData(), 16);
    std::memcpy(rdp->security.decryptUpdateKey.data(), key.constData(), 16);
    std::memcpy(rdp->security.signKey.data(), macKey.constData(), 16);
    rdp->security.rc4DecryptKey.reset(crypto_rc4_init(u8(key), 16));

    const QByteArray alert = QByteArray::fromHex("ff031000" "07000000" "02000000" "04000000");
    const QByteArray mac =
        md5(macKey + QByteArray(48, 0x5C) + sha1(macKey + QByteArray(40, 0x36) + le32(uint32_t(alert.size())) + alert))
            .left(8);
    const QByteArray encrypted = rc4(key, alert);
    QByteArray wrongMac = mac;
    wrongMac[0] = char(wrongMac[0] ^ 0xFF);

    {
        LogCapture log;
        EXPECT_FALSE(receive(sendDataIndication(le16(SEC_LICENSE_PKT | SEC_ENCRYPT) + le16(0) + wrongMac + encrypted)));
        EXPECT_TRUE(log.contains("bool rdpLicense::license_recv(wStream*) rdp_decrypt failed"));
        EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
    }
    // The refused PDU used up one packet of the host's key stream.
    rdp->security.rc4DecryptKey.reset(crypto_rc4_init(u8(key), 16));
    rdp->security.decryptUseCount = 0;
    rdp->security.decryptChecksumUseCount = 0;
    ASSERT_TRUE(receive(sendDataIndication(le16(SEC_LICENSE_PKT | SEC_ENCRYPT) + le16(0) + mac + encrypted)));
    EXPECT_EQ(license->state, LICENSE_STATE_COMPLETED);
}

// ---- hardware id, licence file name and its removal ----------------------------------------

TEST_F(Licensing, HardwareIdFromSettingUuidOrClientName) {
    struct Case {
        const char* name;
        QByteArray setting;
        QString uuid;
        QByteArray expected;
    };
    const QByteArray twentyFour = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f1011121314151617");
    const Case cases[] = {
        {"setting of 24 bytes", twentyFour, "ignored", twentyFour.left(20)},
        {"setting of 5 bytes", QByteArray::fromHex("0102030405"), "",
         QByteArray::fromHex("0102030405") + QByteArray(15, 0)},
        {"uuid with braces and hyphens", {}, "{01234567-89AB-cdef-0123-456789abcdef}",
         expectedHwid(QByteArray::fromHex("0123456789abcdef0123456789abcdef"))},
        {"odd digit count", {}, "a-bc", expectedHwid(QByteArray::fromHex("0abc"))},
        {"no uuid", {}, "", expectedHwid("client-pc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->HardwareId = c.setting;
        session->uuid = c.uuid;
        license->hardwareId.fill(0xEE);
        license->license_generate_hwid();
        EXPECT_EQ(bytes(license->hardwareId).toHex(), c.expected.toHex());
    }
}

TEST_F(Licensing, HardwareIdStaysWhenTheSessionIsGone) {
    settings->HardwareId.clear();
    const std::array<uint8_t, 20> before = license->hardwareId;
    std::shared_ptr<rdpContext> keep = session->context;
    session.reset();
    license->license_generate_hwid();
    EXPECT_EQ(license->hardwareId, before);
    // Nothing to delete and nobody to cancel, without a crash.
    license->delete_license();
    license->cancel_no_license_server();
    license.reset();
    keep.reset();
}

TEST_F(Licensing, LicenceFileNameAndRemovalStayInsideTheDataFolder) {
    struct Case {
        QString productId;
        QString uuid;
        QString machine;
        QString fileName;
    };
    const Case cases[] = {
        {"A02", "", "WORKSTATION7", "license.dev.client-pc.rdp.example"},
        {"A02", "{12-34}", "WORKSTATION7", "license.dev.{12-34}.rdp.example"},
        {"a02", "", "WORKSTATION7", "license.user.WORKSTATION7"},
        {"A03", "", "PC-9", "license.user.PC-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        license->productInfo.productId = c.productId;
        session->uuid = c.uuid;
        settings->LicenseClientMachineName = c.machine;
        EXPECT_EQ(license->get_license_file_name(), c.fileName);
        QFile f(folder.filePath(c.fileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        license->delete_license();
        EXPECT_FALSE(QFile::exists(folder.filePath(c.fileName)));
    }

    // A machine name from the session's setup that climbs out of the folder
    // removes nothing (the path would resolve: data/license.user. exists).
    ASSERT_TRUE(QDir(folder.path()).mkpath("data/license.user."));
    session->dataFolder = folder.filePath("data");
    QFile victim(folder.filePath("license.user.x"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    license->productInfo.productId = "A03";
    settings->LicenseClientMachineName = "/../../license.user.x";
    LogCapture log;
    license->delete_license();
    EXPECT_TRUE(QFile::exists(folder.filePath("license.user.x")));
    EXPECT_TRUE(log.contains("licence file name refused"));
}

// ---- malformed and truncated PDUs ------------------------------------------------------------

// Every PDU cut short inside the part that is read fails, logs why, and
// changes no state; the sanitizer build sees any read outside the buffer.
TEST_F(Licensing, TruncatedPdusFailCleanly) {
    // Keys for the encrypted parts, as after a request.
    ASSERT_TRUE(receive(server.licenseRequest()));
    server.readNewLicenseRequest(takeSent());

    struct Case {
        const char* name;
        uint8_t type;
        QByteArray body;
        int readPart;  // bytes of the body that the reader needs
    };
    const QByteArray request = bodyOf(server.licenseRequest());
    const QByteArray challenge = bodyOf(server.platformChallenge("challenge"));
    const QByteArray licence = bodyOf(server.newLicense(NEW_LICENSE, "licence", "A02"));
    const QByteArray alert = bodyOf(errorAlert(STATUS_VALID_CLIENT, ST_NO_TRANSITION));
    const Case cases[] = {
        {"licence request", LICENSE_REQUEST, request, int(request.size())},
        {"platform challenge", PLATFORM_CHALLENGE, challenge, int(challenge.size())},
        // The MAC behind the licence blob is not read.
        {"new licence", NEW_LICENSE, licence, int(licence.size()) - 16},
        {"error alert", ERROR_ALERT, alert, int(alert.size())},
    };
    for (const Case& c : cases) {
        for (int cut = 0; cut < c.readPart; ++cut) {
            SCOPED_TRACE(testing::Message() << c.name << " cut at " << cut);
            license->state = LICENSE_STATE_AWAITING;
            LogCapture log;
            EXPECT_FALSE(receive(licensingPdu(c.type, c.body.left(cut))));
            EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
            EXPECT_TRUE(log.contains("stream too short"));
        }
    }
    EXPECT_TRUE(session->host.sent.isEmpty());

    // Cut inside the lower headers, the security header or the preamble.
    const QByteArray whole = errorAlert(STATUS_VALID_CLIENT, ST_NO_TRANSITION);
    for (int cut = 0; cut < whole.size() - int(alert.size()); ++cut) {
        SCOPED_TRACE(cut);
        LogCapture log;
        EXPECT_FALSE(receive(whole.left(cut)));
        EXPECT_FALSE(log.lines.isEmpty());
    }
    EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
}

TEST_F(Licensing, LyingLengthsFailWithTheirReason) {
    ASSERT_TRUE(receive(server.licenseRequest()));
    server.readNewLicenseRequest(takeSent());

    const QByteArray company = utf16z("Microsoft Corporation");
    const QByteArray product = utf16z("A02");
    auto request = [&](uint32_t cbCompany, uint32_t cbProduct, uint16_t certLen, uint32_t scopeCount) {
        return licensingPdu(LICENSE_REQUEST, server.serverRandom + le32(0x60000) + le32(cbCompany) + company +
                                                 le32(cbProduct) + product + blob(BB_KEY_EXCHG_ALG_BLOB, le32(1)) +
                                                 le16(BB_CERTIFICATE_BLOB) + le16(certLen) + server.certificate +
                                                 le32(scopeCount) + blob(BB_SCOPE_BLOB, "scope"));
    };
    auto licenceInfo = [&](uint32_t cbScope, uint32_t cbLicense) {
        return le32(0x60000) + le32(cbScope) + "scope" + le32(uint32_t(company.size())) + company +
               le32(uint32_t(product.size())) + product + le32(cbLicense) + "lic";
    };
    auto newLicence = [&](const QByteArray& info, int wBlobLen) {
        return licensingPdu(NEW_LICENSE, le16(BB_ENCRYPTED_DATA_BLOB) + le16(uint16_t(wBlobLen)) +
                                             rc4(server.licensingKey, info) + QByteArray(16, 0));
    };
    const uint16_t certLen = uint16_t(server.certificate.size());
    const QByteArray goodInfo = licenceInfo(5, 3);

    struct Case {
        const char* name;
        QByteArray pdu;
        const char* log;
    };
    const Case cases[] = {
        {"cbCompanyName past the end", request(0xFFFFFF00, uint32_t(product.size()), certLen, 1),
         "PRODUCT_INFO::license_read_product_info"},
        {"cbProductId past the end", request(uint32_t(company.size()), 0x80000000, certLen, 1),
         "PRODUCT_INFO::license_read_product_info"},
        {"certificate wBlobLen past the end", request(uint32_t(company.size()), uint32_t(product.size()), 0xFFF0, 1),
         "license_read_binary_blob"},
        {"ScopeCount past the end", request(uint32_t(company.size()), uint32_t(product.size()), certLen, 0x40000000),
         "license_read_scope_list"},
        {"licence wBlobLen past the end", newLicence(goodInfo, goodInfo.size() + 16 + 1),
         "license_read_license_packet"},
        {"cbScope past the licence info", newLicence(licenceInfo(0x10000, 3), goodInfo.size()),
         "PRODUCT_INFO::license_read_product_info"},
        {"cbLicenseInfo past the licence info", newLicence(licenceInfo(5, 4), goodInfo.size()),
         "license_read_license_packet"},
        // Lengths that leave part of the message out, or name nothing.
        {"ScopeCount 0", request(uint32_t(company.size()), uint32_t(product.size()), certLen, 0),
         "the licence request's ScopeCount is 0"},
        {"ScopeCount short of its scopes",
         licensingPdu(LICENSE_REQUEST, bodyOf(request(uint32_t(company.size()), uint32_t(product.size()), certLen, 1)) +
                                           blob(BB_SCOPE_BLOB, "other")),
         "the licence request's ScopeCount 1 leaves 9 bytes behind its scopes"},
        {"cbLicenseInfo 0", newLicence(licenceInfo(5, 0), goodInfo.size()),
         "the new licence's cbLicenseInfo 0 does not match the 3 bytes of its licence"},
        {"cbLicenseInfo short of the licence", newLicence(licenceInfo(5, 2), goodInfo.size()),
         "the new licence's cbLicenseInfo 2 does not match the 3 bytes of its licence"},
        {"MCS length past the PDU", sendDataIndication(QByteArray::fromHex("80000000ff031000")).left(20),
         "Incorrect RDP header"},
        {"not a TPKT", QByteArray::fromHex("0400001602f08068000103eb700880000000ff031000"), "Incorrect RDP header"},
        {"unknown bMsgType", licensingPdu(0x09, QByteArray(16, 0)), "invalid bMsgType: 9"},
        {"encrypted without keys", sendDataIndication(le16(SEC_LICENSE_PKT | SEC_ENCRYPT) + le16(0) + QByteArray(24, 0)),
         "rdp_decrypt failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        license->state = LICENSE_STATE_AWAITING;
        LogCapture log;
        rdp->rdp_clear_failure();
        EXPECT_FALSE(receive(c.pdu));
        EXPECT_TRUE(log.contains(c.log)) << log.lines.join("\n").toStdString();
        EXPECT_EQ(license->state, LICENSE_STATE_AWAITING);
        // A cause of its own is the connection's failure report; the
        // reader's line is detail, as the sequence's failure line names the
        // cause at the default level.
        if (QByteArray(c.log).startsWith("the ")) {
            EXPECT_TRUE(rdp->transport()->failureCause().contains(QLatin1String(c.log)))
                << rdp->transport()->failureCause().toStdString();
            EXPECT_FALSE(log.warnings().join('\n').contains(QLatin1String(c.log)));
        }
    }
    EXPECT_TRUE(session->host.sent.isEmpty());

    // The same licence with honest lengths is taken.
    ASSERT_TRUE(receive(newLicence(goodInfo, goodInfo.size())));
    EXPECT_EQ(license->licenseBlob.data, QByteArray("lic"));
}

TEST_F(Licensing, ChallengeTooLargeToAnswerFailsWithoutSending) {
    ASSERT_TRUE(receive(server.licenseRequest()));
    server.readNewLicenseRequest(takeSent());
    // The largest challenge an MCS PDU can carry (15-bit PER length) needs
    // a response longer than that.
    LogCapture log;
    EXPECT_FALSE(receive(server.platformChallenge(QByteArray(32730, 'c'))));
    EXPECT_TRUE(session->host.sent.isEmpty());
    EXPECT_TRUE(log.contains("does not fit one PDU"));
}

// ---- binary blobs ------------------------------------------------------------------------

TEST(LicenseBinaryBlob, TypeRulesAndWriters) {
    struct Case {
        const char* name;
        RdpBinaryBlobTypes expected;
        QByteArray wire;
        RdpBinaryBlobTypes type;
        QByteArray data;
        const char* log;
    };
    const Case cases[] = {
        {"matching type", BB_ERROR_BLOB, QByteArray::fromHex("04000200abcd"), BB_ERROR_BLOB,
         QByteArray::fromHex("abcd"), nullptr},
        {"other type is logged and taken", BB_ERROR_BLOB, QByteArray::fromHex("01000100ee"), BB_DATA_BLOB,
         QByteArray::fromHex("ee"),
         "bool license_read_binary_blob(wStream*, LICENSE_BLOB&) license binary blob type: 0x00000001 does not match "
         "expected type: 0x00000004"},
        {"empty blob of an expected type keeps the old one", BB_ERROR_BLOB, QByteArray::fromHex("01000000"),
         BB_ERROR_BLOB, "old", nullptr},
        {"empty blob of any type", BB_ANY_BLOB, QByteArray::fromHex("0d000000"), BB_KEY_EXCHG_ALG_BLOB, {}, nullptr},
        {"any type", BB_ANY_BLOB, QByteArray::fromHex("0900010077"), BB_ENCRYPTED_DATA_BLOB,
         QByteArray::fromHex("77"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LICENSE_BLOB b(c.expected);
        b.data = "old";
        QByteArray wire = c.wire;
        wStream s(wire.data(), uint32_t(wire.size()));
        LogCapture log;
        EXPECT_TRUE(license_read_binary_blob(&s, b));
        EXPECT_EQ(b.type, c.type);
        EXPECT_EQ(b.data, c.data);
        if (c.log)
            EXPECT_TRUE(log.contains(c.log)) << log.lines.join("\n").toStdString();
        else
            EXPECT_TRUE(log.lines.isEmpty());
    }

    // Writers: plain, cut to a length, padded to a length.
    wStream out(wStream::Stack, 4);
    LICENSE_BLOB b(BB_RANDOM_BLOB);
    b.data = QByteArray::fromHex("010203");
    license_write_binary_blob(&out, b);
    license_write_binary_blob(&out, b, 2);
    license_write_binary_blob(&out, b, 5);
    license_write_binary_blob(&out, BB_CLIENT_USER_NAME_BLOB, QByteArray("u", 2));
    EXPECT_EQ(bytes(Stream_Buffer(&out), int(Stream_Offset(&out))).toHex(),
              QByteArray("02000300010203" "020002000102" "02000500010203" "0000" "0f0002007500"));
}

TEST(LicenseKeys, MacDataAndKeyBlobFollowTheirDefinitions) {
    QByteArray master(48, 0);
    for (int i = 0; i < 48; ++i)
        master[i] = char(i * 7);
    const QByteArray client(32, '\x11');
    const QByteArray server(32, '\x22');
    uint8_t blobOut[48];
    security_session_key_blob(u8(master), u8(client), u8(server), blobOut);
    EXPECT_EQ(bytes(blobOut, 48), saltedHash(master, "A", server, client) + saltedHash(master, "BB", server, client) +
                                      saltedHash(master, "CCC", server, client));
    uint8_t key[16];
    security_licensing_encryption_key(blobOut, u8(client), u8(server), key);
    EXPECT_EQ(bytes(key, 16), md5(bytes(blobOut + 16, 16) + client + server));
    security_mac_salt_key(blobOut, u8(client), u8(server), key);
    EXPECT_EQ(bytes(key, 16), bytes(blobOut, 16));

    const QByteArray data = "platform challenge and hardware id";
    uint8_t mac[16];
    security_mac_data(key, u8(data), uint32_t(data.size()), mac);
    EXPECT_EQ(bytes(mac, 16), macData(bytes(key, 16), data));
}

}  // namespace
