/*
 * Runs the protocol engine of one connection: it builds the parts, hands every received PDU to the
 * handler for the current state and reports why the sequence stopped. Data enters through
 * rdp_check_fds, which lets the transport read; the transport calls recv_callback, which fetches
 * the session's slot, and rdp_recv then picks a handler by `state`. The transport also keeps the
 * failure cause, so the readers that note it and the report that prints it share one place.
 * rdp_set_blocking_mode has to run before PDUs reach this engine, and rdp_install_routes before
 * licensing can read its headers or an input object exists.
 */
#include "rdp/core/Rdp.h"

#include "rdp/core/IRdpChannels.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/core/Input.h"
#include "rdp/core/License.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Routing.h"
#include "rdp/core/Security.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/core/IRdpUpdate.h"
#include "rdp/settings/Settings.h"

std::unique_ptr<rdpRdp> rdpRdp::New(rdpContext& context) {
    return std::make_unique<rdpRdp>(context);
}

rdpRdp::rdpRdp(rdpContext& context) : m_context(context) {
    // The settings come first because the transport is built on them, and both exist before the
    // graphics factories receive this engine.
    m_settings = std::shared_ptr<rdpSettings>(rdpSettings::New(context));
    m_transport = std::make_shared<rdpTransport>(m_settings);

    auto session = context.session().lock();
    IRdpGraphicsFactory* graphics = context.graphicsFactory();
    if (IRdpConnectionGraphics* connection = context.connectionGraphics())
        m_update = connection->update_new(*this);
    if (graphics)
        m_pointer = graphics->pointer_new(*this);
    // The session hands these three out as plain pointers that the engine does not own. Without a
    // session they stay null, and a redirection packet is then refused for want of a record.
    if (session) {
        redirection = session->redirection();
        m_state = session->displayState();
        autoReconnectCookie = session->autoReconnectCookie();
    }
    if (m_state) {
        m_state->ColorDepth = static_cast<int32_t>(m_settings->ColorDepth);
        m_state->Width = static_cast<int32_t>(m_settings->DesktopWidth);
        m_state->Height = static_cast<int32_t>(m_settings->DesktopHeight);
        m_state->Flag = false;
    }
    if (graphics)
        mppcDec = graphics->mppc_dec_new();
    license.reset(license_new(this));
    sequence.installStateHandlers();
}

rdpRdp::~rdpRdp() {
    // Licensing goes before the rest because its hooks hold the routing as a plain pointer; the
    // routing itself is released only with the members, after this body.
    license.reset();
    sequence.releaseNego();
    m_update.reset();
    m_pointer.reset();
    m_transport.reset();
    mppcDec.reset();
    security.serverCertificate.reset();
    security.releaseCiphers();
    // The settings are shared through settings(), so another holder may outlive the engine.
    // Detaching makes hasContext() the test for whether the context can still be used.
    if (m_settings)
        m_settings->detachContext();
    m_settings.reset();
}

void rdpLicenseFree::operator()(rdpLicense* license) const { license_free(license); }

void rdp_free(std::unique_ptr<rdpRdp>& rdp) {
    rdp.reset();
}

void rdpRdp::SetConnectionState(CONNECTION_STATE newState) {
    if (newState == CS_ACTIVE) {
        sequence.activated();
        if (m_update)
            m_update->DesktopResize();
        // `state` still holds the old value here, because it is assigned at the very end. Setting
        // CS_ACTIVE while already active therefore repeats the resize but does not register the
        // input or connect the channels a second time.
        if (passThrough && state != CS_ACTIVE) {
            registerInputCallbacks();
            if (m_context.channels) {
                if (m_state)
                    m_context.channels->setPassThroughChannelId(m_state->SoundOutputChannelId);
                m_context.channels->rdpc_channels_pre_connect();
            }
            m_context.PostConnectInternalChannels();
        }
    }
    state = newState;
}

void rdpRdp::rdp_set_blocking_mode(bool blocking) {
    m_transport->setRecvCallback(&rdpRdp::recv_callback, this);
    m_transport->setBlocking(blocking);
}

int rdpRdp::rdp_check_fds() {
    if (!m_transport)
        return 0;
    // A missing context or a pending state change answers 0, not an error, so the caller sees a
    // turn without a PDU. These returns come before the cause is cleared and leave it as it was.
    auto settings = m_transport->settings().lock();
    if (!settings || !settings->hasContext())
        return 0;
    // The session leaves this connection once the turn is over.
    if (const auto session = settings->RdpSession().lock()) {
        if (session->stateChangePending())
            return 0;
    }
    m_transport->clearFailure();
    return m_transport->check_fds();
}

// ---- why the sequence cannot go on -------------------------------------------------

void rdpRdp::rdp_note_failure(const QString& cause) {
    if (m_transport)
        m_transport->noteFailure(cause);
}

void rdpRdp::rdp_clear_failure() {
    if (m_transport)
        m_transport->clearFailure();
}

QString rdpRdp::rdp_sequence_step() const {
    // A state without a case gives an empty step. While re-activating, the suffix is added to the
    // name, as in "Demand Active of the re-activation".
    QString step;
    switch (state) {
    case CS_IDLE:
        step = QStringLiteral("start");
        break;
    case CS_AWAIT_CONNECT_RESPONSE:
        step = QStringLiteral("MCS Connect Response");
        break;
    case CS_AWAIT_ATTACH_USER_CONFIRM:
        step = QStringLiteral("MCS Attach User Confirm");
        break;
    case CS_AWAIT_CHANNEL_JOIN_CONFIRM:
        step = QStringLiteral("MCS Channel Join Confirm");
        break;
    case CS_LICENSING:
        step = QStringLiteral("licensing");
        break;
    case CS_AWAIT_DEMAND_ACTIVE:
        step = QStringLiteral("Demand Active");
        break;
    case CS_FINALIZATION:
        step = QStringLiteral("finalization");
        break;
    case CS_ACTIVE:
        step = QStringLiteral("active state");
        break;
    case CS_PASS_THROUGH:
        step = QStringLiteral("pass-through state");
        break;
    }
    if (sequence.reactivating())
        step += QStringLiteral(" of the re-activation");
    return step;
}

QString rdpRdp::rdp_report_sequence_failure() {
    const QString unnamed = QStringLiteral("the host's PDU could not be handled");
    // The first cause noted wins, so this general one takes effect only when no reader has named a
    // better one.
    rdp_note_failure(unnamed);
    const QString cause = m_transport ? m_transport->failureCause() : unnamed;
    // Both values go into one arg() call, so a "%1" inside the cause is not taken for a place
    // marker. A result reads "RDP connection sequence failed at the licensing: the host's PDU
    // could not be handled".
    const QString text =
        QStringLiteral("RDP connection sequence failed at the %1: %2").arg(rdp_sequence_step(), cause);
    RDP_WARN() << text;
    if (auto session = m_settings->RdpSession().lock())
        session->canceller().SetStateMessage(eClosedByRdpProtocol, text, 0);
    else
        RDP_LOG_LOCK_FAILED("rdp_report_sequence_failure");
    return text;
}

void rdpRdp::rdp_sequence_failed() {
    throw rdpSequenceError(rdp_report_sequence_failure().toStdString());
}

bool rdpRdp::rdp_failure_reported() const {
    // A broken stream counts in every state, even the active one, where a refused PDU is otherwise
    // just skipped.
    if (m_transport && m_transport->streamBroken())
        return true;
    return state != CS_ACTIVE && state != CS_PASS_THROUGH;
}

ReadFault* rdpRdp::rdp_read_fault() const {
    // The fault object is the transport's own, so the pointer must not be kept beyond the
    // transport.
    return m_transport && rdp_failure_reported() ? &m_transport->readFault() : nullptr;
}

QDebug rdp_refusal_line(const rdpRdp& rdp, const char* signature) {
    // When the cause will be reported elsewhere, the line drops to debug level, which leaves one
    // warning per failure. The caller streams its text into the returned object, and Qt writes the
    // message when that object is destroyed.
    QDebug line = rdp.rdp_failure_reported() ? QMessageLogger().debug() : QMessageLogger().warning();
    line.noquote() << rdp_log_signature(signature);
    return line;
}

int rdpRdp::recv_callback(wStreamView* s, void* extra) {
    auto* rdp = static_cast<rdpRdp*>(extra);
    // The local shared pointer keeps the session, and with it the slot passed on, alive until the
    // handler returns.
    auto session = rdp->m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("recv_callback");
        return RDP_PROCESS_FAILED;
    }
    return rdp->rdp_recv(s, session->stateJumper());
}

void rdpRdp::setStateHandler(CONNECTION_STATE forState, RecvHandler handler) {
    // A state outside this range is ignored silently, which keeps the index inside the array; the
    // later states are served by setPduHandler.
    if (forState >= CS_AWAIT_CONNECT_RESPONSE && forState <= CS_AWAIT_DEMAND_ACTIVE)
        m_stateHandlers[forState] = std::move(handler);
}

int rdpRdp::rdp_recv(wStreamView* s, StateJumper& slot) {
    switch (state) {
    case CS_AWAIT_CONNECT_RESPONSE:
    case CS_AWAIT_ATTACH_USER_CONFIRM:
    case CS_AWAIT_CHANNEL_JOIN_CONFIRM:
    case CS_LICENSING:
    case CS_AWAIT_DEMAND_ACTIVE: {
        const RecvHandler& handler = m_stateHandlers[state];
        if (!handler) {
            RDP_WARN() << "No handler for state" << static_cast<uint32_t>(state);
            return RDP_PROCESS_FAILED;
        }
        return handler(*this, s, slot);
    }
    case CS_FINALIZATION: {
        if (!m_pduHandler) {
            RDP_WARN() << "No handler for state" << static_cast<uint32_t>(state);
            return RDP_PROCESS_FAILED;
        }
        const int result = m_pduHandler(*this, s, slot);
        // The sequence becomes active only after the handler succeeded, left no step parked in the
        // slot, and the recorded host PDUs equal the complete set exactly. A parked step thus
        // holds the change back.
        if (result >= 0 && slot.empty() && sequence.finalizeScPdus == FINALIZE_SC_COMPLETE)
            SetConnectionState(CS_ACTIVE);
        return result;
    }
    case CS_ACTIVE:
    case CS_PASS_THROUGH:
        if (!m_pduHandler) {
            RDP_WARN() << "No handler for state" << static_cast<uint32_t>(state);
            return RDP_PROCESS_FAILED;
        }
        return m_pduHandler(*this, s, slot);
    default:
        RDP_WARN() << "Invalid state" << static_cast<uint32_t>(state);
        return RDP_PROCESS_FAILED;
    }
}

void rdpRdp::registerInputCallbacks() {
    if (inputRegistration)
        inputRegistration(*this, true);
}

void rdpRdp::unregisterInputCallbacks() {
    if (inputRegistration)
        inputRegistration(*this, false);
}

void rdpRdp::rdp_write_header(wStream* s, uint16_t length, uint16_t channelId) {
    // With FIPS encryption the lower headers count the padding that the
    // security output adds after the body (MS-RDPBCGR 5.3.6.2).
    if (security.isFips() && (security.secFlags & SEC_ENCRYPT)) {
        // The body is counted from byte 31 and rounded up to a multiple of 8. A length of 50 gives
        // a body of 19 and a rest of 3, so 5 is added and the headers announce 55; a body that
        // already fits gets nothing.
        const int body = length - 31;
        const int rest = body % 8;
        if (rest != 0)
            length = static_cast<uint16_t>(length + (8 - rest));
    }
    tpkt_write_header(s, length);
    tpdu_write_data(s);
    // T.125 SendDataRequest, PER-encoded (MS-RDPBCGR 2.2.8.1.1.1.1).
    Stream_Put_U8(s, 25 << 2);  // DomainMCSPDU choice 25
    // PER writes a user id as its offset from the lowest allowed value, while the channel id below
    // goes out whole.
    Stream_Put_U16BE(s, static_cast<uint16_t>(mcs.userId - MCS_BASE_CHANNEL_ID));
    Stream_Put_U16BE(s, channelId);
    Stream_Put_U8(s, 0x70);  // dataPriority high, segmentation begin | end
    // The 15 bytes taken off are TPKT (4), X.224 Data (3) and this MCS header (8). The top bit
    // marks PER's two-byte length form: 55 becomes 40, written as 0x8028.
    Stream_Put_U16BE(s, static_cast<uint16_t>((length - 15) | 0x8000));
}

// ---- the receive routing -------------------------------------------------------------

rdpRoutes rdpRdp::rdp_default_routes() const {
    rdpRoutes routes;
    routes.update = m_update;
    routes.pointer = m_pointer;
    routes.bulk = mppcDec;
    routes.channels = m_context.channels;
    routes.session = m_context.session();
    return routes;
}

void rdpRdp::rdp_install_routes(rdpRoutes routes) {
    // `handlers` refers into `routes`, so it must be filled before `routes` is moved into the
    // routing below.
    rdpSequenceHandlers& handlers = routes.sequence;
    sequence.installSequenceHandlers(handlers);
    if (!handlers.recv_enhanced_security_redirection_packet) {
        handlers.recv_enhanced_security_redirection_packet = [this](wStreamView* s) {
            return rdp_recv_enhanced_security_redirection_packet(*this, s, sequence.nego());
        };
    }
    m_routing = rdpRouting::install(*this, std::move(routes));

    // The hooks capture the routing as a plain pointer. Installing routes again replaces the
    // routing, and this block then points licensing at the new one.
    rdpRouting* routing = m_routing.get();
    if (license) {
        license->readHeader = [routing](wStreamView* s, uint16_t* length, uint16_t* channelId, bool* disconnected) {
            return routing->rdp_read_header(s, length, channelId, disconnected);
        };
        license->recvOutOfSequencePdu = [routing](wStreamView* s) { return routing->rdp_recv_out_of_sequence_pdu(s); };
    }
    // The input object is given the routing's fast-path part, so it is made anew with each
    // routing. As m_input is declared after m_routing, the engine lets go of it first.
    m_input = std::shared_ptr<rdpInput>(input_new(this, &m_routing->fastpath()).release());
    input_attach(*this, m_input);
}
