// The history's evaluation from its running sums against a walk over the
// records, after every packet and acknowledgement of long random streams:
// every figure the flow control reads, the positions and times of the
// block, the window's samples and how far a walk reads must be the same.
// The streams are made to reach the rules' corners: blocks ended by a
// packet sent with nothing outstanding and by the 10 s span, windows ended
// by the 5 s span, acknowledgements out of order and repeated, clocks that
// stand still or go back, equally fast packets, a ring that grows and
// wraps, and clock values too large for the sums.

#include <gtest/gtest.h>

#include "display/flow/FlowControlPacketHistory.h"
#include "display/flow/WebSocketsFlowControl.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

void expectSameFigures(const FlowControlPacketHistory& summed, const FlowControlPacketHistory& walked,
                       const std::string& where)
{
    EXPECT_EQ(walked.m_sendRateBPS, summed.m_sendRateBPS) << where;
    EXPECT_EQ(walked.m_acknowledgeRateBPS, summed.m_acknowledgeRateBPS) << where;
    EXPECT_EQ(walked.m_maxPacketRoundTripBPS, summed.m_maxPacketRoundTripBPS) << where;
    EXPECT_EQ(walked.m_averagePacketTimeMs, summed.m_averagePacketTimeMs) << where;
    EXPECT_EQ(walked.m_fastestPacketTimeMs, summed.m_fastestPacketTimeMs) << where;
    EXPECT_EQ(walked.m_avgMsPerPacket, summed.m_avgMsPerPacket) << where;
    EXPECT_EQ(walked.m_packetsInBlock, summed.m_packetsInBlock) << where;
    EXPECT_EQ(walked.m_bytesSentInBlock, summed.m_bytesSentInBlock) << where;
    EXPECT_EQ(walked.m_bytesAcknowledgedInBlock, summed.m_bytesAcknowledgedInBlock) << where;
    EXPECT_EQ(walked.m_sendNewestPosition, summed.m_sendNewestPosition) << where;
    EXPECT_EQ(walked.m_sendOldestPosition, summed.m_sendOldestPosition) << where;
    EXPECT_EQ(walked.m_ackNewestPosition, summed.m_ackNewestPosition) << where;
    EXPECT_EQ(walked.m_ackOldestPosition, summed.m_ackOldestPosition) << where;
    EXPECT_EQ(walked.m_newestAcknowledgeTime, summed.m_newestAcknowledgeTime) << where;
    EXPECT_EQ(walked.m_oldestAcknowledgeTime, summed.m_oldestAcknowledgeTime) << where;
    EXPECT_EQ(walked.m_windowReference, summed.m_windowReference) << where;
    EXPECT_EQ(walked.m_roundTripSum, summed.m_roundTripSum) << where;
    EXPECT_EQ(walked.m_roundTripSamples, summed.m_roundTripSamples) << where;
    EXPECT_EQ(walked.lastWalkLength(), summed.lastWalkLength()) << where;
}

struct Stream {
    const char* name;
    int steps;
    int sendPercent;        // else an acknowledgement
    int maxStepMs;          // clock steps 0 ... maxStepMs
    int backPercent;        // steps that go back instead
    int strayPercent;       // acknowledgements of any number, repeats included
    int oldestFirstPercent; // acknowledgements of the oldest outstanding packet
    int sizeChoices;        // sizes 1 ... sizeChoices x 1000 (few choices: ties)
    uint64_t start;         // the clock's first value
    int stepUnit = 1;       // clock steps in units of this many ms
    int backlog = 0;        // packets sent before the stream starts
};

TEST(FlowMetrics, RunningSumsFindWhatAWalkFinds)
{
    const Stream streams[] = {
        // 50 packets a second, acknowledged mostly in order: blocks and
        // windows end by their spans.
        {"steady link", 3000, 52, 40, 0, 2, 90, 3, 10000},
        // A backlog that keeps packets outstanding: the spans end blocks
        // and windows, on a coarse clock often exactly at their limits.
        {"backlog", 3000, 50, 20, 0, 2, 95, 2, 10000, 1, 150},
        {"backlog, coarse clock", 3000, 50, 4, 0, 2, 95, 2, 10000, 10, 150},
        // Long pauses: packets sent with nothing outstanding end blocks.
        {"bursts and pauses", 3000, 50, 3000, 0, 5, 60, 4, 10000},
        // Any order, repeats and strangers.
        {"any order", 4000, 55, 15, 0, 30, 10, 2, 10000},
        // A clock that stands still and goes back: no-time samples, times
        // out of order inside the block and the window.
        {"clock back", 3000, 50, 30, 20, 10, 50, 2, 10000},
        // Everything outstanding for long stretches: the ring grows.
        {"stalled browser", 5000, 75, 10, 0, 0, 95, 5, 10000},
        // Early in a session: spans reaching before time 0.
        {"from time 0", 1500, 50, 20, 5, 5, 70, 2, 0},
        // Beyond what the sums compare: the walk takes over.
        {"huge clock", 600, 50, 1000, 10, 10, 70, 3, (uint64_t(1) << 63) - 20000},
    };
    FlowControlPacketHistory summed, walked;
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        std::mt19937 random(1216);
        FlowControlPacketHistory history;
        std::vector<int> outstanding;
        uint64_t now = stream.start;
        int number = 0;
        const auto send = [&] {
            PacketCreationInfo info;
            info.time = now;
            info.packetNumber = ++number;
            info.m_PhysicalSize = 1000 * (1 + int(random() % uint32_t(stream.sizeChoices)));
            info.m_LogicalSize = info.m_PhysicalSize;
            history.PacketSent(info, nullptr);
            outstanding.push_back(number);
        };
        for (int i = 0; i < stream.backlog; ++i)
            send();
        for (int step = 0; step < stream.steps; ++step) {
            const uint64_t delta = uint64_t(stream.stepUnit) * (random() % uint32_t(stream.maxStepMs + 1));
            if (int(random() % 100) < stream.backPercent)
                now = now > delta ? now - delta : 0;
            else
                now += delta;
            if (int(random() % 100) < stream.sendPercent) {
                send();
            } else {
                int id = number;
                if (int(random() % 100) < stream.strayPercent || outstanding.empty()) {
                    id = int(random() % uint32_t(number + 3)) - 1;
                } else {
                    const size_t at = int(random() % 100) < stream.oldestFirstPercent
                                          ? 0
                                          : size_t(random() % outstanding.size());
                    id = outstanding[at];
                    outstanding.erase(outstanding.begin() + long(at));
                }
                history.PacketAcknowledged(id, now, nullptr);
            }
            // The flow control evaluates after most events; its kept
            // figures (the fastest round trip, the last acknowledge rate)
            // feed the next evaluation.
            if (random() % 4 != 0)
                history.CalculateMetrics(nullptr);
            ASSERT_TRUE(history.evaluationAgreesWithWalk()) << "step " << step;
            // And through to the figures, now and then (a copy of the
            // ring each time).
            if (step % 25 == 0) {
                summed = history;
                walked = history;
                summed.CalculateMetrics(nullptr);
                walked.CalculateMetricsByWalk(nullptr);
                expectSameFigures(summed, walked, std::string(stream.name) + " step " + std::to_string(step));
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

// The spans' limits, exactly: five packets sent 1 ms apart (the first with
// nothing outstanding, the last never acknowledged), acknowledged at the
// times of the row. The block reaches from packet 4 back to the first
// packet acknowledged more than 10 s before it (that one included), the
// round-trip samples to the first more than 5 s before packet 4's.
TEST(FlowMetrics, BlockAndWindowEndJustPastTheirSpans)
{
    struct Row {
        const char* name;
        uint64_t acknowledged[4];
        int packetsInBlock;
        uint64_t samples;
    } rows[] = {
        {"10 s and 5 s apart: still inside", {10000, 10101, 15101, 20101}, 4, 3},
        {"10.001 s apart ends the block there", {10000, 10100, 15101, 20101}, 3, 3},
        {"5.001 s apart ends the samples there", {10000, 10101, 15100, 20101}, 4, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool bySums : {true, false}) {
            FlowControlPacketHistory history;
            for (int n = 1; n <= 5; ++n) {
                PacketCreationInfo info;
                info.time = uint64_t(n);
                info.packetNumber = n;
                info.m_PhysicalSize = 1000;
                info.m_LogicalSize = 1000;
                history.PacketSent(info, nullptr);
            }
            for (int n = 1; n <= 4; ++n)
                history.PacketAcknowledged(n, row.acknowledged[n - 1], nullptr);
            EXPECT_TRUE(history.evaluationAgreesWithWalk());
            if (bySums)
                history.CalculateMetrics(nullptr);
            else
                history.CalculateMetricsByWalk(nullptr);
            EXPECT_EQ(row.packetsInBlock, history.m_packetsInBlock) << bySums;
            EXPECT_EQ(row.samples, history.m_roundTripSamples) << bySums;
        }
    }
}

} // namespace
