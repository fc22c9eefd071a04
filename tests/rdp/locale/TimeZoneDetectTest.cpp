// Choosing the client time zone: detection from an injected zone id and
// clock, the rule in force, and the setup source of a connection.

#include <gtest/gtest.h>

#include "LocaleTestSupport.h"
#include "rdp/locale/TimeZones.h"

namespace {

// Checks how the client's time zone is chosen, with zone id and clock injected so that results
// don't depend on the machine. The id is looked up among the Windows zones, the clock picks the
// rule that supplies the daylight dates, and an id with no Windows zone yields GMT names and an
// error result. For a connection a setup source is asked first, and detection takes over when it
// declines. Some tests pass the environment as an argument; others install it for the process
// through a scoped object and must keep that object alive during the lookups.
struct Date {
    // Yearly dates in the SYSTEMTIME form with year 0: day 0 is Sunday and week 5 means the last
    // one in the month. {10, 0, 5, 3, 0} is thus the last Sunday of October at 03:00.
    uint16_t month, dayOfWeek, week, hour, minute;
};

struct DetectCase {
    const char* zoneId;
    const char* utc;
    // 0 when a Windows zone was found, 0xFFFFFFFF when the GMT fallback was used.
    DWORD result;
    // Minutes to add to local standard time to get UTC, so zones east of Greenwich are negative:
    // Berlin is -60, Los Angeles 480.
    int64_t bias;
    const char* standardName;
    const char* daylightName;
    // When false, both dates must be all zero and the two Date members are not looked at.
    bool hasDates;
    // The date on which standard time begins, so it ends daylight time. In the southern hemisphere
    // its month comes before the daylight one, as 4 and 10 for Sydney.
    Date standard;
    Date daylight;
    // Added to the bias during daylight time: Berlin then has -60 + -60 = -120, which is UTC+2.
    int64_t daylightBias;
};

}  // namespace

TEST(TimeZoneDetect, ZonesAtAGivenTime) {
    const DetectCase cases[] = {
        {"Europe/Berlin", "2026-07-01T12:00:00", 0, -60, "W. Europe Standard Time", "W. Europe Daylight Time", true,
         {10, 0, 5, 3, 0}, {3, 0, 5, 2, 0}, -60},
        // The same rule is sent in winter: the host applies the dates itself.
        {"Europe/Berlin", "2026-01-15T00:00:00", 0, -60, "W. Europe Standard Time", "W. Europe Daylight Time", true,
         {10, 0, 5, 3, 0}, {3, 0, 5, 2, 0}, -60},
        {"America/Los_Angeles", "2026-03-01T00:00:00", 0, 480, "Pacific Standard Time", "Pacific Daylight Time", true,
         {11, 0, 1, 2, 0}, {3, 0, 2, 2, 0}, -60},
        {"America/Los_Angeles", "2005-06-01T00:00:00", 0, 480, "Pacific Standard Time", "Pacific Daylight Time", true,
         {10, 0, 5, 2, 0}, {4, 0, 1, 2, 0}, -60},
        // Southern hemisphere: daylight time from October to April.
        {"Australia/Sydney", "2026-01-10T00:00:00", 0, -600, "AUS Eastern Standard Time",
         "AUS Eastern Daylight Time", true, {4, 0, 1, 3, 0}, {10, 0, 1, 2, 0}, -60},
        {"Asia/Calcutta", "2026-01-10T00:00:00", 0, -330, "India Standard Time", "India Daylight Time", false, {}, {},
         0},
        // The name the system reports today; the map lists the zone under its
        // CLDR name "Asia/Calcutta".
        {"Asia/Kolkata", "2026-01-10T00:00:00", 0, -330, "India Standard Time", "India Daylight Time", false, {}, {},
         0},
        {"Asia/Kathmandu", "2026-01-10T00:00:00", 0, -345, "Nepal Standard Time", "Nepal Daylight Time", false, {}, {},
         0},
        // A zone that had daylight time in earlier years: the rule in force
        // now has none.
        {"Europe/Moscow", "2026-01-10T00:00:00", 0, -180, "Russia TZ 2 Standard Time", "Russia TZ 2 Daylight Time",
         false, {}, {}, 0},
        {"America/Sao_Paulo", "2026-01-10T00:00:00", 0, 180, "E. South America Standard Time",
         "E. South America Daylight Time", false, {}, {}, 0},
        {"America/Sao_Paulo", "2015-01-10T00:00:00", 0, 180, "E. South America Standard Time",
         "E. South America Daylight Time", true, {2, 0, 5, 0, 0}, {10, 0, 3, 0, 0}, -60},
        {"Etc/GMT", "2026-01-10T00:00:00", 0, 0, "Coordinated Universal Time", "Coordinated Universal Time", false, {},
         {}, 0},
        {"Europe/London", "2026-01-10T00:00:00", 0, 0, "GMT Standard Time", "GMT Daylight Time", true,
         {10, 0, 5, 2, 0}, {3, 0, 5, 1, 0}, -60},
        // Tokelau is at UTC+13 since 2011.
        {"Pacific/Fakaofo", "2026-01-10T00:00:00", 0, -780, "UTC+13", "UTC+13", false, {}, {}, 0},
        {"America/Santa_Isabel", "2026-01-10T00:00:00", 0, 480, "Pacific Standard Time (Mexico)",
         "Pacific Daylight Time (Mexico)", true, {11, 0, 1, 2, 0}, {3, 0, 2, 2, 0}, -60},
        {"Pacific/Easter", "2026-01-10T00:00:00", 0, 360, "Easter Island Standard Time", "Easter Island Daylight Time",
         true, {4, 6, 1, 22, 0}, {9, 6, 1, 22, 0}, -60},
        // No Windows zone: the GMT fallback.
        {"Etc/UTC", "2026-01-10T00:00:00", 0xFFFFFFFF, 0, "GMT Standard Time", "GMT Daylight Time", false, {}, {}, 0},
        {"UTC", "2026-01-10T00:00:00", 0xFFFFFFFF, 0, "GMT Standard Time", "GMT Daylight Time", false, {}, {}, 0},
        {"", "2026-01-10T00:00:00", 0xFFFFFFFF, 0, "GMT Standard Time", "GMT Daylight Time", false, {}, {}, 0},
        {"Mars/Olympus_Mons", "2026-01-10T00:00:00", 0xFFFFFFFF, 0, "GMT Standard Time", "GMT Daylight Time", false, {},
         {}, 0},
        {"europe/berlin", "2026-01-10T00:00:00", 0xFFFFFFFF, 0, "GMT Standard Time", "GMT Daylight Time", false, {}, {},
         0},
        // A prefix of a listed id is not that id.
        {"Europe/Berl", "2026-01-10T00:00:00", 0xFFFFFFFF, 0, "GMT Standard Time", "GMT Daylight Time", false, {}, {},
         0},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(std::string(c.zoneId) + " at " + c.utc);
        // Must start zeroed: the fallback doesn't write the dates or DaylightBias, so the zeros
        // expected in those cases come from here.
        TIME_ZONE_INFORMATION tz{};
        // The environment goes in as an argument, so the cases need no process-wide setup. The
        // time matters as much as the id: Los Angeles gets April and October dates in 2005 but
        // March and November ones in 2026.
        EXPECT_EQ(rdpc_time_zone_detect(&tz, fixedEnvironment(c.zoneId, c.utc)), c.result);
        EXPECT_EQ(tz.Bias, c.bias);
        EXPECT_EQ(tz.StandardBias, 0);
        EXPECT_EQ(timezoneName(tz.StandardName), QString::fromLatin1(c.standardName));
        EXPECT_EQ(timezoneName(tz.DaylightName), QString::fromLatin1(c.daylightName));
        if (c.hasDates) {
            EXPECT_TRUE(sameTime(tz.StandardDate, c.standard.month, c.standard.dayOfWeek, c.standard.week,
                                 c.standard.hour, c.standard.minute));
            EXPECT_TRUE(sameTime(tz.DaylightDate, c.daylight.month, c.daylight.dayOfWeek, c.daylight.week,
                                 c.daylight.hour, c.daylight.minute));
        } else {
            EXPECT_TRUE(isZero(tz.StandardDate));
            EXPECT_TRUE(isZero(tz.DaylightDate));
        }
        EXPECT_EQ(tz.DaylightBias, c.daylightBias);
    }
}

TEST(TimeZoneDetect, FallbackLeavesTheCallersOtherFields) {
    TIME_ZONE_INFORMATION tz{};
    // Values that differ from anything the fallback would write, to show which fields it sets and
    // which it leaves.
    tz.Bias = 99;
    tz.StandardBias = 7;
    tz.StandardDate.wMonth = 4;
    tz.DaylightBias = -30;
    EXPECT_EQ(rdpc_time_zone_detect(&tz, fixedEnvironment("Etc/UTC", "2026-01-10T00:00:00")), 0xFFFFFFFFu);
    EXPECT_EQ(tz.Bias, 0);
    EXPECT_EQ(tz.StandardBias, 0);
    // The dates and DaylightBias survive, so a caller that reuses a record keeps its old daylight
    // rule beside the GMT names unless it clears the record first.
    EXPECT_EQ(tz.StandardDate.wMonth, 4);
    EXPECT_EQ(tz.DaylightBias, -30);
    // A null record gives the same result as an unknown zone, even though Berlin is known.
    EXPECT_EQ(rdpc_time_zone_detect(nullptr, fixedEnvironment("Europe/Berlin", "2026-01-10T00:00:00")), 0xFFFFFFFFu);
}

TEST(TimeZoneDetect, WithoutAClockTheDatesStayZero) {
    TimeZoneEnvironment environment = fixedEnvironment("Europe/Berlin", "2026-01-10T00:00:00");
    // The zone's own bias needs only the id, but picking a rule needs the time. Without a clock
    // the call still succeeds and no daylight rule is applied.
    environment.now = nullptr;
    TIME_ZONE_INFORMATION tz{};
    EXPECT_EQ(rdpc_time_zone_detect(&tz, environment), 0u);
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_TRUE(isZero(tz.StandardDate));
    EXPECT_EQ(tz.DaylightBias, 0);
}

TEST(TimeZoneDetect, ProcessEnvironmentServesTheSystemLookups) {
    // Restores the previous environment when the test ends, also when a failed assertion returns
    // early.
    ScopedTimeZoneEnvironment scoped(fixedEnvironment("America/Santa_Isabel", "2026-01-10T00:00:00"));
    EXPECT_EQ(rdpc_get_unix_timezone_identifier(), QByteArray("America/Santa_Isabel"));
    const std::unique_ptr<TIME_ZONE_ENTRY> zone = rdpc_detect_windows_time_zone(0);
    ASSERT_NE(zone, nullptr);
    EXPECT_STREQ(zone->Id, "Pacific Standard Time (Mexico)");

    // Goes through the Windows-style call, which takes no environment and so has to use the
    // installed one.
    TIME_ZONE_INFORMATION viaSystem{};
    EXPECT_EQ(GetTimeZoneInformation(&viaSystem), 0u);
    EXPECT_EQ(viaSystem.Bias, 480);
    EXPECT_EQ(viaSystem.DaylightDate.wMonth, 3);

    // Nested on purpose: locals are destroyed in reverse order, so this one puts Santa_Isabel back
    // before the outer one restores what was there at the start.
    ScopedTimeZoneEnvironment unknown(fixedEnvironment("", "2026-01-10T00:00:00"));
    // This lookup reports an unknown zone as null; the GMT fallback belongs to
    // rdpc_time_zone_detect.
    EXPECT_EQ(rdpc_detect_windows_time_zone(0), nullptr);
}

// The list is split at spaces and an id has to equal a whole word, wherever it stands. The double
// space in one list leaves an empty word, which an empty id must not match.
TEST(TimeZoneDetect, MatchWithList) {
    struct Case {
        const char* id;
        const char* list;
        bool match;
    };
    const Case cases[] = {
        {"Europe/Berlin", "Europe/Berlin", true},
        {"Europe/Vienna", "Europe/Berlin Europe/Vienna Europe/Zurich", true},
        {"Europe/Zurich", "Europe/Berlin Europe/Vienna Europe/Zurich", true},
        {"Europe/Vien", "Europe/Berlin Europe/Vienna", false},
        {"Europe/Vienna2", "Europe/Berlin Europe/Vienna", false},
        {"Berlin", "Europe/Berlin", false},
        {"", "Europe/Berlin  Europe/Vienna", false},
        {"Europe/Berlin", "", false},
        {nullptr, "Europe/Berlin", false},
        {"Europe/Berlin", nullptr, false},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so the trace puts a text in its
        // place.
        SCOPED_TRACE(std::string(c.id ? c.id : "(null)") + " in " + (c.list ? c.list : "(null)"));
        EXPECT_EQ(rdpc_match_unix_timezone_identifier_with_list(c.id, c.list), c.match);
    }
}

TEST(TimeZoneRule, TheRuleInForceIncludesBothEnds) {
    // The first two numbers are the first and last tick of a rule, both included. Tick 199 lies in
    // the second and third rules and goes to the second; 200 is left to the third.
    const TIME_ZONE_RULE_ENTRY rules[] = {
        {0, 99, 60, {}, {}},
        {100, 199, 30, {}, {}},
        {150, 300, 0, {}, {}},  // overlaps: the first in list order wins
    };
    // Compares addresses: the answer points into the caller's array, so it is good only as long as
    // that array lives.
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3, 0), &rules[0]);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3, 99), &rules[0]);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3, 100), &rules[1]);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3, 199), &rules[1]);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3, 200), &rules[2]);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3, 301), nullptr);
    // Tick 150 is covered by later rules, but a count of 1 limits the search to the first, which
    // ends at 99.
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 1, 150), nullptr);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 0, 0), nullptr);
    EXPECT_EQ(rdpc_get_current_time_zone_rule(nullptr, 3, 0), nullptr);

    // Ticks count from 0001-01-01, so this clock reads 0 and falls in the first rule. The call
    // without a time takes it from the installed environment.
    ScopedTimeZoneEnvironment scoped(fixedEnvironment("UTC", "0001-01-01T00:00:00"));
    EXPECT_EQ(rdpc_get_current_time_zone_rule(rules, 3), &rules[0]);
}

TEST(TimeZoneOfConnection, SetupZoneWinsElseDetection) {
    // An empty pointer will do, since the setup functions below ignore their settings argument.
    const auto settings = std::shared_ptr<rdpSettings>();
    int calls = 0;
    TimeZoneEnvironment environment = fixedEnvironment("Europe/Berlin", "2026-07-01T00:00:00");

    // Counts through a reference, so calls must outlive each environment that holds this function.
    // Returning true means the record is to be used as it stands.
    environment.setupTimeZone = [&calls](const std::shared_ptr<rdpSettings>&, TIME_ZONE_INFORMATION& tz) {
        ++calls;
        tz.Bias = 300;
        setTimezoneName(tz.StandardName, QStringLiteral("From Setup"), QString());
        return true;
    };
    {
        // Installs a copy, so later changes to environment have no effect until another scoped
        // object installs them. The block removes this one before the next is made.
        ScopedTimeZoneEnvironment scoped(environment);
        const auto tz = RdpGetTimeZoneInformation(settings);
        ASSERT_NE(tz, nullptr);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(tz->Bias, 300);
        EXPECT_EQ(timezoneName(tz->StandardName), QStringLiteral("From Setup"));
        // Berlin's rule would have put March here, so nothing from detection was mixed into the
        // setup's record.
        EXPECT_TRUE(isZero(tz->DaylightDate));
    }

    // A setup without a usable zone (or a lost session, or a type-1 browser)
    // may have written part of the record; detection starts from zero.
    environment.setupTimeZone = [](const std::shared_ptr<rdpSettings>&, TIME_ZONE_INFORMATION& tz) {
        tz.StandardBias = 45;
        tz.StandardDate.wYear = 2024;
        return false;
    };
    {
        ScopedTimeZoneEnvironment scoped(environment);
        const auto tz = RdpGetTimeZoneInformation(settings);
        ASSERT_NE(tz, nullptr);
        EXPECT_EQ(tz->Bias, -60);
        // The 45 written by the declining setup must be gone. The year 2024 must be too, since
        // sameTime accepts only year 0.
        EXPECT_EQ(tz->StandardBias, 0);
        EXPECT_TRUE(sameTime(tz->StandardDate, 10, 0, 5, 3, 0));
        EXPECT_EQ(timezoneName(tz->StandardName), QStringLiteral("W. Europe Standard Time"));
    }

    // With no setup source and an id that has no Windows zone, the connection still gets a record
    // rather than null. Its dates are zero because the fallback adds none to the cleared record.
    environment.setupTimeZone = nullptr;
    environment.zoneId = [] { return QByteArray("Etc/UTC"); };
    {
        ScopedTimeZoneEnvironment scoped(environment);
        const auto tz = RdpGetTimeZoneInformation(settings);
        ASSERT_NE(tz, nullptr);
        EXPECT_EQ(tz->Bias, 0);
        EXPECT_EQ(timezoneName(tz->StandardName), QStringLiteral("GMT Standard Time"));
        EXPECT_EQ(timezoneName(tz->DaylightName), QStringLiteral("GMT Daylight Time"));
        EXPECT_TRUE(isZero(tz->StandardDate));
        EXPECT_TRUE(isZero(tz->DaylightDate));
    }
}

TEST(TimeZoneName, CutToThirtyOneUnitsWithFallback) {
    struct Case {
        QString name;
        QString fallback;
        QString stored;
    };
    // 26 letters, 10 digits and 4 letters make 40 units, 9 more than the field can hold beside its
    // closing zero.
    const QString forty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    const Case cases[] = {
        {QStringLiteral("W. Europe Standard Time"), QStringLiteral("Standard Time"),
         QStringLiteral("W. Europe Standard Time")},
        {QString(), QStringLiteral("Standard Time"), QStringLiteral("Standard Time")},
        {forty, QString(), forty.left(31)},
        {forty.left(31), QString(), forty.left(31)},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        WCHAR field[32];
        // Fills the field with a non-zero value so that any unit left unwritten shows up in the
        // check below.
        std::fill(field, field + 32, WCHAR(0x55));
        setTimezoneName(field, c.name, c.fallback);
        EXPECT_EQ(timezoneName(field), c.stored);
        // The whole rest of the field must be zero, not just one terminator. "Standard Time" has
        // 13 units, so 13 to 31 are checked; a name of 31 units leaves only the last.
        for (int i = c.stored.size(); i < 32; ++i) EXPECT_EQ(field[i], 0) << i;
    }
}

// Every id the map lists finds the first zone of the table whose map row
// lists it, as a search of the map for each zone in table order would.
TEST(TimeZoneDetect, EveryListedIdFindsTheFirstZoneListingIt) {
    int ids = 0;
    for (size_t r = 0; r < WindowsTimeZoneIdTableCount; ++r) {
        const QList<QByteArray> words = QByteArray(WindowsTimeZoneIdTable[r].tzid).split(' ');
        for (const QByteArray& id : words) {
            // Two spaces in a row split into an empty word, which is no id.
            if (id.isEmpty()) continue;
            const TIME_ZONE_ENTRY* expected = nullptr;
            // Zones form the outer loop, so table order decides when several zones list the same
            // id; the order of the map rows doesn't. The search is slow but simple, which makes it
            // a fair check on the real lookup.
            for (size_t z = 0; z < TimeZoneTableCount && !expected; ++z) {
                for (size_t m = 0; m < WindowsTimeZoneIdTableCount; ++m) {
                    const WINDOWS_TZID_ENTRY& row = WindowsTimeZoneIdTable[m];
                    // Several map rows may carry the same Windows name, so a row that lacks the id
                    // doesn't end the search for this zone.
                    if (std::strcmp(row.windows, TimeZoneTable[z].Id) == 0 &&
                        QByteArray(row.tzid).split(' ').contains(id)) {
                        expected = &TimeZoneTable[z];
                        break;
                    }
                }
            }
            // Ids whose Windows name has no entry in the zone table are passed over, with no claim
            // about what the lookup gives for them.
            if (!expected) continue;
            ++ids;
            // Compares pointers, so the lookup must return the entry in TimeZoneTable itself and
            // not an equal copy.
            EXPECT_EQ(rdpc_find_windows_time_zone(id), expected) << id.constData();
        }
    }
    // Keeps the test from passing with little or nothing checked, for example if the names in the
    // two tables stopped matching. An id listed in two rows counts twice.
    EXPECT_GT(ids, 300);
}
