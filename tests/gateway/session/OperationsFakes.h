/*
 * Drives a real PortavoSession against doubles and keeps what the session asked of them. The
 * fixture first writes a configuration file, then builds the session from services whose factories
 * return recording doubles, and last hands the session's host pass to the fake connection's link.
 * Calls from the session turn into strings or counters. The resize and timer counters sit in a log
 * shared by the fixture and the doubles, so a test can read them although the session's services
 * create the objects that count.
 */
#pragma once

// Recording stand-ins for the data pump, the debug commands and the
// session operations: an RDP session with a connection engine, a drawing
// surface and an agent, a state machine that records resizes and a flow
// control that records its timer.

#include "SessionFakes.h"

#include "shell/IHostLink.h"
#include "shell/ServerConfiguration.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

namespace sessiontest {

// The shared detector double records the parse bracket and the flushes.
using RecordingFrameDetector = FakeFrameDetector;

class RecordingGdi : public IDrawingSurface {
public:
    void paint_screen() override { ++repaints; }
    void initFrameDetection(bool flushFirst, int algorithm) override
    {
        // Builds a readable record: initFrameDetection(true, 2) is kept as "flush 2", with false
        // it would be "keep 2".
        detectorInits << QStringLiteral("%1 %2").arg(flushFirst ? "flush" : "keep").arg(algorithm);
    }
    // A default QImage is null, so callers get nullptr until a test assigns `image`. The pointer
    // refers to this object's member and is not to be deleted.
    QImage* screenImage() override { return image.isNull() ? nullptr : &image; }
    int repaints = 0;
    QStringList detectorInits;
    QImage image;
};

class RecordingAgent : public ISeamlessAgent {
public:
    void OpenUrls(const QString& urls) override { requests << QStringLiteral("open ") + urls; }
    void StartApp(const QString& a, const QString& b, const QString& c, const QChar& d,
                  const QString& requester) override
    {
        // One arg() call with all five texts replaces the markers in a single pass, so a "%1"
        // inside an argument stays as it is. The brackets keep an empty argument visible in the
        // record.
        requests << QStringLiteral("start [%1] [%2] [%3] [%4] %5").arg(a, b, c, QString(d), requester);
    }
    void FileTransfer(const QString& commandLine) override { requests << QStringLiteral("transfer ") + commandLine; }
    QStringList requests;
};

// An RDP side with a connection: every call that reaches the host or
// the session's state is recorded in `calls`, in order.
class OperationsRdpSession : public FakeRdpSession {
public:
    // The link keeps a lambda that captures `this`, so a pass run on the link parses on this very
    // object.
    OperationsRdpSession() { link.parse = [this] { parse(); }; }
    IHostLink* hostLink() override { return &link; }
    IFrameDetection* frameDetector() override { return &recordingDetector; }
    bool hasConnectionContext() const override { return context; }
    // Clearing `context` hides the stored engine state instead of changing it; setting the flag
    // again brings the old state back.
    EngineState engineState() const override { return context ? engine : EngineState::None; }
    void setEngineActive() override
    {
        engine = EngineState::Active;
        calls << QStringLiteral("engine active");
    }
    bool rdp_send_pdu(unsigned short type, const ByteArray& data) override
    {
        // The type is written in decimal and the payload in hexadecimal: type 2 with the bytes 0a
        // ff becomes "pdu 2 0aff".
        calls << QStringLiteral("pdu %1 ").arg(type) + QString::fromLatin1(data.toHex());
        return true;
    }
    bool rdp_send_data_pdu(unsigned short type, const ByteArray& data) override
    {
        calls << QStringLiteral("datapdu %1 ").arg(type) + QString::fromLatin1(data.toHex());
        return true;
    }
    bool rdp_send_channel_data(int channelId, const unsigned char* data, int length) override
    {
        // The bytes are turned into text at once, so the caller may reuse its buffer after the
        // call. The explicit length keeps zero bytes in the record.
        calls << QStringLiteral("channel %1 ").arg(channelId)
                     + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), length).toHex());
        return true;
    }
    bool rdp_send_channel_data(const char* name, const unsigned char* data, int length) override
    {
        // Shares the "channel" prefix with the overload above; what follows the prefix, a number
        // or a name, tells which of the two was called.
        calls << QStringLiteral("channel %1 ").arg(QLatin1String(name))
                     + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), length).toHex());
        return true;
    }
    bool drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length) override
    {
        calls << QStringLiteral("dvc %1 ").arg(channelId)
                     + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), int(length)).toHex());
        return true;
    }
    void SurfaceFrameAcknowledge(unsigned int frameId) override { calls << QStringLiteral("ack %1").arg(frameId); }
    void parse()
    {
        // Leaves a mark in the detector's own event list, so a test can see which detector events
        // came before the parse and which after it.
        recordingDetector.events << QStringLiteral("parse");
        if (onParse)
            onParse();
        // Set after the hook has run: onParse still sees the old count, and a value it assigns to
        // `available` itself is overwritten here.
        link.available = leftAfterParse;
    }
    void TouchRefresh(unsigned long long, bool debugTouch) override
    {
        // The time argument is dropped, which keeps the expected list free of clock values.
        touchRefreshes << debugTouch;
    }
    void HeartbeatReceived() override { calls << QStringLiteral("heartbeat"); }
    void HeartbeatCheck(unsigned long long) override { ++heartbeatChecks; }
    void mark_logged_in() override { calls << QStringLiteral("logged in"); }
    void SetResizeDesktop(unsigned int width, unsigned int height) override
    {
        calls << QStringLiteral("resize %1x%2").arg(width).arg(height);
    }
    void setDisplayState(int depth, int width, int height) override
    {
        calls << QStringLiteral("display %1 %2 %3").arg(depth).arg(width).arg(height);
    }
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return gdi; }
    // Turning `withAgent` off hides the agent from the session, while `agent` and the requests it
    // recorded stay readable.
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override { return withAgent ? agent : nullptr; }

    bool context = true;
    EngineState engine = EngineState::Active;
    // The host bytes waiting; a parse leaves `leftAfterParse` of them.
    struct CountingLink : IHostLink {
        // This link carries no real bytes: reads give 0 and both ways of sending report -1. Host
        // traffic is simulated by the `available` count and the parse callback.
        int read_bytes(char*, int) override { return 0; }
        int bytes_available() const override { return available; }
        qint64 Send(const QByteArray&) override { return -1; }
        int writeUpstream(const char*, int) override { return -1; }
        void close() override {}
        // The host connection's driver: the browser session's pass around
        // the parse of the bytes that wait.
        bool runHostPass(bool fromHost) override
        {
            // Until a session has lent its pass, nothing is parsed and the caller is told so with
            // false.
            if (!pass)
                return false;
            // The callback reports how many bytes the parse used up, as the drop in `available`:
            // 10 waiting and leftAfterParse at 4 gives 6.
            drivePass(*pass, fromHost, available, [this] {
                const int before = available;
                parse();
                return before - available;
            });
            return true;
        }
        int available = 0;
        // Borrowed from the session and not owned, so it must not be used once that session is
        // gone.
        IHostPduPass* pass = nullptr;
        std::function<void()> parse;
    } link;
    // At the default of 0 a parse consumes whatever waits; a larger value simulates an incomplete
    // unit left for a later pass.
    int leftAfterParse = 0;
    std::function<void()> onParse;
    RecordingFrameDetector recordingDetector;
    QStringList calls;
    QList<bool> touchRefreshes;
    int heartbeatChecks = 0;
    // A test may reset this pointer to make drawingSurface() return null.
    std::shared_ptr<RecordingGdi> gdi = std::make_shared<RecordingGdi>();
    std::shared_ptr<RecordingAgent> agent = std::make_shared<RecordingAgent>();
    bool withAgent = true;
};

// Held by shared pointer in the fixture and in the doubles that count, so the numbers outlive the
// session.
struct OperationsLog {
    int resizes = 0;
    int timerInterrupts = 0;
};

class ResizeRecordingMachine : public FakeStateMachine {
public:
    ResizeRecordingMachine(std::shared_ptr<FakeRdpSession> rdp, std::shared_ptr<MachineLog> log,
                           std::shared_ptr<OperationsLog> ops)
        : FakeStateMachine(std::move(rdp), std::move(log)), m_ops(std::move(ops))
    {
    }
    // Counts the request and does not pass it on to the base class.
    void Resize() override { ++m_ops->resizes; }

private:
    std::shared_ptr<OperationsLog> m_ops;
};

class TimerRecordingFlowControl : public FakeFlowControl {
public:
    // The base class takes the flow log, while the timer count goes to the separate operations
    // log.
    TimerRecordingFlowControl(std::shared_ptr<FlowLog> log, std::shared_ptr<OperationsLog> ops)
        : FakeFlowControl(std::move(log)), m_ops(std::move(ops))
    {
    }
    void PacketTimerInterrupt() override { ++m_ops->timerInterrupts; }

private:
    std::shared_ptr<OperationsLog> m_ops;
};

// A session around an OperationsRdpSession, made with a configuration of
// the test's own (debug mode on unless the test says otherwise).
class OperationsFixture : public SessionFixture {
protected:
    // `rdp` and `ops` point to one object: helpers of the base fixture act on it through `rdp`,
    // and tests reach the additional records through `ops`.
    OperationsFixture() { rdp = ops; }

    void SetUp() override
    {
        // Comes before the session is made, so that the session is built under this configuration.
        // The base class's SetUp is not called, as the session is made here instead.
        configure("[Debug]\nDebugModeEnabled=1\nScreenDumpFolder=" + dumpFolder().toUtf8() + "\n");
        makeOperationsSession();
    }

    void TearDown() override
    {
        // The configuration is static state shared by the whole test process; without this the
        // next test would start with a file name in a deleted folder.
        ServerConfiguration::SetFilename(QString());
        ServerConfiguration::Reset();
    }

    // Returns void because the ASSERT macros leave the function with a plain return. A further
    // call truncates and rewrites the same file.
    void configure(const QByteArray& text)
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("test.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        // The file has been closed by now, so its text is written out before the configuration is
        // pointed at it.
        ServerConfiguration::SetFilename(path);
        ServerConfiguration::Reset();
    }

    // Only composes the path; the folder is not created here.
    QString dumpFolder() const { return m_dir.filePath(QStringLiteral("dumps")); }

    void makeOperationsSession()
    {
        SessionServices services;
        // The factories hold a weak reference, so services kept by the session do not keep the RDP
        // session alive after a test drops it.
        std::weak_ptr<FakeRdpSession> rdpSession = rdp;
        std::shared_ptr<MachineLog> machine = machineLog;
        std::shared_ptr<FlowLog> flow = flowLog;
        std::shared_ptr<OperationsLog> log = opsLog;
        services.makeStateMachine = [rdpSession, machine, log](std::shared_ptr<PortavoSession>) {
            return std::make_shared<ResizeRecordingMachine>(rdpSession.lock(), machine, log);
        };
        services.makeImageCompressor = compressorOf(rdpSession);
        services.makeFlowControl = [flow, log](PortavoSession*) {
            return std::make_unique<TimerRecordingFlowControl>(flow, log);
        };
        auto fake = std::make_unique<FakeSocket>(socketLog);
        // The raw pointer is taken before ownership moves into the session. It stays usable only
        // as long as the session keeps the socket.
        socket = fake.get();
        session = std::make_shared<PortavoSession>(std::move(fake), services);
        // Set before init(), so the socket already knows its session if init() uses it.
        socket->session = session.get();
        session->init();
        session->profile().setImageQuality(80, 0);
        // `ops` is null after dropOperationsSession(); the check lets a session be made even then.
        if (ops)
            ops->link.pass = &session->hostPduPass();
    }

    // The RDP session goes away.
    void dropOperationsSession()
    {
        // Two owners have to let go: the base helper handles its side, and resetting `ops` gives
        // up the fixture's own reference.
        dropRdpSession();
        ops.reset();
    }

    // A client of the given type says hello.
    void hello(int clientType, int nativeProtocol = 0)
    {
        // Log lines written during the greeting are cleared, so a test sees just what its own
        // steps log.
        session->onHello("Client", 9, 0, 0, 0, "UA", clientType, nativeProtocol, "");
        socketLog->logLines.clear();
    }

    // Puts one instruction into the frame buffer, as a display encoder does.
    void drawSomething()
    {
        // The builder finishes the instruction when it goes out of scope, so the text is complete
        // once this function returns.
        DisplayMsgBuilder builder(session, "FillRect", "FR", true, false);
        builder.addNumber(1);
    }

    std::shared_ptr<OperationsRdpSession> ops = std::make_shared<OperationsRdpSession>();
    std::shared_ptr<OperationsLog> opsLog = std::make_shared<OperationsLog>();
    // Removes the configuration file and anything dumped below it when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace sessiontest
