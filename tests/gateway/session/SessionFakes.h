#pragma once

// Recording stand-ins for what the browser session talks to: its socket,
// the RDP side, the life cycle (state machine), the flow control and the
// frame detector.

#include "gateway/session/AudioCodecInfo.h"
#include "gateway/session/AudioMsgBuilder.h"
#include "gateway/session/AudioPacket.h"
#include "gateway/session/BinaryCodecInfo.h"
#include "gateway/session/ChannelName.h"
#include "gateway/session/CodecInfo.h"
#include "gateway/session/ControlMsgBuilder.h"
#include "gateway/session/CursorMsgBuilder.h"
#include "gateway/session/DisplayMsgBuilder.h"
#include "gateway/session/ImageCodecInfo.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/ProtocolMsgBuilder.h"
#include "gateway/session/TextCodecInfo.h"
#include "gateway/session/PortavoSession.h"
#include "StandIns.h"
#include "gateway/session/Unconnected.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

#include <memory>

namespace sessiontest {

struct SentFrame {
    bool binary = false;
    bool urgent = false;
    QByteArray bytes;
};

// What the socket saw, in order. Text and binary messages are kept as the
// socket was handed them; pending ones leave with the next flush.
struct SocketLog {
    QList<SentFrame> written; // as they reach the wire
    QList<SentFrame> pending;
    QStringList logLines;
    int flushes = 0;
    int timerStops = 0;
    int timerResumes = 0;
    // What the session said after its passes: how often, and the last word
    // (another pass pending or not). No list: the pump benchmark's ticks
    // must not allocate.
    int passReports = 0;
    bool lastPassPending = false;
    int lz4Enabled = 0;
    QList<QByteArray> upstream;
    QList<QByteArray> goodbyes;
    // What the next flush reports as written; -1: the pending size.
    long flushReport = -1;
};

class FakeSocket : public IBrowserSocket {
public:
    explicit FakeSocket(std::shared_ptr<SocketLog> log) : m_log(std::move(log)) {}
    void AddTextPacket(const char* text, int length, bool urgent) override
    {
        add(SentFrame{false, urgent, QByteArray(text, length)});
    }
    void AddBinaryPacket(const QByteArray& bytes, bool urgent) override { add(SentFrame{true, urgent, bytes}); }
    void DoFlushDownstream() override;
    int pendingSize() const override;
    void DoEnableLZ4() override { ++m_log->lz4Enabled; }
    void StopTimer() override { ++m_log->timerStops; }
    void ResumeTimer() override { ++m_log->timerResumes; }
    void setPassPending(bool pending) override
    {
        ++m_log->passReports;
        m_log->lastPassPending = pending;
    }
    void OnGoodbye(const QByteArray& text) override { m_log->goodbyes << text; }
    void DoSendUpstream(const QByteArray& bytes) override { m_log->upstream << bytes; }
    void writeLog(const QString& line) override { m_log->logLines << line; }
    QString GetWebSocketUserAgent() const override { return QStringLiteral("handshake agent"); }
    QString GetClientID() const override { return QStringLiteral("198.51.100.4"); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return budget; }

    // The session calls back after a flush; set by the fixture.
    PortavoSession* session = nullptr;
    // The budget the session's instruction processor counts against.
    std::shared_ptr<ConnectionBudget> budget;

private:
    void add(const SentFrame& frame)
    {
        if (frame.urgent)
            m_log->written << frame;
        else
            m_log->pending << frame;
    }
    std::shared_ptr<SocketLog> m_log;
};

// The frame detector: records every age limit it is asked to flush with
// and the parse bracket; `onFlush` lets a test complete frames as the real
// detector does.
class FakeFrameDetector : public FrameDetectionStandIn {
public:
    void flushAllFrames(int maxAgeMs) override
    {
        flushes << maxAgeMs;
        events << QStringLiteral("flush %1").arg(maxAgeMs);
        if (onFlush)
            onFlush(maxAgeMs);
    }
    void beforeParse() override { events << QStringLiteral("before"); }
    void afterParse() override { events << QStringLiteral("after"); }
    void showCompressionRegions(std::shared_ptr<ISessionParts>, const QImage& image) override
    {
        regionImages << image.size();
    }
    bool first() const override { return isFirst; }
    bool framesPending() const override { return pending; }

    QList<int> flushes;
    bool pending = false;
    std::function<void(int)> onFlush;
    QStringList events;
    QList<QSize> regionImages;
    bool isFirst = true;
};

// The RDP side with the answers the browser session reads from it; the
// rest is the unconnected RDP side's.
class FakeRdpSession : public RdpSideStandIn {
public:
    IDebugSwitches& debugFlags() override { return flags; }
    IFrameDetection* frameDetector() override { return &detector; }
    bool isBrowserReported() const override { return connected; }
    void clearBrowserReported() override { connected = false; }
    void markXorCursor() override { ++xorCursor; }
    RdpSetupView setupView() const override { return setup; }
    bool connectionImageSettings(int& quality, int& lossless) const override
    {
        if (!hasContext)
            return false;
        quality = imageQuality;
        lossless = losslessType;
        return true;
    }
    bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) override
    {
        if (!soundChannel)
            return false;
        confirms << QStringLiteral("training %1 %2").arg(timestamp).arg(packSize);
        return true;
    }
    bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) override
    {
        if (!soundChannel)
            return false;
        confirms << QStringLiteral("wave %1 %2").arg(timestamp).arg(blockNo);
        return true;
    }
    bool fileUploadAllowed() const override { return uploadAllowed; }
    bool fileDownloadAllowed() const override { return downloadAllowed; }

    UnconnectedDebugSwitches flags;
    FakeFrameDetector detector;
    bool connected = false;
    int xorCursor = 0;
    RdpSetupView setup;
    bool hasContext = true;
    int imageQuality = 80;
    int losslessType = 0;
    bool soundChannel = true;
    QStringList confirms;
    bool uploadAllowed = false;
    bool downloadAllowed = false;
};

struct MachineLog {
    QList<int> cancels;
    QList<QByteArray> configured;
    bool acceptConfigure = true;
    bool cancelledWhileConfiguring = false;
};

class FakeStateMachine : public ISessionLifecycle {
public:
    FakeStateMachine(std::shared_ptr<FakeRdpSession> rdp, std::shared_ptr<MachineLog> log)
        : m_rdp(std::move(rdp)), m_log(std::move(log))
    {
    }
    void Cancel(SessionMessageType type, const QString&, int) override { m_log->cancels << type; }
    void SetStateMessage(SessionMessageType, const QString&, int) override {}
    void ClearStateMessage() override {}
    bool Configure(const QByteArray& setup) override
    {
        m_log->configured << setup;
        return m_log->acceptConfigure;
    }
    void Resize() override {}
    RdpSide rdpSide() const override { return RdpSide::of(m_rdp); }
    bool isCancelled() const override { return m_log->cancelledWhileConfiguring; }
    void drop() { m_rdp.reset(); }

private:
    std::shared_ptr<FakeRdpSession> m_rdp;
    std::shared_ptr<MachineLog> m_log;
};

struct FlowLog {
    QList<PacketCreationInfo> sent;
    QList<int> acknowledged;
    int timerInterrupts = 0;
};

class FakeFlowControl : public IOutputPacing {
public:
    explicit FakeFlowControl(std::shared_ptr<FlowLog> log) : m_log(std::move(log)) {}
    void PacketSent(const PacketCreationInfo& packet) override { m_log->sent << packet; }
    void PacketAcknowledged(int packetNumber) override { m_log->acknowledged << packetNumber; }
    void PacketTimerInterrupt() override { ++m_log->timerInterrupts; }

private:
    std::shared_ptr<FlowLog> m_log;
};

// A session with recording fakes around it, made and initialised.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { makeSession(); }
    void makeSession();
    // Text messages that reached the wire, in order.
    QList<QByteArray> texts() const;
    // Everything written since the last call, text and binary, in order.
    QList<SentFrame> takeWritten();
    void clearWritten() { socketLog->written.clear(); }
    // The RDP session goes away: the state machine and the fixture let go.
    void dropRdpSession();

    std::shared_ptr<SocketLog> socketLog = std::make_shared<SocketLog>();
    std::shared_ptr<MachineLog> machineLog = std::make_shared<MachineLog>();
    std::shared_ptr<FlowLog> flowLog = std::make_shared<FlowLog>();
    std::shared_ptr<FakeRdpSession> rdp = std::make_shared<FakeRdpSession>();
    std::shared_ptr<PortavoSession> session;
    FakeSocket* socket = nullptr;
    // The connection's budget the next made session counts against.
    std::shared_ptr<ConnectionBudget> connectionBudget;
    // The session clock (ms) the next made session reads; none: the
    // process's timer.
    std::function<int64_t()> clock;
    // The sound coders the next made session gets (none: the session's own
    // stand-in).
    std::shared_ptr<ISoundCoding> soundCoding;
};

// Messages of the Qt log, captured while an instance lives.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    QStringList messages() const;
    bool contains(const QString& part) const;
};

} // namespace sessiontest
