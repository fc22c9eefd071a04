#pragma once

// The protocol engine of one connection: the connection state and the
// receive dispatch by state, with the owners it holds: the connection
// sequence, the standard RDP security context and the static channels'
// send half.

#include "rdp/core/ChannelSender.h"
#include "rdp/core/ConnectionSequence.h"
#include "rdp/core/Mcs.h"
#include "rdp/core/SequenceError.h"
#include "rdp/core/StandardSecurity.h"
#include "rdp/core/Types.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class IRdpBulkDecompressor;
class IRdpPointerReceiver;
class IRdpUpdate;
class ReadFault;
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
struct rdpRedirection;
struct rdpArcCookie;

// The engine's owner of the licensing state, which is made and released by
// its own functions.
struct rdpLicenseFree {
    void operator()(rdpLicense* license) const;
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

    // ---- the receive routing ----------------------------------------------
    // Builds the receive routing over the given routes, with the
    // finalization and re-activation handlers of the sequence, hooks
    // licensing to it and makes the input object. rdpc_connect installs the
    // default routes when nobody installed others.
    void rdp_install_routes(rdpRoutes routes);
    bool routesInstalled() const { return m_routing != nullptr; }
    // The engine's own parts and its context's: graphics decoding's update,
    // pointer and bulk objects, the channel manager and the session.
    rdpRoutes rdp_default_routes() const;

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
    // Whether a failure of the PDU being read is reported with the cause
    // noted for it: while the connection sequence runs (its failure line
    // above; the negotiation's own), and once the host's stream no longer
    // reads (the session ends the connection with a line that names the
    // cause). In the active state a refused PDU is otherwise only skipped.
    bool rdp_failure_reported() const;
    // Where the lower readers of the PDU note why they refused it while its
    // failure is reported (above); null otherwise, when each writes its own
    // warning. What they note goes behind the cause the step notes.
    ReadFault* rdp_read_fault() const;

    std::unique_ptr<rdpLicense, rdpLicenseFree> license;  // license_new
    rdpRouting* routing() const { return m_routing.get(); }
    rdpInput* input() const { return m_input.get(); }

    void registerInputCallbacks();
    void unregisterInputCallbacks();

    // Writes TPKT, X.224 Data and the MCS Send Data Request for a PDU of
    // `length` bytes in total on the channel (MS-RDPBCGR 2.2.8.1.1.1).
    void rdp_write_header(wStream* s, uint16_t length, uint16_t channelId);

    // ---- static virtual channel data (MS-RDPBCGR 2.2.6.1), by the sender --
    bool rdp_send_channel_data(uint16_t channelId, const uint8_t* data, size_t size) {
        return channelSender.rdp_send_channel_data(channelId, data, size);
    }
    bool rdp_send_channel_data(const QByteArray& name, const uint8_t* data, size_t size) {
        return channelSender.rdp_send_channel_data(name, data, size);
    }
    uint32_t channelChunkSize() const { return channelSender.channelChunkSize(); }

    std::shared_ptr<rdpSettings> settings() const { return m_settings; }
    std::shared_ptr<rdpTransport> transport() const { return m_transport; }
    rdpContext& context() const { return m_context; }
    IRdpUpdate* update() const { return m_update.get(); }
    IRdpPointerReceiver* pointer() const { return m_pointer.get(); }
    rdpState* displayState() const { return m_state; }

    CONNECTION_STATE state = CS_IDLE;
    rdpMcs mcs;

    // Bulk decompression of received PDUs (graphics decoding's; null
    // without it).
    std::shared_ptr<IRdpBulkDecompressor> mppcDec;
    rdpRedirection* redirection = nullptr;
    rdpArcCookie* autoReconnectCookie = nullptr;

    // The owners of the engine's state, each over this engine.
    rdpConnectionSequence sequence{*this};
    rdpStandardSecurity security{*this};
    rdpChannelSender channelSender{*this};

    bool type1 = false;        // the browser declared client type 1
    bool passThrough = false;  // type 1 speaking native RDP protocol 2 or lower
    QString loggedOnUser;
    // The last difference logged between the desktop the host announced
    // and the local screen that kept its own size (announced, kept): a
    // re-activation that repeats it is not logged again.
    std::pair<QSize, QSize> keptDesktopLogged;

private:
    rdpContext& m_context;
    std::shared_ptr<IRdpUpdate> m_update;
    std::shared_ptr<IRdpPointerReceiver> m_pointer;
    std::shared_ptr<rdpSettings> m_settings;
    std::shared_ptr<rdpTransport> m_transport;
    rdpState* m_state = nullptr;
    std::array<RecvHandler, 9> m_stateHandlers;  // states 1 to 8
    RecvHandler m_pduHandler;                    // states 9 to 11
    std::shared_ptr<rdpRouting> m_routing;
    std::shared_ptr<rdpInput> m_input;
    friend class rdpConnectionSequence;
    friend class rdpStandardSecurity;
    friend class rdpChannelSender;
};

void rdp_free(std::unique_ptr<rdpRdp>& rdp);
