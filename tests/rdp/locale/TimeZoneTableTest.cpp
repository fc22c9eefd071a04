// The generated Windows time-zone table and zone-id map: the rows whose
// content is known, and the invariants the lookups rely on.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "LocaleTestSupport.h"
#include "rdp/locale/TimeZoneTables.h"

namespace {

// Scans the table from the front and compares keys byte for byte, so case matters. The result
// points into the table itself; null means no row has the key, which is why callers assert on it
// before they read a field.
const TIME_ZONE_ENTRY* zoneByKey(const char* key) {
    for (size_t i = 0; i < TimeZoneTableCount; ++i) {
        if (std::strcmp(TimeZoneTable[i].Id, key) == 0) return &TimeZoneTable[i];
    }
    return nullptr;
}

// Returns the row's whole blank-separated id list, not a single id, or null when the key has no
// row. Taking the first match is enough because the map's keys are checked to be unique further
// down.
const char* mapRow(const char* key) {
    for (size_t i = 0; i < WindowsTimeZoneIdTableCount; ++i) {
        if (std::strcmp(WindowsTimeZoneIdTable[i].windows, key) == 0) return WindowsTimeZoneIdTable[i].tzid;
    }
    return nullptr;
}

// Splits at every single blank and keeps empty words, so that stray blanks can be detected: "a  b"
// gives {"a", "", "b"}, and an empty list gives {""}. Repeated words collapse, since the result is
// a set.
std::set<std::string> words(const char* list) {
    std::set<std::string> out;
    std::string text(list);
    size_t start = 0;
    // The bound includes text.size() so that a trailing blank still yields its empty last word.
    // For "a " the second pass starts at 2, finds no further blank, inserts "" and stops.
    while (start <= text.size()) {
        const size_t blank = text.find(' ', start);
        out.insert(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return out;
}

// Ticks are steps of 100 ns counted from 0001-01-01. The value is 3,652,059 days of
// 864,000,000,000 ticks, less one because the end of a rule is inclusive.
constexpr uint64_t kLastTick = 3155378975999999999ull;  // 9999-12-31 23:59:59.9999999

}  // namespace

// Offsets are minutes east of UTC, so Pacific is -480 and India 330. This is the opposite sign of
// the Bias that goes out on the wire, where Berlin's 60 becomes -60.
TEST(TimeZoneTable, KnownRows) {
    struct Row {
        const char* key;
        int32_t offset;
        bool daylight;
        const char* standardName;
        const char* daylightName;
    };
    const Row rows[] = {
        {"Dateline Standard Time", -720, false, "Dateline Standard Time", "Dateline Daylight Time"},
        {"Pacific Standard Time", -480, true, "Pacific Standard Time", "Pacific Daylight Time"},
        {"UTC", 0, false, "Coordinated Universal Time", "Coordinated Universal Time"},
        {"GMT Standard Time", 0, true, "GMT Standard Time", "GMT Daylight Time"},
        {"W. Europe Standard Time", 60, true, "W. Europe Standard Time", "W. Europe Daylight Time"},
        {"India Standard Time", 330, false, "India Standard Time", "India Daylight Time"},
        {"Nepal Standard Time", 345, false, "Nepal Standard Time", "Nepal Daylight Time"},
        {"Easter Island Standard Time", -360, true, "Easter Island Standard Time", "Easter Island Daylight Time"},
        {"Line Islands Standard Time", 840, false, "Line Islands Standard Time", "Line Islands Daylight Time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const TIME_ZONE_ENTRY* zone = zoneByKey(row.key);
        // The lines below dereference zone, so a missing row has to end the test here; rows after
        // it are then not checked in that run.
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->UtcOffset, row.offset);
        EXPECT_EQ(zone->SupportsDST, row.daylight);
        EXPECT_STREQ(zone->StandardName, row.standardName);
        EXPECT_STREQ(zone->DaylightName, row.daylightName);
        // The daylight flag, the rule count and the rule pointer have to agree: a zone without
        // daylight time has no rules and a null RuleTable, and one with it has at least one rule.
        EXPECT_EQ(zone->RuleTableCount > 0, row.daylight);
        EXPECT_EQ(zone->RuleTable != nullptr, row.daylight);
    }
    // Pins the size of the table, so regenerating it with more or fewer zones means changing this
    // number too. Being an ASSERT, it also keeps an empty table from wrapping the index
    // TimeZoneTableCount - 1 below.
    ASSERT_EQ(TimeZoneTableCount, 131u);
    EXPECT_STREQ(TimeZoneTable[0].Id, "Dateline Standard Time");
    EXPECT_STREQ(TimeZoneTable[TimeZoneTableCount - 1].Id, "Line Islands Standard Time");
}

TEST(TimeZoneTable, OrderedByOffsetWithUniqueKeysAndWellFormedRules) {
    std::set<std::string> keys;
    size_t rules = 0;
    for (size_t i = 0; i < TimeZoneTableCount; ++i) {
        const TIME_ZONE_ENTRY& zone = TimeZoneTable[i];
        SCOPED_TRACE(zone.Id);
        // insert() reports false in second when the key is already there, which is how a duplicate
        // shows up.
        EXPECT_TRUE(keys.insert(zone.Id).second);
        if (i > 0) {
            // Equal neighbours are allowed because zones share offsets: UTC and GMT Standard Time
            // both have 0.
            EXPECT_LE(TimeZoneTable[i - 1].UtcOffset, zone.UtcOffset);
        }
        // rfind with position 0 can only match at the very start, so this is a prefix test; on any
        // other text it gives npos.
        EXPECT_EQ(std::string(zone.DisplayName).rfind("(UTC", 0), 0u);
        // A name field in TIME_ZONE_INFORMATION holds 32 UTF-16 units including the terminator, so
        // 31 is the longest name that survives uncut.
        EXPECT_LT(std::strlen(zone.StandardName), 32u);
        EXPECT_LT(std::strlen(zone.DaylightName), 32u);
        rules += zone.RuleTableCount;
        // Without this skip, RuleTableCount - 1 would wrap around for a zone without rules and
        // index far outside the table.
        if (zone.RuleTableCount == 0) continue;
        // Whole years from 0001 to 9999 without gaps, so exactly one rule is
        // in force at any time.
        EXPECT_EQ(zone.RuleTable[0].TicksStart, 0u);
        EXPECT_EQ(zone.RuleTable[zone.RuleTableCount - 1].TicksEnd, kLastTick);
        // Both ends of a rule are inclusive, so the next one starts exactly one tick after the
        // previous end. An overlap would put two rules in force at once, a gap none.
        for (uint32_t r = 1; r < zone.RuleTableCount; ++r)
            EXPECT_EQ(zone.RuleTable[r].TicksStart, zone.RuleTable[r - 1].TicksEnd + 1);
        for (uint32_t r = 0; r < zone.RuleTableCount; ++r) {
            const TIME_ZONE_RULE_ENTRY& rule = zone.RuleTable[r];
            // A zone with rules can still have years without daylight time. Such a rule has a
            // delta of 0 and both dates zeroed, so the range checks below, which demand a month of
            // at least 1, don't apply to it.
            if (rule.DaylightDelta == 0) {
                EXPECT_TRUE(isZero(rule.StandardDate));
                EXPECT_TRUE(isZero(rule.DaylightDate));
                continue;
            }
            for (const SYSTEMTIME* date : {&rule.StandardDate, &rule.DaylightDate}) {
                // A year of 0 marks a date that recurs each year: wDay is then not a day of the
                // month but the occurrence of wDayOfWeek within wMonth, with 5 meaning the last
                // one. Month 10, weekday 0, day 5 is the last Sunday in October.
                EXPECT_EQ(date->wYear, 0);
                EXPECT_GE(date->wMonth, 1);
                EXPECT_LE(date->wMonth, 12);
                EXPECT_LE(date->wDayOfWeek, 6);
                EXPECT_GE(date->wDay, 1);
                EXPECT_LE(date->wDay, 5);
                EXPECT_LE(date->wHour, 23);
            }
        }
    }
    // The per-zone counts must add up to the total number of rules, which catches a wrong count
    // even where the rules it covers look well formed.
    EXPECT_EQ(rules, TimeZoneRuleCount);
}

// The arguments of sameTime after the date are month, weekday, occurrence, hour and minute. Up to
// 2006 daylight time ran from the first Sunday in April to the last in October; from 2007 it runs
// from the second Sunday in March to the first in November, changing at 02:00 local time.
TEST(TimeZoneTable, UsRulesChangeIn2007) {
    const TIME_ZONE_ENTRY* zone = zoneByKey("Pacific Standard Time");
    ASSERT_NE(zone, nullptr);
    ASSERT_EQ(zone->RuleTableCount, 2u);
    const TIME_ZONE_RULE_ENTRY& until2006 = zone->RuleTable[0];
    const TIME_ZONE_RULE_ENTRY& from2007 = zone->RuleTable[1];
    EXPECT_EQ(from2007.TicksStart, ticksAt("2007-01-01T00:00:00"));
    EXPECT_EQ(until2006.DaylightDelta, 60);
    EXPECT_TRUE(sameTime(until2006.DaylightDate, 4, 0, 1, 2, 0));
    EXPECT_TRUE(sameTime(until2006.StandardDate, 10, 0, 5, 2, 0));
    EXPECT_EQ(from2007.DaylightDelta, 60);
    EXPECT_TRUE(sameTime(from2007.DaylightDate, 3, 0, 2, 2, 0));
    EXPECT_TRUE(sameTime(from2007.StandardDate, 11, 0, 1, 2, 0));
}

// Both zones switch at the same instant, 01:00 UTC, but rules hold local time. London leaves at
// 01:00 and returns at 02:00 on its summer clock; Berlin, an hour ahead, does so at 02:00 and
// 03:00.
TEST(TimeZoneTable, EuropeanZonesHaveOneRule) {
    struct Row {
        const char* key;
        uint16_t daylightHour;
        uint16_t standardHour;
    };
    for (const Row& row : {Row{"GMT Standard Time", 1, 2}, Row{"W. Europe Standard Time", 2, 3}}) {
        SCOPED_TRACE(row.key);
        const TIME_ZONE_ENTRY* zone = zoneByKey(row.key);
        ASSERT_NE(zone, nullptr);
        ASSERT_EQ(zone->RuleTableCount, 1u);
        EXPECT_EQ(zone->RuleTable[0].DaylightDelta, 60);
        EXPECT_TRUE(sameTime(zone->RuleTable[0].DaylightDate, 3, 0, 5, row.daylightHour, 0));
        EXPECT_TRUE(sameTime(zone->RuleTable[0].StandardDate, 10, 0, 5, row.standardHour, 0));
    }
}

TEST(TimeZoneTable, EasterIslandFollowsChileanYears) {
    const TIME_ZONE_ENTRY* zone = zoneByKey("Easter Island Standard Time");
    ASSERT_NE(zone, nullptr);
    // Guards the fixed indexes below, which reach 6, and demands at least one more rule for the
    // years from 2016 on.
    ASSERT_GE(zone->RuleTableCount, 8u);
    // One rule up to the end of 2007, then the irregular years get rules of
    // their own; tzdata keeps 2012-2014 alike, and 2015 never left daylight
    // time.
    EXPECT_EQ(zone->RuleTable[0].TicksEnd + 1, ticksAt("2008-01-01T00:00:00"));
    const char* yearStarts[] = {"2009-01-01T00:00:00", "2010-01-01T00:00:00", "2011-01-01T00:00:00",
                                "2012-01-01T00:00:00", "2015-01-01T00:00:00", "2016-01-01T00:00:00"};
    // yearStarts[i] is the first day after rule i + 1, so rule 1 covers 2008, rule 5 covers 2012
    // to 2014 and rule 6 covers 2015. Adding a tick to the inclusive end gives midnight of the new
    // year.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(zone->RuleTable[i + 1].TicksEnd + 1, ticksAt(yearStarts[i]));
    const TIME_ZONE_RULE_ENTRY& year2015 = zone->RuleTable[6];
    // A year spent wholly in daylight time is expressed as daylight from January and a return to
    // standard time only in the last minute of December.
    EXPECT_EQ(year2015.DaylightDate.wMonth, 1);
    EXPECT_EQ(year2015.StandardDate.wMonth, 12);
    EXPECT_EQ(year2015.StandardDate.wHour, 23);
    EXPECT_EQ(year2015.StandardDate.wMinute, 59);
}

TEST(TimeZoneMap, KnownRowsAndUniqueKeysOfTheTable) {
    std::set<std::string> keys;
    for (size_t i = 0; i < WindowsTimeZoneIdTableCount; ++i) {
        const WINDOWS_TZID_ENTRY& row = WindowsTimeZoneIdTable[i];
        SCOPED_TRACE(row.windows);
        // Every key of the map must lead to a row of the zone table, or an id could resolve to a
        // zone that has no data.
        EXPECT_NE(zoneByKey(row.windows), nullptr);
        EXPECT_TRUE(keys.insert(row.windows).second);
        // Single blanks only: an empty word would let an empty id match.
        EXPECT_EQ(words(row.tzid).count(""), 0u);
        // The map has a row with the key UTC, yet neither of these two ids may stand in any list,
        // so a search through the lists never finds them.
        EXPECT_EQ(words(row.tzid).count("UTC"), 0u);
        EXPECT_EQ(words(row.tzid).count("Etc/UTC"), 0u);
    }
    EXPECT_STREQ(mapRow("UTC"), "Etc/GMT America/Danmarkshavn");
    const char* europe = mapRow("W. Europe Standard Time");
    ASSERT_NE(europe, nullptr);
    const std::set<std::string> europeIds = words(europe);
    for (const char* id : {"Europe/Berlin", "Europe/Vienna", "Europe/Zurich"}) EXPECT_EQ(europeIds.count(id), 1u) << id;
    // The blank after the id makes this a whole-word match, and position 0 makes it the first
    // entry of the list.
    EXPECT_EQ(std::string(europe).rfind("Europe/Berlin ", 0), 0u);
}

TEST(TimeZoneMap, AliasesAreSortedAndPointAtListedIds) {
    std::set<std::string> listed;
    for (size_t i = 0; i < WindowsTimeZoneIdTableCount; ++i) {
        const std::set<std::string> ids = words(WindowsTimeZoneIdTable[i].tzid);
        listed.insert(ids.begin(), ids.end());
    }
    // The loop below would pass without checking anything if the table were empty.
    ASSERT_GT(TimeZoneIdAliasTableCount, 0u);
    for (size_t i = 0; i < TimeZoneIdAliasTableCount; ++i) {
        const TIME_ZONE_ID_ALIAS& alias = TimeZoneIdAliasTable[i];
        SCOPED_TRACE(alias.alias);
        if (i > 0) {
            // Strictly ascending in strcmp's byte order, which rules out duplicate aliases as well
            // as disorder.
            EXPECT_LT(std::strcmp(TimeZoneIdAliasTable[i - 1].alias, alias.alias), 0);
        }
        // An alias is never a listed id while its target always is, so a target can't be an alias
        // in turn: one step always ends at an id some zone lists.
        EXPECT_EQ(listed.count(alias.alias), 0u);
        EXPECT_EQ(listed.count(alias.tzid), 1u);
    }
}
