// The client connection sequence (MS-RDPBCGR 1.3.1.1): X.224 and the
// security negotiation, MCS Connect Initial and Response, Erect Domain,
// Attach User, the channel joins, the security exchange and Client Info,
// licensing, the capability exchange and the finalization PDUs, and the
// re-activation after a Deactivate All (MS-RDPBCGR 1.3.1.3).
//
// Nothing here waits. A step that needs the host's next PDU either gets it
// through the engine's receive dispatch or parks in the session's
// continuation slot and returns; the session resumes it when bytes arrive.

#include "rdp/core/Rdp.h"

#include "rdp/core/Capabilities.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Gcc.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Info.h"
#include "rdp/core/Input.h"
#include "rdp/core/License.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/Nego.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Routing.h"
#include "rdp/core/SessionContract.h"
#include "rdp/core/Transport.h"
#include "rdp/settings/Settings.h"
#include "runtime/Pcap.h"
#include "runtime/Stream.h"

namespace {

// MS-RDPBCGR 2.2.1.15.1 / 2.2.1.16.1 control actions.
enum : uint16_t {
    // The client sends COOPERATE and then REQUEST_CONTROL. Of the actions the host sends back,
    // only COOPERATE and GRANTED_CONTROL set a bit in finalizeScPdus.
    CTRLACTION_REQUEST_CONTROL = 0x0001,
    CTRLACTION_GRANTED_CONTROL = 0x0002,
    CTRLACTION_DETACH = 0x0003,
    CTRLACTION_COOPERATE = 0x0004,
};

// MS-RDPBCGR 2.2.1.14.1 / 2.2.1.19.1: messageType of Synchronize.
constexpr uint16_t SYNCMSGTYPE_SYNC = 0x0001;
// MS-RDPBCGR 2.2.1.18.1: FONTLIST_FIRST | FONTLIST_LAST, and entrySize.
constexpr uint16_t FONTLIST_FIRST_LAST = 0x0003;
// Goes out with the Font List even though that list names no fonts.
constexpr uint16_t FONTLIST_ENTRY_SIZE = 50;
// MS-RDPBCGR 2.2.1.17.1: PERSIST_FIRST_PDU | PERSIST_LAST_PDU.
constexpr uint8_t PERSIST_FIRST_LAST = 0x03;
// DATA_PDU_TYPE_BITMAPCACHE_PERSISTENT_LIST (MS-RDPBCGR 2.2.8.1.1.1.2).
constexpr uint8_t DATA_PDU_TYPE_PERSISTENT_KEY_LIST = 43;

// The keyboard layout of a Japanese IME that needs the Japanese keyboard
// type (MS-RDPBCGR 2.2.1.3.2 keyboardType 7, subtype 2, 12 function keys).
constexpr uint32_t kJapaneseImeLayout = 0xE0010411;

}  // namespace

// ---- routing and the per-state handlers -------------------------------------------

rdpRoutes rdpRdp::rdp_default_routes() const {
    // Used when rdpc_connect finds no routes installed. The sequence handlers stay unset here;
    // rdp_install_routes fills them in.
    rdpRoutes routes;
    routes.update = m_update;
    routes.pointer = m_pointer;
    routes.bulk = mppcDec;
    routes.channels = m_context.channels;
    routes.session = m_context.session();
    return routes;
}

// Fills in the sequence handlers, hands the routes to rdpRouting and then sets up what depends on
// the result: the licensing callbacks and the input object. The handlers capture `this`, so the
// engine has to outlive the routing that holds them.
void rdpRdp::rdp_install_routes(rdpRoutes routes) {
    rdpSequenceHandlers& sequence = routes.sequence;
    sequence.recv_server_control_pdu = [this](wStreamView* s) { return rdp_recv_server_control_pdu(s); };
    sequence.recv_synchronize_pdu = [this](wStreamView* s) { return rdp_recv_synchronize_pdu(s); };
    sequence.recv_font_map_pdu = [this](wStreamView* s) { return rdp_recv_font_map_pdu(s); };
    sequence.recv_deactivate_all = [this](wStreamView* s, StateJumper& slot) {
        return rdp_recv_deactivate_all(s, slot);
    };
    // A redirection handler the caller already put into the routes is kept; only an empty one gets
    // this default. It reads m_nego when the packet arrives, because the negotiator is created
    // later, in rdp_client_connect.
    if (!sequence.recv_enhanced_security_redirection_packet) {
        sequence.recv_enhanced_security_redirection_packet = [this](wStreamView* s) {
            return rdp_recv_enhanced_security_redirection_packet(*this, s, m_nego.get());
        };
    }
    // `routes` is moved from here, and with it the handlers `sequence` refers to, so neither may
    // be used below. What follows works through m_routing.
    m_routing = rdpRouting::install(*this, std::move(routes));

    // The licensing callbacks keep this raw pointer, so they hold only as long as this m_routing
    // does. Installing other routes has to set them again, which a second call of this method
    // does.
    rdpRouting* routing = m_routing.get();
    if (license) {
        license->readHeader = [routing](wStreamView* s, uint16_t* length, uint16_t* channelId, bool* disconnected) {
            return routing->rdp_read_header(s, length, channelId, disconnected);
        };
        license->recvOutOfSequencePdu = [routing](wStreamView* s) { return routing->rdp_recv_out_of_sequence_pdu(s); };
    }
    // Follows the install because input_new takes the address of the routing's fast-path part.
    // release() passes ownership from input_new's result to the shared pointer m_input.
    m_input = std::shared_ptr<rdpInput>(input_new(this, &m_routing->fastpath()).release());
    input_attach(*this, m_input);
}

// Registers one handler for each state that waits for a particular answer of the host. A handler
// that succeeds moves the state on, so successive PDUs walk through them in the order below. The
// lambdas capture nothing and get the engine as an argument. CS_FINALIZATION gets none here: its
// PDUs come in through the handlers set in rdp_install_routes.
void rdpRdp::installSequenceHandlers() {
    setStateHandler(CS_AWAIT_CONNECT_RESPONSE, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.rdp_client_connect_mcs_connect_response(s);
    });
    setStateHandler(CS_AWAIT_ATTACH_USER_CONFIRM, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.rdp_client_connect_mcs_attach_user_confirm(s);
    });
    setStateHandler(CS_AWAIT_CHANNEL_JOIN_CONFIRM, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.rdp_client_connect_mcs_channel_join_confirm(s);
    });
    // Licensing is the one step here that takes the slot, because an aborted license exchange
    // parks in it.
    setStateHandler(CS_LICENSING, [](rdpRdp& rdp, wStreamView* s, StateJumper& slot) {
        return rdp.rdp_client_connect_license(s, slot);
    });
    setStateHandler(CS_AWAIT_DEMAND_ACTIVE, [](rdpRdp& rdp, wStreamView* s, StateJumper&) {
        return rdp.rdp_client_connect_demand_active(s);
    });
}

// ---- the start ------------------------------------------------------------------------

bool rdpContext::rdpc_connect() {
    // False, here and further down, means that no connection is under way; true means that a step
    // is parked in the session's slot.
    if (!m_rdp)
        return false;
    // Without a channel manager the channel joins would be refused later on, so the start ends
    // here, with an error shown through the session.
    if (!channels) {
        auto owner = m_wiring.session.lock();
        if (!owner) {
            RDP_LOG_LOCK_FAILED("rdpc_connect");
            return false;
        }
        owner->rdp_error(QStringLiteral("%1 version 3 can't connect to older version of Ferrow Server")
                             .arg(owner->CorvanFerrowClient()));
        return false;
    }
    // Runs before the settings are read below, so what PreConnect changes in them still counts for
    // the keyboard check and the negotiation.
    if (auto owner = m_wiring.session.lock())
        owner->PreConnect(*this);

    auto settings = m_rdp->settings();
    // Replaces whatever keyboard type was configured. It has to happen before the MCS Connect
    // Initial, whose client core data carries these values.
    if (settings->KeyboardLayout == kJapaneseImeLayout) {
        settings->KeyboardType = 7;
        settings->KeyboardSubType = 2;
        settings->KeyboardFunctionKey = 12;
    }

    // The lock is held until the return, since `slot` below is a reference obtained from the
    // session.
    auto owner = m_wiring.session.lock();
    if (!owner) {
        RDP_LOG_LOCK_FAILED("rdpc_connect");
        return false;
    }
    StateJumper& slot = owner->stateJumper();
    // A filled slot means that a step is already parked. A second call leaves it alone and reports
    // success instead of starting another sequence over it.
    if (!slot.empty())
        return true;
    // Routes installed before the call are kept, so a caller can supply its own.
    if (!m_rdp->routesInstalled())
        m_rdp->rdp_install_routes(m_rdp->rdp_default_routes());

    // A receive error while the first steps run synchronously fails the
    // start instead of leaving the call with an exception.
    m_rdp->m_starting = true;
    try {
        // The return value is ignored because it is false on each path; whether the start worked
        // shows in the slot below.
        m_rdp->rdp_client_connect(slot);
    } catch (const rdpSequenceError& e) {
        m_rdp->m_starting = false;
        RDP_WARN() << "connection sequence failed:" << e.what();
        // A step may have parked before the error came. Clearing the slot keeps the session from
        // resuming a sequence that has failed.
        slot.clear();
        return false;
    }
    m_rdp->m_starting = false;
    // A sequence that waits for the host has parked itself by now. A negotiation that failed at
    // once, for instance, has left the slot empty, and the start answers false.
    return !slot.empty();
}

// Builds a fresh negotiator from the settings and starts it. The sequence goes on in
// EnterState_rdp_client_connect_2 through onConnected, not through the return value.
bool rdpRdp::rdp_client_connect(StateJumper& slot) {
    rdpSettings& settings = *m_settings;
    m_nego = std::make_unique<rdpNego>(m_transport);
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
    // In short cookie mode the limit is 9 whatever CookieMaxLength says; a CookieMaxLength of 20,
    // for example, then has no effect.
    nego.set_cookie_max_length(settings.ShortCookieMode ? 9 : settings.CookieMaxLength);
    if (redirection && !redirection->LoadBalanceInfo.isEmpty())
        nego.set_routing_token(redirection->LoadBalanceInfo);
    // Set before connect() is called, so that a negotiation that finishes within that call already
    // finds its continuation.
    nego.onConnected = [this](StateJumper& jumper) { EnterState_rdp_client_connect_2(jumper); };

    // False together with a filled slot only means that the negotiation waits for the host. False
    // with an empty slot is the failure.
    if (!nego.connect(slot) && slot.empty())
        qWarning("Error: protocol security negotiation or connection failure");
    return false;
}

// Runs once the security protocol is settled and opens the MCS phase. Without a negotiator it
// returns and leaves the slot as it is.
void rdpRdp::EnterState_rdp_client_connect_2(StateJumper& slot) {
    if (!m_nego)
        return;
    rdpSettings& settings = *m_settings;
    const uint32_t selected = m_nego->selectedProtocol();
    const bool passwordGiven =
        !settings.Password.isEmpty() || (redirection && !redirection->Password.isEmpty());
    // PROTOCOL_RDP is compared as a whole value because it is 0 and has no bit to test. With a
    // user name and a password given, a selected protocol of 1 (TLS) turns auto logon on, while 2
    // (CredSSP) leaves the setting as it was. The setting is not switched off here.
    if ((selected == PROTOCOL_RDP || (selected & PROTOCOL_SSL)) && !settings.Username.isEmpty() && passwordGiven)
        settings.AutoLogonEnabled = true;

    rdp_set_blocking_mode(false);
    // The state is set before the Connect Initial goes out, so the host's answer meets the handler
    // for it. The finalization bits start from 0 for this connection.
    SetConnectionState(CS_AWAIT_CONNECT_RESPONSE);
    finalizeScPdus = 0;

    if (!mcs_send_connect_initial(*this)) {
        qWarning("Error: unable to send MCS Connect Initial");
        // Inside rdpc_connect the start fails with the empty slot; resumed
        // from the negotiation's parked step nobody else would notice.
        if (!m_starting)
            throw rdpSequenceError("unable to send MCS Connect Initial");
        return;
    }
    EnterState_rdp_client_connect_3(slot);
}

// The slot keeps an untyped object pointer and a function without captures. This static function
// leads such a call back to the member.
void rdpRdp::__StateJumperFunc_rdp_client_connect_3__(rdpRdp* rdp, StateJumper& slot) {
    rdp->EnterState_rdp_client_connect_3(slot);
}

// Drives the engine until the connection is active. It is both the first entry and the point of
// resumption: each time bytes arrive the loop starts over, and the connection state alone tells
// how far the sequence has come.
void rdpRdp::EnterState_rdp_client_connect_3(StateJumper& slot) {
    while (state != CS_ACTIVE) {
        const int status = rdp_check_fds();
        // Looked at before the status: a handler run by rdp_check_fds may have parked, as an
        // aborted license does, and parking again below would replace its continuation.
        if (!slot.empty())
            return;
        // During the start rdpc_connect catches this and returns false. On a resumed step it goes
        // up to whoever resumed the slot.
        if (status < 0)
            throw rdpSequenceError("receive error in the connection sequence");
        // 0 means there is nothing more to handle for now. If one complete PDU has arrived, the
        // first round handles it, the next one gets 0 and parks, and the session calls back when
        // more comes.
        if (status == 0) {
            slot.park(this, [](void* object, StateJumper& jumper) {
                __StateJumperFunc_rdp_client_connect_3__(static_cast<rdpRdp*>(object), jumper);
            });
            return;
        }
    }
    // The session is marked connected only after rdpc_connect_2 has set up the channels and the
    // update side.
    if (m_context.rdpc_connect_2()) {
        if (auto session = m_settings->RdpSession().lock())
            session->mark_connected();
        else
            RDP_LOG_LOCK_FAILED("EnterState_rdp_client_connect_3");
    }
}

// The part of the start that needs an active connection. It returns true on each path: a missing
// session, routing or capture file only leaves out the step that depends on it.
bool rdpContext::rdpc_connect_2() {
    auto settings = m_rdp->settings();
    auto owner = m_wiring.session.lock();
    rdpRouting* routing = m_rdp->routing();
    IRdpUpdate* update = routing ? routing->routes().update.get() : nullptr;

    if (owner)
        rail = owner->rail_new(settings);
    PostConnectInternalChannels();
    if (m_rdp->update())
        m_rdp->update()->update_post_connect();

    // Playback feeds each record of the capture file to the update object as surface commands, in
    // a paint cycle of its own. It ends at the first record that cannot be read.
    if (settings->PlayFromCaptureFile && update) {
        rdpPcap* pcap = pcap_open(settings->CaptureFileToRead, 0);
        if (pcap) {
            pcap_record record{};
            while (pcap_has_next_record(pcap)) {
                if (!pcap_get_next_record_header(pcap, &record))
                    break;
                // The stream is sized to the record and lends its buffer to the pcap reader, so
                // the content lands where the parser reads it, without a copy.
                wStream s(wStream::Stack, record.length);
                record.data = Stream_Buffer(&s);
                if (!pcap_get_next_record_content(pcap, &record))
                    break;
                // The bytes were written straight into the buffer, so length and offset are set by
                // hand: a record of 300 bytes gives length 300, read from offset 0.
                Stream_SetLength(&s, record.length);
                Stream_SetOffset(&s, 0);
                update->BeginPaint();
                update->update_recv_surfcmds(record.length, &s);
                update->EndPaint();
            }
            pcap_close(pcap);
        }
    }
    return true;
}

// ---- MCS ------------------------------------------------------------------------------

int rdpRdp::rdp_client_connect_mcs_connect_response(wStreamView* s) {
    if (!mcs_recv_connect_response(*this, s)) {
        qWarning("rdp_client_connect_mcs_connect_response: mcs_recv_connect_response failed");
        return RDP_PROCESS_FAILED;
    }
    // The host answers only the second of these two requests, so the next state waits for the
    // Attach User Confirm alone.
    if (!mcs_send_erect_domain_request(*this) || !mcs_send_attach_user_request(*this))
        return RDP_PROCESS_FAILED;
    SetConnectionState(CS_AWAIT_ATTACH_USER_CONFIRM);
    return RDP_PROCESS_DONE;
}

int rdpRdp::rdp_client_connect_mcs_attach_user_confirm(wStreamView* s) {
    if (!mcs_recv_attach_user_confirm(mcs, s))
        return RDP_PROCESS_FAILED;
    // The user channel has the user id as its channel id and is the first to be joined.
    if (!mcs_send_channel_join_request(*this, mcs.userId))
        return RDP_PROCESS_FAILED;
    SetConnectionState(CS_AWAIT_CHANNEL_JOIN_CONFIRM);
    return RDP_PROCESS_DONE;
}

int rdpRdp::rdp_client_connect_mcs_channel_join_confirm(wStreamView* s) {
    // One join request is outstanding at a time, and each confirm triggers the next. With user id
    // 1007 and static channels 1004 and 1005, the confirms come for 1007, the I/O channel, 1004
    // and 1005; the last one completes the joins.
    uint16_t channelId = 0;
    if (!mcs_recv_channel_join_confirm(mcs, s, &channelId))
        return RDP_PROCESS_FAILED;
    if (!m_context.channels) {
        RDP_WARN() << "no channel manager";
        return RDP_PROCESS_FAILED;
    }
    QVector<rdpChannelDef>* statics = gcc_static_channels(*this);
    // A missing list counts as an empty one; the joins are then complete with the I/O channel.
    const int count = statics ? statics->size() : 0;

    bool complete = false;
    if (!mcs.userChannelJoined) {
        if (channelId != mcs.userId) {
            RDP_WARN() << "expected the user channel" << mcs.userId << ", got" << channelId;
            return RDP_PROCESS_FAILED;
        }
        mcs.userChannelJoined = true;
        if (!mcs_send_channel_join_request(*this, MCS_GLOBAL_CHANNEL_ID))
            return RDP_PROCESS_FAILED;
    } else if (!mcs.globalChannelJoined) {
        if (channelId != MCS_GLOBAL_CHANNEL_ID) {
            RDP_WARN() << "expected the I/O channel" << MCS_GLOBAL_CHANNEL_ID << ", got" << channelId;
            return RDP_PROCESS_FAILED;
        }
        mcs.globalChannelJoined = true;
        if (count > 0) {
            if (!mcs_send_channel_join_request(*this, (*statics)[0].channelId))
                return RDP_PROCESS_FAILED;
        } else {
            complete = true;
        }
    } else {
        // The first channel not yet joined is the one requested last. With two channels and the
        // first joined, index becomes 1, and a confirm for another id than that channel's is
        // refused.
        int index = 0;
        while (index < count && (*statics)[index].joined)
            ++index;
        if (index >= count || (*statics)[index].channelId != channelId) {
            RDP_WARN() << "unexpected channel join confirm for" << channelId;
            return RDP_PROCESS_FAILED;
        }
        (*statics)[index].joined = true;
        if (index + 1 >= count)
            complete = true;
        else if (!mcs_send_channel_join_request(*this, (*statics)[index + 1].channelId))
            return RDP_PROCESS_FAILED;
    }

    // What follows runs once, on the confirm that completes the joins. The keys come before the
    // Client Info because that PDU is already encrypted when standard RDP security is in use.
    if (!complete)
        return RDP_PROCESS_DONE;
    if (!rdp_client_establish_keys())
        return RDP_PROCESS_FAILED;
    auto info = m_routing ? m_routing->routes().session.lock() : nullptr;
    if (!rdp_send_client_info(*this, info.get()))
        return RDP_PROCESS_FAILED;
    SetConnectionState(CS_LICENSING);
    return RDP_PROCESS_DONE;
}

// ---- licensing ------------------------------------------------------------------------

int rdpRdp::rdp_client_connect_license(wStreamView* s, StateJumper& slot) {
    if (!license) {
        RDP_WARN() << "no licensing";
        return RDP_PROCESS_FAILED;
    }
    // A refused licensing PDU ends the step, and the license state is dropped before the failure
    // is returned.
    if (!license->license_recv(s)) {
        license->delete_license();
        return RDP_PROCESS_FAILED;
    }
    auto session = m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_client_connect_license");
        return RDP_PROCESS_FAILED;
    }
    // An abort is answered with RDP_PROCESS_DONE, not with a failure, because the cancel takes
    // care of the ending.
    if (license->state == LICENSE_STATE_ABORTED) {
        qWarning("license connection sequence aborted.");
        license->delete_license();
        license->cancel_no_license_server();
        // The filled slot makes every receive loop return at once; the
        // cancel ends the session.
        slot.park(this, [](void* object, StateJumper& jumper) {
            __StateJumperFunc_rdp_client_connect_3__(static_cast<rdpRdp*>(object), jumper);
        });
        return RDP_PROCESS_DONE;
    }
    // In other license states the connection state stays CS_LICENSING, so the host's next PDU
    // comes back to this handler.
    if (license->state == LICENSE_STATE_COMPLETED)
        SetConnectionState(CS_AWAIT_DEMAND_ACTIVE);
    return RDP_PROCESS_DONE;
}

// ---- capability exchange and finalization ---------------------------------------------

int rdpRdp::rdp_client_connect_demand_active(wStreamView* s) {
    if (!m_routing)
        return RDP_PROCESS_FAILED;
    const size_t start = Stream_Offset(s);
    if (!rdp_recv_demand_active(*m_routing, s)) {
        Stream_SetOffset(s, start);
        Stream_ClearReadError(s);
        uint16_t channelId = 0;
        if (!rdp_recv_get_active_header(*m_routing, s, &channelId))
            return RDP_PROCESS_FAILED;
        return m_routing->rdp_recv_out_of_sequence_pdu(s) ? RDP_PROCESS_DONE : RDP_PROCESS_FAILED;
    }
    auto session = m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_client_connect_demand_active");
        return RDP_PROCESS_FAILED;
    }
    // Once the session has been closed, no Confirm Active follows; this is no receive error.
    if (session->closedByRdpProtocol())
        return RDP_PROCESS_DONE;

    if (!rdp_send_confirm_active(*this))
        return RDP_PROCESS_FAILED;
    // Comes after the Confirm Active and before the finalization PDUs, so that the host's answers
    // to them arrive in CS_FINALIZATION.
    registerInputCallbacks();
    SetConnectionState(CS_FINALIZATION);
    if (IRdpUpdate* update = m_routing->routes().update.get())
        update->update_reset_state();
    return rdp_client_connect_finalize();
}

// Sends the client's finalization PDUs in one go, in the order the protocol sets, without waiting
// for the host's in between. The first one that cannot be sent stops the rest.
int rdpRdp::rdp_client_connect_finalize() {
    if (!rdp_send_client_synchronize_pdu())
        return RDP_PROCESS_FAILED;
    if (!rdp_send_client_control_pdu(CTRLACTION_COOPERATE))
        return RDP_PROCESS_FAILED;
    if (!rdp_send_client_control_pdu(CTRLACTION_REQUEST_CONTROL))
        return RDP_PROCESS_FAILED;
    if (!rdp_send_client_persistent_key_list_pdu())
        return RDP_PROCESS_FAILED;
    // The client state "start-rdp-display" has no listener in this server.
    if (!rdp_send_client_font_list_pdu(FONTLIST_FIRST_LAST))
        return RDP_PROCESS_FAILED;
    return RDP_PROCESS_DONE;
}

// MS-RDPBCGR 2.2.1.14
bool rdpRdp::rdp_send_client_synchronize_pdu() {
    // The body is 4 bytes: two 16-bit fields.
    wStream* s = rdp_data_pdu_init(*this);
    Stream_EnsureRemainingCapacity(s, 4);
    Stream_Put_U16(s, SYNCMSGTYPE_SYNC);
    Stream_Put_U16(s, static_cast<uint16_t>(m_settings->PduSource));  // targetUser
    return rdp_send_data_pdu(*this, s, DATA_PDU_TYPE_SYNCHRONIZE);
}

// MS-RDPBCGR 2.2.1.15
bool rdpRdp::rdp_send_client_control_pdu(uint16_t action) {
    // The body is 8 bytes, 2 + 2 + 4. Both ids are 0 for either action the client sends.
    wStream* s = rdp_data_pdu_init(*this);
    Stream_EnsureRemainingCapacity(s, 8);
    Stream_Put_U16(s, action);
    Stream_Put_U16(s, 0);  // grantId
    Stream_Put_U32(s, 0);  // controlId
    return rdp_send_data_pdu(*this, s, DATA_PDU_TYPE_CONTROL);
}

// MS-RDPBCGR 2.2.1.17: an empty list, first and last PDU at once.
bool rdpRdp::rdp_send_client_persistent_key_list_pdu() {
    // The body is 24 bytes with no keys behind it: ten 16-bit counts make 20, the flags and
    // padding 1 + 1 + 2.
    wStream* s = rdp_data_pdu_init(*this);
    Stream_EnsureRemainingCapacity(s, 24);
    for (int i = 0; i < 5; ++i)
        Stream_Put_U16(s, 0);  // numEntriesCache0..4
    for (int i = 0; i < 5; ++i)
        Stream_Put_U16(s, 0);  // totalEntriesCache0..4
    Stream_Put_U8(s, PERSIST_FIRST_LAST);
    Stream_Put_U8(s, 0);
    Stream_Put_U16(s, 0);
    return rdp_send_data_pdu(*this, s, DATA_PDU_TYPE_PERSISTENT_KEY_LIST);
}

// MS-RDPBCGR 2.2.1.18
bool rdpRdp::rdp_send_client_font_list_pdu(uint16_t flags) {
    wStream* s = rdp_data_pdu_init(*this);
    Stream_EnsureRemainingCapacity(s, 8);
    Stream_Put_U16(s, 0);  // numberFonts
    Stream_Put_U16(s, 0);  // totalNumFonts
    Stream_Put_U16(s, flags);
    Stream_Put_U16(s, FONTLIST_ENTRY_SIZE);
    return rdp_send_data_pdu(*this, s, DATA_PDU_TYPE_FONT_LIST);
}

// MS-RDPBCGR 2.2.1.19
bool rdpRdp::rdp_recv_synchronize_pdu(wStreamView* s) {
    finalizeScPdus |= FINALIZE_SC_SYNCHRONIZE_PDU;
    if (Stream_Left(s) < 4)
        return false;
    const uint16_t messageType = Stream_Get_U16(s);
    if (messageType != SYNCMSGTYPE_SYNC)
        return false;
    Stream_Skip(s, 2);  // targetUser
    return true;
}

// The 8 bytes are checked in one go, so none of the reads below can run short; `action` is not
// written when the check fails.
bool rdpRdp::rdp_recv_control_pdu(wStreamView* s, uint16_t* action) {
    if (Stream_Left(s) < 8)
        return false;
    *action = Stream_Get_U16(s);
    Stream_Skip(s, 2);  // grantId
    Stream_Skip(s, 4);  // controlId
    return true;
}

// MS-RDPBCGR 2.2.1.20, 2.2.1.21
bool rdpRdp::rdp_recv_server_control_pdu(wStreamView* s) {
    uint16_t action = 0;
    if (!rdp_recv_control_pdu(s, &action))
        return false;
    // Other actions are accepted too, but set no bit.
    if (action == CTRLACTION_COOPERATE)
        finalizeScPdus |= FINALIZE_SC_CONTROL_COOPERATE_PDU;
    else if (action == CTRLACTION_GRANTED_CONTROL)
        finalizeScPdus |= FINALIZE_SC_CONTROL_GRANTED_PDU;
    return true;
}

// MS-RDPBCGR 2.2.1.22
bool rdpRdp::rdp_recv_font_map_pdu(wStreamView* s) {
    // The content is not used. A body shorter than 8 bytes is accepted and left unread; the PDU
    // counts as received either way.
    if (Stream_Left(s) >= 8)
        Stream_Skip(s, 8);
    finalizeScPdus |= FINALIZE_SC_FONT_MAP_PDU;
    return true;
}

// ---- re-activation (MS-RDPBCGR 1.3.1.3) -------------------------------------------------

bool rdpRdp::rdp_recv_deactivate_all(wStreamView* s, StateJumper& slot) {
    // MS-RDPBCGR 2.2.3.1: shareId, lengthSourceDescriptor, sourceDescriptor.
    if (Stream_Left(s) >= 4) {
        // A PDU cut short is no error here: a field that is not there is passed over. With just 4
        // bytes, for example, only the share id is taken.
        m_settings->ShareId = Stream_Get_U32(s);
        if (Stream_Left(s) >= 2) {
            const uint16_t lengthSourceDescriptor = Stream_Get_U16(s);
            if (Stream_Left(s) >= lengthSourceDescriptor)
                Stream_Skip(s, lengthSourceDescriptor);
        }
    }
    // The state goes back before the loop reads on, so the host's next PDU is handled as the start
    // of a new activation.
    SetConnectionState(CS_AWAIT_DEMAND_ACTIVE);
    EnterState_rdp_recv_deactivate_all_2(slot);
    return true;
}

// The re-activation counterpart of the other static function: it leads a resumed slot back to the
// loop below.
void rdpRdp::__StateJumperFunc_rdp_recv_deactivate_all_2__(rdpRdp* rdp, StateJumper& slot) {
    rdp->EnterState_rdp_recv_deactivate_all_2(slot);
}

// Receives until the connection is active again, parks when nothing more has arrived, and starts
// from the top when resumed. Unlike the first activation, it does not run rdpc_connect_2 again.
void rdpRdp::EnterState_rdp_recv_deactivate_all_2(StateJumper& slot) {
    auto session = m_settings->RdpSession().lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("EnterState_rdp_recv_deactivate_all_2");
        return;
    }
    for (;;) {
        const int status = rdp_check_fds();
        if (!slot.empty())
            return;
        // A broken PDU during re-activation ends the connection like one
        // during the first activation; it is never passed over in silence.
        if (status < 0)
            throw rdpSequenceError("receive error during re-activation");
        if (status == 0) {
            slot.park(this, [](void* object, StateJumper& jumper) {
                __StateJumperFunc_rdp_recv_deactivate_all_2__(static_cast<rdpRdp*>(object), jumper);
            });
            return;
        }
        // A session closed in the meantime ends the loop as well; the state might otherwise never
        // reach CS_ACTIVE.
        if (session->closedByRdpProtocol() || state == CS_ACTIVE)
            return;
    }
}
