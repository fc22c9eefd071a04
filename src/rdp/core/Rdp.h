#pragma once

// The protocol engine of one connection: the connection state, the receive
// dispatch by state, and the standard RDP security context.

#include "rdp/core/Mcs.h"
#include "rdp/core/Types.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class IRdpBulkDecompressor;
class IRdpPointerReceiver;
class IRdpUpdate;
class rdpContext;
class rdpLicense;
class rdpNego;
class rdpRouting;
class rdpSettings;
class rdpTransport;
struct rdpChannelDef;
struct rdpInput;
struct rdpRoutes;
struct rdpState;
struct wStream;
struct wStreamView;
struct rdpCertificate;
struct rdpRedirection;
struct rdpArcCookie;
struct rdp_mppc_enc;
struct crypto_rc4_struct;
struct crypto_des3_struct;
struct crypto_hmac_struct;

// The engine's owners of the licensing state and the host's certificate,
// which are made and released by their own functions.
struct rdpLicenseFree {
    void operator()(rdpLicense* license) const;
};
struct rdpCertificateFree {
    void operator()(rdpCertificate* certificate) const;
};

class rdpRdp {
public:
    // A handler of the PDUs received in one connection state; answers an
    // RDP_PROCESS_RESULTS value. The connection sequence installs one per
    // state it waits in, the receive routing one for the states 9 to 11.
    using RecvHandler = std::function<int(rdpRdp& rdp, wStreamView* s, StateJumper& slot)>;

    static std::unique_ptr<rdpRdp> New(rdpContext& context);
    explicit rdpRdp(rdpContext& context);
    ~rdpRdp();
    rdpRdp(const rdpRdp&) = delete;
    rdpRdp& operator=(const rdpRdp&) = delete;

    void SetConnectionState(CONNECTION_STATE newState);
    CONNECTION_STATE connectionState() const { return state; }

    // Installs the engine's receive callback in the transport.
    void rdp_set_blocking_mode(bool blocking);
    // Reads and handles at most one PDU: its length, 0 for "no complete PDU
    // or a step parked", negative on error.
    int rdp_check_fds();
    static int recv_callback(wStreamView* s, void* extra);
    int rdp_recv(wStreamView* s, StateJumper& slot);

    void setStateHandler(CONNECTION_STATE forState, RecvHandler handler);
    void setPduHandler(RecvHandler handler) { m_pduHandler = std::move(handler); }
    // Input registration of the input senders; called with true to
    // register and false to unregister.
    std::function<void(rdpRdp&, bool)> inputRegistration;

    // ---- the client connection sequence (MS-RDPBCGR 1.3.1.1) --------------
    // Builds the receive routing over the given routes, with the
    // finalization and re-activation handlers of the sequence, hooks
    // licensing to it and makes the input object. rdpc_connect installs the
    // default routes when nobody installed others.
    void rdp_install_routes(rdpRoutes routes);
    bool routesInstalled() const { return m_routing != nullptr; }
    // The engine's own parts and its context's: graphics decoding's update,
    // pointer and bulk objects, the channel manager and the session.
    rdpRoutes rdp_default_routes() const;

    // Configures and starts the negotiation; always false, so that callers
    // judge the outcome by the continuation slot.
    bool rdp_client_connect(StateJumper& slot);
    // Run by the negotiation once it completed: starts MCS.
    void EnterState_rdp_client_connect_2(StateJumper& slot);
    // The main loop up to the active state. A receive error raises
    // rdpSequenceError, which the session's receive handler catches.
    void EnterState_rdp_client_connect_3(StateJumper& slot);
    static void __StateJumperFunc_rdp_client_connect_3__(rdpRdp* rdp, StateJumper& slot);

    int rdp_client_connect_mcs_connect_response(wStreamView* s);
    int rdp_client_connect_mcs_attach_user_confirm(wStreamView* s);
    int rdp_client_connect_mcs_channel_join_confirm(wStreamView* s);
    int rdp_client_connect_license(wStreamView* s, StateJumper& slot);
    int rdp_client_connect_demand_active(wStreamView* s);
    int rdp_client_connect_finalize();

    bool rdp_recv_deactivate_all(wStreamView* s, StateJumper& slot);
    void EnterState_rdp_recv_deactivate_all_2(StateJumper& slot);
    static void __StateJumperFunc_rdp_recv_deactivate_all_2__(rdpRdp* rdp, StateJumper& slot);

    bool rdp_send_client_synchronize_pdu();
    bool rdp_send_client_control_pdu(uint16_t action);
    bool rdp_send_client_persistent_key_list_pdu();
    bool rdp_send_client_font_list_pdu(uint16_t flags);
    bool rdp_recv_synchronize_pdu(wStreamView* s);
    bool rdp_recv_server_control_pdu(wStreamView* s);
    bool rdp_recv_control_pdu(wStreamView* s, uint16_t* action);
    bool rdp_recv_font_map_pdu(wStreamView* s);

    // ---- why the sequence cannot go on
    // Notes why the PDU being handled cannot be used; the first cause noted
    // for a PDU is the one reported (the reader that found the fault knows
    // best). rdp_check_fds forgets it before each PDU.
    void rdp_note_failure(const QString& cause);
    void rdp_clear_failure();
    // The step the sequence is in, as the failure report names it.
    QString rdp_sequence_step() const;
    // Reports that the sequence cannot go on: one warning with the step and
    // the noted cause, and the same text as the session's end reason
    // (eClosedByRdpProtocol, recorded for the end that follows). Answers
    // the text.
    QString rdp_report_sequence_failure();
    // The same, then raises rdpSequenceError with the text, which the
    // session's receive handler catches.
    [[noreturn]] void rdp_sequence_failed();

    rdpNego* nego() const { return m_nego.get(); }
    std::unique_ptr<rdpLicense, rdpLicenseFree> license;  // license_new
    rdpRouting* routing() const { return m_routing.get(); }
    rdpInput* input() const { return m_input.get(); }

    void registerInputCallbacks();
    void unregisterInputCallbacks();

    // Writes TPKT, X.224 Data and the MCS Send Data Request for a PDU of
    // `length` bytes in total on the channel (MS-RDPBCGR 2.2.8.1.1.1).
    void rdp_write_header(wStream* s, uint16_t length, uint16_t channelId);

    // ---- static virtual channel data (MS-RDPBCGR 2.2.6.1) --------------------
    // Sends one message on the channel: chunks of the virtual channel chunk
    // size, each behind a CHANNEL_PDU_HEADER with the whole message's
    // length, all under the send mutex so that no other message of any
    // channel gets between them. Stops at the first chunk the transport
    // refuses and answers false; a message of 0 bytes sends nothing.
    bool rdpc_channel_send(const rdpChannelDef& channel, const uint8_t* data, size_t size);
    // The same for the static channel record with that MCS channel id, or
    // that name; false (and logged) when there is none.
    bool rdp_send_channel_data(uint16_t channelId, const uint8_t* data, size_t size);
    bool rdp_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size);
    // The chunk size in use: the setting (the host's virtual channel
    // capability can change it), or 1600 when that is outside what
    // MS-RDPBCGR 2.2.7.1.10 allows.
    uint32_t channelChunkSize() const;

    // ---- standard RDP security -------------------------------------------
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
    bool rdp_decrypt(wStreamView* s, int length, uint16_t flags);

    std::shared_ptr<rdpSettings> settings() const { return m_settings; }
    std::shared_ptr<rdpTransport> transport() const { return m_transport; }
    rdpContext& context() const { return m_context; }
    IRdpUpdate* update() const { return m_update.get(); }
    IRdpPointerReceiver* pointer() const { return m_pointer.get(); }
    rdpState* displayState() const { return m_state; }

    CONNECTION_STATE state = CS_IDLE;
    rdpMcs mcs;

    // Bulk decompression of received PDUs, and the compressor of sent ones
    // (graphics decoding's; null without it).
    std::shared_ptr<IRdpBulkDecompressor> mppcDec;
    std::shared_ptr<rdp_mppc_enc> mppcEnc;
    rdpRedirection* redirection = nullptr;
    rdpArcCookie* autoReconnectCookie = nullptr;

    // Security context (MS-RDPBCGR 5.3), all zero until keys are set up.
    std::array<uint8_t, 32> clientRandom{};
    std::unique_ptr<rdpCertificate, rdpCertificateFree> serverCertificate;  // certificate_new
    QByteArray serverRandom;
    QByteArray serverCertificateData;
    crypto_rc4_struct* rc4DecryptKey = nullptr;
    int32_t decryptUseCount = 0;
    int32_t decryptChecksumUseCount = 0;
    crypto_rc4_struct* rc4EncryptKey = nullptr;
    int32_t encryptUseCount = 0;
    int32_t encryptChecksumUseCount = 0;
    crypto_des3_struct* fipsEncrypt = nullptr;
    crypto_des3_struct* fipsDecrypt = nullptr;
    crypto_hmac_struct* fipsHmac = nullptr;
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

    uint32_t finalizeScPdus = 0;
    bool type1 = false;        // the browser declared client type 1
    bool passThrough = false;  // type 1 speaking native RDP protocol 2 or lower
    QString loggedOnUser;

private:
    bool isFips() const;
    void installSequenceHandlers();

    rdpContext& m_context;
    std::shared_ptr<IRdpUpdate> m_update;
    std::shared_ptr<IRdpPointerReceiver> m_pointer;
    std::shared_ptr<rdpSettings> m_settings;
    std::shared_ptr<rdpTransport> m_transport;
    rdpState* m_state = nullptr;
    std::array<RecvHandler, 9> m_stateHandlers;  // states 1 to 8
    RecvHandler m_pduHandler;                    // states 9 to 11
    std::unique_ptr<rdpNego> m_nego;
    std::shared_ptr<rdpRouting> m_routing;
    std::shared_ptr<rdpInput> m_input;
    // The sequence is being started synchronously inside rdpc_connect.
    bool m_starting = false;
    // A Deactivate All started a re-activation that has not reached the
    // active state yet.
    bool m_reactivating = false;
    // Held around all chunks of one channel message.
    std::mutex m_channelSendMutex;
    friend class rdpContext;
};

// A receive error of the connection sequence; the session's receive handler
// catches it and ends the session with a failure. Its text names the step
// and the cause, as the session's end reason does.
class rdpSequenceError : public std::exception {
public:
    explicit rdpSequenceError(std::string what) : m_what(std::move(what)) {}
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

void rdp_free(std::unique_ptr<rdpRdp>& rdp);
