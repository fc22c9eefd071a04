/*
 * Joins one browser connection to one remote desktop session. The constructor builds the parts and
 * a table of inbound operations; init() then creates the RdpApi those operations need, the state
 * machine and the image compressor, and has to run once a shared_ptr owns the session. Browser
 * text and binary data enter through processJSON() and processBinary(), go through the instruction
 * processor into the table, and end in the RdpApi families, the host and agent requests, or the
 * sound and microphone paths. The RDP side is reached through weak pointers that are locked for
 * each use, so a host that has gone turns a call into a no-op or a false result. One close state,
 * shared by the closing, reopening and set-up methods, decides which of them may still act.
 */
#include "gateway/session/PortavoSession.h"
#include "gateway/session/ServerSocketAdapter.h"

#include "gateway/ConnectionBudget.h"
#include "gateway/instructions/InstructionLogText.h"
#include "gateway/instructions/InstructionProcessor.h"
#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/IFrameDetection.h"
#include "gateway/session/IImageCompressor.h"
#include "gateway/session/InstructionTable.h"
#include "gateway/session/ISessionLifecycle.h"
#include "gateway/session/UnconnectedImageCompressor.h"
#include "gateway/session/UnconnectedSoundCoding.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "shell/IHostLink.h"
#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <atomic>

namespace {

// One switch for the whole process: each session's constructor stores the configured value again,
// so the newest session's reading applies to the older ones too. It is atomic because sessions can
// be built and asked on different threads.
std::atomic<bool> s_debugMode{false};

// Binds one inbound operation of a session: the operation runs only while
// the session holds its RdpApi, which it holds for the call. The session
// outlives the binding (its processor owns the instruction table, and is
// deleted first).
template <class... A, class Operation>
void bindInbound(std::function<void(A...)>& slot, const std::shared_ptr<RdpApi>& held, Operation operation)
{
    // The slot captures a reference to the session's pointer, not a copy. The table is built in
    // the constructor, while that pointer is still null, and a copy would stay null for good. The
    // local copy made on each call keeps the RdpApi alive until the operation returns, even if the
    // session lets go of it meanwhile.
    slot = [&held, operation](A... args) {
        if (const std::shared_ptr<RdpApi> api = held)
            operation(*api, args...);
    };
}

// The same for an operation that a part of the session carries out without
// the RdpApi: it is still held for the call, so that the operation runs
// only while the session has it.
template <class... A, class Operation>
void bindHeld(std::function<void(A...)>& slot, const std::shared_ptr<RdpApi>& held, Operation operation)
{
    // The pointer is copied though the operation never receives it: the copy is both the test that
    // the session is initialised and the hold for the length of the call.
    slot = [&held, operation](A... args) {
        if (const std::shared_ptr<RdpApi> api = held)
            operation(args...);
    };
}

// The sound coders of a session; without any, every coder is missing.
ISoundCoding& soundCodingOf(const SessionServices& services)
{
    static UnconnectedSoundCoding none;
    return services.soundCoding ? *services.soundCoding : none;
}

} // namespace

QString CorvanHTML5ClientName()
{
    return QStringLiteral("Corvan Nimbrel Client");
}

// Splits at the first equals sign, so a value may contain more of them: " id = a=b " gives "id"
// and "a=b". Text without an equals sign gives two empty arrays, which a caller cannot tell from a
// lone "=".
QPair<QByteArray, QByteArray> splitCookie(const QByteArray& item)
{
    const int equals = item.indexOf('=');
    if (equals < 0)
        return qMakePair(QByteArray(), QByteArray());
    return qMakePair(item.left(equals).trimmed(), item.mid(equals + 1).trimmed());
}

// The sound, microphone, output and clock members are initialised from m_services, not from the
// parameter, so m_services has to be declared ahead of them: members are initialised in
// declaration order, whatever this list says. Nothing here may call shared_from_this(), since no
// shared_ptr owns the object yet; that work waits for init().
PortavoSession::PortavoSession(std::unique_ptr<IBrowserSocket> socket, const SessionServices& services)
    : m_socket(std::move(socket)), m_services(services), m_clock(m_services.clock), m_output(*this, m_services.outputStock),
      m_sound(soundCodingOf(m_services)), m_microphone(soundCodingOf(m_services)), m_pump(*this),
      m_hostRequests(*this, m_rdpSide), m_agentRequests(*this, m_rdpSide)
{
    // m_rdpApi is still null here, so each bound slot ignores its instruction until init() has
    // run.
    m_processor =
        std::make_unique<NB_InstructionProcessor>(std::make_unique<NB_instructions_server>(inboundOperations()));
    // The processor gets the budget object of the socket, the same one that StartHTML5Session()
    // later marks as configured.
    m_processor->setBudget(m_socket->connectionBudget());

    bool debugMode = false;
    ServerConfiguration::GetValue(QStringLiteral("Debug"), QStringLiteral("DebugModeEnabled"), debugMode, false);
    s_debugMode = debugMode;
    m_secureFiles = configuredSecureFileSettings();

    if (m_services.makeFlowControl)
        m_output.setFlowControl(m_services.makeFlowControl(this));
}

PortavoSession::~PortavoSession()
{
    // Marked first, so that a Close() or HostDropped() reached during the teardown returns at once
    // instead of stopping the timer and writing to the browser.
    m_closeState.markClosed();
    try {
        // An exception that left a destructor would end the whole process, so whatever this throws
        // is logged and the releases below still take place.
        EndHTML5Session();
    } catch (...) {
        qCritical("%s", "PortavoSession: exception while ending the session");
    }
    // The connection thread's event loop is ended by the socket, which
    // owns this session and quits the loop once it has released it.
    m_processor.reset();
    // The flow control was made with a pointer to this session, so it is let go while the
    // session's members still exist.
    m_output.releaseFlowControl();
    m_stateMachine.reset();
    // Released after the processor, whose slots refer to this very pointer.
    m_rdpApi.reset();
}

// Second half of the construction. It needs a shared_ptr that already owns the session, because
// shared_from_this() throws std::bad_weak_ptr otherwise. The order matters: the compressor factory
// is handed the state machine, and setRdpSession() passes the RDP side on to the RdpApi made here.
void PortavoSession::init()
{
    std::shared_ptr<PortavoSession> self = shared_from_this();
    // From this assignment on, the inbound slots bound in the constructor take effect.
    m_rdpApi = std::make_shared<RdpApi>(self);
    if (m_services.makeStateMachine)
        m_stateMachine = m_services.makeStateMachine(self);
    // The compressor reports that it cannot start to the life cycle.
    if (m_services.makeImageCompressor)
        m_imageCompressor = m_services.makeImageCompressor(m_stateMachine);
    // Covers both a missing factory and one that returned null, so m_imageCompressor is set once
    // init() is done.
    if (!m_imageCompressor)
        m_imageCompressor = std::make_shared<UnconnectedImageCompressor>();
    // Without a state machine the side is empty: its weak pointers lock to null, and the methods
    // that need the host return early.
    setRdpSession(m_stateMachine ? m_stateMachine->rdpSide() : RdpSide());
}

// Uses the aliasing form of shared_ptr: each pointer leads to a part but counts as an owner of the
// whole session. Someone who keeps just the output therefore keeps the session, and with it the
// socket and the other parts, alive.
BrowserSide PortavoSession::browserSide()
{
    // Each family is the session or one of its parts, handed out sharing
    // the session's life; the RdpApi object shares its own.
    const std::shared_ptr<PortavoSession> self = shared_from_this();
    BrowserSide side;
    side.life = self;
    side.link = std::shared_ptr<IBrowserLink>(self);
    side.client = std::shared_ptr<IBrowserClient>(self, &m_profile);
    side.connection = std::shared_ptr<IBrowserConnection>(self, m_socket.get());
    side.output = std::shared_ptr<IBrowserOutput>(self, &m_output);
    side.pass = std::shared_ptr<IHostPduPass>(self, &m_pump);
    // Before init() there is no RdpApi, and control, protocol and api are left null.
    if (m_rdpApi) {
        // The count held is the session's, not the RdpApi's, so this pointer is good for as long
        // as m_rdpApi keeps the same object. Replacing m_rdpApi during the session's life would
        // leave it dangling.
        side.control = std::shared_ptr<RdpApiControl>(self, &m_rdpApi->control);
        side.protocol = std::shared_ptr<RdpApiProtocol>(self, &m_rdpApi->protocol);
    }
    side.display = std::shared_ptr<IDisplayBrowser>(self);
    // Shares the RdpApi's own count, so a holder of this pointer alone does not keep the session
    // alive through it.
    side.api = m_rdpApi;
    return side;
}

std::shared_ptr<IHostLink> PortavoSession::lockHostLink() const
{
    // The link lives in the RDP side; holding it holds that RDP side.
    std::shared_ptr<IHostTraffic> rdp = m_rdpSide.traffic.lock();
    IHostLink* link = rdp ? rdp->hostLink() : nullptr;
    // The result owns the RDP side's traffic object while pointing at its link. Null means that
    // the RDP side is gone or has no link at present, so callers have to test it.
    return link ? std::shared_ptr<IHostLink>(rdp, link) : nullptr;
}

// Replaces the RDP side for the session and for the two RdpApi families that keep their own. An
// empty side detaches the host. Before init() just the session's member changes.
void PortavoSession::setRdpSession(const RdpSide& side)
{
    m_rdpSide = side;
    if (m_rdpApi) {
        m_rdpApi->userInput.setRdpSide(side);
        m_rdpApi->audio.setRdpSide(side);
    }
}

InboundOperations PortavoSession::inboundOperations()
{
    using ClientType = RdpApi::Protocol::ClientType;
    using NativeRdpProtocol = RdpApi::Protocol::NativeRdpProtocol;
    // Has to stay a reference to the member: the binders capture what it refers to, and a local
    // copy would be dead once this method returns.
    const std::shared_ptr<RdpApi>& held = m_rdpApi;
    InboundOperations on;

    // Protocol: the checks of hello, goodbye and native RDP are the
    // family's; the rest acts on the host requests, the sound and
    // microphone paths, or answers at once.
    bindInbound(on.OnHello, held,
                [](RdpApi& api, const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                   unsigned long revision, const QString& userAgent, ClientType type, NativeRdpProtocol level,
                   const QString& features) {
                    api.protocol.OnHello(name, major, minor, build, revision, userAgent, type, level, features);
                });
    bindInbound(on.OnGoodbye, held, [](RdpApi& api, const QString& text) { api.protocol.OnGoodbye(text); });
    bindInbound(on.OnNativeRdp, held, [](RdpApi& api, const QByteArray& bytes) { api.protocol.OnNativeRdp(bytes); });
    // The part is captured by reference, which holds because it is a member of the session, and
    // the session outlives the table.
    bindHeld(on.OnChannelDataById, held, [&hosts = m_hostRequests](int id, const QByteArray& bytes) {
        hosts.onChannelData(id, ByteArray(bytes));
    });
    bindHeld(on.OnChannelDataByName, held, [&hosts = m_hostRequests](const char* name, const QByteArray& bytes) {
        hosts.onChannelData(name, ByteArray(bytes));
    });
    bindHeld(on.OnPdu, held,
             [&hosts = m_hostRequests](int type, const QByteArray& bytes) { hosts.onPdu(type, ByteArray(bytes)); });
    bindHeld(on.OnDataPdu, held, [&hosts = m_hostRequests](int type, const QByteArray& bytes) {
        hosts.onDataPdu(type, ByteArray(bytes));
    });
    bindHeld(on.OnDvcData, held, [&hosts = m_hostRequests](int id, const QByteArray& bytes) {
        hosts.onDvcData(id, ByteArray(bytes));
    });
    // OnFastpathInputPdus stays unbound, so the table ignores it: the
    // browser's input reaches the host through the input instructions.
    bindHeld(on.OnClientLoggedIn, held, [&hosts = m_hostRequests]() { hosts.onClientLoggedIn(); });
    bindHeld(on.OnClientStartDisplay, held, [&hosts = m_hostRequests](int depth, int width, int height) {
        hosts.onClientStartDisplay(depth, width, height);
    });
    bindHeld(on.OnClientRedirectAudio, held,
             [this](int mode, const QByteArray& codec) { onClientRedirectAudio(mode, codec); });
    bindHeld(on.OnClientRedirectAudin, held,
             [&microphone = m_microphone](int format, const QByteArray& codec) { microphone.start(format, codec); });
    bindHeld(on.OnAudin, held, [this](const ByteArray& bytes) { onAudin(bytes); });
    bindInbound(on.OnKeepAlive1, held, [](RdpApi& api) { api.protocol.Keepalive(); });
    bindHeld(on.OnSurfaceFrameAcknowledge, held,
             [&hosts = m_hostRequests](unsigned int frameId) { hosts.onSurfaceFrameAcknowledge(frameId); });
    bindHeld(on.OnHeartbeat, held, [&hosts = m_hostRequests]() { hosts.onHeartbeat(); });

    // Control: the set-up starts the session; the packet acknowledgement
    // goes to the output; the desktop size to the host requests; files,
    // URLs and programs to the agent requests.
    bindHeld(on.OnPacketSize, held,
             [&output = m_output](unsigned long packetNumber, unsigned long, unsigned long, unsigned long long) {
                 // Of the four values the browser sends, just the packet number is used. It is
                 // narrowed to unsigned int, so on platforms with a 64-bit unsigned long the upper
                 // half is dropped.
                 output.packetAcknowledged(static_cast<unsigned int>(packetNumber));
             });
    bindHeld(on.OnResizeDesktop, held, [&hosts = m_hostRequests](unsigned int width, unsigned int height) {
        hosts.onResizeDesktop(width, height);
    });
    // The slot returns nothing, so a refused setup is not reported through this path; onConfig()
    // is the variant that hands the result back.
    bindHeld(on.OnConfig, held, [this](const QByteArray& setup) { StartHTML5Session(setup); });
    bindHeld(on.OnUploadFile, held,
             [&agent = m_agentRequests](const QString& id, unsigned long size, const QString& name) {
                 agent.onUploadFile(id, size, name);
             });
    bindHeld(on.OnDownloadFile, held, [&agent = m_agentRequests]() { agent.onDownloadFile(); });
    bindHeld(on.OnUploadToFolder, held, [&agent = m_agentRequests](const QString& id, unsigned long size) {
        agent.onUploadToFolder(id, size);
    });
    bindHeld(on.OnOpenUrls, held, [&agent = m_agentRequests](const QString& urls) { agent.onOpenUrls(urls); });
    bindHeld(on.OnStartApp, held,
             [&agent = m_agentRequests](const QString& program, const QString& arguments,
                                        const QString& workingDirectory, const QChar& showWindow) {
                 agent.onStartApp(program, arguments, workingDirectory, showWindow);
             });

    // User input, sound confirmations and the clipboard: the families'.
    bindInbound(on.OnMouseMove, held,
                [](RdpApi& api, unsigned short x, unsigned short y) { api.userInput.OnMouseMove(x, y); });
    bindInbound(on.OnMouseWheel, held, [](RdpApi& api, unsigned short x, unsigned short y, int delta) {
        api.userInput.OnMouseWheel(x, y, delta);
    });
    bindInbound(on.OnMouseButton, held,
                [](RdpApi& api, unsigned short x, unsigned short y, unsigned short button, bool down) {
                    api.userInput.OnMouseButton(x, y, button, down);
                });
    bindInbound(on.OnKeyboardUnicode, held,
                [](RdpApi& api, unsigned short code) { api.userInput.OnKeyboardUnicode(code); });
    bindInbound(on.OnKeyboardScanCode, held,
                [](RdpApi& api, unsigned long flags, unsigned short code, unsigned long location, bool inexact) {
                    api.userInput.OnKeyboardScanCode(flags, code, location, inexact);
                });
    bindInbound(on.OnRdpSynchronize, held,
                [](RdpApi& api, unsigned int flags) { api.userInput.OnRdpSynchronize(flags); });
    bindInbound(on.OnFocusIn, held, [](RdpApi& api, short toggleStates, unsigned short x, unsigned short y) {
        api.userInput.OnFocusIn(toggleStates, x, y);
    });
    bindInbound(on.OnTouchUpdate, held,
                [](RdpApi& api, short id, short x, short y) { api.userInput.OnTouchUpdate(id, x, y); });
    bindInbound(on.OnTouchBegin, held,
                [](RdpApi& api, short id, short x, short y) { api.userInput.OnTouchBegin(id, x, y); });
    bindInbound(on.OnTouchEnd, held,
                [](RdpApi& api, short id, short x, short y) { api.userInput.OnTouchEnd(id, x, y); });
    bindInbound(on.OnTraining, held, [](RdpApi& api, unsigned long timestamp, unsigned long packSize) {
        api.audio.OnTraining(timestamp, packSize);
    });
    bindInbound(on.OnPlay, held, [](RdpApi& api, unsigned long timestamp, unsigned long blockNo) {
        api.audio.OnPlay(timestamp, blockNo);
    });
    bindInbound(on.OnFormatList, held,
                [](RdpApi& api, const QString& formats) { api.clipboard.OnFormatList(formats); });
    bindInbound(on.OnFormatRequest, held,
                [](RdpApi& api, const QString& format) { api.clipboard.OnFormatRequest(format); });
    bindInbound(on.OnData, held, [](RdpApi& api, const QByteArray& data) { api.clipboard.OnData(data); });
    return on;
}

bool PortavoSession::debugModeEnabled()
{
    return s_debugMode;
}

// The pointer is borrowed from the session parts: it may be used while the caller's shared_ptr
// holds them, and is null when that pointer is empty.
IDebugSwitches* PortavoSession::DebugFlags(std::shared_ptr<ISessionParts>& rdpSession) const
{
    return rdpSession ? &rdpSession->debugFlags() : nullptr;
}

// Null has two meanings, no session parts or parts without a detector. As with DebugFlags(), the
// caller's shared_ptr must outlive the use.
IFrameDetection* PortavoSession::frameDetector(std::shared_ptr<ISessionParts>& rdpSession) const
{
    return rdpSession ? rdpSession->frameDetector() : nullptr;
}

void PortavoSession::onHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                             unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                             RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features)
{
    // The profile stores the greeting first, since the log line below reads version and user agent
    // back from it. A true result has the RDP session, if there is one, marked for the XOR cursor.
    if (m_profile.takeHello(name, major, minor, build, revision, userAgent, type, protocol, features)) {
        if (std::shared_ptr<ISessionParts> rdp = m_rdpSide.parts.lock())
            rdp->markXorCursor();
    }
    // Browser text goes into the log line with its line breaks made visible.
    m_socket->writeLog(QStringLiteral("Hello from client: %1 %2")
                           .arg(escapeControlsForLog(m_profile.clientVersion()),
                                escapeControlsForLog(m_profile.userAgent())));
}

int PortavoSession::onConfig(const QByteArray& setup)
{
    return StartHTML5Session(setup) ? 1 : 0;
}

// Optionally logs the setup, then has the state machine take it, and finally marks the
// connection's budget as configured. False means that there is no state machine, that it refused
// or cancelled, or that the close state turned the last step down.
bool PortavoSession::StartHTML5Session(const QByteArray& setup)
{
    int logContent = 0;
    ServerConfiguration::GetValue(QStringLiteral("General"), QStringLiteral("LogFerrowFileContent"), logContent, 0);
    // Off unless the setting is exactly 1.
    if (logContent == 1) {
        // Every credential of the setup is masked, whatever case its name
        // is written in; user names and domains are not secrets.
        const QString masked = maskSecretsInText(QString::fromUtf8(setup));
        // Masking ran over the whole text before this split, so a secret is judged with its
        // surroundings. Splitting at the line feed leaves a carriage return behind: "a\r\nb\r\n"
        // becomes "a\r", "b\r" and an empty piece, and is logged as the two lines "a" and "b".
        for (const QString& line : masked.split(QLatin1Char('\n'))) {
            QString text = line;
            if (text.endsWith(QLatin1Char('\r')))
                text.chop(1);
            if (!text.isEmpty())
                m_socket->writeLog(QStringLiteral("Setup: ") + escapeControlsForLog(text));
        }
    }
    if (!m_stateMachine)
        return false;
    if (!m_stateMachine->Configure(setup))
        return false;
    // A setup the machine refused while taking it cancels the session.
    if (m_stateMachine->isCancelled())
        return false;
    // The marking is passed to the close state as a callback rather than done after a separate
    // test, and its answer becomes the result. A connection without a budget is no failure: the
    // callback returns nothing.
    return m_closeState.unlessEnded([this] {
        // A configured session may hold more of what its browser sends.
        if (const std::shared_ptr<ConnectionBudget> budget = m_socket->connectionBudget())
            budget->markConfigured();
    });
}

// Copies the connection's image settings and setup into the browser profile. If the connection is
// gone or has no image settings, the profile stays as it was.
void PortavoSession::SetInfo()
{
    std::shared_ptr<IConnectionState> rdp = m_rdpSide.connection.lock();
    if (!rdp)
        return;
    int quality = 0;
    int lossless = 0;
    if (!rdp->connectionImageSettings(quality, lossless))
        return;
    m_profile.setImageQuality(quality, lossless);
    // LZ4 is switched on at the socket when the profile answers true for this setup, after quality
    // and lossless type have been stored.
    if (m_profile.takeSetup(rdp->setupView()))
        m_socket->DoEnableLZ4();
}

// Ends the browser's side once: a second call finds the session closed and sends nothing. The
// timer stops first, then the browser is told the reason, and the mark is set last. Before init()
// there is nobody to carry the message, yet the session still counts as closed.
void PortavoSession::Close(const QString& reason)
{
    if (m_closeState.closed())
        return;
    m_socket->StopTimer();
    if (m_rdpApi)
        m_rdpApi->protocol.Close(reason);
    m_closeState.markClosed();
}

// A close caused by the host, recorded as such on top of the ordinary one. If the session was
// closed already, it returns before the second mark, so the earlier close keeps its kind.
void PortavoSession::HostDropped()
{
    if (m_closeState.closed())
        return;
    Close(QString());
    m_closeState.markClosedByHostDrop();
}

// Takes back a close, if the close state allows it and the session has not been ended for good. On
// false nothing has changed, and the timer stays stopped.
bool PortavoSession::Reopen()
{
    if (!m_closeState.reopenable())
        return false;
    if (m_closeState.ended())
        return false;
    m_closeState.reopen();
    // Counterpart of StopTimer() in Close().
    m_socket->ResumeTimer();
    return true;
}

void PortavoSession::CloseHTML5Session()
{
    std::shared_ptr<ISessionLifecycle> machine;
    // The callback merely copies the machine pointer; Cancel() is called after end() has returned,
    // so it does not run inside the close state's call. The copy keeps the machine alive through
    // the cancel, even if the session drops its own pointer. When end() answers false, no cancel
    // is sent from here.
    if (!m_closeState.end([this, &machine] { machine = m_stateMachine; }))
        return;
    if (machine)
        machine->Cancel(eClosedByWebSocket, QString(), 0);
}

void PortavoSession::controlError(const QString& text)
{
    if (m_rdpApi)
        m_rdpApi->control.Error(text);
}

// Flushes first, so that what the frame detector still holds back can go out with this send. False
// without an RDP session; a session without a detector just sends what is there.
bool PortavoSession::SendAllData()
{
    std::shared_ptr<ISessionParts> rdp = sessionParts();
    if (!rdp)
        return false;
    if (IFrameDetection* detector = frameDetector(rdp))
        detector->flushAllFrames(0);
    return SendCurrentData("SendAllData");
}

void PortavoSession::OnPendingSendCallback(long bytes)
{
    m_output.OnPendingSendCallback(bytes);
}

void PortavoSession::OnRdpData(bool fromSocket, int available)
{
    m_pump.OnRdpData(fromSocket, available);
}

void PortavoSession::processJSON(const QByteArray& text)
{
    // Frames that begin with ["c","s" are left out of the trace even when the switch is on. The
    // parts are locked for the test alone and are released before the frame is processed.
    if (std::shared_ptr<ISessionParts> rdp = sessionParts();
        rdp && rdp->debugFlags().traceIncomingJson && !text.startsWith("[\"c\",\"s\""))
        traceStream() << StartOfDebugMessage("processJSON") << frameForLog(text) << EndOfDebugMessage();
    try {
        m_processor->TextDataReceived(text);
    } catch (const std::exception& e) {
        // The session is closed before anything is logged, so a failure while writing the log line
        // cannot leave it open.
        Close(QString());
        // The frame is shown as a trace may show it: its secrets, typed
        // characters and clipboard data are masked.
        m_socket->writeLog(QStringLiteral("trouble (std::exception) in processJSON:%1 '%2'")
                               .arg(escapeControlsForLog(QString::fromUtf8(e.what())), frameForLog(text)));
        // Rethrows the original exception with its own type, so the caller still learns that the
        // frame failed.
        throw;
    } catch (...) {
        // For exceptions not derived from std::exception: the same steps, but without a text to
        // log.
        Close(QString());
        m_socket->writeLog(QStringLiteral("trouble in processJSON:'%1'").arg(frameForLog(text)));
        throw;
    }
}

void PortavoSession::processBinary(const QByteArray& bytes)
{
    m_processor->BinaryDataReceived(bytes);
}

// ---------------------------------------------------------------------------
// Debug commands

void PortavoSession::debugCommand(unsigned char code)
{
    // The keyboard becomes a remote control of the session's internals
    // only where the administrator turned debug mode on.
    if (!debugModeEnabled())
        return;
    // The command is just queued here; it runs when processDebugCommands() is next called, which
    // passes the session in for the commands to act on.
    m_debugCommands.queue(code);
}

void PortavoSession::drawDebugMarker(QRgb colour)
{
    // A QRect built from two corner points includes both of them, so (0,0) to (19,19) covers 20 by
    // 20 pixels. QColor::fromRgb() ignores the alpha part of the value, so the marker is opaque.
    if (m_rdpApi)
        m_rdpApi->display.DrawRect(QRect(QPoint(0, 0), QPoint(19, 19)), QColor::fromRgb(colour));
}

bool PortavoSession::processDebugCommands()
{
    return m_debugCommands.process(*this);
}

// ---------------------------------------------------------------------------
// Sound and microphone set-up, kept by the sound and microphone paths.

void PortavoSession::onClientRedirectAudio(int mode, const QByteArray& codec)
{
    std::shared_ptr<IHostSound> rdp = m_rdpSide.sound.lock();
    // Without a host nothing is changed, not even the browser's choice of codec.
    if (!rdp)
        return;
    rdp->setAudioMode(mode);
    // An exact, case-sensitive comparison: "opus" selects Opus, while "Opus" or an empty name does
    // not. The audio family is told in both cases, so a later request can switch Opus off again.
    const bool opus = codec == "opus";
    if (m_rdpApi)
        m_rdpApi->audio.setUseOpus(opus);
    if (opus)
        m_sound.startOpus();
}

void PortavoSession::onAudin(const ByteArray& bytes)
{
    const std::shared_ptr<IConnectionState> connection = m_rdpSide.connection.lock();
    const std::shared_ptr<IHostSound> sound = m_rdpSide.sound.lock();
    // The two pointers are borrowed for this call while the locals above hold their owners. Either
    // can be null when that part of the host is gone; the data is passed on even then.
    m_microphone.receive(bytes, connection.get(), sound.get());
}

// The returned factory keeps its own copy of the services and hands it to every session it makes.
// make_shared is needed for shared_from_this() to work later. init() has not run on the returned
// session, so until it does, its inbound operations are ignored.
BrowserSessionFactory portavoSessionFactory(SessionServices services)
{
    return [services](const QString&, ServerWebSocket& socket) -> std::shared_ptr<IBrowserSessionEndpoint> {
        return std::make_shared<PortavoSession>(std::make_unique<ServerSocketAdapter>(socket), services);
    };
}
