// The wire form of the client time zone (MS-RDPBCGR 2.2.1.11.1.1.1) and its
// text form for the "timezone" option.

#include <gtest/gtest.h>

#include <QByteArray>

#include "LocaleTestSupport.h"
#include "rdp/locale/TimeZones.h"
#include "runtime/MessageCapture.h"
#include "runtime/Stream.h"

namespace {

// Returns a copy of the bytes up to the write position, so the result outlives the local stream.
// The room is only the initial capacity, and the default fits exactly one record.
QByteArray written(const TIME_ZONE_INFORMATION& tz, size_t room = TS_TIME_ZONE_INFORMATION_SIZE) {
    wStream s(wStream::Stack, static_cast<uint32_t>(room));
    Stream_Write_Time_Zone(&s, tz);
    return QByteArray(reinterpret_cast<const char*>(Stream_Buffer(&s)), static_cast<int>(Stream_Offset(&s)));
}

// Reads little-endian. Each byte is cast to unsigned first because char may be signed: 0xC4 would
// otherwise widen to a negative number and overwrite the high byte.
uint16_t u16(const QByteArray& b, int at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t u32(const QByteArray& b, int at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

// Builds the expected name field: 32 UTF-16LE units, zero-filled behind the text. Callers pass at
// most 31 characters, which leaves the last unit as terminator.
QByteArray utf16Field(const QString& text) {
    QByteArray field(64, '\0');
    for (int i = 0; i < text.size(); ++i) {
        field[2 * i] = static_cast<char>(text.at(i).unicode() & 0xFF);
        field[2 * i + 1] = static_cast<char>(text.at(i).unicode() >> 8);
    }
    return field;
}

// Runs the real detection against a fixed zone and date, so the results don't depend on the
// machine. It uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value.
TIME_ZONE_INFORMATION berlin() {
    TIME_ZONE_INFORMATION tz{};
    EXPECT_EQ(rdpc_time_zone_detect(&tz, fixedEnvironment("Europe/Berlin", "2026-02-01T00:00:00")), 0u);
    return tz;
}

}  // namespace

// The offsets follow from the field sizes: bias 4, name 64, date 16, bias 4 for standard time,
// then name 64, date 16 and bias 4 for daylight time, 172 bytes in all.
TEST(TimeZoneWire, BerlinLayout) {
    const QByteArray b = written(berlin());
    ASSERT_EQ(b.size(), 172);
    EXPECT_EQ(u32(b, 0), 0xFFFFFFC4u);  // -60
    EXPECT_EQ(b.mid(4, 64), utf16Field(QStringLiteral("W. Europe Standard Time")));
    // Eight 16-bit values in SYSTEMTIME order: year, month, weekday, day, hour, minute, second,
    // millisecond. Here they say the last Sunday in October at 03:00.
    const uint16_t standardDate[8] = {0, 10, 0, 5, 3, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u16(b, 68 + 2 * i), standardDate[i]) << i;
    EXPECT_EQ(u32(b, 84), 0u);
    EXPECT_EQ(b.mid(88, 64), utf16Field(QStringLiteral("W. Europe Daylight Time")));
    const uint16_t daylightDate[8] = {0, 3, 0, 5, 2, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u16(b, 152 + 2 * i), daylightDate[i]) << i;
    EXPECT_EQ(u32(b, 168), 0xFFFFFFC4u);
}

TEST(TimeZoneWire, BiasesSendTheirLow32BitsAndAllDateFields) {
    TIME_ZONE_INFORMATION tz{};
    // Only the low 32 bits may reach the wire, so this arrives as 0x10, while the -1 below arrives
    // as 0xFFFFFFFF.
    tz.Bias = 0x1'0000'0010;
    tz.StandardBias = -1;
    tz.DaylightBias = 0x7FFFFFFF;
    tz.StandardDate = {2024, 10, 0, 27, 3, 4, 5, 6};
    // The values are deliberately odd and almost all different, so a dropped, swapped or
    // range-checked field shows up. Year 0xFFFF has to go out unchanged.
    tz.DaylightDate = {0xFFFF, 3, 6, 5, 23, 59, 59, 999};
    const QByteArray b = written(tz);
    ASSERT_EQ(b.size(), 172);
    EXPECT_EQ(u32(b, 0), 0x10u);
    EXPECT_EQ(u32(b, 84), 0xFFFFFFFFu);
    EXPECT_EQ(u32(b, 168), 0x7FFFFFFFu);
    const uint16_t standardDate[8] = {2024, 10, 0, 27, 3, 4, 5, 6};
    const uint16_t daylightDate[8] = {0xFFFF, 3, 6, 5, 23, 59, 59, 999};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(u16(b, 68 + 2 * i), standardDate[i]) << i;
        EXPECT_EQ(u16(b, 152 + 2 * i), daylightDate[i]) << i;
    }
    EXPECT_EQ(b.mid(4, 64), QByteArray(64, '\0'));
}

TEST(TimeZoneWire, LongNamesKeepTheTerminatorInsideTheField) {
    const QString forty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    TIME_ZONE_INFORMATION tz{};
    // 40 characters don't fit: the first 31 are kept and the unit at byte 62 of the field stays
    // zero.
    setTimezoneName(tz.StandardName, forty, QString());
    // A record filled elsewhere may use all 32 units: the 32nd is not sent,
    // and nothing behind the field is read.
    for (int i = 0; i < 32; ++i) tz.DaylightName[i] = static_cast<WCHAR>('a' + i % 26);
    // The month is the second word of the daylight date, at 152 + 2 = 154. Finding it there shows
    // that the unterminated name before it did not shift the fields that follow.
    tz.DaylightDate.wMonth = 0x4142;
    const QByteArray b = written(tz);
    ASSERT_EQ(b.size(), 172);
    EXPECT_EQ(b.mid(4, 64), utf16Field(forty.left(31)));
    EXPECT_EQ(u16(b, 4 + 62), 0);
    QString daylight;
    // The letters start over after z, so unit 30 is 'e'; unit 31, an 'f', is the one replaced by
    // the terminator.
    for (int i = 0; i < 31; ++i) daylight.append(QChar('a' + i % 26));
    EXPECT_EQ(b.mid(88, 64), utf16Field(daylight));
    EXPECT_EQ(u16(b, 154), 0x4142);
}

TEST(TimeZoneWire, GrowsAStreamWithoutRoomAndWritesAtThePosition) {
    // Of the 8 bytes, 4 are used up by the number, so the 172-byte record can't fit and the stream
    // has to grow in the middle of its use.
    wStream s(wStream::Stack, 8);
    Stream_Put_U32(&s, 0xAABBCCDD);
    Stream_Write_Time_Zone(&s, berlin());
    EXPECT_EQ(Stream_Offset(&s), 4u + 172u);
    // The buffer is asked for only after the write, since growing may move it. 0xDD, the low byte
    // of the number, shows that earlier content was carried over; 0xC4 is the low byte of -60.
    EXPECT_EQ(Stream_Buffer(&s)[0], 0xDD);
    EXPECT_EQ(Stream_Buffer(&s)[4], 0xC4);
}

TEST(TimeZoneWire, SameRecordSameBytes) {
    // The record is made once per connection and written for every Client
    // Info PDU; writing must not change it.
    const TIME_ZONE_INFORMATION tz = berlin();
    EXPECT_EQ(written(tz), written(tz));
}

TEST(TimeZoneWire, LogsTheValuesOnce) {
    MessageCapture capture;
    written(berlin());
    // Has to hold before first() is called, which needs a non-empty list.
    ASSERT_EQ(capture.debugs.size(), 1);
    const QString line = capture.debugs.first();
    EXPECT_TRUE(line.startsWith(
        QStringLiteral("void Stream_Write_Time_Zone(wStream*, const TIME_ZONE_INFORMATION&) Send tz information to RDP\n")));
    // The fragments are compared exactly, double blank included, so any change to the wording of
    // the log line has to be made here as well.
    for (const char* item : {"Bias -60", "StandardName W. Europe Standard Time", "StandardDate.wMonth 10",
                             "DaylightName W. Europe Daylight Time", "DaylightName.wYear 0",
                             "DaylightDate.wDayOfWeek  0", "DaylightDate.wHour 2", "DaylightBias -60"})
        EXPECT_TRUE(line.contains(QString::fromLatin1(item))) << item << " in " << line.toStdString();
}

// The number after each date is its weekday counted from Sunday as 0: 2024-10-27 gives 0,
// 2026-11-07, a Saturday, gives 6, and 2026-03-09, a Monday, gives 1. The bias of that half
// follows it.
TEST(TimeZoneCmdLine, TextForm) {
    const QDateTime october(QDate(2024, 10, 27), QTime(3, 0));
    const QDateTime march(QDate(2024, 3, 31), QTime(2, 0));
    struct Case {
        int bias;
        QString standardName;
        QDateTime standardDate;
        int standardBias;
        QString daylightName;
        QDateTime daylightDate;
        int daylightBias;
        QString text;
    };
    // Empty names fall back to "Standard Time" and "Daylight Time". A date that is null or doesn't
    // exist, such as 30 February, makes the whole text empty rather than leaving one field blank.
    const Case cases[] = {
        {-60, QStringLiteral("W. Europe Standard Time"), october, 0, QStringLiteral("W. Europe Daylight Time"), march,
         -60,
         QStringLiteral("-60,W. Europe Standard Time,2024-10-27 03:00:00.000,0,0,W. Europe Daylight Time,"
                        "2024-03-31 02:00:00.000,0,-60")},
        {480, QString(), QDateTime(QDate(2026, 11, 7), QTime(1, 2, 3, 45)), 0, QString(),
         QDateTime(QDate(2026, 3, 9), QTime(23, 59, 59, 999)), -60,
         QStringLiteral("480,Standard Time,2026-11-07 01:02:03.045,6,0,Daylight Time,2026-03-09 23:59:59.999,1,-60")},
        // Names go out as they stand.
        {0, QStringLiteral("A,B"), october, 0, QStringLiteral("C"), march, 0,
         QStringLiteral("0,A,B,2024-10-27 03:00:00.000,0,0,C,2024-03-31 02:00:00.000,0,0")},
        {-60, QStringLiteral("S"), october, 0, QStringLiteral("D"), QDateTime(), -60, QString()},
        {-60, QStringLiteral("S"), QDateTime(), 0, QStringLiteral("D"), march, -60, QString()},
        {-60, QStringLiteral("S"), QDateTime(QDate(2024, 2, 30), QTime(1, 0)), 0, QStringLiteral("D"), march, -60,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TimeZoneToCmdLineString(c.bias, c.standardName, c.standardDate, c.standardBias, c.daylightName,
                                          c.daylightDate, c.daylightBias),
                  c.text);
    }
    EXPECT_STREQ(RDP_CMDLINE_TIMEZONE_FORMAT, "yyyy-MM-dd HH:mm:ss.zzz");
}
