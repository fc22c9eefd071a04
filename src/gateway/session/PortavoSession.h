#pragma once

// The browser session of one WebSocket connection, and its public face: it
// hands the browser's messages to the instruction processor, owns the
// RdpApi object and the life cycle (the state machine), and is wired to
// the layers above by SessionServices. Its state is held by its parts, one
// topic each: the output buffers and packets (BrowserOutput), what the
// client is and takes (ClientProfile), the data pump (DataPump), whether
// the browser side still runs (BrowserCloseState), the session clock
// (SessionClock), the debug commands (DebugCommandQueue), the sound and
// microphone paths (SoundPath, MicrophonePath), and the requests for the
// host and the agent (HostRequests, AgentRequests). The session makes its
// parts and hands each the siblings it works with; callers reach the part
// that holds what they need, and the session keeps only the operations that
// span its parts.
//
// The session layer sees it as families (BrowserSide), each implemented by
// the part that carries it: the session itself (IBrowserLink: its close and
// reopening, the flush, its clock and settings), the client profile, the
// socket's log and facts, the output, the data pump's pass, and the RdpApi
// families.

#include "gateway/session/AgentRequests.h"
#include "gateway/session/BrowserCloseState.h"
#include "gateway/session/BrowserOutput.h"
#include "gateway/session/BrowserSide.h"
#include "gateway/session/IBrowserLink.h"
#include "gateway/session/IBrowserSocket.h"
#include "gateway/session/ClientProfile.h"
#include "gateway/session/DataPump.h"
#include "gateway/session/DebugCommands.h"
#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/IDisplayBrowser.h"
#include "gateway/session/IFrameDetection.h"
#include "gateway/session/HostRequests.h"
#include "gateway/session/InboundOperations.h"
#include "gateway/session/IImageCompressor.h"
#include "gateway/session/MicrophonePath.h"
#include "gateway/session/RdpApi.h"
#include "gateway/session/RdpSide.h"
#include "gateway/session/SecureFileSettings.h"
#include "gateway/session/SessionClock.h"
#include "gateway/session/ISessionLifecycle.h"
#include "gateway/session/SessionServices.h"
#include "gateway/session/SoundPath.h"
#include "gateway/websocket/IBrowserSessionEndpoint.h"
#include "shell/Version.h"

#include <QByteArray>
#include <QMutex>
#include <QPair>
#include <QRecursiveMutex>
#include <QRgb>
#include <QString>

#include <memory>

class NB_InstructionProcessor;
class ServerWebSocket;

QString CorvanHTML5ClientName();
QPair<QByteArray, QByteArray> splitCookie(const QByteArray& item);

class PortavoSession : public IBrowserSessionEndpoint,
                       public IDisplayBrowser,
                       public IBrowserLink,
                       public std::enable_shared_from_this<PortavoSession> {
public:
    // The session of one connection, wired to the layers above by services.
    PortavoSession(std::unique_ptr<IBrowserSocket> socket, const SessionServices& services);
    ~PortavoSession() override;
    PortavoSession(const PortavoSession&) = delete;
    PortavoSession& operator=(const PortavoSession&) = delete;

    // IBrowserSessionEndpoint
    void init() override;
    void processJSON(const QByteArray& text) override;
    void processBinary(const QByteArray& bytes) override;
    void OnPendingSendCallback(long bytes) override;
    void OnRdpData(bool fromHost, int availableBytes) override;
    void CloseHTML5Session() override;
    void controlError(const QString& text) override;
    std::shared_ptr<IHostLink> lockHostLink() const override;

    // The RDP side's families, handed in by the session layer; each part
    // gets the ones it uses. Expired once the RDP session is gone.
    void setRdpSession(const RdpSide& side);
    const RdpSide& rdpSide() const { return m_rdpSide; }
    std::shared_ptr<ISessionParts> sessionParts() const override { return m_rdpSide.parts.lock(); }
    std::shared_ptr<RdpApi> rdpApi() const { return m_rdpApi; }
    std::shared_ptr<ISessionLifecycle> stateMachine() const override { return m_stateMachine; }
    // The families the session layer uses, sharing this session's life;
    // only once a shared pointer owns the session (from init() on, which
    // makes the RdpApi object).
    BrowserSide browserSide();

    // The owner of the output buffers to the browser.
    BrowserOutput& output() { return m_output; }
    // The JPEG encoder of the image payloads; never null once init() ran.
    IImageCompressor& imageCompressor() const override { return *m_imageCompressor; }

    void onHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                 unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                 RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features);
    int onConfig(const QByteArray& setup);
    bool StartHTML5Session(const QByteArray& setup);
    void SetInfo() override;

    void Close(const QString& reason) override;
    // The host connection dropped: Close as for any end, remembered as the
    // drop's, so that a reconnect that reaches the host again can reopen.
    void HostDropped() override;
    // After HostDropped, once the session is connected to its host again:
    // the browser, still there, is driven and drawn again (the tick runs
    // again). False when the browser side was closed for another reason or
    // has ended; nothing changes then.
    bool Reopen() override;
    void EndHTML5Session() { CloseHTML5Session(); }

    int imageQuality() const override { return m_profile.imageQuality(); }
    qint64 ElapsedTime() const override { return m_clock.elapsed(); }
    IDebugSwitches* DebugFlags(std::shared_ptr<ISessionParts>& rdpSession) const override;
    IFrameDetection* frameDetector(std::shared_ptr<ISessionParts>& rdpSession) const override;
    IBrowserSocket& socket() { return *m_socket; }
    void writeConnectionLog(const QString& text) override { m_socket->writeLog(text); }

    // The parts that hold the session's state, for the callers that work
    // with one of them: what the client is and takes, the data pump, the
    // sound and microphone paths, the host requests and the debug commands.
    ClientProfile& profile() { return m_profile; }
    DataPump& pump() { return m_pump; }
    SoundPath& sound() { return m_sound; }
    MicrophonePath& microphone() { return m_microphone; }
    HostRequests& hostRequests() { return m_hostRequests; }
    const DebugCommandQueue& debugCommands() const { return m_debugCommands; }

    // What most callers read of the parts.
    bool lz4Images() const override { return m_profile.lz4Images(); }
    RdpApi::Protocol::ClientType clientType() const { return m_profile.clientType(); }
    bool isClosed() const override { return m_closeState.closed(); }
    // The browser's WebSocket has gone (CloseHTML5Session ran).
    bool isEnded() const override { return m_closeState.ended(); }
    int secureFileLog() const override { return m_secureFiles.log; }
    int secureFileTimeout() const override { return m_secureFiles.timeout; }
    static bool debugModeEnabled();

    // Output buffers and packets (BrowserOutput).
    QMutex& flowControlMutex() override { return m_output.flowControlMutex(); }
    QByteArray& immediateBuffer() { return m_output.immediateBuffer(); }
    QByteArray& frameBuffer() { return m_output.frameBuffer(); }
    void frameCompleted(bool isMovieFrame) override { m_output.frameCompleted(isMovieFrame); }
    bool SendCurrentData(const char* who) { return m_output.SendCurrentData(who); }
    bool SendAllData() override;

    // Queues one debug command code; the next data pump run applies it.
    void debugCommand(unsigned char code);
    // The pass the host connection's driver runs around its parse.
    IHostPduPass& hostPduPass() { return m_pump; }
    // Applies the queued debug commands; false when none were queued.
    bool processDebugCommands();
    // Shows a debug switch's new value as a square in the top left corner.
    void drawDebugMarker(QRgb colour);

    // Sound and microphone set-up.
    void onClientRedirectAudio(int mode, const QByteArray& codec);
    void onAudin(const ByteArray& bytes);

    // The operations the browser's instructions run, each bound to the part
    // that carries it out; the instruction table is made with them. Each
    // runs only while this session holds its RdpApi (from init() on), and
    // holds it for the call. They refer to this session: a table must not
    // outlive it.
    InboundOperations inboundOperations();

private:
    std::unique_ptr<IBrowserSocket> m_socket;
    SessionServices m_services;
    SessionClock m_clock;
    ClientProfile m_profile;
    BrowserCloseState m_closeState;
    SecureFileSettings m_secureFiles;
    BrowserOutput m_output;
    std::shared_ptr<RdpApi> m_rdpApi;
    // Deleted first in the destructor: the instruction table it owns calls
    // into this session.
    std::unique_ptr<NB_InstructionProcessor> m_processor;
    RdpSide m_rdpSide;
    std::shared_ptr<ISessionLifecycle> m_stateMachine;
    std::shared_ptr<IImageCompressor> m_imageCompressor;
    SoundPath m_sound;
    MicrophonePath m_microphone;
    DebugCommandQueue m_debugCommands;
    DataPump m_pump;
    HostRequests m_hostRequests;
    AgentRequests m_agentRequests;
};

// The factory that ServerWebSocket uses to make PortavoSessions, each wired
// by `services`.
BrowserSessionFactory portavoSessionFactory(SessionServices services);
