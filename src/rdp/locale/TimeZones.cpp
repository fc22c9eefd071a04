/*
 * Turns the system's IANA time zone id into a Windows time zone record and writes such records to
 * an RDP stream. The id and the current time come from functions in a replaceable environment; the
 * id is looked up in the zone map, with an alias as second try, and the zone found supplies the
 * bias, the names and the daylight rule in force. The environment is the only shared state: it
 * sits behind a mutex and is handed out as a shared pointer to a constant object, so its functions
 * run without the lock held.
 */
#include "rdp/locale/TimeZones.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <QDebug>
#include <QTimeZone>

#include "runtime/Shims.h"
#include "runtime/Stream.h"

namespace {

// Guards the pointer below, not the calls made through the environment it points to.
std::mutex g_environmentMutex;
std::shared_ptr<const TimeZoneEnvironment> g_environment;

constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The first zone of the table that the map lists for the id: the map's
// rows naming the id are found in one pass, then the table is searched for
// their zones (one pass each, not a pass over the map for every zone).
const TIME_ZONE_ENTRY* firstZoneListing(const char* id) {
    std::vector<const char*> listing;
    for (size_t i = 0; i < WindowsTimeZoneIdTableCount; ++i) {
        const WINDOWS_TZID_ENTRY& row = WindowsTimeZoneIdTable[i];
        if (rdpc_match_unix_timezone_identifier_with_list(id, row.tzid)) listing.push_back(row.windows);
    }
    if (listing.empty()) return nullptr;
    // The order of this table, not that of the map, decides which zone wins when the map lists
    // several for the id.
    for (size_t i = 0; i < TimeZoneTableCount; ++i) {
        for (const char* windows : listing)
            if (std::strcmp(windows, TimeZoneTable[i].Id) == 0) return &TimeZoneTable[i];
    }
    return nullptr;
}

const char* aliasTarget(const char* id) {
    const TIME_ZONE_ID_ALIAS* begin = TimeZoneIdAliasTable;
    const TIME_ZONE_ID_ALIAS* end = TimeZoneIdAliasTable + TimeZoneIdAliasTableCount;
    // The binary search needs the alias table sorted in strcmp order; a row out of place could be
    // missed. lower_bound gives the first alias not less than the id, so equality still has to be
    // tested.
    const TIME_ZONE_ID_ALIAS* it = std::lower_bound(
        begin, end, id, [](const TIME_ZONE_ID_ALIAS& row, const char* key) { return std::strcmp(row.alias, key) < 0; });
    return it != end && std::strcmp(it->alias, id) == 0 ? it->tzid : nullptr;
}

void writeName(wStream* s, const WCHAR* field) {
    // MS-RDPBCGR 2.2.1.11.1.1.1: 32 UTF-16 units ending in a zero unit, so at
    // most 31 units of the name are sent even if the record holds 32.
    size_t units = 0;
    while (units < 31 && field[units] != 0) ++units;
    // The field is a fixed 64 bytes whatever the name's length, because the fields behind it have
    // fixed positions.
    for (size_t i = 0; i < 32; ++i) Stream_Put_U16(s, i < units ? static_cast<uint16_t>(field[i]) : 0);
}

void writeSystemTime(wStream* s, const SYSTEMTIME& t) {
    // Eight 16-bit values, 16 bytes in all, with the day of the week before the day of the month
    // as in SYSTEMTIME.
    Stream_Put_U16(s, t.wYear);
    Stream_Put_U16(s, t.wMonth);
    Stream_Put_U16(s, t.wDayOfWeek);
    Stream_Put_U16(s, t.wDay);
    Stream_Put_U16(s, t.wHour);
    Stream_Put_U16(s, t.wMinute);
    Stream_Put_U16(s, t.wSecond);
    Stream_Put_U16(s, t.wMilliseconds);
}

}  // namespace

TimeZoneEnvironment rdpc_system_time_zone_environment() {
    TimeZoneEnvironment environment;
    // These functions put the queries off until somebody asks for the id or the time; nothing is
    // read here.
    environment.zoneId = [] { return QTimeZone::systemTimeZoneId(); };
    environment.now = [] { return rdpc_windows_gmtime(); };
    return environment;
}

std::shared_ptr<const TimeZoneEnvironment> rdpc_time_zone_environment() {
    std::lock_guard<std::mutex> lock(g_environmentMutex);
    // Creating the default under the lock makes concurrent first callers get the same object.
    if (!g_environment)
        g_environment = std::make_shared<const TimeZoneEnvironment>(rdpc_system_time_zone_environment());
    return g_environment;
}

void rdpc_set_time_zone_environment(TimeZoneEnvironment environment) {
    // The new object is built before the lock is taken, which keeps the allocation out of the
    // locked section. Callers still holding the previous environment go on using it until they
    // release their pointer.
    auto replacement = std::make_shared<const TimeZoneEnvironment>(std::move(environment));
    std::lock_guard<std::mutex> lock(g_environmentMutex);
    g_environment = std::move(replacement);
}

std::shared_ptr<TIME_ZONE_INFORMATION> RdpGetTimeZoneInformation(std::shared_ptr<rdpSettings> settings) {
    auto tz = std::make_shared<TIME_ZONE_INFORMATION>();
    const auto environment = rdpc_time_zone_environment();
    // The setup function is optional. When it answers true its record is returned as it stands,
    // with no detection on top.
    if (environment->setupTimeZone && environment->setupTimeZone(settings, *tz)) return tz;
    // A setup that gave no zone may still have written part of the record;
    // detection starts from a clean one.
    *tz = TIME_ZONE_INFORMATION{};
    rdpc_time_zone_detect(tz.get(), *environment);
    return tz;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tz) { return rdpc_time_zone_detect(tz); }

DWORD rdpc_time_zone_detect(TIME_ZONE_INFORMATION* tz) {
    return rdpc_time_zone_detect(tz, *rdpc_time_zone_environment());
}

DWORD rdpc_time_zone_detect(TIME_ZONE_INFORMATION* tz, const TimeZoneEnvironment& environment) {
    if (!tz) return TIME_ZONE_ID_INVALID;
    // Only these two biases are reset here. The dates and DaylightBias are written only when a
    // rule applies, so the caller should pass a zeroed record, as RdpGetTimeZoneInformation does.
    tz->Bias = 0;
    tz->StandardBias = 0;
    const QByteArray id = environment.zoneId ? environment.zoneId() : QByteArray();
    const TIME_ZONE_ENTRY* zone = id.isEmpty() ? nullptr : rdpc_find_windows_time_zone(id);
    // With no id or no matching zone the record still gets a zero bias and the GMT names, so a
    // caller that ignores the return value has something to send.
    if (!zone) {
        setTimezoneName(tz->StandardName, QStringLiteral("GMT Standard Time"), QString());
        setTimezoneName(tz->DaylightName, QStringLiteral("GMT Daylight Time"), QString());
        return TIME_ZONE_ID_INVALID;
    }
    // Windows counts the bias from local time to UTC, the opposite direction of the offset: an
    // offset of 60 becomes a bias of -60. Widening first makes the negation signed 64-bit
    // arithmetic.
    tz->Bias = -static_cast<int64_t>(zone->UtcOffset);
    setTimezoneName(tz->StandardName, QString::fromLatin1(zone->StandardName), QStringLiteral("Standard Time"));
    setTimezoneName(tz->DaylightName, QString::fromLatin1(zone->DaylightName), QStringLiteral("Daylight Time"));
    if (zone->SupportsDST && zone->RuleTableCount > 0 && environment.now) {
        const TIME_ZONE_RULE_ENTRY* rule =
            rdpc_get_current_time_zone_rule(zone->RuleTable, zone->RuleTableCount, environment.now());
        if (rule) {
            tz->StandardDate = rule->StandardDate;
            tz->DaylightDate = rule->DaylightDate;
            tz->DaylightBias = -static_cast<int64_t>(rule->DaylightDelta);
        }
    }
    // 0 is returned for every zone found and does not tell whether daylight time is in force.
    return 0;
}

std::unique_ptr<TIME_ZONE_ENTRY> rdpc_detect_windows_time_zone(unsigned int /*flags*/) {
    const QByteArray id = rdpc_get_unix_timezone_identifier();
    if (id.isEmpty()) return nullptr;
    const TIME_ZONE_ENTRY* zone = rdpc_find_windows_time_zone(id);
    // The caller gets its own copy of the table row, or null when there is no id or no zone for
    // it.
    return zone ? std::make_unique<TIME_ZONE_ENTRY>(*zone) : nullptr;
}

const TIME_ZONE_ENTRY* rdpc_find_windows_time_zone(const QByteArray& ianaId) {
    if (ianaId.isEmpty()) return nullptr;
    if (const TIME_ZONE_ENTRY* zone = firstZoneListing(ianaId.constData())) return zone;
    // The map lists each zone under its CLDR name, which is often the older
    // tzdata name ("Asia/Calcutta"); the system may report the newer one.
    const char* listedName = aliasTarget(ianaId.constData());
    // An alias is followed once; its target is not looked up as an alias again.
    return listedName ? firstZoneListing(listedName) : nullptr;
}

QByteArray rdpc_get_unix_timezone_identifier() {
    const auto environment = rdpc_time_zone_environment();
    return environment->zoneId ? environment->zoneId() : QByteArray();
}

bool rdpc_match_unix_timezone_identifier_with_list(const char* id, const char* list) {
    if (!id || !list || !*id) return false;
    const size_t length = std::strlen(id);
    const char* word = list;
    while (*word) {
        const char* blank = std::strchr(word, ' ');
        const size_t wordLength = blank ? static_cast<size_t>(blank - word) : std::strlen(word);
        // Comparing the lengths first makes this a whole-word match, so "Etc/GMT" does not match
        // the word "Etc/GMT+1". Two blanks in a row give an empty word, which cannot match because
        // the id is not empty.
        if (wordLength == length && std::strncmp(word, id, length) == 0) return true;
        if (!blank) break;
        word = blank + 1;
    }
    return false;
}

const TIME_ZONE_RULE_ENTRY* rdpc_get_current_time_zone_rule(const TIME_ZONE_RULE_ENTRY* rules, unsigned int count) {
    const auto environment = rdpc_time_zone_environment();
    if (!environment->now) return nullptr;
    return rdpc_get_current_time_zone_rule(rules, count, environment->now());
}

const TIME_ZONE_RULE_ENTRY* rdpc_get_current_time_zone_rule(const TIME_ZONE_RULE_ENTRY* rules, unsigned int count,
                                                            uint64_t now) {
    if (!rules) return nullptr;
    for (unsigned int i = 0; i < count; ++i) {
        // Both ends belong to the range, and the first rule that contains the time wins. The time
        // must be in the same ticks as the rules.
        if (rules[i].TicksStart <= now && now <= rules[i].TicksEnd) return &rules[i];
    }
    return nullptr;
}

void setTimezoneName(WCHAR* field, const QString& name, const QString& fallback) {
    // Clearing all 32 units first, then copying at most 31, leaves the field zero-terminated and
    // free of remains of a longer earlier name.
    std::fill(field, field + 32, WCHAR(0));
    const QString& text = name.isEmpty() ? fallback : name;
    const int units = std::min(static_cast<int>(text.size()), 31);
    for (int i = 0; i < units; ++i) field[i] = static_cast<WCHAR>(text.at(i).unicode());
}

QString timezoneName(const WCHAR* field) {
    QString text;
    // The bound of 32 ends the loop for a field that has no zero unit.
    for (int i = 0; i < 32 && field[i] != 0; ++i) text.append(QChar(static_cast<ushort>(field[i])));
    return text;
}

void Stream_Write_Time_Zone(wStream* s, const TIME_ZONE_INFORMATION& tz) {
    // Room for the whole record is reserved once, before the writes. The fields add up to 4 + 64 +
    // 16 + 4 + 64 + 16 + 4 = 172 bytes and must keep this order.
    Stream_EnsureRemainingCapacity(s, TS_TIME_ZONE_INFORMATION_SIZE);
    // The cast keeps the two's complement bits of a negative bias: -60 is sent as 0xFFFFFFC4.
    Stream_Put_U32(s, static_cast<uint32_t>(tz.Bias));
    writeName(s, tz.StandardName);
    writeSystemTime(s, tz.StandardDate);
    Stream_Put_U32(s, static_cast<uint32_t>(tz.StandardBias));
    writeName(s, tz.DaylightName);
    writeSystemTime(s, tz.DaylightDate);
    Stream_Put_U32(s, static_cast<uint32_t>(tz.DaylightBias));

    qDebug().noquote() << "void Stream_Write_Time_Zone(wStream*, const TIME_ZONE_INFORMATION&)"
                       << "Send tz information to RDP\n"
                       << "Bias" << tz.Bias << "StandardName" << timezoneName(tz.StandardName)
                       << "StandardDate.wYear" << tz.StandardDate.wYear << "StandardDate.wMonth"
                       << tz.StandardDate.wMonth << "StandardDate.wDayOfWeek" << tz.StandardDate.wDayOfWeek
                       << "StandardDate.wDay" << tz.StandardDate.wDay << "StandardDate.wHour"
                       << tz.StandardDate.wHour << "StandardDate.wMinute" << tz.StandardDate.wMinute
                       << "StandardBias" << tz.StandardBias << "DaylightName" << timezoneName(tz.DaylightName)
                       << "DaylightName.wYear" << tz.DaylightDate.wYear << "DaylightDate.wMonth"
                       << tz.DaylightDate.wMonth << "DaylightDate.wDayOfWeek " << tz.DaylightDate.wDayOfWeek
                       << "DaylightDate.wDay" << tz.DaylightDate.wDay << "DaylightDate.wHour"
                       << tz.DaylightDate.wHour << "DaylightDate.wMinute" << tz.DaylightDate.wMinute
                       << "DaylightBias" << tz.DaylightBias;
}

QString TimeZoneToCmdLineString(int bias, const QString& standardName, const QDateTime& standardDate,
                                int standardBias, const QString& daylightName, const QDateTime& daylightDate,
                                int daylightBias) {
    // One invalid date makes the whole result empty, so no string with a blank date field is
    // produced.
    if (!standardDate.isValid() || !daylightDate.isValid()) return QString();
    const QString format = QString::fromLatin1(RDP_CMDLINE_TIMEZONE_FORMAT);
    // Qt numbers the days from Monday 1 to Sunday 7, while SYSTEMTIME has Sunday as 0; the
    // remainder by 7 turns 7 into 0 and leaves the other days alone.
    const QStringList fields{
        QString::number(bias),
        standardName.isEmpty() ? QStringLiteral("Standard Time") : standardName,
        standardDate.toString(format),
        QString::number(standardDate.date().dayOfWeek() % 7),
        QString::number(standardBias),
        daylightName.isEmpty() ? QStringLiteral("Daylight Time") : daylightName,
        daylightDate.toString(format),
        QString::number(daylightDate.date().dayOfWeek() % 7),
        QString::number(daylightBias),
    };
    return fields.join(QLatin1Char(','));
}
