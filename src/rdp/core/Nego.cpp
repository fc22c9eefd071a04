/*
 * Opens an RDP connection up to the agreed security protocol: it can send a preconnection PDU,
 * sends the X.224 Connection Request, reads the Connection Confirm and stores the outcome in the
 * settings. connect() leads through connect_send() and send() to the request; the answer goes
 * through recv_response() and recv(), which record their verdict in m_state rather than in the
 * return value alone. When no answer is there yet, the wait is parked in the StateJumper and later
 * resumes in EnterState_attempt_nego_recv_response(). NEGO_STATE_FINAL leads to complete(), which
 * runs its work once and calls onConnected; failures of an attempt go through refuse(), which
 * keeps the first cause.
 */
#include "rdp/core/Nego.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"

namespace {

// Must hold the headers, the longest token or cookie and the negotiation request; the
// static_assert in send_negotiation_request() ties it to the limit used there.
constexpr int kRequestStreamSize = 512;
// A length indicator of at most 254 plus the 4-byte TPKT header and the indicator byte itself
// makes 259 bytes, so a valid Connection Confirm fits.
constexpr int kConnectionConfirmCapacity = 512;
// The largest X.224 length indicator; 255 is reserved.
constexpr int kMaxLengthIndicator = 254;
// TPKT header and X.224 Connection Request header in front of the data.
constexpr int kRequestHeaderLength = TPKT_HEADER_LENGTH + TPDU_CONNECTION_REQUEST_HEADER_LENGTH;
// A Connection Confirm's length indicator without negotiation data.
constexpr uint8_t kConfirmLengthIndicator = 6;
// RDP_NEG_RSP / RDP_NEG_FAILURE after their type byte: flags, length,
// selectedProtocol or failureCode (MS-RDPBCGR 2.2.1.2.1, 2.2.1.2.2).
constexpr size_t kNegotiationBodyLength = 7;
// RDP_PRECONNECTION_PDU_V2 (MS-RDPBCGR 2.2.14.2) up to and including cchPCB.
constexpr uint32_t kPreconnectionHeaderLength = 18;

// Indexed by the NEGO_STATE value, so the order must follow the enum, and a new state needs its
// name at the same position.
const char* const kStateNames[] = {
    "NEGO_STATE_INITIAL", "NEGO_STATE_EXT",  "NEGO_STATE_NLA",
    "NEGO_STATE_TLS",     "NEGO_STATE_RDP",  "NEGO_STATE_FAIL",
    "NEGO_STATE_SECURITY_TYPE_REJECTED", "NEGO_STATE_FINAL",
};

// Maps the failureCode of an RDP Negotiation Failure to the text that becomes the refusal's cause
// and is also handed to the session.
QString failure_message(uint32_t code) {
    switch (code) {
    case 1:
        return QStringLiteral("Error: SSL required by RDP server.");
    case 2:
        return QStringLiteral("Error: SSL not allowed by RDP server.");
    case 3:
        return QStringLiteral("Error: SSL cert not on RDP server.");
    case 4:
        return QStringLiteral("Error: inconsistent security flags.");
    case 5:
        return QStringLiteral(
            "Error: The RDP server requires Network Level Authentication, which your client does "
            "not support. Please use Accelerated Mode.");
    case 6:
        return QStringLiteral(
            "Error: NLA with certificate-based client authentication required by RDP server.");
    default:
        return QStringLiteral("Error: Unknown protocol security error") + QString::number(code);
    }
}

// PROTOCOL_RDP has no case, because the one caller asks only for a selection that differs from it;
// an unlisted value is shown as hex.
QString protocol_name(uint32_t protocol) {
    switch (protocol) {
    case PROTOCOL_SSL:
        return QStringLiteral("TLS");
    case PROTOCOL_HYBRID:
        return QStringLiteral("CredSSP");
    case PROTOCOL_HYBRID_EX:
        return QStringLiteral("extended CredSSP");
    default:
        return hexValue(protocol, 8);
    }
}

}  // namespace

// The bound check keeps a value above NEGO_STATE_FINAL from indexing past the table.
const char* nego_state_name(NEGO_STATE state) {
    return state <= NEGO_STATE_FINAL ? kStateNames[state] : "NEGO_STATE_UNKNOWN";
}

rdpNego::rdpNego(std::weak_ptr<rdpTransport> transport)
    : m_transport(std::move(transport)),
      m_recv(std::make_unique<wStream>(wStream::Stack, kConnectionConfirmCapacity)) {
    // The buffer starts with its full capacity but no content, so nothing counts as received
    // before the first read.
    Stream_SetLength(m_recv.get(), 0);
    reset();
}

// Defaulted here, where wStream is a complete type, as deleting through the unique_ptr m_recv
// requires.
rdpNego::~rdpNego() = default;

// Returns the negotiation to its first state and registers this object with the transport. The
// callback gets a raw pointer, so the object must stay at its address for as long as the transport
// can call it.
void rdpNego::reset() {
    m_state = NEGO_STATE_INITIAL;
    m_requestedProtocols = PROTOCOL_RDP;
    m_flags = 0;
    // Limits the user part of the cookie, not its prefix: with 9, "administrator" goes out as
    // "administr".
    m_cookieMaxLength = 9;
    m_completed = false;
    m_completionResult = false;
    m_failureCause.clear();
    if (auto transport = m_transport.lock())
        transport->setRecvCallback(&rdpNego::recv_callback, this);
}

// Used when tcp_connect() opens a connection; one that is already up is not moved to the new
// target.
void rdpNego::set_target(const QString& host, int port) {
    m_hostname = host;
    m_port = port;
}

// Marks the attempt as failed without closing anything or telling the session; the callers up the
// stack do that from m_state. A later cause is still logged but does not replace the first one,
// which is what failureDetails() reports.
void rdpNego::refuse(const QString& cause) {
    if (m_failureCause.isEmpty())
        m_failureCause = cause;
    RDP_WARN() << "security negotiation failed:" << cause;
    m_state = NEGO_STATE_SECURITY_TYPE_REJECTED;
}

// Joins the attempt's starting state and the cause, for example "NEGO_STATE_RDP: the connection to
// the host is not up"; without a cause only the state name is given.
QString rdpNego::failureDetails() const {
    const QString name = QString::fromLatin1(nego_state_name(m_attemptState));
    return m_failureCause.isEmpty() ? name : name + QStringLiteral(": ") + m_failureCause;
}

// Follows the weak links from transport to settings to session and yields null if one of them is
// gone, so each caller has to test the result.
std::shared_ptr<IRdpSession> rdpNego::session() const {
    auto transport = m_transport.lock();
    auto settings = transport ? transport->settings().lock() : nullptr;
    return settings ? settings->RdpSession().lock() : nullptr;
}

// A false result does not have to mean failure: it is also returned while a step is parked in the
// jumper, so the caller must look at the jumper too.
bool rdpNego::connect(StateJumper& jumper) {
    m_sendNegotiationData = true;
    // Once the state has left NEGO_STATE_INITIAL, the setup below is skipped and the preconnection
    // PDU is not sent again.
    if (m_state != NEGO_STATE_INITIAL)
        return connect_send(jumper);

    m_state = NEGO_STATE_RDP;
    // Without negotiation, standard RDP is fixed as both the only enabled and the selected
    // protocol, which lets transport_connect() finish the security step before the request goes
    // out. The request and its answer still take place.
    if (!m_negotiationEnabled) {
        m_enabledProtocols.fill(false);
        m_enabledProtocols[PROTOCOL_RDP] = true;
        m_selectedProtocol = PROTOCOL_RDP;
    }
    // This has to come before connect_send(), since the host must see the preconnection PDU ahead
    // of the Connection Request on the same connection.
    if (!send_preconnection_pdu()) {
        RDP_WARN() << "sending the preconnection PDU failed";
        if (jumper.empty())
            m_state = NEGO_STATE_FINAL;
        return false;
    }
    if (!jumper.empty())
        return false;
    return connect_send(jumper);
}

// Runs attempts until the state is final. It is entered from connect() and again, nested, from
// EnterState_attempt_nego_recv_response() after a good answer; in that nested call the state is
// already final, so the loop is skipped and complete() runs.
bool rdpNego::connect_send(StateJumper& jumper) {
    auto transport = m_transport.lock();
    if (!transport) {
        RDP_LOG_LOCK_FAILED("connect_send");
        return false;
    }
    auto settings = transport->settings().lock();
    if (!settings) {
        RDP_LOG_LOCK_FAILED("connect_send");
        return false;
    }

    while (m_state != NEGO_STATE_FINAL) {
        // Drops what an earlier attempt left behind. A resumed wait does not pass through here, so
        // the buffer is left as it was while the answer is outstanding.
        Stream_SetOffset(m_recv.get(), 0);
        Stream_SetLength(m_recv.get(), 0);
        // The return value is not used: the jumper, m_completed and m_state tell the outcomes
        // apart, and they are tested in that order.
        send(jumper);
        if (!jumper.empty())
            return false;
        if (m_completed)
            return m_completionResult;  // a nested step already finished
        if (m_state == NEGO_STATE_SECURITY_TYPE_REJECTED) {
            if (auto owner = session())
                owner->canceller().SetStateMessage(eRdpNegotiationError, failureDetails(), 0);
            // The final state ends this run, and returning here keeps complete() from treating the
            // refusal as a success.
            m_state = NEGO_STATE_FINAL;
            return false;
        }
    }
    return complete(jumper);
}

// Publishes the negotiated values, then does the security step and calls onConnected. Further
// calls return the first result, so the nested and the outer connect_send() cannot notify twice.
bool rdpNego::complete(StateJumper& jumper) {
    if (m_completed)
        return m_completionResult;
    // Set before the work, because onConnected runs code that could lead back here.
    m_completed = true;

    auto transport = m_transport.lock();
    auto settings = transport ? transport->settings().lock() : nullptr;
    if (!settings) {
        RDP_LOG_LOCK_FAILED("connect_send");
        return m_completionResult = false;
    }
    settings->RequestedProtocols = m_requestedProtocols;
    settings->SelectedProtocol = m_selectedProtocol;
    settings->NegotiationFlags = m_flags;
    // The settings have taken the answered value by now. security_connect() reads this member and
    // accepts only PROTOCOL_RDP, and a Confirm without negotiation data does not assign it.
    m_selectedProtocol = PROTOCOL_RDP;

    if (auto owner = settings->RdpSession().lock()) {
        // Asked after NegotiationFlags has been stored in the same settings object. When the
        // extended data is lacking, a session set to kSeamlessRemoteApp is switched over, and
        // RemoteApplicationMode is cleared so that the two agree.
        const bool lacksExtendedData = !settings->ServerSupportsMultiMonitors();
        owner->setServerLacksExtendedClientData(lacksExtendedData);
        if (lacksExtendedData && owner->seamlessType() == kSeamlessRemoteApp) {
            qDebug().noquote() << Q_FUNC_INFO
                               << "The remote computer does not support Microsoft RemoteApp. "
                                  "Using Corvan Velisse instead.";
            owner->setSeamlessType(kSeamlessOwnAgent);
            settings->RemoteApplicationMode = false;
        }
    }

    // Standard RDP security: encryption on, every method of the offer
    // (40-bit, 128-bit, FIPS), client compatible level.
    settings->Encryption = true;
    // The sum of the three method bits: 0x01 for 40-bit, 0x02 for 128-bit and 0x10 for FIPS.
    settings->EncryptionMethods = 0x13;
    settings->EncryptionLevel = 2;

    m_completionResult = security_connect();
    if (m_completionResult && onConnected)
        onConnected(jumper);
    return m_completionResult;
}

bool rdpNego::send(StateJumper& jumper) {
    // Every attempt is a standard RDP security attempt.
    return attempt_rdp(jumper);
}

bool rdpNego::attempt_rdp(StateJumper& jumper) {
    // The report names the state the attempt started in, whatever the
    // reading of the answer moved it to before it failed.
    m_attemptState = m_state;
    // PROTOCOL_RDP is the only offer, which is why process_negotiation_response() refuses any
    // other selection.
    m_requestedProtocols = PROTOCOL_RDP;
    if (!attempt_nego())
        return false;
    // Tries to read the answer at once. True means only that the request went out; the answer may
    // by then be accepted, refused or still awaited.
    EnterState_attempt_nego_recv_response(jumper);
    return true;
}

// Brings the connection up and sends the request. Each failure is passed to refuse(), so
// connect_send() finds the rejected state and leaves its loop.
bool rdpNego::attempt_nego() {
    if (!transport_connect()) {
        refuse(QStringLiteral("the connection to the host is not up"));
        return false;
    }
    if (!send_negotiation_request()) {
        refuse(QStringLiteral("the X.224 Connection Request could not be sent"));
        return false;
    }
    return true;
}

// Writes the body first, behind a gap left for the headers, because both headers need the final
// length. With the 5-byte cookie "guest" the packet is 11 header bytes, 17 + 5 + 2 cookie bytes
// and 8 negotiation bytes, 43 in all, and the length indicator is 38.
bool rdpNego::send_negotiation_request() {
    auto transport = m_transport.lock();
    if (!transport) {
        RDP_LOG_LOCK_FAILED("send_negotiation_request");
        return false;
    }
    // The X.224 length indicator is one byte and 255 is reserved (ITU-T
    // X.224, TPDU header), so what it counts must fit in 254 bytes: the rest
    // of the Connection Request header, the token or cookie with its CR LF,
    // and the 8-byte RDP_NEG_REQ.
    constexpr int kRoom = kMaxLengthIndicator - (TPDU_CONNECTION_REQUEST_HEADER_LENGTH - 1) - 8 - 2;
    // Checks at compile time that the longest request, with CR LF and RDP_NEG_REQ, stays inside
    // the stack buffer.
    static_assert(kRequestHeaderLength + kRoom + 2 + 8 <= kRequestStreamSize, "the request fits its stream");
    wStream s(wStream::Stack, kRequestStreamSize);
    Stream_SetOffset(&s, kRequestHeaderLength);

    // The token takes precedence: when one is set, the cookie is left out.
    if (!m_routingToken.isEmpty()) {
        // MS-RDPBCGR 2.2.1.1: routingToken, terminated by CR LF. A cut token
        // would route the connection wrongly, so a longer one is refused.
        if (m_routingToken.size() > kRoom) {
            RDP_WARN() << "routing token of" << m_routingToken.size() << "bytes does not fit the"
                       << "Connection Request; at most" << kRoom << "bytes can be sent";
            return false;
        }
        const int n = static_cast<int>(m_routingToken.size());
        Stream_Put_Bytes(&s, m_routingToken.constData(), static_cast<size_t>(n));
        Stream_Put_U8(&s, 0x0D);
        Stream_Put_U8(&s, 0x0A);
    } else if (!m_cookie.isEmpty()) {
        static const char kPrefix[] = "Cookie: mstshash=";
        const int prefix = static_cast<int>(sizeof kPrefix - 1);
        // Takes the smallest of the cookie's size, the configured limit and the room left after
        // the prefix. Unlike a token, a long cookie is cut and not refused. The inner qMin keeps a
        // large unsigned limit from turning negative in the cast to int.
        const int n = qMin(qMin(static_cast<int>(m_cookie.size()),
                                static_cast<int>(qMin<uint32_t>(m_cookieMaxLength, 0x7FFFFFFF))),
                           kRoom - prefix);
        Stream_Put_Bytes(&s, kPrefix, static_cast<size_t>(prefix));
        Stream_Put_Bytes(&s, m_cookie.constData(), static_cast<size_t>(n));
        Stream_Put_U8(&s, 0x0D);
        Stream_Put_U8(&s, 0x0A);
    }

    // connect() sets m_sendNegotiationData, so the block is written even though the offer is plain
    // PROTOCOL_RDP.
    if (m_requestedProtocols > PROTOCOL_RDP || m_sendNegotiationData) {
        // RDP_NEG_REQ, MS-RDPBCGR 2.2.1.1.1
        Stream_Put_U8(&s, TYPE_RDP_NEG_REQ);
        Stream_Put_U8(&s, 0);
        // The length field counts the whole block: type, flags, the length itself and the 4-byte
        // protocol mask.
        Stream_Put_U16(&s, 8);
        Stream_Put_U32(&s, m_requestedProtocols);
    }

    const size_t length = Stream_Offset(&s);
    Stream_SetOffset(&s, 0);
    tpkt_write_header(&s, static_cast<uint16_t>(length));
    // The length indicator counts neither the 4 TPKT bytes nor itself, hence 5 less than the
    // packet.
    tpdu_write_connection_request(&s, static_cast<uint16_t>(length - 5));
    // Writing the headers left the position near the start; it goes back to the end of the packet
    // before the write.
    Stream_SetOffset(&s, length);
    return transport->write(&s) >= 0;
}

// Returns true without touching the connection when the PDU is switched off. Otherwise it opens
// the TCP connection, which the Connection Request then reuses, and sends the PDU without a TPKT
// header.
bool rdpNego::send_preconnection_pdu() {
    if (!m_sendPreconnectionPdu)
        return true;
    auto transport = m_transport.lock();
    if (!transport) {
        RDP_LOG_LOCK_FAILED("send_preconnection_pdu");
        return false;
    }
    if (!tcp_connect())
        return false;

    // wszPCB: the blob as UTF-16LE with a terminating null.
    const QString blob = QString::fromUtf8(m_preconnectionBlob);
    uint16_t cchPCB = 0;
    uint32_t cbSize = kPreconnectionHeaderLength;
    if (!blob.isEmpty()) {
        // cchPCB counts UTF-16 units including the terminating null and has 16 bits, so a blob is
        // cut to 65534 units. For "vm1" it is 4, and cbSize becomes 18 + 4 * 2 = 26. An empty blob
        // gives 0 and no terminator.
        const int characters = qMin(static_cast<int>(blob.size()) + 1, 0xFFFF);
        cchPCB = static_cast<uint16_t>(characters);
        cbSize += static_cast<uint32_t>(characters) * 2;
    }
    wStream s(wStream::Stack, cbSize);
    Stream_Put_U32(&s, cbSize);
    Stream_Put_U32(&s, 0);  // Flags
    Stream_Put_U32(&s, 2);  // Version: PRECONNECTION_PDU_V2
    Stream_Put_U32(&s, m_preconnectionId);
    Stream_Put_U16(&s, cchPCB);
    // Stops one short of cchPCB, since the last counted unit is the null written below.
    for (int i = 0; i + 1 < cchPCB; ++i)
        Stream_Put_U16(&s, blob.at(i).unicode());
    if (cchPCB > 0)
        Stream_Put_U16(&s, 0);
    return transport->write(&s) >= 0;
}

void rdpNego::__StateJumperFunc_attempt_nego_recv_response__(rdpNego* nego, StateJumper& jumper) {
    nego->EnterState_attempt_nego_recv_response(jumper);
}

// Handles the answer, both right after sending and when a parked wait resumes. No answer yet parks
// it again, a final state goes on to connect_send(), and all else is reported and closes the
// connection.
void rdpNego::EnterState_attempt_nego_recv_response(StateJumper& jumper) {
    const int status = recv_response();
    if (status == 0) {
        jumper.park(this, [](void* object, StateJumper& slot) {
            __StateJumperFunc_attempt_nego_recv_response__(static_cast<rdpNego*>(object), slot);
        });
        return;
    }
    // Both tests are needed: recv() also returns 0 for a well-formed Confirm whose content was
    // refused, and then only m_state shows the refusal.
    if (status == 1 && m_state == NEGO_STATE_FINAL) {
        connect_send(jumper);
        return;
    }

    // A specific cause may already have been recorded; this general one is for a failure that left
    // the state unrejected, such as a transport that is gone.
    if (m_state != NEGO_STATE_SECURITY_TYPE_REJECTED)
        refuse(QStringLiteral("the host's answer is no usable Connection Confirm"));
    // The reason is stored before the transport closes: the close reports
    // an end of its own, and the first reason stored is the one shown.
    const std::shared_ptr<IRdpSession> owner = session();
    if (owner)
        owner->canceller().SetStateMessage(eRdpNegotiationError, failureDetails(), 0);
    transport_disconnect();
    m_state = NEGO_STATE_SECURITY_TYPE_REJECTED;
    // After a resumed wait connect_send() has long returned, so the cancel is what carries the
    // failure to the session.
    if (owner)
        owner->canceller().Cancel(eRdpNegotiationError, failureDetails(), 0);
}

// Returns 1 for an answer that was parsed, 0 when none is complete yet and -1 on failure.
int rdpNego::recv_response() {
    auto transport = m_transport.lock();
    if (!transport) {
        RDP_LOG_LOCK_FAILED("recv_response");
        return -1;
    }
    // Clears an older failure first, so that a cause found after the read belongs to this read.
    transport->clearFailure();
    const int status = transport->read(m_recv.get());
    if (status < 0) {
        refuse(transport->failureCause().isEmpty() ? QStringLiteral("the host's answer could not be read")
                                                   : transport->failureCause());
        return -1;
    }
    if (status == 0)
        return 0;
    return recv(m_recv.get()) == 0 ? 1 : -1;
}

// Plain function for the transport's callback slot; extra is the object that reset() registered.
int rdpNego::recv_callback(wStreamView* s, void* extra) {
    return static_cast<rdpNego*>(extra)->recv(s);
}

// Parses one Connection Confirm. It returns -1 when the framing is wrong and 0 once the headers
// hold, even if what they carry is refused, so callers must also check m_state.
int rdpNego::recv(wStreamView* s) {
    if (Stream_Left(s) < 1 || *Stream_Pointer(s) != 3 || tpkt_read_header(s) == 0) {
        refuse(QStringLiteral("the host's answer is no TPKT packet (first byte %1)")
                   .arg(hexValue(Stream_Left(s) ? *Stream_Pointer(s) : 0, 2)));
        return -1;
    }
    // X.224 header: LI, the TPDU code, DST-REF, SRC-REF, class option.
    if (Stream_Left(s) < 2) {
        refuse(QStringLiteral("the Connection Confirm is cut short"));
        return -1;
    }
    // Both bytes are looked at without moving the position, because tpdu_read_connection_confirm()
    // reads the header from its length indicator on.
    const uint8_t li = Stream_Pointer(s)[0];
    const uint8_t code = Stream_Pointer(s)[1];
    if (code != X224_TPDU_CONNECTION_CONFIRM) {
        refuse(QStringLiteral("the host's answer is X.224 TPDU code %1, not a Connection Confirm (0xd0)")
                   .arg(hexValue(code, 2)));
        return -1;
    }
    // The negotiation's refusal names each cause in its one line; the
    // checks of the readers below write theirs at debug level.
    ReadFault detail;
    if (!tpdu_read_connection_confirm(s, &detail)) {
        refuse(QStringLiteral("the Connection Confirm's length indicator %1 runs past the %2 bytes of its packet")
                   .arg(li)
                   .arg(Stream_Length(s)));
        return -1;
    }
    // The TPDU ends where its length indicator says (ITU-T X.224 13.4): a
    // packet that goes on behind it carries bytes that belong to nothing,
    // as when negotiation data follows an indicator that leaves it out.
    if (li >= kConfirmLengthIndicator && Stream_Length(s) > static_cast<uint32_t>(li) + 5) {
        // A packet is 4 TPKT bytes, the indicator byte and what the indicator counts. With
        // negotiation data that is 14 + 5 = 19 bytes; an indicator of 6 in a 19-byte packet ends
        // up here. Indicators below 6 are left to the check that follows.
        refuse(QStringLiteral("the Connection Confirm's length indicator %1 is short of its %2-byte packet")
                   .arg(li)
                   .arg(Stream_Length(s)));
        return -1;
    }

    if (li < kConfirmLengthIndicator) {
        refuse(QStringLiteral("the Connection Confirm's length indicator %1 is below 6").arg(li));
    } else if (li == kConfirmLengthIndicator) {
        // No negotiation data: a host that predates it speaks standard RDP.
        if (m_enabledProtocols[PROTOCOL_RDP])
            m_state = NEGO_STATE_FINAL;
        else
            refuse(QStringLiteral("the host offers standard RDP security only, which is disabled"));
    } else {
        uint8_t type = 0;
        if (!Stream_CheckRequiredLength("rdpNego::recv", "negotiation data", s, 1, &detail)) {
            refuse(QStringLiteral("the Connection Confirm ends before its negotiation data"));
            return 0;
        }
        type = Stream_Get_U8(s);
        if (type == TYPE_RDP_NEG_RSP)
            process_negotiation_response(s, &detail);
        else if (type == TYPE_RDP_NEG_FAILURE)
            process_negotiation_failure(s, &detail);
        else
            refuse(QStringLiteral("the Connection Confirm carries negotiation data of the unknown type %1")
                       .arg(hexValue(type, 2)));
    }
    return 0;
}

// Expects the position just behind the type byte and takes the remaining 7 bytes of the response.
void rdpNego::process_negotiation_response(wStreamView* s, ReadFault* detail) {
    if (!Stream_CheckRequiredLength("process_negotiation_response", "RDP Negotiation Response", s,
                                    kNegotiationBodyLength, detail)) {
        refuse(QStringLiteral("the RDP Negotiation Response is cut short"));
        return;
    }
    // Kept until complete() copies it to the settings as NegotiationFlags.
    m_flags = Stream_Get_U8(s);
    Stream_Skip(s, 2);  // length
    m_selectedProtocol = Stream_Get_U32(s);
    // Set before the checks below, because refuse() has to overwrite it; the other way round a
    // refused answer would count as accepted.
    m_state = NEGO_STATE_FINAL;

    // Only PROTOCOL_RDP was requested and only standard RDP security is
    // spoken: a host that selects TLS or CredSSP expects a handshake this
    // client never makes, so going on could only break later and obscurely.
    if (m_selectedProtocol != PROTOCOL_RDP) {
        const QString text =
            QStringLiteral("Error: The RDP server selected the security protocol %1, but this "
                           "client supports standard RDP security only.")
                .arg(protocol_name(m_selectedProtocol));
        refuse(text);
        if (auto owner = session())
            owner->rdp_error(text);
        return;
    }
    if (!m_enabledProtocols[PROTOCOL_RDP])
        refuse(QStringLiteral("the host selected standard RDP security, which is disabled"));
}

// The host's own refusal: the code's text is stored as the cause and passed to the session. The
// state becomes rejected, so the connection is closed by EnterState_attempt_nego_recv_response().
void rdpNego::process_negotiation_failure(wStreamView* s, ReadFault* detail) {
    if (!Stream_CheckRequiredLength("process_negotiation_failure", "RDP Negotiation Failure", s,
                                    kNegotiationBodyLength, detail)) {
        refuse(QStringLiteral("the RDP Negotiation Failure is cut short"));
        return;
    }
    Stream_Skip(s, 1);  // flags
    Stream_Skip(s, 2);  // length
    const uint32_t failureCode = Stream_Get_U32(s);
    const QString text = failure_message(failureCode);
    refuse(text);
    if (auto owner = session())
        owner->rdp_error(text);
}

// Connects at most once while the flag is set, so the preconnection PDU and the Connection Request
// share one connection. A failed try leaves the flag false and the next call tries again.
bool rdpNego::tcp_connect() {
    if (!m_tcpConnected) {
        auto transport = m_transport.lock();
        if (!transport) {
            RDP_LOG_LOCK_FAILED("tcp_connect");
            return false;
        }
        m_tcpConnected = transport->connect(m_hostname, static_cast<unsigned short>(m_port));
    }
    return m_tcpConnected;
}

bool rdpNego::transport_connect() {
    if (!tcp_connect())
        return false;
    // With negotiation on, the security step has to wait for the host's answer and is done in
    // complete().
    if (m_negotiationEnabled)
        return true;
    return security_connect();
}

// Needs a TCP connection and can be repeated: if transport_connect() has already done the step,
// the call from complete() just confirms it. Standard RDP needs no handshake at this point, so
// setting the flag is all there is to do.
bool rdpNego::security_connect() {
    if (!m_tcpConnected) {
        m_securityConnected = false;
        return false;
    }
    if (m_securityConnected)
        return true;
    if (m_selectedProtocol == PROTOCOL_RDP) {
        m_securityConnected = true;
        return true;
    }
    // No TLS or CredSSP layer exists towards the host.
    return false;
}

// Clears both flags even if the transport is already gone, so that a later tcp_connect() opens a
// new connection; without a connection it does nothing and still returns true.
bool rdpNego::transport_disconnect() {
    if (m_tcpConnected) {
        if (auto transport = m_transport.lock())
            transport->disconnect();
    }
    m_tcpConnected = false;
    m_securityConnected = false;
    return true;
}
