// The client connection sequence (MS-RDPBCGR 1.3.1.1): X.224 and the
// security negotiation, MCS Connect Initial and Response, Erect Domain,
// Attach User, the channel joins, the security exchange and Client Info,
// licensing, the capability exchange and the finalization PDUs, and the
// re-activation after a Deactivate All (MS-RDPBCGR 1.3.1.3).
//
// Nothing here waits. A step that needs the host's next PDU either gets it
// through the engine's receive dispatch or parks in the session's
// continuation slot and returns; the session resumes it when bytes arrive.

#include "rdp/core/ConnectionSequence.h"

#include "rdp/core/Capabilities.h"
#include "rdp/core/ChannelDef.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Gcc.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Info.h"
#include "rdp/core/Input.h"
#include "rdp/core/License.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Routing.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/core/IRdpUpdate.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

namespace {

// MS-RDPBCGR 2.2.1.15.1 / 2.2.1.16.1 control actions.
enum : uint16_t {
    // COOPERATE and REQUEST_CONTROL are what the client sends, in that order. COOPERATE and
    // GRANTED_CONTROL are the host's actions that get recorded in finalizeScPdus.
    CTRLACTION_REQUEST_CONTROL = 0x0001,
    CTRLACTION_GRANTED_CONTROL = 0x0002,
    CTRLACTION_DETACH = 0x0003,
    CTRLACTION_COOPERATE = 0x0004,
};

// MS-RDPBCGR 2.2.1.14.1 / 2.2.1.19.1: messageType of Synchronize.
constexpr uint16_t SYNCMSGTYPE_SYNC = 0x0001;
// MS-RDPBCGR 2.2.1.18.1: FONTLIST_FIRST | FONTLIST_LAST, and entrySize.
constexpr uint16_t FONTLIST_FIRST_LAST = 0x0003;
// Goes out with the Font List although its font counts are 0.
constexpr uint16_t FONTLIST_ENTRY_SIZE = 50;
// MS-RDPBCGR 2.2.1.17.1: PERSIST_FIRST_PDU | PERSIST_LAST_PDU.
constexpr uint8_t PERSIST_FIRST_LAST = 0x03;
// DATA_PDU_TYPE_BITMAPCACHE_PERSISTENT_LIST (MS-RDPBCGR 2.2.8.1.1.1.2).
constexpr uint8_t DATA_PDU_TYPE_PERSISTENT_KEY_LIST = 43;

// Gives the T.125 name of a domain PDU for the failure texts, or null for a choice not listed
// here; domain_pdu_cause then shows the number alone. A PDU used there as `expected` needs a case
// here.
const char* domain_pdu_name(int choice) {
    switch (choice) {
    case DomainMCSPDU_DisconnectProviderUltimatum:
        return "Disconnect-Provider-Ultimatum";
    case DomainMCSPDU_AttachUserConfirm:
        return "Attach-User-Confirm";
    case DomainMCSPDU_ChannelJoinConfirm:
        return "Channel-Join-Confirm";
    case DomainMCSPDU_SendDataIndication:
        return "Send-Data-Indication";
    default:
        return nullptr;
    }
}

// Why a PDU that should have been the domain PDU `expected` (T.125, in an
// X.224 Data TPDU) could not be used: another PDU, a refusal in its Result
// (the byte behind the choice in aligned PER), or a PDU cut short. `pdu`
// is a copy of the view taken before anything of it was read.
QString domain_pdu_cause(const wStreamView& pdu, DomainMCSPDU expected, const char* article) {
    // The checks run from the outside in: framing, kind of PDU, result. Each one relies on those
    // before it, and the first that fails gives the text.
    const uint8_t* p = Stream_Pointer(&pdu);
    const size_t left = Stream_Left(&pdu);
    const QString wanted = QStringLiteral("%1 %2 (%3)")
                               .arg(QLatin1String(article), QLatin1String(domain_pdu_name(expected)))
                               .arg(static_cast<int>(expected));
    // Eight bytes are the least needed: 4 of TPKT header, whose version is 3, 3 of X.224 Data
    // header with its code in p[5], and the first MCS byte, p[7].
    if (left < 8 || p[0] != 3 || p[5] != X224_TPDU_DATA)
        return QStringLiteral("the host's PDU is no X.224 Data TPDU, not %1").arg(wanted);
    // The choice sits in the upper six bits. A byte of 0x2E gives 11, the Attach User Confirm;
    // 0x3E gives 15, the Channel Join Confirm.
    const int choice = p[7] >> 2;
    if (choice != expected) {
        const char* name = domain_pdu_name(choice);
        const QString got = name ? QStringLiteral("DomainMCSPDU %1 (%2)").arg(choice).arg(QLatin1String(name))
                                 : QStringLiteral("DomainMCSPDU %1").arg(choice);
        return QStringLiteral("the host sent %1, not %2").arg(got, wanted);
    }
    // The first check vouches for only 8 bytes, so the result byte needs a length check of its
    // own. 0 is success; other values are named and shown with their number.
    if (left >= 9 && p[8] != 0)
        return QStringLiteral("the host refused: %1 (%2)").arg(QLatin1String(mcs_result_name(p[8]))).arg(p[8]);
    // Framing, choice and result raise no objection, so what is left is a PDU whose remaining
    // fields could not be read.
    return QStringLiteral("the %1 could not be read").arg(QLatin1String(domain_pdu_name(expected)));
}

// The index of the first static channel from `from` on that the host
// allocated (a non-zero id, MS-RDPBCGR 2.2.1.4.4) and that is not joined
// yet; `count` when there is none.
int next_channel_to_join(const QVector<rdpChannelDef>& statics, int from) {
    // With ids 1004, 0 and 1005 and the first one joined, a search from 0 skips index 0 as joined
    // and index 1 as not allocated, and answers 2.
    int index = from;
    while (index < statics.size() && (statics[index].joined || statics[index].channelId == 0))
        ++index;
    return index;
}

}  // namespace

// ---- the owner ------------------------------------------------------------------------

rdpConnectionSequence::rdpConnectionSequence(rdpRdp& rdp) : m_rdp(rdp) {}

// Defaulted here, where Nego.h has made rdpNego a complete type, as deleting the object m_nego
// holds requires.
rdpConnectionSequence::~rdpConnectionSequence() = default;

// Drops the negotiator. EnterState_rdp_client_connect_2 does nothing from then on, since it needs
// the selected protocol from it.
void rdpConnectionSequence::releaseNego() {
    m_nego.reset();
}

// ---- the start ------------------------------------------------------------------------

void rdpConnectionSequence::installStateHandlers() {
    // These lambdas capture nothing: they get the engine as an argument and reach this object
    // through its `sequence` member. A handler that succeeds sets the next state, so the host's
    // PDUs pass through them in this order.
    m_rdp.setStateHandler(CS_AWAIT_CONNECT_RESPONSE, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.sequence.rdp_client_connect_mcs_connect_response(s);
    });
    m_rdp.setStateHandler(CS_AWAIT_ATTACH_USER_CONFIRM, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.sequence.rdp_client_connect_mcs_attach_user_confirm(s);
    });
    m_rdp.setStateHandler(CS_AWAIT_CHANNEL_JOIN_CONFIRM, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.sequence.rdp_client_connect_mcs_channel_join_confirm(s);
    });
    m_rdp.setStateHandler(CS_LICENSING, [](rdpRdp& rdp, wStreamView* s, StateJumper& slot) {
        return rdp.sequence.rdp_client_connect_license(s, slot);
    });
    m_rdp.setStateHandler(CS_AWAIT_DEMAND_ACTIVE, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.sequence.rdp_client_connect_demand_active(s);
    });
}

// Sets the handlers for the host's finalization PDUs and the Deactivate All. They capture `this`,
// so the sequence has to outlive whatever the handlers are stored in.
void rdpConnectionSequence::installSequenceHandlers(rdpSequenceHandlers& sequence) {
    sequence.recv_server_control_pdu = [this](wStreamView* s) { return rdp_recv_server_control_pdu(s); };
    sequence.recv_synchronize_pdu = [this](wStreamView* s) { return rdp_recv_synchronize_pdu(s); };
    sequence.recv_font_map_pdu = [this](wStreamView* s) { return rdp_recv_font_map_pdu(s); };
    sequence.recv_deactivate_all = [this](wStreamView* s, StateJumper& slot) {
        return rdp_recv_deactivate_all(s, slot);
    };
}

bool rdpConnectionSequence::start(StateJumper& slot) {
    // A receive error while the first steps run synchronously fails the
    // start instead of leaving the call with an exception.
    m_starting = true;
    // The result of rdp_client_connect is not looked at, because it is false on each path.
    try {
        rdp_client_connect(slot);
    } catch (const rdpSequenceError&) {
        // Reported with its step and cause where it was raised.
        m_starting = false;
        // A step may have parked before the error was raised; a slot left filled would resume a
        // sequence that has failed.
        slot.clear();
        return false;
    }
    m_starting = false;
    // True says only that no sequence error came up. A negotiation that failed at once also ends
    // here, with the slot empty, so it is the slot that tells whether the sequence is under way.
    return true;
}

// Creates a new negotiator for each start, so nothing of an earlier negotiation carries over, and
// fills it from the settings. The next step is reached through onConnected.
bool rdpConnectionSequence::rdp_client_connect(StateJumper& slot) {
    rdpSettings& settings = *m_rdp.m_settings;
    m_nego = std::make_unique<rdpNego>(m_rdp.m_transport);
    rdpNego& nego = *m_nego;
    nego.reset();
    nego.set_target(settings.ServerHostname, settings.ServerPort);
    nego.set_cookie(settings.Username.toLocal8Bit());
    nego.set_send_preconnection_pdu(settings.SendPreconnectionPdu);
    nego.set_preconnection_id(settings.PreconnectionId);
    nego.set_preconnection_blob(settings.PreconnectionBlob.toLocal8Bit());
    nego.set_negotiation_enabled(settings.NegotiateSecurityLayer);
    nego.enable_rdp(settings.RdpSecurity);
    nego.enable_tls(settings.TlsSecurity);
    nego.enable_nla(settings.NlaSecurity);
    nego.enable_ext(settings.ExtSecurity);
    // Short cookie mode fixes the limit at 9, whatever CookieMaxLength holds.
    nego.set_cookie_max_length(settings.ShortCookieMode ? 9 : settings.CookieMaxLength);
    // Only a redirection that brought load balancing information sets a routing token.
    if (m_rdp.redirection && !m_rdp.redirection->LoadBalanceInfo.isEmpty())
        nego.set_routing_token(m_rdp.redirection->LoadBalanceInfo);
    // Has to be in place before connect(), which may finish the negotiation within the call.
    nego.onConnected = [this](StateJumper& jumper) { EnterState_rdp_client_connect_2(jumper); };

    // A false result is a failure only while the slot is empty; with a filled slot the negotiation
    // is waiting for the host.
    if (!nego.connect(slot) && slot.empty())
        qWarning("Error: protocol security negotiation or connection failure");
    return false;
}

void rdpConnectionSequence::EnterState_rdp_client_connect_2(StateJumper& slot) {
    // releaseNego may have dropped the negotiator before a resumed step gets here.
    if (!m_nego)
        return;
    rdpSettings& settings = *m_rdp.m_settings;
    const uint32_t selected = m_nego->selectedProtocol();
    const bool passwordGiven =
        !settings.Password.isEmpty() || (m_rdp.redirection && !m_rdp.redirection->Password.isEmpty());
    // PROTOCOL_RDP is 0, so it is compared whole, while TLS is tested as a bit. With name and
    // password given, a selected value of 0 or 1 turns auto logon on; 2 (CredSSP) leaves the
    // setting alone.
    if ((selected == PROTOCOL_RDP || (selected & PROTOCOL_SSL)) && !settings.Username.isEmpty() && passwordGiven)
        settings.AutoLogonEnabled = true;

    m_rdp.rdp_set_blocking_mode(false);
    // Set before the Connect Initial is sent, so that the answer is given to
    // rdp_client_connect_mcs_connect_response.
    m_rdp.SetConnectionState(CS_AWAIT_CONNECT_RESPONSE);
    finalizeScPdus = 0;

    if (!mcs_send_connect_initial(m_rdp)) {
        qDebug("Error: unable to send MCS Connect Initial");
        // The cause is noted first, so that it is there for either way out: the exception of a
        // resumed step or the report made during the start.
        m_rdp.rdp_note_failure(QStringLiteral("the MCS Connect Initial could not be sent"));
        // Inside rdpc_connect the start fails with the empty slot; resumed
        // from the negotiation's parked step nobody else would notice.
        if (!m_starting)
            m_rdp.rdp_sequence_failed();
        m_rdp.rdp_report_sequence_failure();
        return;
    }
    EnterState_rdp_client_connect_3(slot);
}

// What a parked slot can call: it stores an untyped pointer and a function without captures, and
// this leads back to the member.
void rdpConnectionSequence::__StateJumperFunc_rdp_client_connect_3__(rdpConnectionSequence* sequence, StateJumper& slot) {
    sequence->EnterState_rdp_client_connect_3(slot);
}

// The loop behind the whole first activation. Each round lets the engine handle what has arrived,
// and the state handlers move m_rdp.state towards CS_ACTIVE. A resumed call simply enters the loop
// again, as the state holds all the progress.
void rdpConnectionSequence::EnterState_rdp_client_connect_3(StateJumper& slot) {
    while (m_rdp.state != CS_ACTIVE) {
        const int status = m_rdp.rdp_check_fds();
        // A handler may have parked during the round, as an aborted license does. Its continuation
        // must stay, so this check precedes the parking below.
        if (!slot.empty())
            return;
        // rdp_sequence_failed has to leave by exception: if it returned, the loop would call
        // rdp_check_fds again on the failed connection.
        if (status < 0)
            m_rdp.rdp_sequence_failed();
        // Nothing more to handle for now. The slot keeps a raw pointer to this object, which
        // therefore has to exist for as long as the slot is filled.
        if (status == 0) {
            slot.park(this, [](void* object, StateJumper& jumper) {
                __StateJumperFunc_rdp_client_connect_3__(static_cast<rdpConnectionSequence*>(object), jumper);
            });
            return;
        }
    }
    // rdpc_connect_2 sets up channels and updates first; only then does the session count as
    // connected.
    if (m_rdp.context().rdpc_connect_2()) {
        if (auto session = m_rdp.m_settings->RdpSession().lock())
            session->mark_connected();
        else
            RDP_LOG_LOCK_FAILED("EnterState_rdp_client_connect_3");
    }
}

// ---- MCS ------------------------------------------------------------------------------

bool rdpConnectionSequence::hostDisconnected(wStreamView* s) {
    // The host may end the connection at any step with an X.224
    // Disconnect Request; the routing cancels the session with the step.
    return m_rdp.routing() && m_rdp.routing()->disconnect_request(s);
}

int rdpConnectionSequence::rdp_client_connect_mcs_connect_response(wStreamView* s) {
    // A disconnect is answered with RDP_PROCESS_DONE and no cause is noted, since the session is
    // already being cancelled. The check comes first because such a PDU would otherwise be
    // reported as an unreadable response.
    if (hostDisconnected(s))
        return RDP_PROCESS_DONE;
    if (!mcs_recv_connect_response(m_rdp, s)) {
        qDebug("rdp_client_connect_mcs_connect_response: mcs_recv_connect_response failed");
        m_rdp.rdp_note_failure(QStringLiteral("the MCS Connect Response could not be read"));
        return RDP_PROCESS_FAILED;
    }
    // Both requests go out together. The host answers only the Attach User Request, so that is the
    // confirm the next state waits for.
    if (!mcs_send_erect_domain_request(m_rdp) || !mcs_send_attach_user_request(m_rdp)) {
        m_rdp.rdp_note_failure(QStringLiteral("the Erect Domain or Attach User Request could not be sent"));
        return RDP_PROCESS_FAILED;
    }
    m_rdp.SetConnectionState(CS_AWAIT_ATTACH_USER_CONFIRM);
    return RDP_PROCESS_DONE;
}

int rdpConnectionSequence::rdp_client_connect_mcs_attach_user_confirm(wStreamView* s) {
    if (hostDisconnected(s))
        return RDP_PROCESS_DONE;
    // Reading moves `s` forward, while domain_pdu_cause looks at the PDU from its first byte.
    const wStreamView pdu = *s;
    if (!mcs_recv_attach_user_confirm(m_rdp.mcs, s, m_rdp.rdp_read_fault())) {
        m_rdp.rdp_note_failure(domain_pdu_cause(pdu, DomainMCSPDU_AttachUserConfirm, "an"));
        return RDP_PROCESS_FAILED;
    }
    // The joins begin with the user channel, whose channel id is the user id.
    if (!mcs_send_channel_join_request(m_rdp, m_rdp.mcs.userId)) {
        m_rdp.rdp_note_failure(QStringLiteral("the Channel Join Request for the user channel could not be sent"));
        return RDP_PROCESS_FAILED;
    }
    m_rdp.SetConnectionState(CS_AWAIT_CHANNEL_JOIN_CONFIRM);
    return RDP_PROCESS_DONE;
}

int rdpConnectionSequence::rdp_client_connect_mcs_channel_join_confirm(wStreamView* s) {
    if (hostDisconnected(s))
        return RDP_PROCESS_DONE;
    // Handles one confirm and sends the next request, so a single join is outstanding at a time:
    // the user channel, the I/O channel, then the static channels. The two flags in m_rdp.mcs and
    // the `joined` marks of the list record how far this has come.
    const wStreamView pdu = *s;
    uint16_t channelId = 0;
    if (!mcs_recv_channel_join_confirm(m_rdp.mcs, s, &channelId, m_rdp.rdp_read_fault())) {
        // A second Attach User Confirm, for one, ends up here.
        m_rdp.rdp_note_failure(domain_pdu_cause(pdu, DomainMCSPDU_ChannelJoinConfirm, "a"));
        return RDP_PROCESS_FAILED;
    }
    if (!m_rdp.context().channels) {
        RDP_REFUSAL(m_rdp) << "no channel manager";
        m_rdp.rdp_note_failure(QStringLiteral("there is no channel manager"));
        return RDP_PROCESS_FAILED;
    }
    // An empty list takes the place of a missing one, so the code below needs no null checks.
    // Otherwise `statics` refers to the connection's own list, which is why the `joined` marks
    // last from one confirm to the next.
    QVector<rdpChannelDef> none;
    QVector<rdpChannelDef>* found = gcc_static_channels(m_rdp);
    QVector<rdpChannelDef>& statics = found ? *found : none;
    const int count = statics.size();

    // Returns the failure code so that callers can return its result directly.
    const auto unexpected = [this, channelId](uint16_t requested) {
        RDP_REFUSAL(m_rdp) << "channel join confirm for" << channelId << ", requested" << requested;
        m_rdp.rdp_note_failure(QStringLiteral("the host confirmed channel %1, the client asked to join %2")
                             .arg(channelId)
                             .arg(requested));
        return RDP_PROCESS_FAILED;
    };
    const auto request = [this](uint16_t channel) {
        if (mcs_send_channel_join_request(m_rdp, channel))
            return true;
        m_rdp.rdp_note_failure(QStringLiteral("the Channel Join Request for %1 could not be sent").arg(channel));
        return false;
    };
    // The static channels the host did not allocate (id 0) are not joined;
    // the others in list order (MS-RDPBCGR 3.2.5.3.8).
    const auto requestNextStatic = [&](int from, bool* complete) {
        // Ids 1004, 0 and 1005: after the I/O channel, index 0 is requested. The confirm for 1004
        // searches from 1, warns about index 1 and requests 1005. The confirm for 1005 searches
        // from 3, finds nothing and sets *complete. False means only that a request could not be
        // sent.
        const int next = next_channel_to_join(statics, from);
        for (int i = from; i < next && i < count; ++i)
            if (statics[i].channelId == 0 && !statics[i].joined)
                RDP_WARN() << "static channel" << statics[i].name.constData() << "not allocated by the host";
        if (next >= count) {
            *complete = true;
            return true;
        }
        return request(statics[next].channelId);
    };

    bool complete = false;
    // The branches depend on what has been joined so far, not on the id in the confirm, so a
    // confirm out of turn is refused.
    if (!m_rdp.mcs.userChannelJoined) {
        if (channelId != m_rdp.mcs.userId)
            return unexpected(m_rdp.mcs.userId);
        m_rdp.mcs.userChannelJoined = true;
        if (!request(MCS_GLOBAL_CHANNEL_ID))
            return RDP_PROCESS_FAILED;
    } else if (!m_rdp.mcs.globalChannelJoined) {
        if (channelId != MCS_GLOBAL_CHANNEL_ID)
            return unexpected(MCS_GLOBAL_CHANNEL_ID);
        m_rdp.mcs.globalChannelJoined = true;
        // If there are no static channels, or the host allocated none of them, the joins are
        // complete at this point.
        if (!requestNextStatic(0, &complete))
            return RDP_PROCESS_FAILED;
    } else {
        // Skips the same channels as the search that chose the last request, so this index is the
        // channel the client is waiting for.
        const int index = next_channel_to_join(statics, 0);
        // Nothing is outstanding any more, so the confirm answers no request.
        if (index >= count) {
            RDP_REFUSAL(m_rdp) << "unexpected channel join confirm for" << channelId;
            m_rdp.rdp_note_failure(QStringLiteral("the host confirmed channel %1 after every join").arg(channelId));
            return RDP_PROCESS_FAILED;
        }
        if (statics[index].channelId != channelId)
            return unexpected(statics[index].channelId);
        // Marked before the next request goes out, so that the next confirm is matched against the
        // channel behind this one.
        statics[index].joined = true;
        if (!requestNextStatic(index + 1, &complete))
            return RDP_PROCESS_FAILED;
    }

    // The code below runs once, on the confirm that completes the joins.
    if (!complete)
        return RDP_PROCESS_DONE;
    // Comes before the Client Info, which is encrypted with these keys when standard RDP security
    // is in use.
    if (!m_rdp.security.rdp_client_establish_keys()) {
        m_rdp.rdp_note_failure(QStringLiteral("the security exchange failed"));
        return RDP_PROCESS_FAILED;
    }
    auto info = m_rdp.m_routing ? m_rdp.m_routing->routes().session.lock() : nullptr;
    if (!rdp_send_client_info(m_rdp, info.get())) {
        m_rdp.rdp_note_failure(QStringLiteral("the Client Info could not be sent"));
        return RDP_PROCESS_FAILED;
    }
    m_rdp.SetConnectionState(CS_LICENSING);
    return RDP_PROCESS_DONE;
}

// ---- licensing ------------------------------------------------------------------------

int rdpConnectionSequence::rdp_client_connect_license(wStreamView* s, StateJumper& slot) {
    if (!m_rdp.license) {
        RDP_REFUSAL(m_rdp) << "no licensing";
        m_rdp.rdp_note_failure(QStringLiteral("there is no licensing"));
        return RDP_PROCESS_FAILED;
    }
    // A refused PDU also drops the license state before the failure is returned.
    if (!m_rdp.license->license_recv(s)) {
        m_rdp.license->delete_license();
        m_rdp.rdp_note_failure(QStringLiteral("the host's licensing PDU was refused"));
        return RDP_PROCESS_FAILED;
    }
    auto session = m_rdp.m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_client_connect_license");
        return RDP_PROCESS_FAILED;
    }
    // An abort counts as handled, not as a receive failure: the cancel brings the end of the
    // session, and no failure cause is noted.
    if (m_rdp.license->state == LICENSE_STATE_ABORTED) {
        qWarning("license connection sequence aborted.");
        m_rdp.license->delete_license();
        m_rdp.license->cancel_no_license_server();
        // The filled slot makes every receive loop return at once; the
        // cancel ends the session.
        slot.park(this, [](void* object, StateJumper& jumper) {
            __StateJumperFunc_rdp_client_connect_3__(static_cast<rdpConnectionSequence*>(object), jumper);
        });
        return RDP_PROCESS_DONE;
    }
    // Until licensing is completed the state stays CS_LICENSING, and the next PDU is given to this
    // handler again.
    if (m_rdp.license->state == LICENSE_STATE_COMPLETED)
        m_rdp.SetConnectionState(CS_AWAIT_DEMAND_ACTIVE);
    return RDP_PROCESS_DONE;
}

// ---- capability exchange and finalization ---------------------------------------------

int rdpConnectionSequence::rdp_client_connect_demand_active(wStreamView* s) {
    if (!m_rdp.m_routing)
        return RDP_PROCESS_FAILED;
    // The lower headers are read, and the PDU decrypted in place, once: the
    // RC4 state has moved on with it, so a PDU that proves to be no Demand
    // Active goes to the out-of-sequence handler as it now stands.
    uint16_t channelId = 0;
    // Tells a host that ended the connection from headers that could not be read; both make the
    // call return false.
    bool disconnected = false;
    if (!rdp_recv_get_active_header(*m_rdp.m_routing, s, &channelId, &disconnected)) {
        if (disconnected)
            return RDP_PROCESS_DONE;  // the host ended the connection; the session is cancelled
        m_rdp.rdp_note_failure(QStringLiteral("the headers of the host's PDU could not be read"));
        return RDP_PROCESS_FAILED;
    }
    auto session = m_rdp.m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_client_connect_demand_active");
        return RDP_PROCESS_FAILED;
    }
    if (session->closedByRdpProtocol())
        return RDP_PROCESS_DONE;

    // Remembers where the PDU starts behind the headers, so that another handler can read it from
    // there if it is no Demand Active.
    const size_t body = Stream_Offset(s);
    if (!rdp_recv_demand_active_pdu(*m_rdp.m_routing, s)) {
        Stream_SetOffset(s, body);
        Stream_ClearReadError(s);
        // The cause is saved before it is cleared. Clearing keeps a PDU that the out-of-sequence
        // handler accepts from leaving a failure behind; the saved text is used only if that
        // handler refuses a Demand Active.
        const QString notDemandActive = m_rdp.m_transport ? m_rdp.m_transport->failureCause() : QString();
        m_rdp.rdp_clear_failure();
        // The share control type, or a flow-control PDU's (MS-RDPBCGR
        // 2.2.8.1.1.1.1, 2.2.8.1.1.1.2), for the failure report.
        const uint8_t* p = Stream_Pointer(s);
        // The length is checked before the two marker bytes and the type byte p[2] are read.
        const bool flow = Stream_Left(s) >= 3 && (p[0] | (p[1] << 8)) == RDP_FLOW_MARKER;
        // In a share control header the type is in the low four bits of the second 16-bit field:
        // bytes 0x17 0x00 give 7, and the version bits above are masked off. With too few bytes
        // for either form the type is -1. It is taken before the handler below reads on.
        const int type = flow ? p[2] : Stream_Left(s) >= 4 ? (p[2] | (p[3] << 8)) & 0x0F : -1;
        if (m_rdp.m_routing->rdp_recv_out_of_sequence_pdu(s))
            return RDP_PROCESS_DONE;
        if (type == PDU_TYPE_DEMAND_ACTIVE && !notDemandActive.isEmpty())
            m_rdp.rdp_note_failure(notDemandActive);
        m_rdp.rdp_note_failure(QStringLiteral("share control PDU type %1 is neither a Demand Active nor a PDU "
                                        "that may precede it")
                             .arg(type));
        return RDP_PROCESS_FAILED;
    }
    // Asked a second time because the Demand Active has been processed in between; a closed
    // session gets no Confirm Active.
    if (session->closedByRdpProtocol())
        return RDP_PROCESS_DONE;

    if (!rdp_send_confirm_active(m_rdp)) {
        m_rdp.rdp_note_failure(QStringLiteral("the Confirm Active could not be sent"));
        return RDP_PROCESS_FAILED;
    }
    m_rdp.registerInputCallbacks();
    // Set before the finalization PDUs go out, so the host's answers to them arrive in this state.
    m_rdp.SetConnectionState(CS_FINALIZATION);
    if (IRdpUpdate* update = m_rdp.m_routing->routes().update.get())
        update->update_reset_state();
    return rdp_client_connect_finalize();
}

// The five PDUs follow each other without waiting for the host, whose own finalization PDUs are
// recorded by the rdp_recv_ methods below. The first that cannot be sent is named in the failure,
// and the rest are not tried.
int rdpConnectionSequence::rdp_client_connect_finalize() {
    const auto unsent = [this](const char* pdu) {
        m_rdp.rdp_note_failure(QStringLiteral("the client's %1 could not be sent").arg(QLatin1String(pdu)));
        return RDP_PROCESS_FAILED;
    };
    if (!rdp_send_client_synchronize_pdu())
        return unsent("Synchronize");
    if (!rdp_send_client_control_pdu(CTRLACTION_COOPERATE))
        return unsent("Control (cooperate)");
    if (!rdp_send_client_control_pdu(CTRLACTION_REQUEST_CONTROL))
        return unsent("Control (request control)");
    if (!rdp_send_client_persistent_key_list_pdu())
        return unsent("Persistent Key List");
    // The client state "start-rdp-display" has no listener in this server.
    if (!rdp_send_client_font_list_pdu(FONTLIST_FIRST_LAST))
        return unsent("Font List");
    return RDP_PROCESS_DONE;
}

// MS-RDPBCGR 2.2.1.14
bool rdpConnectionSequence::rdp_send_client_synchronize_pdu() {
    // Two 16-bit fields, 4 bytes in all.
    wStream* s = rdp_data_pdu_init(m_rdp);
    Stream_EnsureRemainingCapacity(s, 4);
    Stream_Put_U16(s, SYNCMSGTYPE_SYNC);
    Stream_Put_U16(s, static_cast<uint16_t>(m_rdp.m_settings->PduSource));  // targetUser
    return rdp_send_data_pdu(m_rdp, s, DATA_PDU_TYPE_SYNCHRONIZE);
}

// MS-RDPBCGR 2.2.1.15
bool rdpConnectionSequence::rdp_send_client_control_pdu(uint16_t action) {
    // Used for both client actions, which differ only in the first field; 2 + 2 + 4 bytes.
    wStream* s = rdp_data_pdu_init(m_rdp);
    Stream_EnsureRemainingCapacity(s, 8);
    Stream_Put_U16(s, action);
    Stream_Put_U16(s, 0);  // grantId
    Stream_Put_U32(s, 0);  // controlId
    return rdp_send_data_pdu(m_rdp, s, DATA_PDU_TYPE_CONTROL);
}

// MS-RDPBCGR 2.2.1.17: an empty list, first and last PDU at once.
bool rdpConnectionSequence::rdp_send_client_persistent_key_list_pdu() {
    wStream* s = rdp_data_pdu_init(m_rdp);
    // 24 bytes: ten 16-bit counts take 20, then one byte of flags and 1 + 2 of padding. With all
    // counts 0, no keys follow.
    Stream_EnsureRemainingCapacity(s, 24);
    for (int i = 0; i < 5; ++i)
        Stream_Put_U16(s, 0);  // numEntriesCache0..4
    for (int i = 0; i < 5; ++i)
        Stream_Put_U16(s, 0);  // totalEntriesCache0..4
    Stream_Put_U8(s, PERSIST_FIRST_LAST);
    Stream_Put_U8(s, 0);
    Stream_Put_U16(s, 0);
    return rdp_send_data_pdu(m_rdp, s, DATA_PDU_TYPE_PERSISTENT_KEY_LIST);
}

// MS-RDPBCGR 2.2.1.18
bool rdpConnectionSequence::rdp_send_client_font_list_pdu(uint16_t flags) {
    wStream* s = rdp_data_pdu_init(m_rdp);
    // Four 16-bit fields, 8 bytes; no font entries follow them.
    Stream_EnsureRemainingCapacity(s, 8);
    Stream_Put_U16(s, 0);  // numberFonts
    Stream_Put_U16(s, 0);  // totalNumFonts
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, FONTLIST_ENTRY_SIZE);
    return rdp_send_data_pdu(m_rdp, s, DATA_PDU_TYPE_FONT_LIST);
}

// MS-RDPBCGR 2.2.1.19
bool rdpConnectionSequence::rdp_recv_synchronize_pdu(wStreamView* s) {
    finalizeScPdus |= FINALIZE_SC_SYNCHRONIZE_PDU;
    if (Stream_Left(s) < 4)
        return false;
    const uint16_t messageType = Stream_Get_U16(s);
    if (messageType != SYNCMSGTYPE_SYNC)
        return false;
    Stream_Skip(s, 2);  // targetUser
    return true;
}

// Checks for all 8 bytes at once, so the reads below cannot run short. `action` is written only on
// success.
bool rdpConnectionSequence::rdp_recv_control_pdu(wStreamView* s, uint16_t* action) {
    if (Stream_Left(s) < 8)
        return false;
    *action = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // grantId
    Stream_Skip(s, 4);  // controlId
    return true;
}

// MS-RDPBCGR 2.2.1.20, 2.2.1.21
bool rdpConnectionSequence::rdp_recv_server_control_pdu(wStreamView* s) {
    uint16_t action = 0;
    if (!rdp_recv_control_pdu(s, &action))
        return false;
    // An action other than these two is no error; it just leaves finalizeScPdus as it is.
    if (action == CTRLACTION_COOPERATE)
        finalizeScPdus |= FINALIZE_SC_CONTROL_COOPERATE_PDU;
    else if (action == CTRLACTION_GRANTED_CONTROL)
        finalizeScPdus |= FINALIZE_SC_CONTROL_GRANTED_PDU;
    return true;
}

// MS-RDPBCGR 2.2.1.22
bool rdpConnectionSequence::rdp_recv_font_map_pdu(wStreamView* s) {
    // The fields are not evaluated, and a shorter body is accepted: receiving the PDU is what
    // counts.
    if (Stream_Left(s) >= 8)
        Stream_Skip(s, 8);
    finalizeScPdus |= FINALIZE_SC_FONT_MAP_PDU;
    return true;
}

// ---- re-activation (MS-RDPBCGR 1.3.1.3) -------------------------------------------------

bool rdpConnectionSequence::rdp_recv_deactivate_all(wStreamView* s, StateJumper& slot) {
    // MS-RDPBCGR 2.2.3.1: shareId, lengthSourceDescriptor, sourceDescriptor.
    if (Stream_Left(s) >= 4) {
        // Each field is read only if its bytes are there, so a shortened PDU still starts the
        // re-activation. With 4 bytes, only the share id is taken.
        m_rdp.m_settings->ShareId = Stream_Get_U32(s);
        if (Stream_Left(s) >= 2) {
            const uint16_t lengthSourceDescriptor = Stream_Get_U16(s);
            if (Stream_Left(s) >= lengthSourceDescriptor)
                Stream_Skip(s, lengthSourceDescriptor);
        }
    }
    // State and flag are set before the loop, which may handle the host's following PDUs within
    // this same call.
    m_rdp.SetConnectionState(CS_AWAIT_DEMAND_ACTIVE);
    m_reactivating = true;
    // Reads on from within the handling of the Deactivate All. It may return parked, so the true
    // below does not say that the connection is active again.
    EnterState_rdp_recv_deactivate_all_2(slot);
    return true;
}

// Leads a slot parked during the re-activation back to its loop.
void rdpConnectionSequence::__StateJumperFunc_rdp_recv_deactivate_all_2__(rdpConnectionSequence* sequence, StateJumper& slot) {
    sequence->EnterState_rdp_recv_deactivate_all_2(slot);
}

void rdpConnectionSequence::EnterState_rdp_recv_deactivate_all_2(StateJumper& slot) {
    // Held through the loop, whose end depends on asking the session whether it has been closed.
    auto session = m_rdp.m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("EnterState_rdp_recv_deactivate_all_2");
        return;
    }
    for (;;) {
        const int status = m_rdp.rdp_check_fds();
        // Checked before the status, so that a continuation parked by a handler is not replaced by
        // the one below.
        if (!slot.empty())
            return;
        // A broken PDU during re-activation ends the connection like one
        // during the first activation; it is never passed over in silence.
        if (status < 0)
            m_rdp.rdp_sequence_failed();
        // Resuming starts the loop from the top; nothing but the connection state has to survive
        // the wait.
        if (status == 0) {
            slot.park(this, [](void* object, StateJumper& jumper) {
                __StateJumperFunc_rdp_recv_deactivate_all_2__(static_cast<rdpConnectionSequence*>(object), jumper);
            });
            return;
        }
        // Checked only after a round that handled something. A closed session ends the loop too,
        // as the host may then send nothing that leads to CS_ACTIVE.
        if (session->closedByRdpProtocol() || m_rdp.state == CS_ACTIVE)
            return;
    }
}
