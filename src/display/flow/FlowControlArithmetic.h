#pragma once

// The saturating arithmetic and the trace helpers of the flow control's
// packet history and its throughput variant, inline in both.

#include "gateway/session/DisplayContract.h"

#include <QByteArray>

#include <cstdint>
#include <limits>

namespace flowcontrol {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// The history's block reaches back at most this far behind its newest
// acknowledgement, and the round-trip samples this far behind the first.
constexpr int64_t kBlockSpanMs = 10000;
constexpr int64_t kWindowSpanMs = 5000;
constexpr uint64_t kRateMargin = 25000;
constexpr uint64_t kMinimumLimit = 2000;
constexpr uint64_t kRoundTripAllowanceMs = 150;

inline uint64_t addSaturated(uint64_t a, uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}

// x * 1.2 and x / 1.2 as floating-point products truncated to an unsigned
// integer; beyond the range of 64 bits the largest value.
inline uint64_t times12(uint64_t x)
{
    const double product = double(x) * 1.2;
    return product >= 18446744073709549568.0 ? kMax : uint64_t(product);
}

inline uint64_t by12(uint64_t x)
{
    return uint64_t(double(x) / 1.2);
}

// a * b / c without overflow of the product; saturates.
inline uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b / c;
    return product > kMax ? kMax : uint64_t(product);
}

inline int64_t signedDifference(uint64_t later, uint64_t earlier)
{
    return int64_t(later - earlier);
}

// Rates are traced in kbps: bytes per second / 125.
inline long long kbps(uint64_t rate)
{
    return static_cast<long long>(rate) / 125;
}

inline bool tracing(const IDebugSwitches* flags, int level)
{
    return flags && flags->debugPacketSizeLogLevel > level;
}

// One "name=value;" item of a trace.
template <typename T>
inline QByteArray item(const char* name, T value)
{
    return QByteArray(name) + '=' + QByteArray::number(value) + ';';
}

} // namespace flowcontrol
