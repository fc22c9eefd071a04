#pragma once

// A real browser session (recording socket) on a clock of the test's own,
// with the throughput flow control made by the session's wiring, and an RDP
// side whose frame detector records the collapse requests it gets.

#include "SessionFakes.h"
#include "display/flow/FlowControlPacketHistory.h"
#include "display/flow/WebSocketFlowControlThroughput_V1.h"
#include "display/flow/WebSocketsFlowControl.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace flowtest {

// Collapse mode as the flow control sees it: the requests are recorded
// ("on", "off", "send") and take effect at once.
class CollapsingDetector : public FrameDetectionStandIn {
public:
    bool supportsCollapseMode() override { return supports; }
    void setCollapseFrameMode(bool on) override
    {
        calls << QString::fromLatin1(on ? "on" : "off");
        collapse = on;
    }
    bool getCollapseFrameMode() override { return collapse; }
    void sendCollapsedFrames() override { calls << QStringLiteral("send"); }
    bool hasDeferredData() override { return deferred; }

    bool supports = true;
    bool collapse = false;
    bool deferred = false;
    QStringList calls;
};

class FlowRdpSide : public sessiontest::FakeRdpSession {
public:
    IFrameDetection* frameDetector() override { return &collapsing; }
    CollapsingDetector collapsing;
};

// Public throughout: the tables of the tests drive it from lambdas.
class FlowControlFixture : public ::testing::Test {
public:
    void SetUp() override { make(); }

    void make(const WebSocketsFlowControl::Limits& limits = WebSocketsFlowControl::Limits())
    {
        session.reset();
        rdp = std::make_shared<FlowRdpSide>();
        now = 0;
        SessionServices services;
        std::weak_ptr<FlowRdpSide> weak = rdp;
        std::shared_ptr<sessiontest::MachineLog> machine = machineLog;
        services.makeStateMachine = [weak, machine](std::shared_ptr<PortavoSession>) {
            return std::make_shared<sessiontest::FakeStateMachine>(weak.lock(), machine);
        };
        services.makeImageCompressor = compressorOf(weak);
        services.makeFlowControl = [this, limits](PortavoSession* s) -> std::unique_ptr<IOutputPacing> {
            auto made = std::make_unique<WebSocketFlowControlThroughput_V1>(s, limits);
            flow = made.get();
            return made;
        };
        services.clock = [this] { return now; };
        auto fake = std::make_unique<sessiontest::FakeSocket>(socketLog);
        sessiontest::FakeSocket* socket = fake.get();
        session = std::make_shared<PortavoSession>(std::move(fake), services);
        socket->session = session.get();
        session->init();
        packetNumber = 0;
    }

    // One packet written at `time` (also the clock's time).
    int send(uint64_t time, int bytes, bool screenCopy = false, uint64_t lastSound = 0)
    {
        now = int64_t(time);
        PacketCreationInfo info;
        info.time = time;
        info.packetNumber = ++packetNumber;
        info.m_PhysicalSize = bytes;
        info.m_LogicalSize = bytes;
        info.screenCopy = screenCopy;
        info.lastSoundTime = lastSound;
        flow->PacketSent(info);
        return info.packetNumber;
    }
    void ack(int number, uint64_t time)
    {
        now = int64_t(time);
        flow->PacketAcknowledged(number);
    }
    const FlowControlPacketHistory& history() const { return flow->history(); }
    CollapsingDetector& detector() { return rdp->collapsing; }
    IDebugSwitches& flags() { return rdp->flags; }
    // The RDP session ends; the browser session stays.
    void dropRdpSession()
    {
        static_cast<sessiontest::FakeStateMachine*>(session->stateMachine().get())->drop();
        rdp.reset();
    }

    int64_t now = 0;
    int packetNumber = 0;
    std::shared_ptr<sessiontest::SocketLog> socketLog = std::make_shared<sessiontest::SocketLog>();
    std::shared_ptr<sessiontest::MachineLog> machineLog = std::make_shared<sessiontest::MachineLog>();
    std::shared_ptr<FlowRdpSide> rdp = std::make_shared<FlowRdpSide>();
    std::shared_ptr<PortavoSession> session;
    WebSocketFlowControlThroughput_V1* flow = nullptr;
};

} // namespace flowtest
