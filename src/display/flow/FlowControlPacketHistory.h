#pragma once

// The ring of the most recent packets of a browser session's display
// output with the figures the throughput flow control decides from.

#include "gateway/session/DisplayContract.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// One packet of the ring: when it was made and acknowledged, what was
// outstanding around it, its number and sizes.
struct PacketRoundTripInfo {
    uint64_t m_startTime = 0;
    // Session clock when the acknowledgement was applied; 0 while there is
    // none.
    uint64_t m_acknowledgeTime = 0;
    uint64_t m_outstandingBeforeSend = 0;
    uint64_t m_outstandingAfterAcknowledge = 0;
    // The sizes of the creation record (never negative), widened where
    // they are read.
    uint32_t m_LogicalSize = 0;
    uint32_t m_PhysicalSize = 0;
    int m_packetNumber = 0;
    // The record holds a packet (a record made room for holds none) and
    // whether the browser has acknowledged it. An acknowledgement applies
    // once, to a packet not yet acknowledged.
    bool m_used = false;
    bool m_acknowledged = false;
};

// The ring of packet records and the rates derived from it.
class FlowControlPacketHistory {
public:
    // The ring starts with this many records and grows by kGrowthRecords
    // whenever every record holds an unacknowledged packet, up to
    // kMaxRecords. Beyond that the oldest unacknowledged packet leaves the
    // ring rather than grow it without bound for a browser that stopped
    // acknowledging; its number and size are kept aside, so its bytes still
    // count as outstanding until the browser acknowledges it.
    static constexpr int kInitialRecords = 1000;
    static constexpr int kGrowthRecords = 10;
    static constexpr int kMaxRecords = 10000;
    // Packets kept aside so. Above the hard cap no more output goes, so a
    // browser that stopped reading leaves far fewer; beyond this the oldest
    // is forgotten and its bytes stay outstanding for good (output is held
    // rather than queued without bound).
    static constexpr size_t kMaxGivenUpPackets = 100000;

    FlowControlPacketHistory();

    // A packet written; traces go through `flags` when not null.
    void PacketSent(const PacketCreationInfo& info, const IDebugSwitches* flags);
    // The browser acknowledged packet `packetId` at `now`. Answers whether
    // it applied: a number not sent, or one already acknowledged, changes
    // nothing.
    bool PacketAcknowledged(int packetId, uint64_t now, const IDebugSwitches* flags);
    // The block and round-trip figures from the most recent records, from
    // running sums over the ring (a tree of partial sums kept as records
    // are written and acknowledged), so an evaluation does not read every
    // record of the last seconds.
    void CalculateMetrics(const IDebugSwitches* flags);
    // The same figures by reading the records one by one from the newest,
    // as the rules are written: what CalculateMetrics must always agree
    // with (checked by the tests and the fuzz target), and what it falls
    // back to for clock values too large for the running sums.
    void CalculateMetricsByWalk(const IDebugSwitches* flags);
    // Records the last evaluation read (or would have read), from the newest.
    int lastWalkLength() const { return m_lastWalk; }
    // Whether what CalculateMetrics would find now is exactly what a walk
    // finds (a check that copies nothing, for the tests and the fuzz target).
    bool evaluationAgreesWithWalk() const;
    // Whether CalculateMetrics would find what it found the last time: no
    // acknowledgement since, and every packet since sent while others were
    // outstanding, none of them in place of a record the last walk read.
    bool metricsCurrent() const { return m_metricsCurrent; }
    void ClearCounters();

    // Ring position of the i-th most recent record, and that record.
    int fromMostRecentIdx(int i) const;
    const PacketRoundTripInfo& fromMostRecent(int i) const { return m_records[size_t(fromMostRecentIdx(i))]; }

    int size() const { return int(m_records.size()); }
    int recordCount() const { return m_recordCount; }
    int writeIndex() const { return m_writeIndex; }
    // Packets given up because the ring was at its largest.
    uint64_t packetsGivenUp() const { return m_packetsGivenUp; }
    // Of those, the ones still unacknowledged whose acknowledgement would
    // be applied.
    size_t givenUpWaiting() const { return m_givenUp.size(); }
    // What the packets outside the ring add to the outstanding count: those
    // waiting and those forgotten beyond kMaxGivenUpPackets.
    uint64_t asideBytes() const { return m_asideBytes; }
    uint64_t asidePackets() const { return m_givenUp.size() + m_forgottenPackets; }
    uint64_t forgottenPackets() const { return m_forgottenPackets; }

    uint64_t m_outstandingBytes = 0;
    uint64_t m_outstandingPackets = 0;
    int m_sendNewestPosition = -999;
    int m_sendOldestPosition = -999;
    int m_ackNewestPosition = -999;
    int m_ackOldestPosition = -999;
    uint64_t m_sendRateBPS = 0;
    uint64_t m_acknowledgeRateBPS = 0;
    uint64_t m_fastestPacketTimeMs = 5000;
    uint64_t m_roundTripSum = 0;
    uint64_t m_roundTripSamples = 0;
    int64_t m_averagePacketTimeMs = -1;
    int m_packetsInBlock = 0;
    uint64_t m_newestAcknowledgeTime = 0;
    uint64_t m_oldestAcknowledgeTime = 0;
    uint64_t m_bytesSentInBlock = 0;
    uint64_t m_bytesAcknowledgedInBlock = 0;
    uint64_t m_windowReference = 0;
    uint64_t m_maxPacketRoundTripBPS = 0;
    uint64_t m_lastBlockTooFastRate = 0;
    uint64_t m_avgMsPerPacket = 0;

private:
    // What an evaluation finds, before the rates are worked out from it.
    struct WalkFigures {
        int newest = -1;  // distances from the newest record
        int oldest = -1;
        int newestPosition = -999;
        int oldestPosition = -999;
        uint64_t blockBytes = 0;
        int blockPackets = 0;
        uint64_t newestAcknowledge = 0;
        uint64_t oldestAcknowledge = 0;
        uint64_t windowReference = 0;
        bool haveFastest = false;
        uint64_t fastestSize = 0;
        uint64_t fastestTrip = 1;
        uint64_t fastestTime = 0;
        uint64_t tripSum = 0;
        uint64_t tripSamples = 0;
        int walked = 0;
        bool operator==(const WalkFigures& other) const;
    };
    // Partial sums of a range of ring positions, for the block (records
    // acknowledged, records sent with nothing outstanding) and for the
    // round-trip samples (records acknowledged after they were sent).
    struct RangeSums {
        // Fields read together lie together.
        int32_t nothingBefore = 0;
        int32_t acknowledged = 0;
        int64_t earliestAcknowledge = INT64_MAX;
        int32_t samples = 0;
        // The fastest sample by size / round trip; on a tie the one read
        // first (the newer).
        uint32_t fastestSize = 0;
        int64_t earliestSampleAcknowledge = INT64_MAX;
        uint64_t acknowledgedBytes = 0;
        uint64_t tripSum = 0;  // saturating
        uint64_t shortestTrip = UINT64_MAX;
        uint64_t fastestTrip = 1;
        int32_t fastestPosition = -1;
    };
    // Which figures a sum over a range is wanted for.
    enum class SumsOf { Block, Samples };
    static RangeSums sumsOf(const PacketRoundTripInfo& record, int position);
    // The sums of two ranges, `first` read before `second` by a walk.
    static RangeSums combine(const RangeSums& first, const RangeSums& second);
    void rebuildSums();
    void updateSums(int position);
    // The highest (or lowest) position in [low, high] whose record matches,
    // or -1; a predicate on sums that holds when it holds for one record.
    template <class Predicate>
    int findPosition(int low, int high, bool highest, const Predicate& matches) const;
    // Adds the sums of positions [low, high] to `into`, read after it: the
    // block's count and bytes, or the samples' figures.
    template <SumsOf part>
    void sumPositions(int low, int high, RangeSums& into) const;
    template <SumsOf part>
    static void add(RangeSums& into, const RangeSums& later);
    // The walk distances [from, to] as at most two ranges of positions, in
    // the order a walk reads them; answers how many.
    int positionRanges(int from, int to, int ranges[2][2]) const;
    // `nearFirst`: read the newest few records one by one before searching.
    template <class Predicate>
    int firstInWalk(int from, int to, const Predicate& matches, bool nearFirst) const;
    template <class Predicate>
    int lastInWalk(int from, int to, const Predicate& matches) const;
    template <SumsOf part>
    RangeSums sumOverWalk(int from, int to) const;
    int distanceOf(int position) const;
    WalkFigures figuresBySums() const;
    WalkFigures figuresByWalk() const;
    void applyFigures(const WalkFigures& figures, const IDebugSwitches* flags);

    // Ring position of the unacknowledged record of packet `packetId`, or -1.
    int findUnacknowledged(int packetId) const;
    // Makes kGrowthRecords empty records at `position`, the records from
    // there on moving up (they are the oldest).
    void makeRoomAt(int position);

    // Unacknowledged packets that left the ring, oldest first: number, size.
    std::deque<std::pair<int, uint32_t>> m_givenUp;
    bool m_givenUpSorted = true;  // by packet number
    uint64_t m_asideBytes = 0;
    uint64_t m_forgottenPackets = 0;
    std::vector<PacketRoundTripInfo> m_records;
    int m_writeIndex = 0;
    int m_recordCount = 0;
    uint64_t m_packetsGivenUp = 0;
    bool m_givenUpLogged = false;
    bool m_metricsCurrent = false;
    // Records the last CalculateMetrics read, from the newest.
    int m_lastWalk = 0;
    // The partial sums: a binary tree over the ring positions, leaves from
    // m_leaves on. Acknowledgement times are compared as signed numbers in
    // it; from the first one beyond kLargestSummedTime on, the walk is used.
    static constexpr uint64_t kLargestSummedTime = uint64_t(1) << 62;
    std::vector<RangeSums> m_sums;
    int m_leaves = 0;
    bool m_sumsUsable = true;
};
