#include "rdp/core/Routing.h"

#include "rdp/core/IRdpBulkDecompressor.h"
#include "rdp/core/IRdpChannels.h"
#include "rdp/core/CoreLog.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Info.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/IRdpPointerReceiver.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Security.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/core/Transport.h"
#include "rdp/core/IRdpUpdate.h"
#include "rdp/crypto/per.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"
#include "runtime/Stream.h"

#include <QString>

namespace {

// Bytes of TPKT, X.224 Data and the DomainMCSPDU choice.
constexpr size_t kLowerHeaderLength = 8;

// The DomainMCSPDU header of a received PDU (T.125, PER). *pdu is the
// received choice whenever it could be read; the answer says whether it is
// the expected one and the TPKT length fits what is left.
bool read_domain_mcspdu_header(rdpRdp& rdp, wStreamView* s, DomainMCSPDU expected, uint8_t* pdu) {
    DomainMCSPDU type = expected;
    uint16_t tpktLength = 0;
    const size_t start = Stream_Offset(s);
    const bool ok = mcs_read_domain_mcspdu_header(s, &type, &tpktLength, rdp.rdp_read_fault());
    // The choice byte was read when the stream moved past all 8 bytes.
    *pdu = Stream_Offset(s) == start + kLowerHeaderLength ? static_cast<uint8_t>(type) : 0xFF;
    if (!ok)
        return false;
    if (tpktLength < kLowerHeaderLength || Stream_Left(s) < tpktLength - kLowerHeaderLength) {
        RDP_REFUSAL(rdp) << "TPKT length" << tpktLength << "beyond the" << Stream_Left(s) << "bytes left";
        rdp.rdp_note_failure(QStringLiteral("the TPKT length %1 runs past the %2 bytes of the PDU")
                                 .arg(tpktLength)
                                 .arg(Stream_Left(s) + kLowerHeaderLength));
        return false;
    }
    return true;
}

}  // namespace

rdpRouting::rdpRouting(rdpRdp& rdp, rdpRoutes routes)
    : m_rdp(rdp), m_routes(std::move(routes)), m_fastpath(rdp, m_routes) {}

std::shared_ptr<rdpRouting> rdpRouting::install(rdpRdp& rdp, rdpRoutes routes) {
    auto routing = std::make_shared<rdpRouting>(rdp, std::move(routes));
    rdp.setPduHandler([routing](rdpRdp&, wStreamView* s, StateJumper& slot) {
        return routing->rdp_recv_pdu(s, slot);
    });
    return routing;
}

int rdpRouting::rdp_recv_pdu(wStreamView* s, StateJumper& slot) {
    if (!Stream_CheckAndLogRequiredLength("PDU", s, 1))
        return RDP_PROCESS_FAILED;
    if (Stream_Pointer(s)[0] == 0x03)
        return rdp_recv_tpkt_pdu(s, slot);
    return m_fastpath.rdp_recv_fastpath_pdu(s);
}

bool rdpRouting::disconnect_request(wStreamView* s) {
    // ITU-T X.224 13.5 DR TPDU: LI, the code 0x80, DST-REF, SRC-REF and the
    // reason. The host ends the connection with it as with a Disconnect
    // Provider Ultimatum: the session ends as a disconnect by the host.
    const uint8_t* p = Stream_Pointer(s);
    const size_t left = Stream_Left(s);
    if (left < TPKT_HEADER_LENGTH + 2 || p[0] != 3 || p[TPKT_HEADER_LENGTH + 1] != X224_TPDU_DISCONNECT_REQUEST)
        return false;
    const int reason = left >= TPKT_HEADER_LENGTH + TPDU_DISCONNECT_REQUEST_HEADER_LENGTH
                           ? p[TPKT_HEADER_LENGTH + TPDU_DISCONNECT_REQUEST_HEADER_LENGTH - 1]
                           : 0;
    Stream_Skip(s, left);
    auto session = m_routes.session.lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_read_header");
        return true;
    }
    RDP_WARN() << "X.224 Disconnect Request, reason:" << reason;
    session->canceller().Cancel(eClosedByRdpProtocol,
                                sequenceEndText(QStringLiteral("an X.224 Disconnect Request"), reason), 0);
    return true;
}

void rdpRouting::disconnect_ultimatum(wStreamView* s) {
    // T.125 DisconnectProviderUltimatum: the 3-bit reason enumeration
    // straddles the choice byte and the next one; the low bit of the choice
    // byte and the high bit of the following byte carry the two bits that
    // matter. A PDU without that byte counts its low bit as 0.
    const uint8_t* choice = Stream_Pointer(s) - 1;
    int reason = (choice[0] & 0x01) << 1;
    if (Stream_Left(s) >= 1) {
        reason |= (Stream_Pointer(s)[0] >> 7) & 0x01;
        Stream_Skip(s, 1);
    }
    auto session = m_routes.session.lock();
    if (!session) {
        RDP_LOG_LOCK_FAILED("rdp_read_header");
        return;
    }
    RDP_WARN() << "RDP Disconnect reason:" << reason;
    session->canceller().Cancel(eClosedByRdpProtocol,
                                sequenceEndText(QStringLiteral("an MCS Disconnect Provider Ultimatum"), reason), 0);
}

QString rdpRouting::sequenceEndText(const QString& pdu, int reason) const {
    // Once active, the host's disconnect is an ordinary end (a logoff, an
    // administrator), shown as the session's end without more words.
    const CONNECTION_STATE state = m_rdp.connectionState();
    if (state == CS_ACTIVE || state == CS_PASS_THROUGH)
        return QString();
    return QStringLiteral("The host ended the connection at the %1 with %2 (reason %3).")
        .arg(m_rdp.rdp_sequence_step(), pdu)
        .arg(reason);
}

bool rdpRouting::rdp_read_header(wStreamView* s, uint16_t* length, uint16_t* channelId,
                                 bool* disconnected) {
    if (disconnected)
        *disconnected = false;
    if (disconnect_request(s)) {
        if (disconnected)
            *disconnected = true;
        return true;
    }
    uint8_t pdu = 0xFF;
    const bool ok = read_domain_mcspdu_header(m_rdp, s, DomainMCSPDU_SendDataIndication, &pdu);
    if (pdu == DomainMCSPDU_DisconnectProviderUltimatum) {
        disconnect_ultimatum(s);
        if (disconnected)
            *disconnected = true;
        return true;
    }
    if (!ok || Stream_Left(s) <= 4) {
        if (pdu == 0xFF)
            m_rdp.rdp_note_failure(QStringLiteral("the host's PDU has no X.224 Data and MCS header"));
        else if (pdu != DomainMCSPDU_SendDataIndication)
            m_rdp.rdp_note_failure(
                QStringLiteral("the host sent DomainMCSPDU %1, not a Send-Data-Indication (26)").arg(pdu));
        else
            m_rdp.rdp_note_failure(QStringLiteral("the host's Send-Data-Indication is cut short"));
        return false;
    }

    // T.125 SendDataIndication: initiator, channelId, dataPriority and
    // segmentation, then the PER length of the user data.
    uint16_t initiator = 0;
    ReadFault* const fault = m_rdp.rdp_read_fault();
    if (!per_read_integer16(s, &initiator, MCS_BASE_CHANNEL_ID, fault) || !per_read_integer16(s, channelId, 0, fault) ||
        !Stream_CheckRequiredLength("MCS data priority", "MCS data priority", s, 1, fault)) {
        m_rdp.rdp_note_failure(QStringLiteral("the Send-Data-Indication header is cut short"));
        return false;
    }
    Stream_Skip(s, 1);
    if (!per_read_length(s, length, fault) || *length > Stream_Left(s)) {
        RDP_REFUSAL(m_rdp) << "MCS length" << *length << "beyond the" << Stream_Left(s) << "bytes left";
        m_rdp.rdp_note_failure(QStringLiteral("the Send-Data-Indication's length runs past the PDU"));
        return false;
    }
    return true;
}

int rdpRouting::channel_process(wStreamView* s, uint16_t channelId) {
    IRdpChannels* channels = m_routes.channels.get();
    if (!channels)
        return RDP_PROCESS_FAILED;
    return channels->rdpc_channel_process(s, channelId) ? RDP_PROCESS_DONE : RDP_PROCESS_FAILED;
}

int rdpRouting::rdp_recv_tpkt_pdu(wStreamView* s, StateJumper& slot) {
    uint16_t length = 0;
    uint16_t channelId = 0;
    bool disconnected = false;
    if (!rdp_read_header(s, &length, &channelId, &disconnected)) {
        if (m_rdp.passThrough)
            return RDP_PROCESS_FORWARD;
        RDP_REFUSAL(m_rdp) << "Incorrect RDP header";
        return RDP_PROCESS_FAILED;
    }
    if (disconnected)
        return RDP_PROCESS_DONE;

    // Nothing behind the MCS user data belongs to this PDU.
    Stream_SetLength(s, static_cast<uint32_t>(Stream_Offset(s) + length));

    auto settings = m_rdp.settings();
    const bool encrypted = settings && settings->Encryption;
    if (m_rdp.passThrough) {
        const rdpState* state = m_rdp.displayState();
        const bool kept = state && state->SoundOutputChannelId != 0 &&
                          channelId == static_cast<uint16_t>(state->SoundOutputChannelId);
        if (channelId != MCS_GLOBAL_CHANNEL_ID && !kept)
            return RDP_PROCESS_FORWARD;
        if (encrypted)
            return routed(recv_security(s, length, channelId, slot));
        return routed(channelId == MCS_GLOBAL_CHANNEL_ID ? recv_share_control(s, slot)
                                                         : channel_process(s, channelId));
    }
    if (encrypted)
        return routed(recv_security(s, length, channelId, slot));
    return routed(channelId == MCS_GLOBAL_CHANNEL_ID ? recv_share_control(s, slot) : channel_process(s, channelId));
}

int rdpRouting::routed(int result) {
    if (result == RDP_PROCESS_DONE)
        m_refused.taken();
    return result;
}

int rdpRouting::recv_security(wStreamView* s, uint16_t length, uint16_t channelId, StateJumper& slot) {
    uint16_t flags = 0;
    if (!rdp_read_security_header(s, &flags, m_rdp.rdp_read_fault()))
        return RDP_PROCESS_FAILED;
    if (flags & (SEC_ENCRYPT | SEC_REDIRECTION_PKT)) {
        if (m_rdp.passThrough && (flags & SEC_REDIRECTION_PKT))
            return RDP_PROCESS_FORWARD;
        // The decryption logs its own cause when it opens the run; this
        // line stands for the causes it does not log.
        if (!m_rdp.security.rdp_decrypt(s, length - RDP_SECURITY_HEADER_LENGTH, flags, m_refused)) {
            if (m_refused.refused())
                RDP_REFUSAL(m_rdp) << "rdp_decrypt failed";
            m_rdp.rdp_note_failure(QStringLiteral("the host's PDU could not be decrypted"));
            return RDP_PROCESS_FAILED;
        }
        if (flags & SEC_REDIRECTION_PKT) {
            // The standard-security redirection packet begins with the
            // security header's flags word (MS-RDPBCGR 2.2.13.2.1), so its
            // reader starts 2 bytes back.
            Stream_SetOffset(s, Stream_Offset(s) - 2);
            const auto& handler = m_routes.sequence.recv_enhanced_security_redirection_packet;
            if (handler)
                handler(s);
            else
                RDP_WARN() << "no redirection handler";
            return RDP_PROCESS_FAILED;
        }
    }
    return channelId == MCS_GLOBAL_CHANNEL_ID ? recv_share_control(s, slot) : channel_process(s, channelId);
}

int rdpRouting::recv_share_control(wStreamView* s, StateJumper& slot) {
    if (Stream_Left(s) < 4)
        return RDP_PROCESS_DONE;
    auto settings = m_rdp.settings();
    const rdpSequenceHandlers& sequence = m_routes.sequence;
    for (;;) {
        const size_t start = Stream_Offset(s);
        uint16_t totalLength = 0;
        uint16_t type = 0;
        uint16_t source = 0;
        // Where the failure is reported, the header's cause goes with it;
        // otherwise the header reader's own line is the refusal's.
        QString cause;
        if (!rdp_read_share_control_header(s, &totalLength, &type, &source,
                                           m_rdp.rdp_failure_reported() ? &cause : nullptr)) {
            if (!cause.isEmpty()) {
                RDP_DEBUG() << cause;
                m_rdp.rdp_note_failure(cause);
            }
            return RDP_PROCESS_FAILED;
        }
        // The header reader guarantees totalLength covers at least its own
        // bytes and fits what is left, so every round moves on.
        const size_t next = start + totalLength;
        if (settings)
            settings->PduSource = source;
        // Each PDU's readers see only its own bytes.
        wStreamView pdu = Stream_SubView(s, next - Stream_Offset(s));

        if (type == PDU_TYPE_DATA) {
            m_refusedUpdate = false;
            const int result = rdp_recv_data_pdu(&pdu);
            if (result == RDP_PROCESS_FAILED) {
                // Written for a refusal that opens the run and whose reader
                // did not write its own line for it.
                if (!m_refusedUpdate && m_refused.refused())
                    RDP_REFUSAL(m_rdp) << "failed";
                m_rdp.rdp_note_failure(QStringLiteral("a share data PDU of the host could not be handled"));
                return RDP_PROCESS_FAILED;
            }
            if (result != RDP_PROCESS_DONE)
                return result;
        } else if (m_rdp.passThrough) {
            if (type == PDU_TYPE_DEMAND_ACTIVE && m_routes.update)
                m_routes.update->update_reset_state();
            return RDP_PROCESS_FORWARD;
        } else if (type == PDU_TYPE_DEACTIVATE_ALL) {
            if (!sequence.recv_deactivate_all || !sequence.recv_deactivate_all(&pdu, slot))
                return RDP_PROCESS_FAILED;
            // A re-activation step parked itself: the outer receive loop sees
            // the filled slot and stops.
            if (!slot.empty())
                return RDP_PROCESS_FAILED;
            // The re-activation received its PDUs through nested receives,
            // which reuse the receive streams: the bytes of this PDU may be
            // gone, so nothing behind the Deactivate All is read.
            return RDP_PROCESS_DONE;
        } else if (type == PDU_TYPE_SERVER_REDIRECTION) {
            if (!sequence.recv_enhanced_security_redirection_packet ||
                !sequence.recv_enhanced_security_redirection_packet(&pdu))
                return RDP_PROCESS_FAILED;
        } else if (type >= PDU_TYPE_FLOW_TEST && type <= PDU_TYPE_FLOW_STOP) {
            // Flow control carries nothing for the client.
        } else {
            qDebug("incorrect PDU type: 0x%04X", type);
        }

        Stream_SetOffset(s, next);
        if (Stream_Left(s) <= 3)
            return RDP_PROCESS_DONE;
    }
}

int rdpRouting::rdp_recv_data_pdu(wStreamView* s) {
    uint32_t shareId = 0;
    uint16_t uncompressedLength = 0;
    uint8_t pduType2 = 0;
    uint8_t compressedType = 0;
    uint16_t compressedLength = 0;
    QString cause;
    if (!rdp_read_share_data_header(s, &shareId, &uncompressedLength, &pduType2, &compressedType,
                                    &compressedLength, m_rdp.rdp_failure_reported() ? &cause : nullptr)) {
        if (!cause.isEmpty()) {
            RDP_DEBUG() << cause;
            m_rdp.rdp_note_failure(cause);
        }
        return RDP_PROCESS_FAILED;
    }

    wStreamView* data = s;
    if (compressedType & PACKET_COMPRESSED) {
        // compressedLength counts the share control and share data headers
        // (MS-RDPBCGR 2.2.8.1.1.1.2), 18 bytes in front of the data.
        constexpr uint16_t kHeaders = RDP_SHARE_CONTROL_HEADER_LENGTH + RDP_SHARE_DATA_HEADER_LENGTH;
        if (compressedLength < kHeaders || Stream_Left(s) < static_cast<size_t>(compressedLength - kHeaders)) {
            if (m_refused.refused())
                RDP_REFUSAL(m_rdp) << "decompress_rdp: not enough bytes for compressed_len" << compressedLength;
            m_rdp.rdp_note_failure(QStringLiteral("the compressed share data PDU's compressedLength %1 lies outside "
                                                  "%2 to %3, its headers to its whole length")
                                       .arg(compressedLength)
                                       .arg(kHeaders)
                                       .arg(Stream_Left(s) + kHeaders));
            return RDP_PROCESS_FAILED;
        }
        const uint32_t size = compressedLength - kHeaders;
        IRdpBulkDecompressor* bulk = m_routes.bulk.get();
        const uint8_t* output = nullptr;
        uint32_t count = 0;
        if (!bulk || !bulk->decompress_rdp(Stream_Pointer(s), size, compressedType, &output, &count)) {
            if (m_refused.refused())
                RDP_REFUSAL(m_rdp) << "decompress_rdp() failed";
            m_rdp.rdp_note_failure(QStringLiteral("the share data PDU could not be decompressed"));
            return RDP_PROCESS_FAILED;
        }
        wStream* decompressed = m_rdp.transport()->decompressionStream();
        Stream_EnsureCapacity(decompressed, count);
        Stream_SetOffset(decompressed, 0);
        Stream_Put_Bytes(decompressed, output, count);
        Stream_SetLength(decompressed, count);
        Stream_SetOffset(decompressed, 0);
        Stream_Skip(s, size);
        data = decompressed;
    }

    if (m_rdp.passThrough && pduType2 != DATA_PDU_TYPE_UPDATE && pduType2 != DATA_PDU_TYPE_POINTER)
        return RDP_PROCESS_FORWARD;

    IRdpUpdate* update = m_routes.update.get();
    const rdpSequenceHandlers& sequence = m_routes.sequence;
    const auto call = [data](const std::function<bool(wStreamView*)>& handler) {
        return rdp_process_result(handler && handler(data));
    };
    int result = RDP_PROCESS_DONE;
    switch (pduType2) {
    case DATA_PDU_TYPE_UPDATE:
        result = rdp_process_result(update && update->update_recv(data));
        m_refusedUpdate = result == RDP_PROCESS_FAILED && update != nullptr;
        break;
    case DATA_PDU_TYPE_CONTROL:
        result = call(sequence.recv_server_control_pdu);
        break;
    case DATA_PDU_TYPE_POINTER:
        result = rdp_process_result(m_routes.pointer && m_routes.pointer->update_recv_pointer(data));
        break;
    case DATA_PDU_TYPE_SYNCHRONIZE:
        result = call(sequence.recv_synchronize_pdu);
        break;
    case DATA_PDU_TYPE_PLAY_SOUND:
        result = rdp_process_result(update && update->update_recv_play_sound(data));
        break;
    case DATA_PDU_TYPE_SAVE_SESSION_INFO:
        result = rdp_process_result(
            rdp_recv_save_session_info(m_rdp, m_routes.session.lock().get(), data, m_refused));
        break;
    case DATA_PDU_TYPE_FONT_MAP:
        result = call(sequence.recv_font_map_pdu);
        break;
    case DATA_PDU_TYPE_SET_ERROR_INFO:
        result = rdp_process_result(
            rdp_recv_set_error_info_data_pdu(m_rdp, m_routes.session.lock().get(), data, m_refused));
        break;
    default:
        RDP_WARN() << hexValue(pduType2, 2)
                   << rdp_data_pdu_type_name(pduType2) << "length:" << uncompressedLength;
        break;
    }
    // The PDU's kind goes first in the failure report; the cause its reader
    // noted follows.
    if (result == RDP_PROCESS_FAILED)
        m_rdp.rdp_note_failure(QStringLiteral("the host's %1 PDU was refused")
                                   .arg(QLatin1String(rdp_data_pdu_type_name(pduType2))));
    return result;
}

bool rdpRouting::rdp_recv_out_of_sequence_pdu(wStreamView* s) {
    uint16_t totalLength = 0;
    uint16_t type = 0;
    uint16_t source = 0;
    const size_t start = Stream_Offset(s);
    // Read in the sequence only, after the step's own reader refused the
    // PDU: the step reports the cause.
    QString cause;
    if (!rdp_read_share_control_header(s, &totalLength, &type, &source, &cause))
        return false;
    wStreamView pdu = Stream_SubView(s, start + totalLength - Stream_Offset(s));
    if (type == PDU_TYPE_SERVER_REDIRECTION) {
        const auto& handler = m_routes.sequence.recv_enhanced_security_redirection_packet;
        return handler && handler(&pdu);
    }
    if (type >= PDU_TYPE_FLOW_TEST && type <= PDU_TYPE_FLOW_STOP)
        return true;
    if (type == PDU_TYPE_DATA)
        return rdp_recv_data_pdu(&pdu) == RDP_PROCESS_DONE;
    return false;
}
