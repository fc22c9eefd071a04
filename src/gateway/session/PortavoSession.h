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
// host and the agent (HostRequests, AgentRequests). The operations below
// pass to the part that holds their state.

#include "gateway/session/AgentRequests.h"
#include "gateway/session/BrowserCloseState.h"
#include "gateway/session/BrowserOutput.h"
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

    // The owner of the output buffers to the browser.
    BrowserOutput& output() { return m_output; }
    // The JPEG encoder of the image payloads; never null once init() ran.
    IImageCompressor& imageCompressor() const override { return *m_imageCompressor; }

    void onHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                 unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                 RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features);
    int onConfig(const QByteArray& setup);
    bool StartHTML5Session(const QByteArray& setup);
    void SetInfo();

    void Close(const QString& reason);
    // The host connection dropped: Close as for any end, remembered as the
    // drop's, so that a reconnect that reaches the host again can reopen.
    void HostDropped();
    // After HostDropped, once the session is connected to its host again:
    // the browser, still there, is driven and drawn again (the tick runs
    // again). False when the browser side was closed for another reason or
    // has ended; nothing changes then.
    bool Reopen();
    void EndHTML5Session() { CloseHTML5Session(); }

    int imageQuality() const override { return m_profile.imageQuality(); }
    void setImageQuality(int quality, int losslessType) { m_profile.setImageQuality(quality, losslessType); }
    int losslessType() const { return m_profile.losslessType(); }
    qint64 ElapsedTime() const override { return m_clock.elapsed(); }
    void SetTimeOfLastSound() { m_sound.setLastSoundTime(ElapsedTime()); }
    qint64 lastSoundTime() const { return m_sound.lastSoundTime(); }
    IDebugSwitches* DebugFlags(std::shared_ptr<ISessionParts>& rdpSession) const override;
    IFrameDetection* frameDetector(std::shared_ptr<ISessionParts>& rdpSession) const override;
    QString GetJsUserAgent() const { return m_profile.userAgent(); }
    QString GetWsUserAgent() const { return m_socket->GetWebSocketUserAgent(); }
    QString GetWsCookie(const QString& name) const { return m_profile.cookie(name); }
    QString clientVersion() const { return m_profile.clientVersion(); }
    IBrowserSocket& socket() { return *m_socket; }
    void writeConnectionLog(const QString& text) override { m_socket->writeLog(text); }

    // Switches read by the encoders.
    bool shortNames() const { return m_profile.shortNames(); }
    bool binaryFrames() const { return m_profile.binaryFrames(); }
    bool lz4Images() const override { return m_profile.lz4Images(); }
    bool lz4Packing() const { return m_profile.lz4Packing(); }
    bool caretPos() const { return m_profile.caretPos(); }
    bool isClosed() const { return m_closeState.closed(); }
    // The browser's WebSocket has gone (CloseHTML5Session ran).
    bool isEnded() const { return m_closeState.ended(); }
    RdpApi::Protocol::ClientType clientType() const { return m_profile.clientType(); }
    RdpApi::Protocol::NativeRdpProtocol nativeRdpProtocol() const { return m_profile.nativeRdpProtocol(); }
    int secureFileLog() const { return m_secureFiles.log; }
    int secureFileTimeout() const { return m_secureFiles.timeout; }
    static bool debugModeEnabled();

    // Output buffers and packets (BrowserOutput).
    QRecursiveMutex& sessionMutex() { return m_output.sessionMutex(); }
    QMutex& flowControlMutex() override { return m_output.flowControlMutex(); }
    QByteArray& immediateBuffer() { return m_output.immediateBuffer(); }
    QByteArray& frameBuffer() { return m_output.frameBuffer(); }
    QByteArray& jpegBuffer() { return m_output.jpegBuffer(); }
    int displayDataToSendLen() const { return m_output.displayDataToSendLen(); }
    int packetCounter() const { return m_output.packetCounter(); }

    void AddJsonWsPacket(bool urgent, QByteArray& buffer, int size) { m_output.AddJsonWsPacket(urgent, buffer, size); }
    bool AddUrgentWsPacket() { return m_output.AddUrgentWsPacket(); }
    bool AddDisplayWsPacket() { return m_output.AddDisplayWsPacket(); }
    void AddBinaryWsPacket(bool urgent, const QByteArray& bytes) { m_output.AddBinaryWsPacket(urgent, bytes); }
    void MessageAdded(bool urgent, const char* who) { m_output.MessageAdded(urgent, who); }
    void frameCompleted(bool isMovieFrame) override { m_output.frameCompleted(isMovieFrame); }
    bool SendCurrentData(const char* who) { return m_output.SendCurrentData(who); }
    bool SendAllData();
    bool hasDisplayData() const { return m_output.hasDisplayData(); }
    bool hasDisplayDataToSend() const { return m_output.hasDisplayDataToSend(); }

    // Times of the user's last input on the session clock; the data pump
    // chooses its frame age limit by them.
    void setLastMouseInputTime(qint64 time) { m_pump.setLastMouseInputTime(time); }
    void setLastKeyboardInputTime(qint64 time) { m_pump.setLastKeyboardInputTime(time); }
    qint64 lastMouseInputTime() const { return m_pump.lastMouseInputTime(); }
    qint64 lastKeyboardInputTime() const { return m_pump.lastKeyboardInputTime(); }

    // Queues one debug command code; the next data pump run applies it.
    void debugCommand(unsigned char code);

    // A browser touch began (down) or ended: the pass refreshes the
    // contacts held down.
    void noteTouch(short id, bool down) { m_pump.noteTouch(id, down); }
    // Whether the next 20 ms pass has work: host bytes wait, frames wait
    // for their age or end, output waits, a debug command is queued, a
    // touch is held, or the pass has duties of its own (a native client's
    // heartbeat; the connection sequence). Told to the socket after every
    // pass, which stops or restarts its tick by it.
    bool passPending() { return m_pump.passPending(); }
    // Tells the socket, as every pass does; for whoever changed what a pass
    // finds outside one (host data parsed by the receive path itself).
    void scheduleNextPass() { m_pump.scheduleNextPass(); }
    // The pass the host connection's driver runs around its parse.
    IHostPduPass& hostPduPass() { return m_pump; }

    // Image payloads.
    // The LZ4 image payload and the packed copy of padded pixel rows; like
    // the JPEG/PNG buffer they keep their capacity from image to image.
    QByteArray& lz4Buffer() { return m_output.lz4Buffer(); }
    QByteArray& pixelScratch() { return m_output.pixelScratch(); }

    // Sound and microphone.
    void onClientRedirectAudio(int mode, const QByteArray& codec);
    void onClientRedirectAudin(int channelId, const QByteArray& codec) { m_microphone.start(channelId, codec); }
    void onAudin(const ByteArray& bytes);
    // The payload of the audio or clipboard instruction being built; it
    // keeps its room from one instruction to the next.
    QByteArray& soundCodecBuffer() { return m_sound.codecBuffer(); }
    // One host block as Opus packets appended to out, through the session's
    // encoder; false without one or when encoding fails.
    bool encodeOpusSound(const QByteArray& pcm, QByteArray& out, int samplesPerSec, int channels)
    {
        return m_sound.encodeOpus(pcm, out, samplesPerSec, channels);
    }
    // One host block converted to 16-bit mono at 22050 Hz; the samples are
    // in wavSound() until the next call.
    bool convertWavSound(const QByteArray& pcm, int samplesPerSec, int channels)
    {
        return m_sound.convertWav(pcm, samplesPerSec, channels);
    }
    const QByteArray& wavSound() const { return m_sound.wav(); }
    // Microphone PCM not yet sent to the host.
    const QByteArray& pendingMicrophoneSound() const { return m_microphone.pending(); }

    // Debug commands.
    // Applies the queued debug commands; false when none were queued.
    bool processDebugCommands();
    int queuedDebugCommands() const { return m_debugCommands.size(); }
    // Shows a debug switch's new value as a square in the top left corner.
    void drawDebugMarker(QRgb colour);
    // The age limit of a frame in ms: short while the user types or moves
    // the mouse, longer once both have been idle for a while.
    static int frameAgeLimit(qint64 now, qint64 lastKeyboardInput, qint64 lastMouseInput)
    {
        return DataPump::frameAgeLimit(now, lastKeyboardInput, lastMouseInput);
    }

    // Requests for the RDP host that come from other parts than the
    // browser's instructions (HostRequests).
    void doResizeDesktop() { m_hostRequests.doResizeDesktop(); }
    void OnSoftReconnect(const char* reason) { m_hostRequests.OnSoftReconnect(reason); }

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
