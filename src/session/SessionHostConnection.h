#pragma once

// An RDP session's connection to its host and the glue that drives the RDP
// core over it. It owns the socket layers (the main one and the further
// ones), the one driver of the host's bytes and its receive loop (a failure
// of the core on the host's stream, the core's turns, the channel PDUs
// refused), the wait for the host's next PDU, and the client's start and
// stop on a context. The context itself is the session's; this and its
// socket layers reach it, the state machine and the settings through its
// view of the session.
//
// One lives inside each RdpSession, on its connection thread. It is the
// browser side's way to the host (IHostTraffic): the whole PDUs and channel
// data the browser hands over, and the host's link and bytes.

#include "gateway/session/IHostTraffic.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class IBrowserLink;
class IFrameDetection;
class IHostPduPass;
class IRdpChannels;
class RdpSession;
class RdpSetup;
class SessionStateMachine;
class SocketWrapper;
class rdpContext;
class rdpSettings;

class SessionHostConnection final : public IHostTraffic {
public:
    // What the host connection and its socket layers reach of their RDP
    // session: the current context (whose core runs over the host's bytes
    // and whose settings hold the recording and wait settings), the state
    // machine (which hears of every end), the counts of bytes read from and
    // written to the host, the session's setup (the socket's keepalive) and
    // where it connects to, the browser session's families (its link, which
    // hears of the host's drop, and its pass over the host's PDUs) and
    // whether it was shown the session, the drawing surface's frame detector
    // and the session's monotonic clock. `lifetime` is the session as each
    // socket layer holds it: weakly, locked for each of the layer's slots so
    // that the session outlives what the slot sets off. The references are to
    // the session's own members, valid as long as the session.
    struct View {
        const std::shared_ptr<rdpContext>& context;
        SessionStateMachine* machine;
        uint32_t& bytesReceived;
        uint32_t& bytesSent;
        const std::weak_ptr<RdpSession>& lifetime;
        const RdpSetup& setup;
        std::function<QString()> connectAddress;
        std::function<int()> connectPort;
        const std::weak_ptr<IBrowserLink>& browser;
        const std::weak_ptr<IHostPduPass>& pass;
        const bool& browserReported;
        std::function<IFrameDetection*()> frameDetector;
        std::function<qint64()> monotonicMs;
    };

    explicit SessionHostConnection(View view);
    ~SessionHostConnection() override;
    SessionHostConnection(const SessionHostConnection&) = delete;
    SessionHostConnection& operator=(const SessionHostConnection&) = delete;

    const View& view() const { return m_view; }

    // A new context was installed: its core starts without a failure, and
    // no wait for the host runs.
    void newConnection();

    // ---- the socket layers
    // Makes the socket layer of that index (0: the main socket).
    std::shared_ptr<SocketWrapper> add_socket(int index);
    // The main socket layer; null before the session's init().
    SocketWrapper* mainSocket() const { return m_sockets.empty() ? nullptr : m_sockets.front().get(); }
    // Drops every socket layer but the main one.
    void disconnectAllSockets();
    // The received bytes the main socket layer holds.
    int GetAvailableBytes() const;
    // The peer address of the main socket layer; empty without one.
    QString firstHostAddress() const;
    // The object whose connected(), error(QAbstractSocket::SocketError) and
    // disconnected() signals the states wire to their slots: the main socket
    // layer's bottom layer (unless a test put its own in). Null while the
    // session has none.
    QObject* hostSocket() const;
    void setHostSocket(QObject* socket) { m_hostSocket = socket; }
    // Recording is asked for: a mode and a name.
    bool session_is_in_recording_mode() const;
    // The recording header of the current settings; empty when not recording.
    QByteArray session_recording_data() const;

    // ---- what the browser hands over for the host (IHostTraffic)
    // A whole PDU the browser built (a native client): false without a
    // connection or when the bytes do not fit their headers.
    bool rdp_send_pdu(unsigned short type, const ByteArray& data) override;
    bool rdp_send_data_pdu(unsigned short type, const ByteArray& data) override;
    // The browser's channel data goes to the connection's channel manager,
    // which lets through only what the browser serves.
    bool rdp_send_channel_data(int channelId, const unsigned char* data, int length) override;
    bool rdp_send_channel_data(const char* channelName, const unsigned char* data, int length) override;
    bool drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length) override;
    void SurfaceFrameAcknowledge(unsigned int frameId) override;
    // The main socket layer's link; null without one.
    IHostLink* hostLink() override;

    // ---- the receive path
    // The one driver of the host's bytes, for the socket layer's bytes
    // that arrived (or a turn queued again): reads them into its buffer and
    // runs the core over them: the parked step of the connection sequence
    // when one waits, else the browser session's pass and, once the
    // browser was shown the session, the connected session's loop. After
    // every turn the state machine's kept events run and the wait for the
    // host is restarted or stopped.
    void receive(SocketWrapper& socket);
    // Turns of receive() until nothing of the host's bytes is left or a
    // turn took nothing: before the host's close is acted on.
    void drain(SocketWrapper& socket);
    // The browser session's pass around a parse of the host's `available`
    // bytes: it hears that the PDUs are about to be parsed, the core parses
    // them, it hears how many bytes they took (or of the exception that
    // ended the parse). False without a browser session to run it.
    bool runBrowserPass(bool fromHost, int available);
    // The browser session's pass over the host's bytes outside the receive
    // path (its 20 ms tick) ended by the exception: a failed re-activation
    // reaches the state as it does from receive().
    void browserTurnFailed(std::exception_ptr failure);
    // Runs the RDP core over the bytes the session holds; false on a core
    // failure or when the core asks to disconnect.
    bool parse(std::shared_ptr<rdpContext> context);
    // The receive loop of a connected session over at least `bytes` bytes.
    bool qt_thread_func(std::shared_ptr<rdpContext> context, int bytes);
    // The host's stream of this connection broke (the core can no longer
    // cut it into PDUs, or the host left a PDU unfinished): the session
    // ends with the reason once the core's turn is over.
    bool coreFailed() const { return m_coreFailed; }
    // Channel PDUs the channel manager refused while the connection went on.
    uint64_t refusedChannelPdus() const { return m_refusedChannelPdus; }

    // ---- how long the host may keep the session waiting
    // "HostPduTimeoutSeconds" of section Server (1 to 3600): how long the
    // host may send nothing while the connection sequence (or a
    // re-activation) waits for its next PDU, or, once active, while a PDU
    // it began is unfinished.
    static int hostPduTimeoutSeconds();
    // Starts, restarts or stops the wait for the host after a turn of the
    // receive path: bytes that arrived restart the timeout, a completed PDU
    // (or a new step) also the bound, an active connection with no PDU
    // begun stops it.
    void watchHost();
    const QTimer& hostWaitTimer() const { return m_hostWait; }
    // The wait ran out: the connection ends with the step and the cause.
    void hostWaitExpired();
    // The step of the connection sequence the core is at, for the log.
    QString hostStep() const;

    // ---- the core's turns
    // Marks a run of the RDP core over received data (the receive loop,
    // a resumed connection step) for as long as it lives. The state
    // machine's events raised meanwhile are dispatched when the outermost
    // turn ends (when it ends by an exception, by the receive path that
    // catches it: runDeferredEvents).
    class CoreTurn {
    public:
        explicit CoreTurn(SessionHostConnection& host) : m_host(host) { ++m_host.m_coreDepth; }
        ~CoreTurn() { m_host.endCoreTurn(); }
        CoreTurn(const CoreTurn&) = delete;
        CoreTurn& operator=(const CoreTurn&) = delete;

    private:
        SessionHostConnection& m_host;
    };
    bool coreBusy() const { return m_coreDepth > 0; }
    // Dispatches the state machine's events kept during the core's turn;
    // nothing while a turn runs.
    void runDeferredEvents();

    // ---- the client's start and stop
    // Loads the channel add-ins and, unless in pass-through mode, starts
    // the connection sequence: 0, or -1 when it could not start.
    int rdpc_client_start(std::shared_ptr<rdpContext> context);
    bool qt_thread_startup(std::shared_ptr<rdpContext> context);
    void qt_thread_cleanup(std::shared_ptr<rdpContext> context);

private:
    // After a negative answer of the engine: true (counted) when the channel
    // manager refused the PDU, whose bytes are consumed; the loop goes on.
    bool skipRefusedChannelPdu(rdpContext& context, uint64_t refusedBefore);
    // The channel manager's turn after a handled PDU; false (reported) on
    // its failure.
    bool checkChannels(rdpContext& context);
    // After a negative answer of the engine: when the transport can no
    // longer frame the host's stream, notes the failure (logged once).
    void noteIfStreamBroken(rdpContext& context);
    // Ends the session for a noted failure, once no core turn runs.
    void endAfterCoreFailure();
    // What ends a turn of the receive loop once no PDU ends it first.
    enum class TurnBound {
        // The bytes the session held when the turn began (counted again
        // after a refused channel PDU).
        Held,
        // At least the given bytes, then the channel manager's closing
        // check.
        Bytes,
    };
    // The one receive loop: PDU after PDU into the core until the bound,
    // a PDU left unfinished, a failure or the core's wish to disconnect.
    bool receiveLoop(rdpContext& context, TurnBound bound, int bytes);
    void endCoreTurn();
    // (Re)starts the timer for the nearer end of the wait.
    void armHostWait(qint64 now);

    // The current context's settings; null without a context.
    std::shared_ptr<rdpSettings> settings() const;
    // The current context's channel manager; null without a context.
    IRdpChannels* channels() const;

    View m_view;
    std::vector<std::shared_ptr<SocketWrapper>> m_sockets;
    QObject* m_hostSocket = nullptr;
    // The core failed on the host's stream of this connection: the
    // connection is being ended and nothing more of it is parsed.
    bool m_coreFailed = false;
    bool m_coreFailureEnded = false;
    QString m_coreFailure;
    QTimer m_hostWait;
    uint64_t m_hostWaitPdus = 0;
    int m_hostWaitState = -1;
    // The session's received-byte count at the last look, when (by the
    // session's clock) it last moved, and when the PDU waited for began
    // to be waited for.
    uint32_t m_hostWaitBytes = 0;
    qint64 m_lastHostBytesMs = 0;
    qint64 m_pduWaitStartMs = 0;
    // The timeout in force for the PDU waited for, read from the settings
    // when its wait began (not on every read of its bytes), and the bound
    // on that PDU however its bytes trickle in: ten times the timeout.
    int m_hostWaitSeconds = 0;
    int hostPduBoundSeconds() const;
    // Set while the receive loop runs, so that a call from inside it
    // returns.
    bool m_inReceiveLoop = false;
    uint64_t m_refusedChannelPdus = 0;
    int m_coreDepth = 0;
};
