#pragma once

// The security negotiation of a connection (MS-RDPBCGR 2.2.1.1, 2.2.1.2):
// the optional preconnection PDU, the X.224 Connection Request with its
// routing token or cookie and an RDP Negotiation Request, and the wait for
// the X.224 Connection Confirm. The client speaks standard RDP security
// only: it always requests PROTOCOL_RDP and refuses a host that selects
// anything else. Nothing here waits: the step that needs the Connection
// Confirm parks itself in the session's continuation slot and is resumed
// when bytes arrive.

#include "rdp/core/Types.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class IRdpSession;
class ReadFault;
class rdpTransport;
class rdpSettings;
struct wStream;
struct wStreamView;

enum NEGO_STATE : uint32_t {
    NEGO_STATE_INITIAL = 0,
    NEGO_STATE_EXT = 1,
    NEGO_STATE_NLA = 2,
    NEGO_STATE_TLS = 3,
    NEGO_STATE_RDP = 4,
    NEGO_STATE_FAIL = 5,
    NEGO_STATE_SECURITY_TYPE_REJECTED = 6,
    NEGO_STATE_FINAL = 7,
};
// The printable name of a state; it becomes the details of the session's
// end message when the negotiation fails.
const char* nego_state_name(NEGO_STATE state);

// MS-RDPBCGR 2.2.1.1.1 requestedProtocols / selectedProtocol.
enum : uint32_t {
    PROTOCOL_RDP = 0x00000000,
    PROTOCOL_SSL = 0x00000001,
    PROTOCOL_HYBRID = 0x00000002,
    PROTOCOL_HYBRID_EX = 0x00000008,
};

// MS-RDPBCGR 2.2.1.1.1 / 2.2.1.2.1 / 2.2.1.2.2
enum : uint8_t {
    TYPE_RDP_NEG_REQ = 0x01,
    TYPE_RDP_NEG_RSP = 0x02,
    TYPE_RDP_NEG_FAILURE = 0x03,
    EXTENDED_CLIENT_DATA_SUPPORTED = 0x01,
};

class rdpNego {
public:
    // The negotiation's receive handler is installed in the transport.
    explicit rdpNego(std::weak_ptr<rdpTransport> transport);
    ~rdpNego();
    rdpNego(const rdpNego&) = delete;
    rdpNego& operator=(const rdpNego&) = delete;

    // ---- configuration, before connect -----------------------------------
    void reset();
    void set_target(const QString& host, int port);
    void set_cookie(const QByteArray& cookie) { m_cookie = cookie; }
    void set_cookie_max_length(uint32_t length) { m_cookieMaxLength = length; }
    void set_routing_token(const QByteArray& token) { m_routingToken = token; }
    void set_send_preconnection_pdu(bool send) { m_sendPreconnectionPdu = send; }
    void set_preconnection_id(uint32_t id) { m_preconnectionId = id; }
    void set_preconnection_blob(const QByteArray& blob) { m_preconnectionBlob = blob; }
    void set_negotiation_enabled(bool enabled) { m_negotiationEnabled = enabled; }
    void enable_rdp(bool enable) { m_enabledProtocols[PROTOCOL_RDP] = enable; }
    void enable_tls(bool enable) { m_enabledProtocols[PROTOCOL_SSL] = enable; }
    void enable_nla(bool enable) { m_enabledProtocols[PROTOCOL_HYBRID] = enable; }
    void enable_ext(bool enable) { m_enabledProtocols[PROTOCOL_HYBRID_EX] = enable; }

    // The next step of the connection sequence (MCS), run with the slot once
    // the negotiation completed and its security set-up succeeded.
    std::function<void(StateJumper&)> onConnected;

    // ---- the negotiation -------------------------------------------------
    // False when it failed or when it parked itself in the slot.
    bool connect(StateJumper& jumper);
    bool connect_send(StateJumper& jumper);
    bool send(StateJumper& jumper);
    bool attempt_rdp(StateJumper& jumper);
    bool attempt_nego();
    bool send_negotiation_request();
    bool send_preconnection_pdu();
    void EnterState_attempt_nego_recv_response(StateJumper& jumper);
    static void __StateJumperFunc_attempt_nego_recv_response__(rdpNego* nego, StateJumper& jumper);
    // 1 a Connection Confirm was handled, 0 none complete yet, -1 error.
    int recv_response();
    // 0 when the PDU was interpreted, -1 when its TPKT or X.224 header is bad.
    int recv(wStreamView* s);
    static int recv_callback(wStreamView* s, void* extra);
    // A body cut short is refused; the check's own line goes to `detail`.
    void process_negotiation_response(wStreamView* s, ReadFault* detail);
    void process_negotiation_failure(wStreamView* s, ReadFault* detail);

    bool tcp_connect();
    bool transport_connect();
    bool security_connect();
    bool transport_disconnect();

    // ---- what the negotiation holds ----------------------------------------
    NEGO_STATE state() const { return m_state; }
    uint32_t negotiationFlags() const { return m_flags; }
    uint32_t selectedProtocol() const { return m_selectedProtocol; }
    uint32_t requestedProtocols() const { return m_requestedProtocols; }
    const QByteArray& routingToken() const { return m_routingToken; }
    bool securityConnected() const { return m_securityConnected; }
    bool tcpConnected() const { return m_tcpConnected; }

    // Why the negotiation failed, with the state it failed in
    // ("NEGO_STATE_RDP: the host's answer ..."); the state name alone when
    // no cause is known.
    QString failureDetails() const;

private:
    // The session through the transport's settings, or null.
    std::shared_ptr<IRdpSession> session() const;
    bool complete(StateJumper& jumper);
    // The attempt cannot succeed: the state becomes SECURITY_TYPE_REJECTED
    // and the cause goes to the log at warning level and, the first of an
    // attempt, to the session's end reason.
    void refuse(const QString& cause);

    std::weak_ptr<rdpTransport> m_transport;
    int32_t m_port = 0;
    uint32_t m_flags = 0;
    QString m_hostname;
    QByteArray m_cookie;
    QByteArray m_routingToken;
    bool m_sendPreconnectionPdu = false;
    uint32_t m_preconnectionId = 0;
    QByteArray m_preconnectionBlob;
    NEGO_STATE m_state = NEGO_STATE_INITIAL;
    bool m_securityConnected = false;
    bool m_tcpConnected = false;
    uint32_t m_cookieMaxLength = 9;
    bool m_sendNegotiationData = false;
    uint32_t m_selectedProtocol = 0;
    uint32_t m_requestedProtocols = 0;
    bool m_negotiationEnabled = true;
    std::array<bool, 16> m_enabledProtocols{};
    std::unique_ptr<wStream> m_recv;
    // The completion runs once, also when a resumed step finished it while
    // an outer loop of the same negotiation is still on the stack.
    bool m_completed = false;
    bool m_completionResult = false;
    QString m_failureCause;
    NEGO_STATE m_attemptState = NEGO_STATE_RDP;  // the state the current attempt started in
};
