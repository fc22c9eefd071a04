// The client side of RDP licensing (MS-RDPELE; the PDU framing of
// MS-RDPBCGR 2.2.1.12). Every read of a host field is checked against what
// is left of the PDU first; a short or lying PDU fails with a logged reason.

#include "rdp/core/License.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Security.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/crypto/certificate.h"
#include "rdp/crypto/crypto.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/Stream.h"

#include <QDir>

#include <algorithm>
#include <cstring>

const char* const g_no_remote_desktop_license_servers_available_message =
    "The remote session was disconnected because there are no Remote Desktop License Servers "
    "available to provide a license.\nPlease contact the server administrator.";

// Log lines of licensing start with the reporting operation's signature,
// spelt the same whichever compiler built the program.
#define LICENSE_CRITICAL(signature) qCritical().noquote() << signature
#define LICENSE_WARN(signature) qWarning().noquote() << signature

namespace {

constexpr char kSigReadBlob[] = "bool license_read_binary_blob(wStream*, LICENSE_BLOB&)";
constexpr char kSigProductInfo[] = "bool PRODUCT_INFO::license_read_product_info(wStream*, bool)";
constexpr char kSigNew[] = "rdpLicense* license_new(rdpRdp*)";
constexpr char kSigRecv[] = "bool rdpLicense::license_recv(wStream*)";
constexpr char kSigPreamble[] = "bool rdpLicense::license_read_preamble(wStream*, uint8_t*, uint8_t*, uint16_t*)";
constexpr char kSigRequest[] = "bool rdpLicense::license_read_license_request_packet(wStream*)";
constexpr char kSigScopeList[] = "bool rdpLicense::license_read_scope_list(wStream*)";
constexpr char kSigChallenge[] = "bool rdpLicense::license_read_platform_challenge_packet(wStream*)";
constexpr char kSigLicense[] = "bool rdpLicense::license_read_license_packet(wStream*)";
constexpr char kSigErrorAlert[] = "bool rdpLicense::license_read_error_alert_packet(wStream*)";
constexpr char kSigPremaster[] = "bool rdpLicense::license_encrypt_premaster_secret()";
constexpr char kSigSend[] = "bool rdpLicense::license_send(wStream*, RdpLicensingMessage)";
constexpr char kSigDelete[] = "void rdpLicense::delete_license()";

// The MCS user data of a sent PDU is PER-length encoded in at most 15 bits
// (T.125 aligned PER), behind the 15 bytes of TPKT, X.224 and MCS headers.
constexpr size_t kMaxLicensePduLength = 15 + 0x7FFF;

const uint8_t* u8(const QByteArray& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// Hexadecimal digits of the text as bytes: other characters are skipped,
// digits pair up from the end, and a leftover first digit is a byte alone.
QByteArray decode_hex_digits(const QByteArray& text) {
    QByteArray digits;
    for (char c : text) {
        if (hexDigitValue(static_cast<unsigned char>(c)) >= 0)
            digits.append(c);
    }
    auto value = [](char c) { return hexDigitValue(static_cast<unsigned char>(c)); };
    QByteArray out;
    int i = 0;
    if (digits.size() % 2 == 1) {
        out.append(static_cast<char>(value(digits[0])));
        i = 1;
    }
    for (; i + 1 < digits.size(); i += 2)
        out.append(static_cast<char>((value(digits[i]) << 4) | value(digits[i + 1])));
    return out;
}

// RC4 from the start of the key stream of a fresh state (MS-RDPELE 5.1.4:
// every licensing blob is encrypted on its own).
bool rc4_once(const uint8_t* key, const uint8_t* input, int length, uint8_t* output) {
    if (length < 0)
        return false;
    crypto_rc4_struct* rc4 = crypto_rc4_init(key, LICENSE_KEY_LENGTH);
    if (!rc4)
        return false;
    const bool ok = crypto_rc4(rc4, static_cast<uint32_t>(length), input, output);
    crypto_rc4_free(rc4);
    return ok;
}

}  // namespace

// ---- licensing keys ---------------------------------------------------------------

void security_session_key_blob(const uint8_t* masterSecret, const uint8_t* clientRandom,
                               const uint8_t* serverRandom, uint8_t* output) {
    // MS-RDPELE 5.1.3: the randoms go in the order server, client here.
    derive_salted_digest(masterSecret, reinterpret_cast<const uint8_t*>("A"), 1, serverRandom, clientRandom,
                         output);
    derive_salted_digest(masterSecret, reinterpret_cast<const uint8_t*>("BB"), 2, serverRandom, clientRandom,
                         output + 16);
    derive_salted_digest(masterSecret, reinterpret_cast<const uint8_t*>("CCC"), 3, serverRandom, clientRandom,
                         output + 32);
}

void security_mac_salt_key(const uint8_t* sessionKeyBlob, const uint8_t*, const uint8_t*, uint8_t* output) {
    std::memcpy(output, sessionKeyBlob, LICENSE_KEY_LENGTH);
}

void security_licensing_encryption_key(const uint8_t* sessionKeyBlob, const uint8_t* clientRandom,
                                       const uint8_t* serverRandom, uint8_t* output) {
    security_md5_16_32_32(sessionKeyBlob + 16, clientRandom, serverRandom, output);
}

void security_mac_data(const uint8_t* macSaltKey, const uint8_t* data, uint32_t length, uint8_t* output) {
    uint8_t pad1[40];
    uint8_t pad2[48];
    std::memset(pad1, 0x36, sizeof pad1);
    std::memset(pad2, 0x5C, sizeof pad2);
    uint8_t lengthLe[4];
    security_UINT32_le(lengthLe, length);

    uint8_t shaDigest[CRYPTO_SHA1_DIGEST_LENGTH];
    crypto_sha1_struct* sha1 = crypto_sha1_init();
    crypto_sha1_update(sha1, macSaltKey, LICENSE_KEY_LENGTH);
    crypto_sha1_update(sha1, pad1, sizeof pad1);
    crypto_sha1_update(sha1, lengthLe, sizeof lengthLe);
    crypto_sha1_update(sha1, data, length);
    crypto_sha1_final(sha1, shaDigest);
    crypto_sha1_free(sha1);

    crypto_md5_struct* md5 = crypto_md5_init();
    crypto_md5_update(md5, macSaltKey, LICENSE_KEY_LENGTH);
    crypto_md5_update(md5, pad2, sizeof pad2);
    crypto_md5_update(md5, shaDigest, sizeof shaDigest);
    crypto_md5_final(md5, output);
    crypto_md5_free(md5);
}

// ---- binary blobs -----------------------------------------------------------------

bool license_read_binary_blob(wStreamView* s, LICENSE_BLOB& blob, ReadFault* fault) {
    if (!Stream_CheckRequiredLength(kSigReadBlob, "licensing binary blob", s, 4, fault))
        return false;
    const uint16_t type = Stream_Get_U16(s);
    const uint16_t length = Stream_Get_U16(s);
    if (!Stream_CheckRequiredLength(kSigReadBlob, "licensing binary blob", s, length, fault))
        return false;
    // An empty blob of an expected type stands for "not present".
    if (length == 0 && blob.type != BB_ANY_BLOB)
        return true;
    if (blob.type != BB_ANY_BLOB && type != blob.type)
        LICENSE_CRITICAL(kSigReadBlob) << "license binary blob type:" << s_h0x(type, 8) << "does not match expected type:"
                       << s_h0x(blob.type, 8);
    blob.type = static_cast<RdpBinaryBlobTypes>(type);
    blob.data = Stream_Read_QByteArray(s, length);
    return true;
}

void license_write_binary_blob(wStream* s, RdpBinaryBlobTypes type, const QByteArray& bytes) {
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(bytes.size()) + 4);
    Stream_Put_U16(s, static_cast<uint16_t>(type));
    Stream_Put_U16(s, static_cast<uint16_t>(bytes.size()));
    Stream_Put_Bytes(s, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void license_write_binary_blob(wStream* s, const LICENSE_BLOB& blob) {
    license_write_binary_blob(s, blob.type, blob.data);
}

void license_write_binary_blob(wStream* s, const LICENSE_BLOB& blob, uint16_t length) {
    Stream_EnsureRemainingCapacity(s, static_cast<size_t>(length) + 4);
    Stream_Put_U16(s, static_cast<uint16_t>(blob.type));
    Stream_Put_U16(s, length);
    const size_t n = std::min(static_cast<size_t>(blob.data.size()), static_cast<size_t>(length));
    Stream_Put_Bytes(s, blob.data.constData(), n);
    std::memset(Stream_Pointer(s), 0, length - n);
    Stream_Skip(s, length - n);
}

void license_write_preamble(wStream* s, uint8_t bMsgType, uint8_t flags, uint16_t wMsgSize) {
    Stream_Put_U8(s, bMsgType);
    Stream_Put_U8(s, flags);
    Stream_Put_U16(s, wMsgSize);
}

// A licensing message the host got wrong: the cause in the log and in the
// connection's failure report, where the licensing step names it.
bool rdpLicense::refuse(const char* signature, const QString& cause) {
    return refused(signature, cause, cause);
}

ReadFault* rdpLicense::readFault() const {
    return rdp ? rdp->rdp_read_fault() : nullptr;
}

QDebug rdpLicense::refusal_line(const char* signature) const {
    if (rdp)
        return rdp_refusal_line(*rdp, signature);
    QDebug line = QMessageLogger().warning();
    line.noquote() << signature;
    return line;
}

bool rdpLicense::refused(const char* signature, const QString& line, const QString& cause) {
    refusal_line(signature) << line;
    if (rdp)
        rdp->rdp_note_failure(cause);
    return false;
}

// ---- product info -------------------------------------------------------------------

bool PRODUCT_INFO::license_read_product_info(wStreamView* s, bool withScope, ReadFault* fault) {
    const auto has = [s, fault](size_t needed) {
        return Stream_CheckRequiredLength(kSigProductInfo, "licence product info", s, needed, fault);
    };
    // dwVersion and at least the first length field.
    if (!has(8))
        return false;
    const uint32_t version = Stream_Get_U32(s);
    QByteArray readScope;
    if (withScope) {
        const uint32_t cbScope = Stream_Get_U32(s);
        if (!has(cbScope))
            return false;
        readScope = Stream_Read_QByteArray(s, cbScope);
        if (!has(4))
            return false;
    }
    const uint32_t cbCompanyName = Stream_Get_U32(s);
    if (!has(cbCompanyName))
        return false;
    const QString company = Stream_Read_QString(s, cbCompanyName);
    if (!has(4))
        return false;
    const uint32_t cbProductId = Stream_Get_U32(s);
    if (!has(cbProductId))
        return false;
    const QString product = Stream_Read_QString(s, cbProductId);

    dwVersion = version;
    if (withScope)
        scope = readScope;
    companyName = company;
    productId = product;
    return true;
}

// ---- object lifetime ----------------------------------------------------------------

rdpLicense::rdpLicense(rdpRdp* engine) : rdp(engine), certificate(certificate_new()) {}

rdpLicense::~rdpLicense() {
    certificate_free(certificate);
}

rdpLicense* license_new(rdpRdp* rdp) {
    auto* license = new rdpLicense(rdp);
    // Without strong randoms the pre-master secret would be guessable:
    // no licensing object then, and the licensing step fails.
    if (!license->certificate || !license->license_generate_randoms()) {
        LICENSE_CRITICAL(kSigNew) << "no licensing randoms";
        delete license;
        return nullptr;
    }
    return license;
}

void license_free(rdpLicense* license) {
    delete license;
}

bool rdpLicense::license_generate_randoms() {
    return crypto_nonce(clientRandom.data(), LICENSE_RANDOM_LENGTH) &&
           crypto_nonce(premasterSecret.data(), LICENSE_PREMASTER_SECRET_LENGTH);
}

std::shared_ptr<IRdpSession> rdpLicense::lockedSession() const {
    const auto settings = rdp ? rdp->settings() : nullptr;
    return settings ? settings->RdpSession().lock() : nullptr;
}

void rdpLicense::cancel_no_license_server() {
    const std::shared_ptr<IRdpSession> session = lockedSession();
    if (!session) {
        RDP_LOG_LOCK_FAILED("cancel_no_license_server");
        return;
    }
    session->canceller().Cancel(eLicenseError,
                                QString::fromUtf8(g_no_remote_desktop_license_servers_available_message), 0);
}

// ---- receiving ----------------------------------------------------------------------

bool rdpLicense::license_recv(wStreamView* s) {
    uint16_t length = 0;
    uint16_t channelId = 0;
    bool disconnected = false;
    if (!readHeader || !readHeader(s, &length, &channelId, &disconnected))
        return refused(kSigRecv, "Incorrect RDP header",
                       QStringLiteral("the headers of the host's licensing PDU could not be read"));
    // The host ended the connection; the routing has cancelled the session.
    if (disconnected)
        return true;
    if (length > Stream_Left(s))
        return refused(kSigRecv, "Incorrect RDP header",
                       QStringLiteral("the host's licensing PDU is shorter than its MCS length %1").arg(length));
    // Everything below reads inside this PDU's MCS user data only.
    wStreamView pdu = Stream_SubView(s, length);

    // MS-RDPBCGR 2.2.8.1.1.2.1 basic security header.
    if (!Stream_CheckRequiredLength(kSigRecv, "licensing PDU's security header", &pdu, 4, readFault()))
        return false;
    const uint16_t flags = Stream_Get_U16(&pdu);
    Stream_Skip(&pdu, 2);  // flagsHi

    const bool encrypted = (flags & SEC_ENCRYPT) != 0;
    if (encrypted && !rdp->security.rdp_decrypt(&pdu, static_cast<int>(Stream_Left(&pdu)), flags))
        return refused(kSigRecv, "rdp_decrypt failed", QStringLiteral("the host's licensing PDU could not be decrypted"));

    if (!(flags & SEC_LICENSE_PKT)) {
        // Not licensing (for example a Set Error Info data PDU): the
        // routing reads it with its own headers.
        if (!encrypted)
            Stream_SetOffset(&pdu, Stream_Offset(&pdu) - 4);
        if (recvOutOfSequencePdu && recvOutOfSequencePdu(&pdu))
            return true;
        delete_license();
        cancel_no_license_server();
        return refused(kSigRecv, g_no_remote_desktop_license_servers_available_message,
                       QStringLiteral("the host's PDU is no licensing PDU"));
    }

    uint8_t bMsgType = 0;
    uint8_t preambleFlags = 0;
    uint16_t wMsgSize = 0;
    if (!license_read_preamble(&pdu, &bMsgType, &preambleFlags, &wMsgSize))
        return false;

    switch (bMsgType) {
    case LICENSE_REQUEST:
        return license_read_license_request_packet(&pdu);
    case PLATFORM_CHALLENGE:
        return license_read_platform_challenge_packet(&pdu);
    case NEW_LICENSE:
        return license_read_new_license_packet(&pdu);
    case UPGRADE_LICENSE:
        return license_read_upgrade_license_packet(&pdu);
    case ERROR_ALERT:
        return license_read_error_alert_packet(&pdu);
    default:
        return refused(kSigRecv, QStringLiteral("invalid bMsgType: %1").arg(static_cast<int>(bMsgType)),
                       QStringLiteral("the licensing message type %1 is unknown").arg(bMsgType));
    }
}

bool rdpLicense::license_read_preamble(wStreamView* s, uint8_t* bMsgType, uint8_t* flags, uint16_t* wMsgSize) {
    // MS-RDPBCGR 2.2.1.12.1.1 LICENSE_PREAMBLE
    if (!Stream_CheckRequiredLength(kSigPreamble, "licensing preamble", s, 4, readFault()))
        return false;
    *bMsgType = Stream_Get_U8(s);
    *flags = Stream_Get_U8(s);
    *wMsgSize = Stream_Get_U16(s);
    return true;
}

bool rdpLicense::license_read_license_request_packet(wStreamView* s) {
    // MS-RDPELE 2.2.2.1 Server License Request
    ReadFault* const fault = readFault();
    if (!Stream_CheckRequiredLength(kSigRequest, "licence request", s, LICENSE_RANDOM_LENGTH, fault))
        return false;
    Stream_Get_Bytes(s, serverRandom.data(), LICENSE_RANDOM_LENGTH);
    if (!productInfo.license_read_product_info(s, false, fault))
        return false;
    // An empty blob means "not sent" and keeps the previous contents; a
    // request after a reset to the start must not reuse the certificate of
    // an earlier one.
    keyExchangeList.data.clear();
    serverCertificate.data.clear();
    if (!license_read_binary_blob(s, keyExchangeList, fault) ||
        !license_read_binary_blob(s, serverCertificate, fault) || !license_read_scope_list(s))
        return false;
    // The scope list is the request's last field (MS-RDPELE 2.2.2.1): bytes
    // behind it are scopes a short ScopeCount left out.
    if (Stream_Left(s) != 0)
        return refuse(kSigRequest, QStringLiteral("the licence request's ScopeCount %1 leaves %2 bytes behind its scopes")
                                       .arg(scopeList.size())
                                       .arg(Stream_Left(s)));

    if (!serverCertificate.data.isEmpty() &&
        certificate_read_server_certificate(certificate, serverCertificate.data, fault) < 0)
        return refused(kSigRequest, "unreadable server certificate in the licence request",
                       QStringLiteral("the licence request's server certificate could not be read"));

    license_generate_keys();
    license_generate_hwid();
    if (!license_encrypt_premaster_secret())
        return false;
    load_license();
    // With no licence stored there is never a licence to present
    // (LICENSE_INFO): every request is answered as a first contact.
    license_send_new_license_request_packet();
    return true;
}

bool rdpLicense::license_read_scope_list(wStreamView* s) {
    // MS-RDPELE 2.2.2.1.2 SCOPE_LIST
    ReadFault* const fault = readFault();
    if (!Stream_CheckRequiredLength(kSigScopeList, "licence request's scope list", s, 4, fault))
        return false;
    const uint32_t scopeCount = Stream_Get_U32(s);
    // A licence is issued for a scope: a request names at least one
    // (MS-RDPELE 3.2.5.2 picks the licence by it).
    if (scopeCount == 0)
        return refuse(kSigScopeList, QStringLiteral("the licence request's ScopeCount is 0"));
    // Every scope blob has at least its 4 header bytes.
    if (!Stream_CheckRequiredLengthOfSize(kSigScopeList, "licence request's scope list", s, scopeCount, 4, fault))
        return false;
    scopeList.clear();
    for (uint32_t i = 0; i < scopeCount; ++i) {
        LICENSE_BLOB scope(BB_SCOPE_BLOB);
        if (!license_read_binary_blob(s, scope, fault))
            return false;
        scopeList.append(scope);
    }
    return true;
}

bool rdpLicense::license_read_platform_challenge_packet(wStreamView* s) {
    // MS-RDPELE 2.2.2.4 Server Platform Challenge
    ReadFault* const fault = readFault();
    if (!Stream_CheckRequiredLength(kSigChallenge, "platform challenge", s, 4, fault))
        return false;
    Stream_Skip(s, 4);  // ConnectFlags
    if (!license_read_encrypted_binary_blob(s, platformChallenge))
        return false;
    if (!Stream_CheckRequiredLength(kSigChallenge, "platform challenge", s, LICENSE_MAC_LENGTH, fault))
        return false;
    Stream_Skip(s, LICENSE_MAC_LENGTH);  // MACData
    // A response that cannot go out (a challenge too large for one PDU)
    // fails here rather than leaving the host waiting for it.
    return license_send_platform_challenge_response_packet();
}

bool rdpLicense::license_read_encrypted_binary_blob(wStreamView* s, LICENSE_BLOB& blob) {
    LICENSE_BLOB encrypted(BB_ANY_BLOB);
    if (!license_read_binary_blob(s, encrypted, readFault()))
        return false;
    QByteArray plain(encrypted.data.size(), '\0');
    if (!license_decrypt(u8(encrypted.data), encrypted.data.size(), reinterpret_cast<uint8_t*>(plain.data())))
        return false;
    blob.type = encrypted.type;
    blob.data = plain;
    return true;
}

bool rdpLicense::license_read_new_license_packet(wStreamView* s) {
    // MS-RDPELE 2.2.2.7 Server New License
    return license_read_license_packet(s);
}

bool rdpLicense::license_read_upgrade_license_packet(wStreamView* s) {
    // MS-RDPELE 2.2.2.6 Server Upgrade License
    return license_read_license_packet(s);
}

bool rdpLicense::license_read_license_packet(wStreamView* s) {
    // EncryptedLicenseInfo: a blob whose type is not checked.
    ReadFault* const fault = readFault();
    if (!Stream_CheckRequiredLength(kSigLicense, "new licence", s, 4, fault))
        return false;
    Stream_Skip(s, 2);  // wBlobType
    const uint16_t wBlobLen = Stream_Get_U16(s);
    if (!Stream_CheckRequiredLength(kSigLicense, "new licence", s, wBlobLen, fault))
        return false;
    uint8_t* encrypted = Stream_Pointer(s);
    if (!license_decrypt(encrypted, wBlobLen, encrypted))
        return false;
    wStreamView info = Stream_SubView(s, wBlobLen);

    // MS-RDPELE 2.2.2.6.1 NEW_LICENSE_INFO
    PRODUCT_INFO licensed;
    if (!licensed.license_read_product_info(&info, true, fault))
        return false;
    if (!Stream_CheckRequiredLength(kSigLicense, "new licence", &info, 4, fault))
        return false;
    const uint32_t cbLicenseInfo = Stream_Get_U32(&info);
    if (!Stream_CheckRequiredLength(kSigLicense, "new licence", &info, cbLicenseInfo, fault))
        return false;
    // The licence is the rest of the decrypted info (MS-RDPELE 2.2.2.6.1):
    // an empty one is no licence, and a short length leaves part of it out.
    if (cbLicenseInfo == 0 || Stream_Left(&info) != cbLicenseInfo)
        return refuse(kSigLicense, QStringLiteral("the new licence's cbLicenseInfo %1 does not match the %2 bytes of "
                                                  "its licence")
                                       .arg(cbLicenseInfo)
                                       .arg(Stream_Left(&info)));
    licenseBlob.data = Stream_Read_QByteArray(&info, cbLicenseInfo);
    productInfo = licensed;

    save_license();
    state = LICENSE_STATE_COMPLETED;
    return true;
}

bool rdpLicense::license_read_error_alert_packet(wStreamView* s) {
    // MS-RDPBCGR 2.2.1.12.1.3 LICENSE_ERROR_MESSAGE
    ReadFault* const fault = readFault();
    if (!Stream_CheckRequiredLength(kSigErrorAlert, "licensing error message", s, 8, fault))
        return false;
    const uint32_t dwErrorCode = Stream_Get_U32(s);
    const uint32_t dwStateTransition = Stream_Get_U32(s);
    if (!license_read_binary_blob(s, errorInfo, fault))
        return false;

    // A host that needs no licence answers STATUS_VALID_CLIENT at once.
    if (dwErrorCode == STATUS_VALID_CLIENT) {
        state = LICENSE_STATE_COMPLETED;
        return true;
    }
    switch (dwStateTransition) {
    case ST_NO_TRANSITION:
        state = LICENSE_STATE_COMPLETED;
        break;
    case ST_RESET_PHASE_TO_START:
        state = LICENSE_STATE_AWAITING;
        break;
    case ST_TOTAL_ABORT:
        state = LICENSE_STATE_ABORTED;
        break;
    default:  // ST_RESEND_LAST_MESSAGE and unknown values: nothing is resent
        break;
    }
    return true;
}

// ---- keys and hardware id -------------------------------------------------------------

void rdpLicense::license_generate_keys() {
    // MS-RDPELE 5.1.3
    security_master_secret(premasterSecret.data(), clientRandom.data(), serverRandom.data(), masterSecret.data());
    security_session_key_blob(masterSecret.data(), clientRandom.data(), serverRandom.data(), sessionKeyBlob.data());
    security_mac_salt_key(sessionKeyBlob.data(), clientRandom.data(), serverRandom.data(), macSaltKey.data());
    security_licensing_encryption_key(sessionKeyBlob.data(), clientRandom.data(), serverRandom.data(),
                                      licensingEncryptionKey.data());
}

QByteArray rdpLicense::get_hwid_bytes() const {
    const std::shared_ptr<IRdpSession> session = lockedSession();
    const QString uuid = session ? session->SharedUUID() : QString();
    if (!uuid.isEmpty())
        return decode_hex_digits(uuid.toLatin1());
    return rdp->settings()->RdpdrComputerName.toLatin1();
}

QString rdpLicense::get_hwid_str() const {
    const std::shared_ptr<IRdpSession> session = lockedSession();
    const QString uuid = session ? session->SharedUUID() : QString();
    return uuid.isEmpty() ? rdp->settings()->RdpdrComputerName : uuid;
}

void rdpLicense::license_generate_hwid() {
    const auto settings = rdp->settings();
    if (!settings->HardwareId.isEmpty()) {
        hardwareId.fill(0);
        const int n = std::min(static_cast<int>(settings->HardwareId.size()), LICENSE_HWID_LENGTH);
        std::memcpy(hardwareId.data(), settings->HardwareId.constData(), static_cast<size_t>(n));
        return;
    }
    if (!settings->RdpSession().lock()) {
        RDP_LOG_LOCK_FAILED("license_generate_hwid");
        return;
    }
    // MS-RDPELE 2.2.2.3.1 CLIENT_HARDWARE_ID: PlatformId, then 16 bytes
    // that identify this client.
    hardwareId.fill(0);
    security_UINT32_le(hardwareId.data(), LICENSE_HWID_PLATFORM_ID);
    const QByteArray digest = md5_process(get_hwid_bytes());
    std::memcpy(hardwareId.data() + 4, digest.constData(), CRYPTO_MD5_DIGEST_LENGTH);
}

bool rdpLicense::license_get_server_rsa_public_key() {
    // Without a certificate in the request the host licenses with the key
    // of its GCC server security data.
    if (serverCertificate.data.isEmpty())
        certificate_read_server_certificate(certificate, rdp->security.serverCertificateData, readFault());
    const rdpCertInfo& info = certificate->cert_info;
    if (!info.Modulus || info.ModulusLength < CERT_MIN_MODULUS_LENGTH ||
        info.ModulusLength > CERT_MAX_MODULUS_LENGTH) {
        modulus.clear();
        return false;
    }
    modulus = QByteArray(reinterpret_cast<const char*>(info.Modulus), static_cast<int>(info.ModulusLength));
    std::memcpy(exponent.data(), info.exponent, exponent.size());
    return true;
}

bool rdpLicense::license_encrypt_premaster_secret() {
    // Encrypting with no key would send the host nothing it can use.
    if (!license_get_server_rsa_public_key())
        return refused(kSigPremaster, "no usable public key for the licensing pre-master secret",
                       QStringLiteral("there is no usable public key for the licensing pre-master secret"));
    QByteArray encrypted(modulus.size(), '\0');
    const int n = crypto_rsa_public_encrypt(premasterSecret.data(), LICENSE_PREMASTER_SECRET_LENGTH,
                                            static_cast<uint32_t>(modulus.size()), u8(modulus), exponent.data(),
                                            reinterpret_cast<uint8_t*>(encrypted.data()));
    if (n < 0)
        return refused(kSigPremaster, "RSA encryption of the licensing pre-master secret failed",
                       QStringLiteral("the RSA encryption of the licensing pre-master secret failed"));
    encrypted.resize(n);
    encryptedPremasterSecret.data = encrypted;
    return true;
}

bool rdpLicense::license_decrypt(const uint8_t* input, int length, uint8_t* output) {
    return rc4_once(licensingEncryptionKey.data(), input, length, output);
}

// ---- sending --------------------------------------------------------------------------

wStream* rdpLicense::license_send_stream_init() {
    wStream* s = rdp->transport()->init_send_stream(LICENSE_SEND_STREAM_SIZE);
    Stream_SetOffset(s, LICENSE_BODY_OFFSET);
    return s;
}

bool rdpLicense::license_send(wStream* s, RdpLicensingMessage type) {
    const size_t length = Stream_Offset(s);
    if (length > kMaxLicensePduLength) {
        LICENSE_CRITICAL(kSigSend) << "licensing message of" << length << "bytes does not fit one PDU";
        return false;
    }
    Stream_SetOffset(s, 0);
    rdp->rdp_write_header(s, static_cast<uint16_t>(length), MCS_GLOBAL_CHANNEL_ID);
    // Sent licensing PDUs are never encrypted.
    Stream_Put_U16(s, SEC_LICENSE_PKT);
    Stream_Put_U16(s, 0);
    license_write_preamble(s, type, PREAMBLE_VERSION_3_0 | EXTENDED_ERROR_MSG_SUPPORTED,
                           static_cast<uint16_t>(length - LICENSE_PREAMBLE_OFFSET));
    Stream_SetLength(s, static_cast<uint32_t>(length));
    Stream_SetOffset(s, length);
    return rdp->transport()->write(s) >= 0;
}

void rdpLicense::license_write_encrypted_binary_blob(wStream* s, RdpBinaryBlobTypes type, const QByteArray& plain) {
    QByteArray encrypted(plain.size(), '\0');
    rc4_once(licensingEncryptionKey.data(), u8(plain), plain.size(), reinterpret_cast<uint8_t*>(encrypted.data()));
    license_write_binary_blob(s, type, encrypted);
}

bool rdpLicense::license_send_new_license_request_packet() {
    // MS-RDPELE 2.2.2.2 Client New License Request
    const auto settings = rdp->settings();
    QByteArray userName = settings->Username.toLocal8Bit();
    if (userName.isEmpty())
        userName = QByteArrayLiteral("username");
    clientUserName.data = userName + '\0';
    clientMachineName.data = settings->LicenseClientMachineName.toLocal8Bit() + '\0';

    wStream* s = license_send_stream_init();
    Stream_EnsureRemainingCapacity(s, 8 + LICENSE_RANDOM_LENGTH);
    Stream_Put_U32(s, KEY_EXCHANGE_ALG_RSA_LICENSE);
    Stream_Put_U32(s, LICENSE_CLIENT_PLATFORM_ID);
    Stream_Put_Bytes(s, clientRandom.data(), LICENSE_RANDOM_LENGTH);
    // The encrypted secret with its 8 bytes of zero padding (MS-RDPELE 2.2.2.2).
    license_write_binary_blob(s, encryptedPremasterSecret, static_cast<uint16_t>(modulus.size() + 8));
    license_write_binary_blob(s, clientUserName);
    license_write_binary_blob(s, clientMachineName);
    const bool sent = license_send(s, NEW_LICENSE_REQUEST);

    clientUserName.data.clear();
    clientMachineName.data.clear();
    return sent;
}

bool rdpLicense::license_send_platform_challenge_response_packet() {
    // MS-RDPELE 2.2.2.5 Client Platform Challenge Response
    const QByteArray hwid(reinterpret_cast<const char*>(hardwareId.data()), LICENSE_HWID_LENGTH);
    wStream* s = license_send_stream_init();
    license_write_encrypted_binary_blob(s, BB_ENCRYPTED_DATA_BLOB, platformChallenge.data);
    license_write_encrypted_binary_blob(s, BB_ENCRYPTED_DATA_BLOB, hwid);
    const QByteArray signedData = platformChallenge.data + hwid;
    uint8_t mac[LICENSE_MAC_LENGTH];
    security_mac_data(macSaltKey.data(), u8(signedData), static_cast<uint32_t>(signedData.size()), mac);
    Stream_EnsureRemainingCapacity(s, LICENSE_MAC_LENGTH);
    Stream_Put_Bytes(s, mac, LICENSE_MAC_LENGTH);
    return license_send(s, PLATFORM_CHALLENGE_RESPONSE);
}

// ---- licence store -----------------------------------------------------------------------

// No licence file is ever opened: every connection starts without one, and
// a licence from the host is kept in memory only.
void rdpLicense::load_license() {
    licenseBlob.data.clear();
}

void rdpLicense::save_license() {}

bool license_file_name_is_safe(const QString& name) {
    // Every name is "license.dev.<hwid>.<host>" or "license.user.<machine>";
    // the host and machine parts come from the session's setup. The name
    // must stay one plain file inside the data folder: no separator, no
    // parent reference, and no missing part that would leave a bare prefix.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) ||
        name.contains(QLatin1String("..")))
        return false;
    return !name.endsWith(QLatin1Char('.'));
}

QString rdpLicense::get_license_file_name() const {
    const auto settings = rdp->settings();
    if (productInfo.productId == QLatin1String("A02"))
        return QStringLiteral("license.dev.%1.%2").arg(get_hwid_str(), settings->ServerHostname);
    return QStringLiteral("license.user.%1").arg(settings->LicenseClientMachineName);
}

void rdpLicense::delete_license() {
    const std::shared_ptr<IRdpSession> session = lockedSession();
    if (!session) {
        RDP_LOG_LOCK_FAILED("delete_license");
        return;
    }
    const QString folder = session->GetFerrowFolder();
    if (folder.isEmpty() || !QDir(folder).exists())
        return;
    // The name carries the host name and the machine name of the session's
    // setup: it must name a file inside the folder, never a path elsewhere.
    const QString name = get_license_file_name();
    if (!license_file_name_is_safe(name)) {
        LICENSE_WARN(kSigDelete) << "licence file name refused:" << name;
        return;
    }
    QDir(folder).remove(name);
}
