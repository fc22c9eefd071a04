#include "display/flow/FlowControlPacketHistory.h"

#include "display/flow/FlowControlArithmetic.h"
#include "gateway/session/IDisplayBrowser.h"
#include "shell/CommandLine.h"
#include "shell/Trace.h"

#include <QMutexLocker>
#include <QString>

#include <algorithm>
#include <limits>

using namespace flowcontrol;

// ---------------------------------------------------------------------------
// FlowControlPacketHistory

FlowControlPacketHistory::FlowControlPacketHistory() : m_records(size_t(kInitialRecords))
{
    rebuildSums();
}

int FlowControlPacketHistory::fromMostRecentIdx(int i) const
{
    // The ring holds, from the write index on: the records never written,
    // then the oldest record up to the newest one.
    const int position = m_writeIndex - 1 - i;
    return position < 0 ? position + size() : position;
}

void FlowControlPacketHistory::makeRoomAt(int position)
{
    const int room = std::min(kGrowthRecords, kMaxRecords - size());
    if (room <= 0)
        return;
    m_records.insert(m_records.begin() + position, size_t(room), PacketRoundTripInfo());
    // The records from there on moved: the sums are made anew (growth is
    // rare, and bounded by kMaxRecords).
    rebuildSums();
}

void FlowControlPacketHistory::PacketSent(const PacketCreationInfo& info, const IDebugSwitches* flags)
{
    // A record is never written over while its packet is unacknowledged:
    // the ring makes room in front of it. At the ring's largest, the oldest
    // packet leaves the ring instead; it stays outstanding, kept aside.
    if (m_records[size_t(m_writeIndex)].m_used && !m_records[size_t(m_writeIndex)].m_acknowledged) {
        if (size() < kMaxRecords) {
            makeRoomAt(m_writeIndex);
        } else {
            const PacketRoundTripInfo& oldest = m_records[size_t(m_writeIndex)];
            if (m_givenUp.size() >= kMaxGivenUpPackets) {
                m_givenUp.pop_front();
                ++m_forgottenPackets;
            }
            if (!m_givenUp.empty() && oldest.m_packetNumber <= m_givenUp.back().first)
                m_givenUpSorted = false;
            m_givenUp.emplace_back(oldest.m_packetNumber, oldest.m_PhysicalSize);
            m_asideBytes += oldest.m_PhysicalSize;
            ++m_packetsGivenUp;
            m_metricsCurrent = false;
            if (!m_givenUpLogged) {
                m_givenUpLogged = true;
                qWarning("Flow control: %d packets unacknowledged; the oldest ones leave the packet history but "
                         "stay outstanding",
                         kMaxRecords);
            }
        }
    }
    // Whether the figures of the last evaluation still hold after this
    // packet: a packet sent while others are outstanding is skipped by the
    // walk, so unless it takes the place of a record the walk read, nothing
    // the walk finds changes.
    const bool overwrites = m_records[size_t(m_writeIndex)].m_used;
    const bool stillCurrent =
        m_metricsCurrent && m_outstandingBytes != 0 && (!overwrites || m_lastWalk < m_recordCount);
    if (m_recordCount < size())
        ++m_recordCount;

    PacketRoundTripInfo& current = m_records[size_t(m_writeIndex)];
    current = PacketRoundTripInfo();
    current.m_startTime = info.time;
    current.m_packetNumber = info.packetNumber;
    current.m_LogicalSize = uint32_t(std::max(info.m_LogicalSize, 0));
    current.m_PhysicalSize = uint32_t(std::max(info.m_PhysicalSize, 0));
    current.m_outstandingBeforeSend = m_outstandingBytes;
    current.m_used = true;
    m_metricsCurrent = stillCurrent;
    // A walk now would read this record too (and skip it).
    if (stillCurrent)
        ++m_lastWalk;
    m_outstandingBytes = addSaturated(m_outstandingBytes, current.m_PhysicalSize);
    ++m_outstandingPackets;
    updateSums(m_writeIndex);

    if (tracing(flags, 1))
        traceStream() << StartOfDebugMessage("PacketSent")
                      << item("current.m_packetNumber", current.m_packetNumber).constData()
                      << item("current.m_startTime", qulonglong(current.m_startTime)).constData()
                      << item("info.m_LogicalSize", info.m_LogicalSize).constData()
                      << item("info.m_PhysicalSize", info.m_PhysicalSize).constData()
                      << item("current.m_outstandingBeforeSend", qulonglong(current.m_outstandingBeforeSend))
                             .constData()
                      << EndOfDebugMessage();

    // Every record holds an unacknowledged packet: room after the newest,
    // where the next one goes.
    if (m_outstandingPackets >= uint64_t(size()) && size() < kMaxRecords)
        makeRoomAt(m_writeIndex + 1);
    m_writeIndex = (m_writeIndex + 1) % size();
}

int FlowControlPacketHistory::findUnacknowledged(int packetId) const
{
    if (m_recordCount == 0)
        return -1;
    const auto matches = [this, packetId](int position) {
        const PacketRoundTripInfo& r = m_records[size_t(position)];
        return r.m_used && !r.m_acknowledged && r.m_packetNumber == packetId;
    };
    // Packets are numbered one after the other: the record of a number is
    // found at once by its distance from the newest.
    const int64_t distance = int64_t(fromMostRecent(0).m_packetNumber) - packetId;
    if (distance >= 0 && distance < m_recordCount && matches(fromMostRecentIdx(int(distance))))
        return fromMostRecentIdx(int(distance));
    for (int i = 0; i < m_recordCount; ++i)
        if (matches(fromMostRecentIdx(i)))
            return fromMostRecentIdx(i);
    return -1;
}

bool FlowControlPacketHistory::PacketAcknowledged(int packetId, uint64_t now, const IDebugSwitches* flags)
{
    const int position = findUnacknowledged(packetId);
    if (position < 0) {
        // A packet that left the ring: its bytes stop counting; it has no
        // record for the rates.
        // Numbered one after the other as the browser session numbers them:
        // found by halving; in any other order, one by one.
        const auto kept =
            m_givenUpSorted
                ? std::lower_bound(m_givenUp.begin(), m_givenUp.end(), packetId,
                                   [](const std::pair<int, uint32_t>& p, int id) { return p.first < id; })
                : std::find_if(m_givenUp.begin(), m_givenUp.end(),
                               [packetId](const std::pair<int, uint32_t>& p) { return p.first == packetId; });
        if (kept == m_givenUp.end() || kept->first != packetId)
            return false;
        m_outstandingBytes -= std::min<uint64_t>(m_outstandingBytes, kept->second);
        if (m_outstandingPackets > 0)
            --m_outstandingPackets;
        m_asideBytes -= std::min<uint64_t>(m_asideBytes, kept->second);
        m_givenUp.erase(kept);
        return true;
    }
    PacketRoundTripInfo& current = m_records[size_t(position)];
    m_outstandingBytes -= std::min<uint64_t>(m_outstandingBytes, current.m_PhysicalSize);
    if (m_outstandingPackets > 0)
        --m_outstandingPackets;
    current.m_outstandingAfterAcknowledge = m_outstandingBytes;
    current.m_acknowledgeTime = now;
    current.m_acknowledged = true;
    m_metricsCurrent = false;
    if (now >= kLargestSummedTime)
        m_sumsUsable = false;
    updateSums(position);

    if (tracing(flags, 1))
        traceStream() << StartOfDebugMessage("PacketAcknowledged") << item("packetId", packetId).constData()
                      << item("current.m_PhysicalSize", qulonglong(current.m_PhysicalSize)).constData()
                      << item("m_outstandingBytes", qulonglong(m_outstandingBytes)).constData()
                      << item("Time", qlonglong(signedDifference(now, current.m_startTime))).constData()
                      << EndOfDebugMessage();
    return true;
}

void FlowControlPacketHistory::ClearCounters()
{
    m_sendNewestPosition = m_sendOldestPosition = m_ackNewestPosition = m_ackOldestPosition = -999;
    m_sendRateBPS = 0;
    m_maxPacketRoundTripBPS = 0;
    m_bytesSentInBlock = 0;
    m_bytesAcknowledgedInBlock = 0;
    m_newestAcknowledgeTime = 0;
    m_oldestAcknowledgeTime = 0;
    m_windowReference = 0;
    m_roundTripSum = 0;
    m_roundTripSamples = 0;
    m_packetsInBlock = 0;
    m_averagePacketTimeMs = -1;
}

FlowControlPacketHistory::WalkFigures FlowControlPacketHistory::figuresByWalk() const
{
    bool inBlock = true;
    bool inWindow = true;
    bool haveWindowReference = false;
    // Distances from the newest record of the block's newest and oldest.
    int newest = -1;
    int oldest = -1;
    bool haveFastest = false;
    uint64_t fastestSize = 0;
    uint64_t fastestTrip = 1;
    // The walk's figures are kept in locals (the records could alias the
    // members) and stored once after it.
    uint64_t blockBytes = 0;
    int blockPackets = 0;
    int newestPosition = -999;
    int oldestPosition = -999;
    uint64_t newestAcknowledge = 0;
    uint64_t oldestAcknowledge = 0;
    uint64_t windowReference = 0;
    uint64_t fastestTime = m_fastestPacketTimeMs;
    uint64_t tripSum = 0;
    uint64_t tripSamples = 0;

    const auto takeSample = [&](const PacketRoundTripInfo& r) {
        // No time passed (or a clock that went back): nothing to divide by.
        if (r.m_acknowledgeTime <= r.m_startTime)
            return;
        if (!haveWindowReference) {
            haveWindowReference = true;
            windowReference = r.m_acknowledgeTime;
        } else {
            inWindow = signedDifference(windowReference, r.m_acknowledgeTime) <= kWindowSpanMs;
        }
        const uint64_t roundTrip = r.m_acknowledgeTime - r.m_startTime;
        // The fastest packet by size / round trip, compared without a
        // division per sample; its rate is worked out once below.
        if (!haveFastest || static_cast<unsigned __int128>(r.m_PhysicalSize) * fastestTrip >
                                static_cast<unsigned __int128>(fastestSize) * roundTrip) {
            haveFastest = true;
            fastestSize = r.m_PhysicalSize;
            fastestTrip = roundTrip;
        }
        fastestTime = std::min(fastestTime, roundTrip);
        tripSum = addSaturated(tripSum, roundTrip);
        ++tripSamples;
    };

    // Sums of at most kMaxRecords sizes below 2^32 cannot overflow 64 bits.
    int walked = 0;
    const PacketRoundTripInfo* const records = m_records.data();
    const int ringSize = size();
    int position = m_writeIndex;
    for (int i = 0; i < m_recordCount; ++i) {
        walked = i + 1;
        position = position == 0 ? ringSize - 1 : position - 1;
        const PacketRoundTripInfo& r = records[position];
        const bool acknowledged = r.m_acknowledged;
        const bool nothingBefore = r.m_outstandingBeforeSend == 0;
        if (inBlock) {
            if (!acknowledged) {
                if (nothingBefore) {
                    inBlock = false;
                    if (!inWindow)
                        break;
                }
                continue;
            }
            blockBytes += r.m_PhysicalSize;
            ++blockPackets;
            if (newest < 0) {
                newest = i;
                newestPosition = position;
                newestAcknowledge = r.m_acknowledgeTime;
            }
            oldest = i;
            oldestPosition = position;
            oldestAcknowledge = r.m_acknowledgeTime;
            if (nothingBefore || signedDifference(newestAcknowledge, r.m_acknowledgeTime) > kBlockSpanMs) {
                inBlock = false;
                if (!inWindow)
                    break;
            }
            if (inWindow) {
                takeSample(r);
                if (!inBlock && !inWindow)
                    break;
            }
        } else {
            if (!inWindow)
                break;
            if (!acknowledged)
                continue;
            takeSample(r);
            if (!inWindow)
                break;
        }
    }

    WalkFigures f;
    f.newest = newest;
    f.oldest = oldest;
    f.newestPosition = newestPosition;
    f.oldestPosition = oldestPosition;
    f.blockBytes = blockBytes;
    f.blockPackets = blockPackets;
    f.newestAcknowledge = newestAcknowledge;
    f.oldestAcknowledge = oldestAcknowledge;
    f.windowReference = windowReference;
    f.haveFastest = haveFastest;
    f.fastestSize = fastestSize;
    f.fastestTrip = fastestTrip;
    f.fastestTime = fastestTime;
    f.tripSum = tripSum;
    f.tripSamples = tripSamples;
    f.walked = walked;
    return f;
}

// ---------------------------------------------------------------------------
// The running sums over the ring

FlowControlPacketHistory::RangeSums FlowControlPacketHistory::sumsOf(const PacketRoundTripInfo& r, int position)
{
    RangeSums sums;
    sums.nothingBefore = r.m_outstandingBeforeSend == 0 ? 1 : 0;
    if (!r.m_acknowledged)
        return sums;
    sums.acknowledged = 1;
    sums.earliestAcknowledge = int64_t(r.m_acknowledgeTime);
    sums.acknowledgedBytes = r.m_PhysicalSize;
    // As in the walk: no time passed (or a clock that went back) is no
    // round-trip sample.
    if (r.m_acknowledgeTime > r.m_startTime) {
        const uint64_t trip = r.m_acknowledgeTime - r.m_startTime;
        sums.samples = 1;
        sums.earliestSampleAcknowledge = int64_t(r.m_acknowledgeTime);
        sums.tripSum = trip;
        sums.shortestTrip = trip;
        sums.fastestPosition = position;
        sums.fastestSize = r.m_PhysicalSize;
        sums.fastestTrip = trip;
    }
    return sums;
}

FlowControlPacketHistory::RangeSums FlowControlPacketHistory::combine(const RangeSums& first, const RangeSums& second)
{
    RangeSums sums;
    sums.nothingBefore = first.nothingBefore + second.nothingBefore;
    sums.acknowledged = first.acknowledged + second.acknowledged;
    sums.earliestAcknowledge = std::min(first.earliestAcknowledge, second.earliestAcknowledge);
    // At most kMaxRecords sizes below 2^32: no overflow.
    sums.acknowledgedBytes = first.acknowledgedBytes + second.acknowledgedBytes;
    sums.samples = first.samples + second.samples;
    sums.earliestSampleAcknowledge = std::min(first.earliestSampleAcknowledge, second.earliestSampleAcknowledge);
    sums.tripSum = addSaturated(first.tripSum, second.tripSum);
    sums.shortestTrip = std::min(first.shortestTrip, second.shortestTrip);
    // The walk keeps the first fastest sample and gives it up only for a
    // strictly faster one.
    const bool takeSecond = first.fastestPosition < 0 ||
                            (second.fastestPosition >= 0 &&
                             static_cast<unsigned __int128>(second.fastestSize) * first.fastestTrip >
                                 static_cast<unsigned __int128>(first.fastestSize) * second.fastestTrip);
    const RangeSums& fastest = takeSecond ? second : first;
    sums.fastestPosition = fastest.fastestPosition;
    sums.fastestSize = fastest.fastestSize;
    sums.fastestTrip = fastest.fastestTrip;
    return sums;
}

void FlowControlPacketHistory::rebuildSums()
{
    m_leaves = 1;
    while (m_leaves < size())
        m_leaves *= 2;
    m_sums.assign(size_t(2 * m_leaves), RangeSums());
    for (int position = 0; position < size(); ++position)
        m_sums[size_t(m_leaves + position)] = sumsOf(m_records[size_t(position)], position);
    // A node's higher positions are read first by a walk.
    for (int node = m_leaves - 1; node >= 1; --node)
        m_sums[size_t(node)] = combine(m_sums[size_t(2 * node + 1)], m_sums[size_t(2 * node)]);
}

void FlowControlPacketHistory::updateSums(int position)
{
    int node = m_leaves + position;
    m_sums[size_t(node)] = sumsOf(m_records[size_t(position)], position);
    for (node >>= 1; node >= 1; node >>= 1)
        m_sums[size_t(node)] = combine(m_sums[size_t(2 * node + 1)], m_sums[size_t(2 * node)]);
}

template <class Predicate>
int FlowControlPacketHistory::findPosition(int low, int high, bool highest, const Predicate& matches) const
{
    // The range's nodes, bottom-up: those on its high side come highest
    // first, those on its low side lowest first, and all of the low side
    // lie below all of the high side.
    int lowSide[32], highSide[32];
    int lowCount = 0, highCount = 0;
    for (int l = low + m_leaves, r = high + m_leaves + 1; l < r; l >>= 1, r >>= 1) {
        if (l & 1)
            lowSide[lowCount++] = l++;
        if (r & 1)
            highSide[highCount++] = --r;
    }
    const auto descend = [this, highest, &matches](int node) {
        // A node matches when one of its leaves does.
        while (node < m_leaves) {
            const int preferred = highest ? 2 * node + 1 : 2 * node;
            node = matches(m_sums[size_t(preferred)]) ? preferred : (highest ? 2 * node : 2 * node + 1);
        }
        return node - m_leaves;
    };
    if (highest) {
        for (int k = 0; k < highCount; ++k)
            if (matches(m_sums[size_t(highSide[k])]))
                return descend(highSide[k]);
        for (int k = lowCount - 1; k >= 0; --k)
            if (matches(m_sums[size_t(lowSide[k])]))
                return descend(lowSide[k]);
    } else {
        for (int k = 0; k < lowCount; ++k)
            if (matches(m_sums[size_t(lowSide[k])]))
                return descend(lowSide[k]);
        for (int k = highCount - 1; k >= 0; --k)
            if (matches(m_sums[size_t(highSide[k])]))
                return descend(highSide[k]);
    }
    return -1;
}

template <FlowControlPacketHistory::SumsOf part>
void FlowControlPacketHistory::add(RangeSums& into, const RangeSums& later)
{
    if (part == SumsOf::Block) {
        into.acknowledged += later.acknowledged;
        into.acknowledgedBytes += later.acknowledgedBytes;
        return;
    }
    if (later.samples == 0)
        return;
    if (into.samples == 0) {
        const int32_t acknowledged = into.acknowledged;
        const uint64_t bytes = into.acknowledgedBytes;
        into = later;
        into.acknowledged = acknowledged;
        into.acknowledgedBytes = bytes;
        return;
    }
    into.samples += later.samples;
    into.tripSum = addSaturated(into.tripSum, later.tripSum);
    into.shortestTrip = std::min(into.shortestTrip, later.shortestTrip);
    if (static_cast<unsigned __int128>(later.fastestSize) * into.fastestTrip >
        static_cast<unsigned __int128>(into.fastestSize) * later.fastestTrip) {
        into.fastestPosition = later.fastestPosition;
        into.fastestSize = later.fastestSize;
        into.fastestTrip = later.fastestTrip;
    }
}

template <FlowControlPacketHistory::SumsOf part>
void FlowControlPacketHistory::sumPositions(int low, int high, RangeSums& into) const
{
    // As a walk reads them: the high side's nodes, then the low side's from
    // the highest.
    int lowSide[32];
    int lowCount = 0;
    for (int l = low + m_leaves, r = high + m_leaves + 1; l < r; l >>= 1, r >>= 1) {
        if (l & 1)
            lowSide[lowCount++] = l++;
        if (r & 1)
            add<part>(into, m_sums[size_t(--r)]);
    }
    for (int k = lowCount - 1; k >= 0; --k)
        add<part>(into, m_sums[size_t(lowSide[k])]);
}

int FlowControlPacketHistory::positionRanges(int from, int to, int ranges[2][2]) const
{
    // Distance i from the newest is position writeIndex - 1 - i, and past
    // position 0 the ring's end.
    const int w = m_writeIndex;
    int count = 0;
    if (from > to)
        return 0;
    if (from < w) {
        ranges[count][0] = w - 1 - std::min(to, w - 1);
        ranges[count][1] = w - 1 - from;
        ++count;
    }
    if (to >= w) {
        ranges[count][0] = size() - 1 - (to - w);
        ranges[count][1] = size() - 1 - (std::max(from, w) - w);
        ++count;
    }
    return count;
}

int FlowControlPacketHistory::distanceOf(int position) const
{
    const int distance = m_writeIndex - 1 - position;
    return distance < 0 ? distance + size() : distance;
}

template <class Predicate>
int FlowControlPacketHistory::firstInWalk(int from, int to, const Predicate& matches, bool nearFirst) const
{
    // The block's newest record and the newest sample are mostly among the
    // newest records: those are read one by one before the tree is searched.
    constexpr int kReadFirst = 8;
    if (nearFirst) {
        for (const int near = std::min(to, from + kReadFirst - 1); from <= near; ++from)
            if (matches(m_sums[size_t(m_leaves + fromMostRecentIdx(from))]))
                return from;
    }
    int ranges[2][2];
    const int count = positionRanges(from, to, ranges);
    for (int k = 0; k < count; ++k) {
        const int position = findPosition(ranges[k][0], ranges[k][1], true, matches);
        if (position >= 0)
            return distanceOf(position);
    }
    return -1;
}

template <class Predicate>
int FlowControlPacketHistory::lastInWalk(int from, int to, const Predicate& matches) const
{
    int ranges[2][2];
    const int count = positionRanges(from, to, ranges);
    for (int k = count - 1; k >= 0; --k) {
        const int position = findPosition(ranges[k][0], ranges[k][1], false, matches);
        if (position >= 0)
            return distanceOf(position);
    }
    return -1;
}

template <FlowControlPacketHistory::SumsOf part>
FlowControlPacketHistory::RangeSums FlowControlPacketHistory::sumOverWalk(int from, int to) const
{
    int ranges[2][2];
    const int count = positionRanges(from, to, ranges);
    RangeSums sums;
    for (int k = 0; k < count; ++k)
        sumPositions<part>(ranges[k][0], ranges[k][1], sums);
    return sums;
}

FlowControlPacketHistory::WalkFigures FlowControlPacketHistory::figuresBySums() const
{
    WalkFigures f;
    f.fastestTime = m_fastestPacketTimeMs;
    const int last = m_recordCount - 1;
    if (last < 0)
        return f;

    // The block: from the newest acknowledged record to the first record
    // sent with nothing outstanding or acknowledged more than the block's
    // span before the newest; an unacknowledged record sent with nothing
    // outstanding ends it before it, even before it began.
    int blockEnd = -1;  // distance of the record the block ended at; -1: never
    const int first = firstInWalk(
        0, last, [](const RangeSums& s) { return s.acknowledged > 0 || s.nothingBefore > 0; }, true);
    if (first >= 0 && !fromMostRecent(first).m_acknowledged) {
        blockEnd = first;
    } else if (first >= 0) {
        const PacketRoundTripInfo& newestRecord = fromMostRecent(first);
        f.newest = first;
        f.newestPosition = fromMostRecentIdx(first);
        f.newestAcknowledge = newestRecord.m_acknowledgeTime;
        const int64_t limit = int64_t(newestRecord.m_acknowledgeTime) - kBlockSpanMs;
        const int stop = firstInWalk(
            first, last, [limit](const RangeSums& s) { return s.nothingBefore > 0 || s.earliestAcknowledge < limit; },
            false);
        int blockLast = last;
        if (stop >= 0) {
            blockEnd = stop;
            blockLast = fromMostRecent(stop).m_acknowledged ? stop : stop - 1;
        }
        const RangeSums block = sumOverWalk<SumsOf::Block>(first, blockLast);
        f.blockBytes = block.acknowledgedBytes;
        f.blockPackets = block.acknowledged;
        // An acknowledged record that ended the block is its oldest.
        f.oldest = blockEnd == blockLast ? blockLast
                                         : lastInWalk(first, blockLast, [](const RangeSums& s) { return s.acknowledged > 0; });
        f.oldestPosition = fromMostRecentIdx(f.oldest);
        f.oldestAcknowledge = fromMostRecent(f.oldest).m_acknowledgeTime;
    }

    // The round-trip samples: from the newest on, up to and with the first
    // acknowledged more than the window's span before the newest sample.
    int windowEnd = -1;
    const int sample = firstInWalk(0, last, [](const RangeSums& s) { return s.samples > 0; }, true);
    if (sample >= 0) {
        const uint64_t reference = fromMostRecent(sample).m_acknowledgeTime;
        f.windowReference = reference;
        const int64_t limit = int64_t(reference) - kWindowSpanMs;
        windowEnd = firstInWalk(
            sample + 1, last, [limit](const RangeSums& s) { return s.earliestSampleAcknowledge < limit; }, false);
        const RangeSums window = sumOverWalk<SumsOf::Samples>(sample, windowEnd >= 0 ? windowEnd : last);
        f.haveFastest = true;
        f.fastestSize = window.fastestSize;
        f.fastestTrip = window.fastestTrip;
        f.fastestTime = std::min(f.fastestTime, window.shortestTrip);
        f.tripSum = window.tripSum;
        f.tripSamples = uint64_t(window.samples);
    }
    // A walk stops once both have ended, after reading the record the later
    // one ended at.
    f.walked = blockEnd >= 0 && windowEnd >= 0 ? std::max(blockEnd, windowEnd) + 1 : m_recordCount;
    return f;
}

bool FlowControlPacketHistory::WalkFigures::operator==(const WalkFigures& o) const
{
    return newest == o.newest && oldest == o.oldest && newestPosition == o.newestPosition &&
           oldestPosition == o.oldestPosition && blockBytes == o.blockBytes && blockPackets == o.blockPackets &&
           newestAcknowledge == o.newestAcknowledge && oldestAcknowledge == o.oldestAcknowledge &&
           windowReference == o.windowReference && haveFastest == o.haveFastest &&
           fastestSize == o.fastestSize && fastestTrip == o.fastestTrip && fastestTime == o.fastestTime && tripSum == o.tripSum && tripSamples == o.tripSamples && walked == o.walked;
}

bool FlowControlPacketHistory::evaluationAgreesWithWalk() const
{
    const WalkFigures walk = figuresByWalk();
    return (m_sumsUsable ? figuresBySums() : walk) == walk;
}

void FlowControlPacketHistory::CalculateMetrics(const IDebugSwitches* flags)
{
    applyFigures(m_sumsUsable ? figuresBySums() : figuresByWalk(), flags);
}

void FlowControlPacketHistory::CalculateMetricsByWalk(const IDebugSwitches* flags)
{
    applyFigures(figuresByWalk(), flags);
}

void FlowControlPacketHistory::applyFigures(const WalkFigures& f, const IDebugSwitches* flags)
{
    ClearCounters();
    const int newest = f.newest;
    const int oldest = f.oldest;
    m_bytesSentInBlock = m_bytesAcknowledgedInBlock = f.blockBytes;
    m_packetsInBlock = f.blockPackets;
    m_sendNewestPosition = m_ackNewestPosition = f.newestPosition;
    m_sendOldestPosition = m_ackOldestPosition = f.oldestPosition;
    m_newestAcknowledgeTime = f.newestAcknowledge;
    m_oldestAcknowledgeTime = f.oldestAcknowledge;
    m_windowReference = f.windowReference;
    m_fastestPacketTimeMs = f.fastestTime;
    m_roundTripSum = f.tripSum;
    m_roundTripSamples = f.tripSamples;
    if (f.haveFastest)
        m_maxPacketRoundTripBPS = mulDiv(f.fastestSize, 1000, f.fastestTrip);
    if (m_roundTripSamples > 0)
        m_averagePacketTimeMs = int64_t(m_roundTripSum / m_roundTripSamples);
    m_metricsCurrent = true;
    m_lastWalk = f.walked;

    if (newest >= 0) {
        const PacketRoundTripInfo& newestRecord = fromMostRecent(newest);
        const PacketRoundTripInfo& oldestRecord = fromMostRecent(oldest);
        const int64_t sendSpan = signedDifference(newestRecord.m_startTime, oldestRecord.m_startTime);
        if (sendSpan > 0)
            m_sendRateBPS = mulDiv(m_bytesSentInBlock - oldestRecord.m_PhysicalSize, 1000, uint64_t(sendSpan));
        // With only two records there is no interval between
        // acknowledgements to speak of; the last rate stays.
        const int64_t ackInterval = signedDifference(newestRecord.m_acknowledgeTime, oldestRecord.m_acknowledgeTime);
        if (ackInterval > 0 && oldest - newest > 1) {
            const uint64_t ackIntervalBytes = m_bytesAcknowledgedInBlock - oldestRecord.m_PhysicalSize;
            m_acknowledgeRateBPS = mulDiv(ackIntervalBytes, 1000, uint64_t(ackInterval));
            m_avgMsPerPacket = uint64_t(ackInterval) / uint64_t(m_packetsInBlock);
            if (tracing(flags, 1))
                traceStream() << StartOfDebugMessage("CalculateMetrics")
                              << item("m_packetsInBlock", m_packetsInBlock).constData()
                              << item("ackIntervalBytes", qulonglong(ackIntervalBytes)).constData()
                              << item("ackInterval", qlonglong(ackInterval)).constData()
                              << item("m_acknowledgeRateBPS", qulonglong(m_acknowledgeRateBPS)).constData()
                              << item("m_avgMsPerPacket", qulonglong(m_avgMsPerPacket)).constData()
                              << EndOfDebugMessage();
        }
    }

    if (tracing(flags, 2))
        traceStream() << StartOfDebugMessage("CalculateMetrics")
                      << item("m_packetsInBlock", m_packetsInBlock).constData()
                      << item("m_bytesSentInBlock", qulonglong(m_bytesSentInBlock)).constData()
                      << item("m_bytesAcknowledgedInBlock", qulonglong(m_bytesAcknowledgedInBlock)).constData()
                      << item("kbps(m_sendRateBPS)", kbps(m_sendRateBPS)).constData()
                      << item("kbps(m_acknowledgeRateBPS)", kbps(m_acknowledgeRateBPS)).constData()
                      << item("kbps(m_maxPacketRoundTripBPS)", kbps(m_maxPacketRoundTripBPS)).constData()
                      << item("m_lastBlockTooFastRate", qulonglong(m_lastBlockTooFastRate)).constData()
                      << item("m_fastestPacketTimeMs", qulonglong(m_fastestPacketTimeMs)).constData()
                      << item("m_averagePacketTimeMs", qlonglong(m_averagePacketTimeMs)).constData()
                      << EndOfDebugMessage();
}
