// The flow control's ring, rates and collapse decisions, driven packet by
// packet on the test's clock through a real browser session.

#include "FlowControlFixture.h"

#include "display/flow/WebSocketFlowControlNoOp.h"

#include <map>
#include <random>
#include <vector>

using namespace flowtest;

namespace {

// chooseUseRate takes the first source that has figures. With both a send and an acknowledge rate,
// a send rate above ack + 25000 means loaded and gives the acknowledge rate itself; otherwise the
// largest of ack + 25000, 1.2 x ack and the too-fast rate wins, so ack 100000 gives 125000 and ack
// 200000 gives 240000. Next comes the too-fast rate, raised by the smaller of the two margins,
// then one packet's rate, raised by the larger but not below the old rate. Failing all these, the
// old rate stays.
TEST(FlowControlUseRate, ChosenByTheHistorysFigures)
{
    struct Case {
        const char* name;
        uint64_t send, ack, fast, max, old;
        uint64_t rate;
        const char* reason;
    } cases[] = {
        {"sending faster than acknowledged", 200000, 100000, 0, 0, 7, 100000, "loaded using acknowledgeRateBPS"},
        {"send just above ack + 25000", 125001, 100000, 0, 0, 7, 100000, "loaded using acknowledgeRateBPS"},
        {"send at ack + 25000: unloaded, the margin wins", 125000, 100000, 0, 0, 7, 125000,
         "unloaded using acknowledgeRateBPS"},
        {"unloaded, 1.2 x ack wins", 100, 200000, 0, 0, 7, 240000, "unloaded using acknowledgeRateBPS"},
        {"unloaded, the too-fast rate wins", 100, 200000, 300000, 0, 7, 300000, "unloaded using acknowledgeRateBPS"},
        {"ack rate without a send rate: the too-fast rate, 1.2 x", 0, 100000, 50000, 0, 7, 60000,
         "using lastBlockTooFastRate"},
        {"too-fast rate, + 25000 is smaller", 0, 0, 200000, 900000, 7, 225000, "using lastBlockTooFastRate"},
        {"one packet's rate: + 25000", 0, 0, 0, 10000, 0, 35000, "using maxPacketRoundTripBPS"},
        {"one packet's rate: the old rate is larger", 0, 0, 0, 10000, 50000, 50000, "using maxPacketRoundTripBPS"},
        {"one packet's rate: 1.2 x", 0, 0, 0, 200000, 0, 240000, "using maxPacketRoundTripBPS"},
        {"a send rate alone", 5000, 0, 0, 0, 777, 777, "old value"},
        {"nothing", 0, 0, 0, 0, 777, 777, "old value"},
    };
    for (const Case& c : cases) {
        // The choice depends on the four figures set here and the old rate, so an otherwise
        // default history will do, without a session or packets.
        FlowControlPacketHistory history;
        history.m_sendRateBPS = c.send;
        history.m_acknowledgeRateBPS = c.ack;
        history.m_lastBlockTooFastRate = c.fast;
        history.m_maxPacketRoundTripBPS = c.max;
        const auto choice = WebSocketFlowControlThroughput_V1::chooseUseRate(history, c.old);
        EXPECT_EQ(c.rate, choice.rate) << c.name;
        EXPECT_STREQ(c.reason, choice.reason) << c.name;
    }
}

// Each make() replaces the session, the flow control and the RDP side, so flags and detector
// settings must be set again after it. The socket and machine logs carry over.
class FlowControl : public FlowControlFixture {};

TEST_F(FlowControl, RatesOfABlockAndTheLimitsTheyGive)
{
    // Four packets of 10000 bytes written 10 ms apart and acknowledged
    // 100 ms apart: written at 1 MB/s, acknowledged at 100 kB/s.
    for (bool collapsing : {true, false}) {
        SCOPED_TRACE(collapsing);
        make();
        detector().supports = collapsing;
        EXPECT_EQ(5000u, flow->outstandingLimit()) << "before any packet";
        for (uint64_t t : {10000, 10010, 10020, 10030})
            send(t, 10000);
        // Once packets are out and the use rate is still 0, the limit falls from 5000 to 2000.
        EXPECT_EQ(2000u, flow->outstandingLimit()) << "no rate yet";
        for (int n = 1; n <= 4; ++n)
            ack(n, 10000 + 100 * uint64_t(n));
        // Four packets span three intervals, so three packets' bytes count: 30000 bytes in 30 ms
        // sent, 30000 bytes in 300 ms acknowledged.
        EXPECT_EQ(1000000u, history().m_sendRateBPS);
        EXPECT_EQ(100000u, history().m_acknowledgeRateBPS);
        EXPECT_EQ(100000u, flow->useRate()) << "loaded: the acknowledge rate";
        EXPECT_EQ(100u, history().m_fastestPacketTimeMs);
        // Packet 2, written at 10010 and acknowledged at 10200, took 190 ms; the four round trips
        // add up to 940 and average 235. The 75 below is the 300 ms between the first and last
        // acknowledgement shared among 4 packets.
        EXPECT_EQ((100 + 190 + 280 + 370) / 4, history().m_averagePacketTimeMs);
        EXPECT_EQ(75u, history().m_avgMsPerPacket);
        EXPECT_EQ(4, history().m_packetsInBlock);
        // Collapsing: (fastest round trip + 150 ms) of the rate; else 150 ms.
        EXPECT_EQ(collapsing ? 25000u : 15000u, flow->outstandingLimit());
    }
}

TEST_F(FlowControl, ABlockOfTwoKeepsThePreviousAcknowledgeRate)
{
    for (uint64_t t : {10000, 10010, 10020})
        send(t, 1000);
    for (int n = 1; n <= 3; ++n)
        ack(n, 10000 + 100 * uint64_t(n));
    // 2000 bytes in the 200 ms between the first and third acknowledgement give 10000 B/s.
    ASSERT_EQ(10000u, history().m_acknowledgeRateBPS);
    // A new block (nothing was outstanding when it began) of two packets
    // in adjacent records: a send rate, no acknowledge rate of its own.
    send(10400, 1000);
    send(10410, 1000);
    ack(4, 10500);
    ack(5, 10510);
    EXPECT_EQ(2, history().m_packetsInBlock);
    EXPECT_EQ(100000u, history().m_sendRateBPS);
    // Measured on this pair, the rate would be 1000 bytes in 10 ms, or 100000 B/s. Two packets are
    // too few to replace the earlier 10000.
    EXPECT_EQ(10000u, history().m_acknowledgeRateBPS);
}

TEST_F(FlowControl, ARoundTripOfNoTimeIsNoSample)
{
    send(10000, 1000);
    ack(1, 10000);
    // A rate over 0 ms would divide by zero, so the packet is left out: the average stays at -1
    // and the fastest time at 5000, the values that stand for no sample. With no rate to go by,
    // the limit is 2000.
    EXPECT_EQ(-1, history().m_averagePacketTimeMs);
    EXPECT_EQ(5000u, history().m_fastestPacketTimeMs);
    EXPECT_EQ(0u, history().m_maxPacketRoundTripBPS);
    EXPECT_EQ(0u, flow->useRate());
    EXPECT_EQ(2000u, flow->outstandingLimit());
}

TEST_F(FlowControl, AnAcknowledgementAppliesOnceAndOnlyToAPacketSent)
{
    send(10000, 1000);
    send(10010, 2000);
    const struct {
        int number;
        uint64_t bytes, packets;
    } steps[] = {
        {3, 3000, 2},  // never sent
        {0, 3000, 2},  {-5, 3000, 2},
        {1, 2000, 1},  // the packet's own bytes
        {1, 2000, 1},  // a repeat changes nothing
        {2, 0, 0},     {2, 0, 0}, {1, 0, 0},  // nothing goes below 0
    };
    // The time advances before each step, so packet 1 is first acknowledged at the fourth step, at
    // 10140. Its repeat at 10150 must not overwrite that; packet 2 follows at 10160.
    uint64_t time = 10100;
    for (const auto& s : steps) {
        ack(s.number, time += 10);
        EXPECT_EQ(s.bytes, history().m_outstandingBytes) << "ack " << s.number;
        EXPECT_EQ(s.packets, history().m_outstandingPackets) << "ack " << s.number;
    }
    // The first acknowledgement's time stays with its packet.
    EXPECT_EQ(10140u, history().fromMostRecent(1).m_acknowledgeTime);
    EXPECT_EQ(10160u, history().fromMostRecent(0).m_acknowledgeTime);
}

TEST_F(FlowControl, TheRingGrowsInFrontOfUnacknowledgedPackets)
{
    detector().supports = false;
    for (int n = 1; n <= 999; ++n)
        send(10000 + uint64_t(n), 100);
    // 999 unacknowledged packets still leave one of the 1000 records free. The ring grows by 10 as
    // soon as a written packet uses up the last free record, before the next one could overwrite a
    // packet still waiting.
    EXPECT_EQ(1000, history().size());
    send(20000, 100);  // the 1000th unacknowledged packet
    EXPECT_EQ(1010, history().size());
    for (int n = 1001; n <= 1010; ++n)
        send(20000 + uint64_t(n), 100);
    // The 1010th packet filled the ring again, hence a second step of 10.
    EXPECT_EQ(1020, history().size());
    EXPECT_EQ(101000u, history().m_outstandingBytes);
    // Every packet is still there to be acknowledged.
    for (int n = 1; n <= 1010; ++n)
        ack(n, 30000 + uint64_t(n));
    EXPECT_EQ(0u, history().m_outstandingBytes);
    EXPECT_EQ(0u, history().m_outstandingPackets);
}

TEST_F(FlowControl, OutOfOrderAcknowledgementsNeverLoseAPacket)
{
    // A browser acknowledging in any order, repeating itself and naming
    // packets never sent, against a plain record of what is outstanding.
    detector().supports = false;
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(7);
    std::map<int, int> outstanding;
    uint64_t time = 10000;
    FlowControlPacketHistory fresh;  // reused: its ring is not made anew each step
    for (int step = 0; step < 6000; ++step) {
        // Time moves on by 1 to 5 ms each step, so no round trip lasts 0 ms and each first
        // acknowledgement of a sent packet is a usable sample.
        time += 1 + random() % 5;
        if (random() % 100 < 55) {
            const int bytes = 1 + int(random() % 5000);
            outstanding[send(time, bytes)] = bytes;
        } else {
            // The numbers run from -1 to packetNumber + 1, which covers packets sent, repeats,
            // numbers below the first packet and one not yet written. Adding 3 keeps the divisor
            // above 0 before the first send.
            const int number = int(random() % uint32_t(packetNumber + 3)) - 1;
            ack(number, time);
            // Erasing an unknown number does nothing, which is what the history must do with
            // repeats and packets never sent.
            outstanding.erase(number);
        }
        uint64_t bytes = 0;
        for (const auto& entry : outstanding)
            bytes += uint64_t(entry.second);
        ASSERT_EQ(bytes, history().m_outstandingBytes) << "step " << step;
        ASSERT_EQ(outstanding.size(), history().m_outstandingPackets) << "step " << step;
        // Figures an evaluation kept (rather than walk the ring again) are
        // those a new walk finds.
        fresh = history();
        // The walk runs on a copy, so the live history keeps its figures for the comparison.
        fresh.CalculateMetricsByWalk(nullptr);
        ASSERT_EQ(fresh.m_sendRateBPS, history().m_sendRateBPS) << "step " << step;
        ASSERT_EQ(fresh.m_acknowledgeRateBPS, history().m_acknowledgeRateBPS) << "step " << step;
        ASSERT_EQ(fresh.m_maxPacketRoundTripBPS, history().m_maxPacketRoundTripBPS) << "step " << step;
        ASSERT_EQ(fresh.m_averagePacketTimeMs, history().m_averagePacketTimeMs) << "step " << step;
        ASSERT_EQ(fresh.m_packetsInBlock, history().m_packetsInBlock) << "step " << step;
    }
    // Guards the test itself: the load must have outgrown the initial ring, or growth amid
    // out-of-order acknowledgements would go untested.
    EXPECT_GT(history().size(), FlowControlPacketHistory::kInitialRecords);
    const std::map<int, int> rest = outstanding;
    for (const auto& entry : rest)
        ack(entry.first, time += 1);
    EXPECT_EQ(0u, history().m_outstandingBytes);
}

TEST_F(FlowControl, AtItsLargestTheRingGivesUpTheOldestPacket)
{
    detector().supports = false;
    const int beyond = 5;
    // Packet n carries n bytes, so giving up or subtracting the wrong packet shows in the byte
    // sum.
    for (int n = 1; n <= FlowControlPacketHistory::kMaxRecords + beyond; ++n)
        send(10000 + uint64_t(n), n);
    EXPECT_EQ(FlowControlPacketHistory::kMaxRecords, history().size());
    // At its maximum the ring grows no further, and each packet past kMaxRecords pushes one out, 5
    // in all.
    EXPECT_EQ(uint64_t(beyond), history().packetsGivenUp());
    // Every packet written counts, in the ring or not: 1 ... beyond + max.
    const uint64_t first = beyond + 1, last = FlowControlPacketHistory::kMaxRecords + beyond;
    EXPECT_EQ(last * (last + 1) / 2, history().m_outstandingBytes);
    EXPECT_EQ(last, history().m_outstandingPackets);
    // The packets that left the ring stop counting when acknowledged.
    for (int n = 1; n <= beyond; ++n)
        ack(n, 30000);
    EXPECT_EQ(uint64_t(FlowControlPacketHistory::kMaxRecords), history().m_outstandingPackets);
    // The five acknowledgements took off 1 + 2 + 3 + 4 + 5 = 15 bytes although the ring no longer
    // holds those packets. What remains is the sum from 6 to last.
    EXPECT_EQ((first + last) * (last - first + 1) / 2, history().m_outstandingBytes);
    EXPECT_EQ(0u, history().givenUpWaiting());
    for (int n = beyond + 1; n <= int(last); ++n)
        ack(n, 30000 + uint64_t(n));
    EXPECT_EQ(0u, history().m_outstandingBytes);
    EXPECT_EQ(0u, history().m_outstandingPackets);
}

TEST_F(FlowControl, ABrowserThatStopsAcknowledgingPassesTheHardCap)
{
    // Flow control off, 12,000 packets of 2,000 bytes never acknowledged,
    // more than the ring keeps: all 24,000,000 bytes count (not the ring's
    // 20,000,000), so the cap of 20,000,000 holds output (collapse) or, for a
    // detector that cannot hold it, ends the session once at the timer pass.
    for (bool collapsing : {true, false}) {
        SCOPED_TRACE(collapsing);
        WebSocketsFlowControl::Limits limits;
        limits.hardCapBytes = 20000000;
        make(limits);
        // The logs outlive make(), so entries of the first pass would otherwise be counted in the
        // second.
        machineLog->cancels.clear();
        socketLog->logLines.clear();
        detector().supports = collapsing;
        // With the switch off the ordinary limit no longer turns collapse on, which leaves the
        // hard cap as the cause of what follows.
        flags().useFlowControl = false;
        for (int n = 1; n <= 12000; ++n)
            send(10000 + uint64_t(n), 2000);
        EXPECT_EQ(24000000u, history().m_outstandingBytes);
        EXPECT_TRUE(flow->overHardCap());
        EXPECT_EQ(collapsing, detector().collapse);
        EXPECT_TRUE(machineLog->cancels.isEmpty()) << "never inside a packet's send";
        // The second pass must add nothing: still one log line, and no second cancel.
        flow->PacketTimerInterrupt();
        flow->PacketTimerInterrupt();
        const QStringList lines = socketLog->logLines.filter(QStringLiteral("above the limit of 20000000"));
        EXPECT_EQ(1, lines.size());
        if (collapsing) {
            EXPECT_TRUE(machineLog->cancels.isEmpty());
        } else {
            EXPECT_EQ(QList<int>{int(eClosedByPortavo)}, machineLog->cancels);
            EXPECT_TRUE(lines.value(0).contains(QStringLiteral("session ended")));
        }
    }
}

// One packet of 1000 bytes written at 2000 and acknowledged at 2100: a
// round trip of 100 ms, a use rate of 35000 B/s and a limit of
// (100 + 150) x 35000 / 1000 = 8750 bytes.
void warm(FlowControlFixture& f)
{
    const int first = f.send(2000, 1000);
    f.ack(first, 2100);
    // 1000 bytes in 100 ms are 10000 B/s. A single packet gives no block rates, so one packet's
    // rate is used with the larger margin: 10000 + 25000 rather than 1.2 x 10000.
    ASSERT_EQ(35000u, f.flow->useRate());
}

TEST_F(FlowControl, CollapseDecisions)
{
    struct Row {
        const char* name;
        bool warmFirst;
        std::function<void(FlowControlFixture&)> steps;
        QStringList calls;
        // 0 when no too-fast stretch is being timed, otherwise the time it began.
        uint64_t tooFastSince;
    };
    // The warmed rows rest on the limit of 8750 bytes: 5000 is below it, 9000 above it, and 50000
    // above five times it, 43750.
    const Row rows[] = {
        {"O <= L, collapsed, half a round trip since the last send: send", true,
         [](FlowControlFixture& f) {
             // The send comes 1000 ms after warm's packet at 2000, well past half of the 100 ms
             // round trip.
             f.detector().collapse = true;
             f.send(3000, 5000);
         },
         {"send"}, 0},
        {"O <= L, collapsed, less than half a round trip: nothing", true,
         [](FlowControlFixture& f) {
             f.send(2100, 100);
             // Set after the first send, which comes 100 ms after warm's packet and would itself
             // ask for the collapsed frames. The second follows after 20 ms, less than the 50
             // needed.
             f.detector().collapse = true;
             f.send(2120, 100);
         },
         {}, 0},
        {"O <= L with a frame-rate limit: nothing", true,
         [](FlowControlFixture& f) {
             // The steps are otherwise those of the first row, so the missing "send" is due to the
             // frame-rate limit.
             f.flags().m_flowControlMaxFps = 8;
             f.detector().collapse = true;
             f.send(3000, 5000);
         },
         {}, 0},
        {"O = 0, collapsed, changes waiting: send, collapse stays", true,
         [](FlowControlFixture& f) {
             const int n = f.send(3000, 5000);
             // Set once the packet is written, so that the recorded call comes from the
             // acknowledgement that brings the outstanding bytes to 0.
             f.detector().collapse = true;
             f.detector().deferred = true;
             f.ack(n, 3100);
         },
         {"send"}, 0},
        {"O = 0, collapsed, nothing waiting: off", true,
         [](FlowControlFixture& f) {
             const int n = f.send(3000, 5000);
             f.detector().collapse = true;
             f.ack(n, 3100);
             // The time kept is 3000, when the packet was sent, not 3100, when its acknowledgement
             // ended collapse mode.
             EXPECT_EQ(3000u, f.flow->collapseLeftTime());
         },
         {"off"}, 0},
        {"always: on at the next packet; O = 0 with changes waiting: send, collapse stays", true,
         [](FlowControlFixture& f) {
             // 100 bytes are far below the limit, so it is this switch that turns collapse on.
             f.flags().useFlowControlAlways = true;
             const int n = f.send(3000, 100);
             f.detector().deferred = true;
             f.ack(n, 3100);
         },
         {"on", "send"}, 0},
        {"always: O = 0 with nothing waiting: collapse stays", true,
         [](FlowControlFixture& f) {
             f.flags().useFlowControlAlways = true;
             // The same drain without the switch ends in "off"; here no such call may follow.
             f.ack(f.send(3000, 100), 3100);
         },
         {"on"}, 0},
        {"O > L within 499 ms of a screen copy, O <= 5 L: held as it is", true,
         [](FlowControlFixture& f) { f.send(3000, 9000, true); }, {}, 0},
        {"O > 5 L after a screen copy: too fast", true, [](FlowControlFixture& f) { f.send(3000, 50000, true); }, {},
         3000},
        {"O > L within 999 ms of sound: on at once", true,
         [](FlowControlFixture& f) {
             // The sound was 500 ms earlier, so collapse does not wait until the rate has been too
             // fast for 100 ms.
             f.send(3000, 9000, false, 2500);
             // 29166 equals the use rate of 35000 divided by 1.2, cut to a whole number.
             EXPECT_EQ(29166u, f.history().m_lastBlockTooFastRate);
         },
         {"on"}, 3000},
        {"O > L within 999 ms of sound, flow control off: noted only", true,
         [](FlowControlFixture& f) {
             // The start of the too-fast stretch is still kept with the switch off, but the
             // detector is not asked for anything.
             f.flags().useFlowControl = false;
             f.send(3000, 9000, false, 2500);
         },
         {}, 3000},
        {"O > L within 499 ms of leaving collapse: on", true,
         [](FlowControlFixture& f) {
             const int n = f.send(3000, 100);
             f.detector().collapse = true;
             // This ends collapse mode with a leaving time of 3000. The burst at 3200 is 200 ms
             // later, within the 499, so it turns collapse back on at once and starts no too-fast
             // timing.
             f.ack(n, 3050);
             f.send(3200, 9000);
         },
         {"off", "on"}, 0},
        {"O > L: on once too fast for 100 ms", true,
         [](FlowControlFixture& f) {
             f.send(3000, 9000);
             EXPECT_EQ(3000u, f.flow->tooFastSince());
             // 99 ms of being too fast is one short; the packet at 3100 completes the 100 ms.
             f.send(3099, 100);
             EXPECT_TRUE(f.detector().calls.isEmpty());
             f.send(3100, 100);
         },
         {"on"}, 3000},
        {"O > L for 100 ms, flow control off: never on", true,
         [](FlowControlFixture& f) {
             f.flags().useFlowControl = false;
             f.send(3000, 9000);
             f.send(3100, 100);
             // Even 500 ms over the limit changes nothing while the switch is off.
             f.send(3500, 100);
         },
         {}, 3000},
        {"O > L at a rate below 300 B/s: on at the second look", false,
         [](FlowControlFixture& f) {
             // Without warm the use rate is 0 and the limit 2000, so 3000 bytes exceed it. The
             // next packet turns collapse on after 1 ms instead of 100.
             f.send(2000, 3000);
             EXPECT_TRUE(f.detector().calls.isEmpty());
             f.send(2001, 10);
         },
         {"on"}, 2000},
        {"O <= L again: the too-fast time is cleared", true,
         [](FlowControlFixture& f) {
             const int n = f.send(3000, 9000);
             // Collapse was not on yet, so the drain clears the time without an "off" call.
             f.ack(n, 3050);
         },
         {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        if (row.warmFirst)
            warm(*this);
        // Drops any calls made while warming up, so the list holds the row's own.
        detector().calls.clear();
        row.steps(*this);
        EXPECT_EQ(row.calls, detector().calls);
        EXPECT_EQ(row.tooFastSince, flow->tooFastSince());
        // Deciding never writes to the browser.
        EXPECT_TRUE(socketLog->written.isEmpty());
        EXPECT_TRUE(socketLog->pending.isEmpty());
    }
}

TEST_F(FlowControl, AboveTheHardCapOutputIsHeldWhateverTheSwitchesSay)
{
    WebSocketsFlowControl::Limits limits;
    limits.hardCapBytes = 20000;
    make(limits);
    flags().useFlowControl = false;
    warm(*this);
    const auto heldLines = [this] {
        return socketLog->logLines.filter(QStringLiteral("display output held")).size();
    };
    // 25000 bytes pass the cap of 20000, which turns collapse on at this very packet, without the
    // 100 ms wait and despite the switch.
    const int a = send(3000, 25000);
    EXPECT_EQ(QStringList{"on"}, detector().calls);
    EXPECT_TRUE(flow->overHardCap());
    // Outstanding rises to 26000, but output is already held, so there is neither a second request
    // nor a second log line.
    const int b = send(3100, 1000);
    EXPECT_EQ(QStringList{"on"}, detector().calls);
    EXPECT_EQ(1, heldLines()) << "once per episode";
    // Drained: collapse mode ends as usual; a second episode is logged again.
    ack(b, 3200);
    // Packet a alone still accounts for 25000 bytes, above the cap.
    EXPECT_TRUE(flow->overHardCap());
    ack(a, 3210);
    EXPECT_EQ((QStringList{"on", "off"}), detector().calls);
    EXPECT_FALSE(flow->overHardCap());
    // The total fell to 0 in between, so passing the cap again starts a new episode, and its log
    // line names the 30000 bytes outstanding.
    send(4000, 30000);
    EXPECT_EQ((QStringList{"on", "off", "on"}), detector().calls);
    EXPECT_EQ(2, heldLines());
    EXPECT_TRUE(socketLog->logLines.last().contains(QStringLiteral("30000"))) << qPrintable(socketLog->logLines.last());
}

TEST_F(FlowControl, TheTimerPassSendsWhatAlwaysOnCollapseMerged)
{
    const struct {
        const char* name;
        bool always, supports, outstanding;
        QStringList calls;
    } cases[] = {
        {"always, nothing outstanding", true, true, false, {"send"}},
        {"always, a packet outstanding", true, true, true, {}},
        {"not always", false, true, false, {}},
        {"detector without collapse mode", true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // Sent before the always switch is set, so this packet does not turn collapse on; its part
        // is to keep the outstanding bytes above 0.
        if (c.outstanding)
            send(3000, 100);
        flags().useFlowControlAlways = c.always;
        detector().supports = c.supports;
        detector().collapse = true;
        detector().deferred = true;
        detector().calls.clear();
        flow->PacketTimerInterrupt();
        EXPECT_EQ(c.calls, detector().calls);
    }
    // Nothing waiting: nothing asked.
    make();
    flags().useFlowControlAlways = true;
    // Same state as the first case except that deferred is still false on the new RDP side, so no
    // "send" may come.
    detector().collapse = true;
    flow->PacketTimerInterrupt();
    EXPECT_TRUE(detector().calls.isEmpty());
}

TEST_F(FlowControl, TracesFollowTheLogLevelAndTheSessionsFlags)
{
    // Level 2 starts the per-packet traces and level 3 adds the rates; levels 0 and 1 stay silent.
    const struct {
        int level;
        bool packets, summary;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        make();
        // Must follow make(), which brings a new RDP side with flags of its own. make() also
        // restarts the numbering, hence packet 1 in the traces.
        flags().debugPacketSizeLogLevel = c.level;
        sessiontest::MessageCapture capture;
        const int n = send(3000, 1234);
        ack(n, 3100);
        EXPECT_EQ(c.packets, capture.contains(QStringLiteral("PacketSent current.m_packetNumber=1;")));
        EXPECT_EQ(c.packets, capture.contains(QStringLiteral("info.m_PhysicalSize=1234;")));
        EXPECT_EQ(c.packets, capture.contains(QStringLiteral("PacketAcknowledged packetId=1;")));
        EXPECT_EQ(c.packets, capture.contains(QStringLiteral("StartStopAsNecessary")));
        EXPECT_EQ(c.summary, capture.contains(QStringLiteral("kbps(m_sendRateBPS)=")));
    }
}

TEST_F(FlowControl, WithTheRdpSessionGoneRatesGoOnAndNothingIsDecided)
{
    // Level 3 would trace each packet, so the silence checked at the end shows that the flags are
    // no longer reached.
    flags().debugPacketSizeLogLevel = 3;
    warm(*this);
    // rdp is null after this, so detector() and flags(), which dereference it, must not be called
    // any more.
    dropRdpSession();
    sessiontest::MessageCapture capture;
    // 50000 bytes are far above warm's limit of 8750, so with an RDP session this packet would
    // count as too fast.
    const int n = send(3000, 50000);
    EXPECT_EQ(50000u, history().m_outstandingBytes);
    ack(n, 3050);
    EXPECT_EQ(0u, history().m_outstandingBytes);
    // The 50 ms round trip replaces warm's 100 ms as the fastest.
    EXPECT_EQ(50u, history().m_fastestPacketTimeMs) << "the rates are still updated";
    // The flags went with the session: no trace.
    EXPECT_FALSE(capture.contains(QStringLiteral("PacketSent")));
}

TEST_F(FlowControl, TheFactoryMakesTheVariantAskedFor)
{
    // The temporary unique_ptr lives to the end of the full expression, so the cast looks at a
    // live object, which is destroyed right after the check.
    EXPECT_NE(nullptr, dynamic_cast<WebSocketFlowControlThroughput_V1*>(
                           WebSocketsFlowControl::ClassFactory(session.get(), true).get()));
    EXPECT_NE(nullptr,
              dynamic_cast<WebSocketFlowControlNoOp*>(WebSocketsFlowControl::ClassFactory(session.get(), false).get()));
}

} // namespace
