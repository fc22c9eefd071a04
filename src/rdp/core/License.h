#pragma once

// The client side of the RDP licensing exchange (MS-RDPELE) that runs on the
// I/O channel between the security exchange and the capability exchange:
// a licence request is answered with a new licence request, a platform
// challenge with its response, a new or upgraded licence completes the
// exchange, and the host's error alerts move the licensing state. No licence
// is ever stored: a licence from the host lives in memory until the
// connection ends, and every request is answered as a first contact.

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class IRdpSession;
class ReadFault;
class rdpRdp;
struct rdpCertificate;
struct wStream;
struct wStreamView;

// MS-RDPBCGR 2.2.1.12.1.2 / MS-RDPELE 2.2.2 binary blob types.
enum RdpBinaryBlobTypes : uint32_t {
    BB_ANY_BLOB = 0x0000,
    BB_DATA_BLOB = 0x0001,
    BB_RANDOM_BLOB = 0x0002,
    BB_CERTIFICATE_BLOB = 0x0003,
    BB_ERROR_BLOB = 0x0004,
    BB_ENCRYPTED_DATA_BLOB = 0x0009,
    BB_KEY_EXCHG_ALG_BLOB = 0x000D,
    BB_SCOPE_BLOB = 0x000E,
    BB_CLIENT_USER_NAME_BLOB = 0x000F,
    BB_CLIENT_MACHINE_NAME_BLOB = 0x0010,
};

// bMsgType of the licensing preamble (MS-RDPBCGR 2.2.1.12.1.1).
enum RdpLicensingMessage : uint8_t {
    LICENSE_REQUEST = 0x01,
    PLATFORM_CHALLENGE = 0x02,
    NEW_LICENSE = 0x03,
    UPGRADE_LICENSE = 0x04,
    LICENSE_INFO = 0x12,
    NEW_LICENSE_REQUEST = 0x13,
    PLATFORM_CHALLENGE_RESPONSE = 0x15,
    ERROR_ALERT = 0xFF,
};

// Preamble flags of every sent licensing PDU.
enum : uint8_t {
    PREAMBLE_VERSION_3_0 = 0x03,
    EXTENDED_ERROR_MSG_SUPPORTED = 0x80,
};

// MS-RDPBCGR 2.2.1.12.1.3 error code and state transitions of the
// licensing error message that decide the licensing state.
enum : uint32_t {
    STATUS_VALID_CLIENT = 0x00000007,

    ST_TOTAL_ABORT = 0x00000001,
    ST_NO_TRANSITION = 0x00000002,
    ST_RESET_PHASE_TO_START = 0x00000003,
    ST_RESEND_LAST_MESSAGE = 0x00000004,
};

// MS-RDPELE 2.2.2.2 / 2.2.2.3 fixed values of the new licence request.
constexpr uint32_t KEY_EXCHANGE_ALG_RSA_LICENSE = 0x00000001;
constexpr uint32_t LICENSE_CLIENT_PLATFORM_ID = 0x04010000;
// MS-RDPELE 2.2.2.3.1 CLIENT_HARDWARE_ID.PlatformId of this client.
constexpr uint32_t LICENSE_HWID_PLATFORM_ID = 0x00000002;

constexpr int LICENSE_RANDOM_LENGTH = 32;
constexpr int LICENSE_PREMASTER_SECRET_LENGTH = 48;
constexpr int LICENSE_MASTER_SECRET_LENGTH = 48;
constexpr int LICENSE_SESSION_KEY_BLOB_LENGTH = 48;
constexpr int LICENSE_KEY_LENGTH = 16;
constexpr int LICENSE_HWID_LENGTH = 20;
constexpr int LICENSE_MAC_LENGTH = 16;

// RDP header (15), basic security header (4) and preamble (4) in front of
// every sent licensing message.
constexpr int LICENSE_PREAMBLE_OFFSET = 15 + 4;
constexpr int LICENSE_BODY_OFFSET = LICENSE_PREAMBLE_OFFSET + 4;
constexpr int LICENSE_SEND_STREAM_SIZE = 4096;

// The licensing states the connection sequence reads after every PDU.
enum LICENSE_STATE : int32_t {
    LICENSE_STATE_AWAITING = 0,
    LICENSE_STATE_ABORTED = 2,
    LICENSE_STATE_COMPLETED = 3,
};

extern const char* const g_no_remote_desktop_license_servers_available_message;

// A licensing binary blob: its type and its bytes (their count is wBlobLen).
struct LICENSE_BLOB {
    explicit LICENSE_BLOB(RdpBinaryBlobTypes blobType = BB_ANY_BLOB, int length = 0)
        : type(blobType), data(length > 0 ? QByteArray(length, '\0') : QByteArray()) {}

    RdpBinaryBlobTypes type;
    QByteArray data;
};

// MS-RDPELE 2.2.2.1.1 Product_Info, and the same fields with the scope as
// they come inside a licence (MS-RDPELE 2.2.2.6.1).
struct PRODUCT_INFO {
    uint32_t dwVersion = 0;
    QByteArray scope;
    QString companyName;
    QString productId;

    // Reads dwVersion, [cbScope and Scope,] cbCompanyName and CompanyName,
    // cbProductId and ProductId. False, with this record unchanged, when a
    // fixed field is short or a length runs past the data (logged, or,
    // handed a ReadFault, noted there).
    bool license_read_product_info(wStreamView* s, bool withScope, ReadFault* fault = nullptr);
};

class rdpLicense {
public:
    explicit rdpLicense(rdpRdp* rdp);
    ~rdpLicense();
    rdpLicense(const rdpLicense&) = delete;
    rdpLicense& operator=(const rdpLicense&) = delete;

    // Handles one received PDU of the licensing phase; the connection
    // sequence then reads `state`. False when the PDU was refused.
    bool license_recv(wStreamView* s);
    // Removes the licence file of this connection from the client's data
    // folder when one is there (this client never writes one).
    void delete_license();
    // Ends the session with eLicenseError and the no-licence-server text
    // (nothing when the session is gone).
    void cancel_no_license_server();

    // What licensing needs of the slow-path routing, installed by whoever
    // builds the engine (rdpRouting::rdp_read_header and
    // rdpRouting::rdp_recv_out_of_sequence_pdu): reading the lower headers of
    // a received PDU (the MCS user-data length and the channel id; a
    // Disconnect Provider Ultimatum sets *disconnected, has ended the session
    // and leaves nothing to read), and handling a PDU that is not a
    // licensing one. Without readHeader every PDU is refused, without
    // recvOutOfSequencePdu every PDU that is not a licensing one.
    std::function<bool(wStreamView* s, uint16_t* length, uint16_t* channelId, bool* disconnected)> readHeader;
    std::function<bool(wStreamView* s)> recvOutOfSequencePdu;

    // ---- message readers and writers ---------------------------------------
    bool license_read_preamble(wStreamView* s, uint8_t* bMsgType, uint8_t* flags, uint16_t* wMsgSize);
    bool license_read_license_request_packet(wStreamView* s);
    bool license_read_platform_challenge_packet(wStreamView* s);
    bool license_read_new_license_packet(wStreamView* s);
    bool license_read_upgrade_license_packet(wStreamView* s);
    bool license_read_license_packet(wStreamView* s);
    bool license_read_error_alert_packet(wStreamView* s);
    bool license_read_scope_list(wStreamView* s);
    bool license_read_encrypted_binary_blob(wStreamView* s, LICENSE_BLOB& blob);
    // Logs the cause of a refused message after the reader's signature,
    // notes it as the connection's failure, and answers false. Licensing
    // runs inside the connection sequence, whose failure line names the
    // cause with its step: the reader's own line is detail at debug level.
    bool refuse(const char* signature, const QString& cause);
    // The same with a log line of its own.
    bool refused(const char* signature, const QString& line, const QString& cause);
    QDebug refusal_line(const char* signature) const;
    // Where the readers note a field cut short: the engine's, while the
    // licensing step's failure line reports it (rdpRdp::rdp_read_fault).
    ReadFault* readFault() const;

    bool license_send_new_license_request_packet();
    bool license_send_platform_challenge_response_packet();
    // The send stream positioned behind the room for the headers.
    wStream* license_send_stream_init();
    bool license_send(wStream* s, RdpLicensingMessage type);
    void license_write_encrypted_binary_blob(wStream* s, RdpBinaryBlobTypes type, const QByteArray& plain);

    // ---- keys, hardware id and licence store ---------------------------------
    bool license_generate_randoms();
    void license_generate_keys();
    void license_generate_hwid();
    bool license_get_server_rsa_public_key();
    bool license_encrypt_premaster_secret();
    // RC4 with a fresh state from the licensing encryption key.
    bool license_decrypt(const uint8_t* input, int length, uint8_t* output);
    void load_license();
    void save_license();
    QString get_license_file_name() const;
    QString get_hwid_str() const;
    QByteArray get_hwid_bytes() const;

    int32_t state = LICENSE_STATE_AWAITING;
    std::array<uint8_t, LICENSE_RANDOM_LENGTH> clientRandom{};
    rdpRdp* rdp;                           // not owned
    rdpCertificate* certificate = nullptr;  // owned
    QByteArray modulus;                    // little-endian
    std::array<uint8_t, 4> exponent{};     // little-endian
    std::array<uint8_t, LICENSE_HWID_LENGTH> hardwareId{};
    std::array<uint8_t, LICENSE_RANDOM_LENGTH> serverRandom{};
    std::array<uint8_t, LICENSE_MASTER_SECRET_LENGTH> masterSecret{};
    std::array<uint8_t, LICENSE_PREMASTER_SECRET_LENGTH> premasterSecret{};
    std::array<uint8_t, LICENSE_SESSION_KEY_BLOB_LENGTH> sessionKeyBlob{};
    std::array<uint8_t, LICENSE_KEY_LENGTH> macSaltKey{};
    std::array<uint8_t, LICENSE_KEY_LENGTH> licensingEncryptionKey{};
    PRODUCT_INFO productInfo;
    LICENSE_BLOB licenseBlob{BB_DATA_BLOB};
    LICENSE_BLOB errorInfo{BB_ERROR_BLOB};
    LICENSE_BLOB keyExchangeList{BB_KEY_EXCHG_ALG_BLOB};
    LICENSE_BLOB serverCertificate{BB_CERTIFICATE_BLOB};
    LICENSE_BLOB clientUserName{BB_CLIENT_USER_NAME_BLOB};
    LICENSE_BLOB clientMachineName{BB_CLIENT_MACHINE_NAME_BLOB};
    LICENSE_BLOB platformChallenge{BB_ANY_BLOB};
    LICENSE_BLOB encryptedPremasterSecret{BB_RANDOM_BLOB};
    QList<LICENSE_BLOB> scopeList;

private:
    // The session, locked through the settings record; null when gone.
    std::shared_ptr<IRdpSession> lockedSession() const;
};

// Whether a licence file name names one plain file of the data folder:
// no path separator, no "..", no NUL and no empty host or machine part.
bool license_file_name_is_safe(const QString& name);

// Built in the engine's constructor and freed in its destructor.
rdpLicense* license_new(rdpRdp* rdp);
void license_free(rdpLicense* license);

// ---- binary blobs (MS-RDPBCGR 2.2.1.12.1.2) -----------------------------------
// Reads wBlobType, wBlobLen and the bytes into blob, whose type on entry is
// the expected one (0: any). A zero-length blob of an expected type leaves
// blob as it was; another type than the expected one is logged and taken.
// A blob cut short is logged, or, handed a ReadFault, noted there.
bool license_read_binary_blob(wStreamView* s, LICENSE_BLOB& blob, ReadFault* fault = nullptr);
// Each makes room for the 4 header bytes and the data first.
void license_write_binary_blob(wStream* s, RdpBinaryBlobTypes type, const QByteArray& bytes);
void license_write_binary_blob(wStream* s, const LICENSE_BLOB& blob);
// wBlobLen = length; the data cut to it or followed by zero bytes up to it.
void license_write_binary_blob(wStream* s, const LICENSE_BLOB& blob, uint16_t length);
void license_write_preamble(wStream* s, uint8_t bMsgType, uint8_t flags, uint16_t wMsgSize);

// ---- licensing keys (MS-RDPELE 5.1.3) ---------------------------------------------
// SaltedHash2 of the master secret with "A", "BB", "CCC" (randoms server, client).
void security_session_key_blob(const uint8_t* masterSecret, const uint8_t* clientRandom,
                               const uint8_t* serverRandom, uint8_t* output);
// The first 16 bytes of the session key blob.
void security_mac_salt_key(const uint8_t* sessionKeyBlob, const uint8_t* clientRandom,
                           const uint8_t* serverRandom, uint8_t* output);
// MD5(session key blob bytes 16..31 + client random + server random).
void security_licensing_encryption_key(const uint8_t* sessionKeyBlob, const uint8_t* clientRandom,
                                       const uint8_t* serverRandom, uint8_t* output);
// MD5(key + Pad2 + SHA1(key + Pad1 + length (32-bit LE) + data)), 16 bytes.
void security_mac_data(const uint8_t* macSaltKey, const uint8_t* data, uint32_t length, uint8_t* output);
