#pragma once

// Shared helpers of the locale tests: a fixed zone id and clock for the
// detection, and UTC dates as rule ticks.

#include <QDateTime>

#include "rdp/locale/TimeZones.h"
#include "runtime/Shims.h"

// 100 ns ticks since 0001-01-01 of a UTC date-time "yyyy-MM-ddTHH:mm:ss".
inline uint64_t ticksAt(const char* utc) {
    QDateTime when = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate);
    when.setTimeSpec(Qt::UTC);
    return rdpc_get_windows_time_from_unix_time(static_cast<uint64_t>(when.toSecsSinceEpoch()));
}

inline TimeZoneEnvironment fixedEnvironment(const QByteArray& zoneId, const char* utc) {
    TimeZoneEnvironment environment;
    environment.zoneId = [zoneId] { return zoneId; };
    const uint64_t now = ticksAt(utc);
    environment.now = [now] { return now; };
    return environment;
}

// Installs an environment for one test and puts the previous one back.
class ScopedTimeZoneEnvironment {
public:
    explicit ScopedTimeZoneEnvironment(TimeZoneEnvironment environment) : m_previous(rdpc_time_zone_environment()) {
        rdpc_set_time_zone_environment(std::move(environment));
    }
    ~ScopedTimeZoneEnvironment() { rdpc_set_time_zone_environment(*m_previous); }
    ScopedTimeZoneEnvironment(const ScopedTimeZoneEnvironment&) = delete;
    ScopedTimeZoneEnvironment& operator=(const ScopedTimeZoneEnvironment&) = delete;

private:
    std::shared_ptr<const TimeZoneEnvironment> m_previous;
};

inline bool sameTime(const SYSTEMTIME& t, uint16_t month, uint16_t dayOfWeek, uint16_t week, uint16_t hour,
                     uint16_t minute) {
    return t.wYear == 0 && t.wMonth == month && t.wDayOfWeek == dayOfWeek && t.wDay == week && t.wHour == hour &&
           t.wMinute == minute && t.wSecond == 0 && t.wMilliseconds == 0;
}

inline bool isZero(const SYSTEMTIME& t) {
    return t.wYear == 0 && t.wMonth == 0 && t.wDayOfWeek == 0 && t.wDay == 0 && t.wHour == 0 && t.wMinute == 0 &&
           t.wSecond == 0 && t.wMilliseconds == 0;
}
