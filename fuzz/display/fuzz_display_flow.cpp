// The flow control fed the browser's acknowledgements: packets written and
// acknowledged with fuzzer-chosen numbers, sizes and times, the switches and
// the detector's answers changing in between. The counters never wrap, the
// ring stays within its cap, and what it counts as outstanding is exactly
// the unacknowledged packets it holds and those it put aside when full
// (and, with packets numbered as the browser session numbers them, exactly
// those the browser has not acknowledged).

#include "display/flow/FlowControlPacketHistory.h"
#include "display/flow/WebSocketFlowControlThroughput_V1.h"
#include "display/flow/WebSocketsFlowControl.h"
#include "gateway/session/PortavoSession.h"
#include "StandIns.h"
#include "gateway/session/Unconnected.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

int64_t s_now = 0;

class Socket : public IBrowserSocket {
public:
    void AddTextPacket(const char*, int, bool) override {}
    void AddBinaryPacket(const QByteArray&, bool) override {}
    void DoFlushDownstream() override {}
    int pendingSize() const override { return 0; }
    void DoEnableLZ4() override {}
    void StopTimer() override {}
    void OnGoodbye(const QByteArray&) override {}
    void DoSendUpstream(const QByteArray&) override {}
    void writeLog(const QString&) override {}
    QString GetWebSocketUserAgent() const override { return QString(); }
    QString GetClientID() const override { return QString(); }
    std::shared_ptr<ConnectionBudget> connectionBudget() const override { return nullptr; }
};

class Detector : public FrameDetectionStandIn {
public:
    bool supportsCollapseMode() override { return supports; }
    void setCollapseFrameMode(bool on) override { collapse = on; }
    bool getCollapseFrameMode() override { return collapse; }
    bool hasDeferredData() override { return deferred; }
    bool supports = true;
    bool collapse = false;
    bool deferred = false;
};

class Side : public RdpSideStandIn {
public:
    IDebugSwitches& debugFlags() override { return flags; }
    IFrameDetection* frameDetector() override { return &detector; }
    UnconnectedDebugSwitches flags;
    Detector detector;
};

class Lifecycle : public LifecycleStandIn {
public:
    explicit Lifecycle(std::shared_ptr<RdpSideStandIn> side) : m_side(std::move(side)) {}
    RdpSide rdpSide() const override { return RdpSide::of(m_side); }

private:
    std::shared_ptr<RdpSideStandIn> m_side;
};

struct World {
    std::shared_ptr<Side> side = std::make_shared<Side>();
    std::shared_ptr<PortavoSession> session;
    World()
    {
        SessionServices services;
        std::shared_ptr<Side> s = side;
        services.makeStateMachine = [s](std::shared_ptr<PortavoSession>) { return std::make_shared<Lifecycle>(s); };
        services.clock = [] { return s_now; };
        session = std::make_shared<PortavoSession>(std::make_unique<Socket>(), services);
        session->init();
    }
};

World& world()
{
    static World* w = [] {
        qInstallMessageHandler(quiet);
        return new World;
    }();
    return *w;
}

uint32_t read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    s_now = 0;
    w.side->flags = UnconnectedDebugSwitches();
    w.side->detector = Detector();
    WebSocketsFlowControl::Limits limits;
    limits.hardCapBytes = size > 0 ? uint64_t(data[0]) << 12 : 0;
    WebSocketFlowControlThroughput_V1 flow(w.session.get(), limits);

    // The browser session's numbering, and a plain record of what it has
    // not had acknowledged.
    int counter = 0;
    bool ownNumbers = true;
    std::map<int, uint64_t> unacknowledged;
    uint64_t totalSent = 0;

    for (size_t at = 1; at + 8 <= size; at += 8) {
        const uint8_t* r = data + at;
        const uint8_t op = r[0];
        s_now += int64_t(r[1] | r[2] << 8);
        const uint32_t value = read32(r + 3);
        const uint8_t extra = r[7];
        w.side->flags.useFlowControl = (op & 0x04) == 0;
        w.side->flags.useFlowControlAlways = (op & 0x08) != 0;
        w.side->flags.m_flowControlMaxFps = (op & 0x10) ? 8 : 0;
        w.side->detector.supports = (op & 0x20) == 0;
        w.side->detector.deferred = (op & 0x40) != 0;

        switch (op & 0x03) {
        case 0:
        case 1: {
            PacketCreationInfo info;
            // Creation and sound times at or somewhat before the clock.
            info.time = uint64_t(s_now) - std::min<uint64_t>(uint64_t(s_now), extra & 0x3F);
            info.lastSoundTime = uint64_t(s_now) - std::min<uint64_t>(uint64_t(s_now), r[1]);
            info.screenCopy = (extra & 0x40) != 0;
            if (extra & 0x80) {
                info.packetNumber = int(value >> 8);
                ownNumbers = false;
            } else {
                info.packetNumber = ++counter;
            }
            // Sizes as the fuzzer picks them, negative ones included.
            info.m_PhysicalSize = int(int32_t(value << 8) >> 8);
            info.m_LogicalSize = info.m_PhysicalSize;
            const uint64_t counted = uint64_t(std::max(info.m_PhysicalSize, 0));
            flow.PacketSent(info);
            totalSent += counted;
            if (!(extra & 0x80))
                unacknowledged[info.packetNumber] = counted;
            break;
        }
        case 2: {
            // The browser picks what it acknowledges: a recent number, or
            // any number at all.
            const int number = (extra & 1) ? int(value) : counter - int(value % 64);
            flow.PacketAcknowledged(number);
            unacknowledged.erase(number);
            break;
        }
        default:
            flow.PacketTimerInterrupt();
            break;
        }

        const FlowControlPacketHistory& h = flow.history();
        check(h.size() <= FlowControlPacketHistory::kMaxRecords);
        check(h.recordCount() <= h.size());
        uint64_t bytes = 0, packets = 0;
        for (int i = 0; i < h.recordCount(); ++i) {
            const PacketRoundTripInfo& record = h.fromMostRecent(i);
            if (record.m_used && !record.m_acknowledged) {
                bytes += record.m_PhysicalSize;
                ++packets;
            }
        }
        check(bytes + h.asideBytes() == h.m_outstandingBytes);
        check(packets + h.asidePackets() == h.m_outstandingPackets);
        check(h.m_outstandingBytes <= totalSent);
        // What the running sums find now, and the figures kept from an
        // earlier evaluation, are what a walk over the records finds.
        check(h.evaluationAgreesWithWalk());
        // Reused: its ring is not made anew for every record.
        static FlowControlPacketHistory fresh;
        fresh = h;
        fresh.CalculateMetricsByWalk(nullptr);
        check(fresh.m_sendRateBPS == h.m_sendRateBPS && fresh.m_acknowledgeRateBPS == h.m_acknowledgeRateBPS &&
              fresh.m_maxPacketRoundTripBPS == h.m_maxPacketRoundTripBPS &&
              fresh.m_averagePacketTimeMs == h.m_averagePacketTimeMs &&
              fresh.m_fastestPacketTimeMs == h.m_fastestPacketTimeMs && fresh.m_packetsInBlock == h.m_packetsInBlock &&
              fresh.m_bytesSentInBlock == h.m_bytesSentInBlock);
        if (ownNumbers && h.forgottenPackets() == 0) {
            uint64_t expected = 0;
            for (const auto& entry : unacknowledged)
                expected += entry.second;
            check(expected == h.m_outstandingBytes);
            check(unacknowledged.size() == h.m_outstandingPackets);
        }
    }
    return 0;
}
