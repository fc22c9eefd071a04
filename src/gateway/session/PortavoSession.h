#pragma once

// The browser session of one WebSocket connection: it hands the browser's
// messages to the instruction processor, owns the RdpApi object, the state
// machine and the flow control, and holds the two output buffers through
// which every instruction for the browser leaves.

#include "gateway/session/BrowserSocket.h"
#include "gateway/session/DebugCommands.h"
#include "gateway/session/RdpApi.h"
#include "gateway/session/SessionServices.h"
#include "gateway/session/SessionSound.h"
#include "gateway/websocket/BrowserSessionEndpoint.h"
#include "shell/Version.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <memory>

class NB_InstructionProcessor;
class ServerWebSocket;

QString CorvanHTML5ClientName();
QPair<QByteArray, QByteArray> splitCookie(const QByteArray& item);

class PortavoSession : public BrowserSessionEndpoint, public std::enable_shared_from_this<PortavoSession> {
public:
    // The session of one connection, wired to the layers above by services.
    PortavoSession(std::unique_ptr<BrowserSocket> socket, const SessionServices& services);
    ~PortavoSession() override;
    PortavoSession(const PortavoSession&) = delete;
    PortavoSession& operator=(const PortavoSession&) = delete;

    // BrowserSessionEndpoint
    void init() override;
    void processJSON(const QByteArray& text) override;
    void processBinary(const QByteArray& bytes) override;
    void OnPendingSendCallback(long bytes) override;
    void OnRdpData(bool fromHost, int availableBytes) override;
    void CloseHTML5Session() override;
    void controlError(const QString& text) override;
    std::shared_ptr<HostLink> lockHostLink() const override;

    void setRdpSession(std::weak_ptr<RdpSide> session);
    std::shared_ptr<RdpSide> rdpSession() const { return m_rdpSession.lock(); }
    std::shared_ptr<RdpApi> rdpApi() const { return m_rdpApi; }
    std::shared_ptr<SessionLifecycle> stateMachine() const { return m_stateMachine; }

    void onHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                 unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                 RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features);
    int onConfig(const QByteArray& setup);
    bool StartHTML5Session(const QByteArray& setup);
    void SetInfo();
    void onPacketSize(unsigned int packetNumber, unsigned int b, unsigned int c, unsigned long long d);
    void onUploadFile(const QString& id, unsigned long size, const QString& name);
    void onUploadToFolder(const QString& id, unsigned long size);
    void onDownloadFile();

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

    int imageQuality() const;
    void setImageQuality(int quality, int losslessType);
    int losslessType() const { return m_losslessType; }
    qint64 ElapsedTime() const;
    void SetTimeOfLastSound() { m_lastSoundTime = ElapsedTime(); }
    qint64 lastSoundTime() const { return m_lastSoundTime; }
    DebugSwitches* DebugFlags(std::shared_ptr<RdpSide>& rdpSession) const;
    FrameDetection* frameDetector(std::shared_ptr<RdpSide>& rdpSession) const;
    QString GetJsUserAgent() const { return m_userAgent; }
    QString GetWsUserAgent() const { return m_socket->GetWebSocketUserAgent(); }
    QString GetWsCookie(const QString& name) const;
    QString clientVersion() const { return m_clientVersion; }
    BrowserSocket& socket() { return *m_socket; }

    // Switches read by the encoders.
    bool shortNames() const { return m_shortNames; }
    bool binaryFrames() const { return m_binaryFrames; }
    bool lz4Images() const { return m_lz4Images; }
    bool lz4Packing() const { return m_lz4Packing; }
    bool caretPos() const { return m_caretPos; }
    bool isClosed() const { return m_closed; }
    RdpApi::Protocol::ClientType clientType() const { return m_clientType; }
    RdpApi::Protocol::NativeRdpProtocol nativeRdpProtocol() const { return m_nativeRdpProtocol; }
    int secureFileLog() const { return m_secureFileLog; }
    int secureFileTimeout() const { return m_secureFileTimeout; }
    static bool debugModeEnabled();

    // Output buffers and packets.
    QRecursiveMutex& sessionMutex() { return m_sessionMutex; }
    QMutex& flowControlMutex() { return m_flowControlMutex; }
    QByteArray& immediateBuffer() { return m_immediate; }
    QByteArray& frameBuffer() { return m_displayData; }
    QByteArray& jpegBuffer() { return m_jpegBuffer; }
    int displayDataToSendLen() const { return m_displayDataToSendLen; }
    int packetCounter() const { return m_packetCounter; }

    void AddJsonWsPacket(bool urgent, QByteArray& buffer, int size);
    bool AddUrgentWsPacket();
    bool AddDisplayWsPacket();
    void AddBinaryWsPacket(bool urgent, const QByteArray& bytes);
    void MessageAdded(bool urgent, const char* who);
    void frameCompleted(bool isMovieFrame);
    bool SendCurrentData(const char* who);
    bool SendAllData();
    bool hasDisplayData() const { return !m_displayData.isEmpty(); }
    bool hasDisplayDataToSend() const { return m_displayDataToSendLen > 0; }

    // Times of the user's last input on the session clock; the data pump
    // chooses its frame age limit by them.
    void setLastMouseInputTime(qint64 time) { m_lastMouseInputTime = time; }
    void setLastKeyboardInputTime(qint64 time) { m_lastKeyboardInputTime = time; }
    qint64 lastMouseInputTime() const { return m_lastMouseInputTime; }
    qint64 lastKeyboardInputTime() const { return m_lastKeyboardInputTime; }

    // Queues one debug command code; the next data pump run applies it.
    void debugCommand(unsigned char code);

    // A browser touch began (down) or ended: the pass refreshes the
    // contacts held down.
    void noteTouch(short id, bool down);
    // Whether the next 20 ms pass has work: host bytes wait, frames wait
    // for their age or end, output waits, a debug command is queued, a
    // touch is held, or the pass has duties of its own (a native client's
    // heartbeat; the connection sequence). Told to the socket after every
    // pass, which stops or restarts its tick by it.
    bool passPending();
    // Tells the socket, as every pass does; for whoever changed what a pass
    // finds outside one (host data parsed by the receive path itself).
    void scheduleNextPass();

    // Image payloads.
    // The LZ4 image payload and the packed copy of padded pixel rows; like
    // the JPEG/PNG buffer they keep their capacity from image to image.
    QByteArray& lz4Buffer() { return m_lz4Buffer; }
    QByteArray& pixelScratch() { return m_pixelScratch; }

    // Sound and microphone.
    void onClientRedirectAudio(int mode, const QByteArray& codec);
    void onClientRedirectAudin(int channelId, const QByteArray& codec);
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

    // Data pump, debug commands and session operations.
    void onHeartbeat();
    // Applies the queued debug commands; false when none were queued.
    bool processDebugCommands();
    int queuedDebugCommands() const { return m_debugCommands.size(); }
    // Shows a debug switch's new value as a square in the top left corner.
    void drawDebugMarker(QRgb colour);
    // The age limit of a frame in ms: short while the user types or moves
    // the mouse, longer once both have been idle for a while.
    static int frameAgeLimit(qint64 now, qint64 lastKeyboardInput, qint64 lastMouseInput);
    void onChannelData(int channelId, const ByteArray& bytes);
    void onChannelData(const char* channelName, const ByteArray& bytes);
    void onPdu(int type, const ByteArray& bytes);
    void onDataPdu(int type, const ByteArray& bytes);
    void onDvcData(int channelId, const ByteArray& bytes);
    void onSurfaceFrameAcknowledge(unsigned int frameId);
    void onFastpathInputPdus(int count, const QByteArray& bytes);
    void onClientStartDisplay(int depth, int width, int height);
    void onClientLoggedIn();
    void onResizeDesktop(unsigned int width, unsigned int height);
    void doResizeDesktop();
    void OnSoftReconnect(const char* reason);
    void onOpenUrls(const QString& urls);
    void onStartApp(const QString& a, const QString& b, const QString& c, const QChar& d);

private:
    std::unique_ptr<BrowserSocket> m_socket;
    SessionServices m_services;
    QRecursiveMutex m_sessionMutex;
    QMutex m_flowControlMutex;
    bool m_ended = false;
    QMutex m_endMutex;
    QByteArray m_displayData;
    int m_displayDataToSendLen = 0;
    QByteArray m_immediate;
    QByteArray m_jpegBuffer;
    bool m_closed = false;
    // The close was HostDropped's.
    bool m_closedByHostDrop = false;
    qint64 m_startTime;
    bool m_binaryFrames = true;
    bool m_lz4Images = false;
    bool m_lz4Packing = false;
    bool m_shortNames = true;
    bool m_caretPos = false;
    RdpApi::Protocol::ClientType m_clientType = 0;
    RdpApi::Protocol::NativeRdpProtocol m_nativeRdpProtocol = 0;
    std::shared_ptr<RdpApi> m_rdpApi;
    NB_InstructionProcessor* m_processor = nullptr;
    std::unique_ptr<OutputPacing> m_flowControl;
    int m_packetCounter = 0;
    PacketCreationInfo* m_CurrentPacketCreationInfo = nullptr;
    std::weak_ptr<RdpSide> m_rdpSession;
    int m_imageQuality = -999;
    int m_losslessType = 0;
    std::shared_ptr<SessionLifecycle> m_stateMachine;
    QString m_clientVersion;
    QMap<QByteArray, QByteArray> m_cookies;
    QString m_userAgent;
    int m_secureFileLog = 0;
    int m_secureFileTimeout = 5;
    qint64 m_lastSoundTime = 0;
    qint64 m_lastMouseInputTime = 0;
    qint64 m_lastKeyboardInputTime = 0;

    // Image payload work buffers.
    QByteArray m_lz4Buffer;
    QByteArray m_pixelScratch;

    // Sound and microphone state.
    SoundPath m_sound;
    MicrophonePath m_microphone;

    // Data pump, debug command and session operation state.
    // The RDP session a whole PDU from the browser goes to: null unless the
    // client is the native one and the connection has its context.
    std::shared_ptr<RdpSide> wholePduTarget(const char* operation) const;
    DebugCommandQueue m_debugCommands;
    // The pass itself, and the socket told whether another one is pending.
    void runPass(bool fromSocket, int available);
    // The browser's touches held down, by id; the touch channel keeps no
    // more contacts than this.
    static constexpr int kMaxTouchesHeld = 10;
    short m_touchesHeld[kMaxTouchesHeld] = {};
    int m_touchCount = 0;
};

// Entry points of the connection code that take the session by pointer.
class PortavoSessionManager {
public:
    static void OnClientData(std::shared_ptr<PortavoSession> session, const void* data, unsigned long length,
                             bool binary);
    static void CloseClient(std::shared_ptr<PortavoSession> session, const char* reason);
    static void DeletePortavoSession(std::shared_ptr<PortavoSession>) {}
    static void OnKeepAlive(std::shared_ptr<PortavoSession> session);
    static void OnRdpServerLost(std::shared_ptr<PortavoSession> session);
    static void UserMessage(std::shared_ptr<PortavoSession> session, const char* text, bool error);
    static void OnAudioTraining(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                unsigned short packSize);
    static void OnAudioPlay(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                            unsigned char blockNo);
};

// The factory that ServerWebSocket uses to make PortavoSessions, each wired
// by `services`.
BrowserSessionFactory portavoSessionFactory(SessionServices services);
