#pragma once

// The client time zone of a connection: how it is chosen (the connection's
// setup, or the server's own zone mapped to a Windows zone), its wire form
// in the Client Info PDU (MS-RDPBCGR 2.2.1.11.1.1.1, TS_TIME_ZONE_INFORMATION)
// and its text form for the RDP client option "timezone".
//
// Nothing here blocks or locks beyond the environment pointer below; the
// tables are constant.

#include <cstdint>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "rdp/locale/TimeZoneTables.h"
#include "runtime/WinTypes.h"

struct wStream;
struct wStreamView;
class rdpSettings;

// The client time zone; a connection's settings hold at most one.
struct TIME_ZONE_INFORMATION {
    int64_t Bias;              // minutes; UTC = local time + Bias
    WCHAR StandardName[32];    // UTF-16 code units, one per element, zero-ended
    SYSTEMTIME StandardDate;   // the change to standard time (rule form)
    int64_t StandardBias;      // added to Bias during standard time
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;   // the change to daylight time (rule form)
    int64_t DaylightBias;      // added to Bias during daylight time
};

// Size of TS_TIME_ZONE_INFORMATION on the wire.
constexpr uint32_t TS_TIME_ZONE_INFORMATION_SIZE = 172;

// The date format of the "timezone" option's text form.
constexpr char RDP_CMDLINE_TIMEZONE_FORMAT[] = "yyyy-MM-dd HH:mm:ss.zzz";

// What detection reads from the system, and where a connection's setup
// offers its own zone. The process-wide environment is set once at start
// (and by tests); every member may be empty.
struct TimeZoneEnvironment {
    // The system's IANA time-zone id; empty when unknown.
    std::function<QByteArray()> zoneId;
    // The current UTC time in 100 ns ticks since 0001-01-01 00:00.
    std::function<uint64_t()> now;
    // Fills the record from the setup of the settings' RDP session when that
    // session is alive and its browser did not announce client type 1;
    // true when the setup gave a zone. Supplied by the layer that owns the
    // sessions.
    std::function<bool(const std::shared_ptr<rdpSettings>&, TIME_ZONE_INFORMATION&)> setupTimeZone;
};

// The system's zone as Qt reports it (QTimeZone::systemTimeZoneId), the
// system clock, and no setup source.
TimeZoneEnvironment rdpc_system_time_zone_environment();
// The environment in use (the system one until another is set).
std::shared_ptr<const TimeZoneEnvironment> rdpc_time_zone_environment();
void rdpc_set_time_zone_environment(TimeZoneEnvironment environment);

// A new zeroed record filled from the settings' setup when it gives a zone,
// otherwise with the server's detected zone; never null.
std::shared_ptr<TIME_ZONE_INFORMATION> RdpGetTimeZoneInformation(std::shared_ptr<rdpSettings> settings);

// The server's own zone; the same as rdpc_time_zone_detect.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tz);

// Fills Bias, the names, and (for a zone with a rule in force) the dates and
// DaylightBias from the detected Windows zone; 0 when one was found. Without
// one: Bias 0, "GMT Standard Time" and "GMT Daylight Time", every other
// field as the caller made it, and 0xFFFFFFFF.
DWORD rdpc_time_zone_detect(TIME_ZONE_INFORMATION* tz);
DWORD rdpc_time_zone_detect(TIME_ZONE_INFORMATION* tz, const TimeZoneEnvironment& environment);

// A copy of the Windows zone of the system's IANA id, or null. The argument
// is not used.
std::unique_ptr<TIME_ZONE_ENTRY> rdpc_detect_windows_time_zone(unsigned int flags);
// The Windows zone of an IANA id: the first zone in table order whose map
// row lists the id; an id the map lists under another name (a tzdata alias
// such as "Asia/Kolkata") is looked up under that name. Null when none.
const TIME_ZONE_ENTRY* rdpc_find_windows_time_zone(const QByteArray& ianaId);

// The system's IANA time-zone id; empty when unknown.
QByteArray rdpc_get_unix_timezone_identifier();

// True when the id equals one of the blank-separated words of the list.
bool rdpc_match_unix_timezone_identifier_with_list(const char* id, const char* list);

// The first rule with TicksStart <= now <= TicksEnd, now from the
// environment's clock (or given); null when none or count is 0.
const TIME_ZONE_RULE_ENTRY* rdpc_get_current_time_zone_rule(const TIME_ZONE_RULE_ENTRY* rules, unsigned int count);
const TIME_ZONE_RULE_ENTRY* rdpc_get_current_time_zone_rule(const TIME_ZONE_RULE_ENTRY* rules, unsigned int count,
                                                            uint64_t now);

// Clears all 32 units of the field, then copies at most 31 UTF-16 units of
// the name (of the fallback when the name is empty).
void setTimezoneName(WCHAR* field, const QString& name, const QString& fallback);
// The text of a name field: its units up to the first zero, at most 32.
QString timezoneName(const WCHAR* field);

// Writes the 172-byte TS_TIME_ZONE_INFORMATION, integers little-endian, and
// logs the values at debug level.
void Stream_Write_Time_Zone(wStream* s, const TIME_ZONE_INFORMATION& tz);

// The "timezone" option text: bias, standard name (or "Standard Time"),
// standard date, its day of the week (0 = Sunday), standard bias, daylight
// name (or "Daylight Time"), daylight date, its day of the week, daylight
// bias, joined by ","; empty when either date is invalid.
QString TimeZoneToCmdLineString(int bias, const QString& standardName, const QDateTime& standardDate,
                                int standardBias, const QString& daylightName, const QDateTime& daylightDate,
                                int daylightBias);
