// The keyboard locale mapper over a recording session: which map a layout
// gets (built-in, kbl file, none), how a character is found and typed with
// its modifiers, dead keys and the Unicode fallback, and what the mapper
// leaves held at the host.

#include <gtest/gtest.h>

#include "KeyboardFakes.h"
#include "ShellFakes.h"
#include "session/keyboard/LocaleMapper.h"

#include "rdp/locale/BuiltinKeyboardMaps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Layout ids that have no built-in map; each test uses its own, because
// the map cache lasts as long as the process.
constexpr unsigned int kNoBuiltinIds[] = {0x7F001, 0x7F002, 0x7F003, 0x7F004, 0x7F005, 0x7F006,
                                          0x7F007, 0x7F008, 0x7F009, 0x7F00A, 0x7F00B, 0x7F00C};

// A character map in the kbl form, built cell by cell.
class MapBuilder {
public:
    MapBuilder() : m_bytes(static_cast<int>(kKeyboardMapBytes), '\0') {}
    MapBuilder& set(int plane, int row, int scancode, int value)
    {
        qToLittleEndian<qint16>(static_cast<qint16>(value), m_bytes.data() + 2 * (plane * 2048 + row * 256 + scancode));
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

std::string text(const QStringList& events)
{
    return events.join(QLatin1Char(' ')).toStdString();
}

class LocaleMapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("kbl")));
        session->appDir = m_dir.path();
    }

    QString kblPath(unsigned int id) const
    {
        return QStringLiteral("%1/kbl/%2.kbl").arg(m_dir.path()).arg(id, 8, 16, QLatin1Char('0'));
    }
    void writeKbl(unsigned int id, const QByteArray& bytes) const
    {
        QFile file(kblPath(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Types one character and answers what reached the host.
    std::string type(unsigned short ch, int capsLock = 0)
    {
        session->events.clear();
        mapper.sendUnicodeChar(ch, 0, capsLock);
        return text(session->events);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<RecordingKeyboardSession> session = std::make_shared<RecordingKeyboardSession>();
    LocaleMapper mapper{session};
};

// ---------------------------------------------------------------- maps

TEST_F(LocaleMapperTest, AKblFileIsUsedOnlyAtExactlyTheSizeOfAMap)
{
    // 'a' on scancode 0x50 in the file; the US map has it on 0x1E.
    const QByteArray map = MapBuilder().set(0, 0, 0x50, 'a').set(1, 0, 0x50, 'a').bytes();
    struct Case {
        const char* name;
        int size;  // -1: no file
        bool used;
    };
    const Case cases[] = {
        {"8191 bytes", 8191, false},
        {"8192 bytes", 8192, true},
        {"8193 bytes", 8193, false},
        {"missing", -1, false},
        {"empty", 0, false},
    };
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned int id = kNoBuiltinIds[next++];
        if (c.size >= 0) {
            QByteArray bytes = map.left(c.size);
            bytes.append(QByteArray(qMax(0, c.size - bytes.size()), '\0'));
            writeKbl(id, bytes);
        }
        mapper.setLocale(id, false);
        EXPECT_EQ(mapper.layoutId(), id);
        EXPECT_EQ(mapper.hasActiveMap(), c.used);
        EXPECT_EQ(type('a'), c.used ? "+50 wait 30 -50" : "+1e wait 30 -1e");
    }
}

TEST_F(LocaleMapperTest, AFailedLoadIsRetriedAndALoadedMapIsKeptForEveryMapper)
{
    const unsigned int id = kNoBuiltinIds[5];
    mapper.setLocale(id, false);
    EXPECT_FALSE(mapper.hasActiveMap());

    writeKbl(id, MapBuilder().set(0, 0, 0x51, 'a').bytes());
    mapper.setLocale(id, false);
    EXPECT_EQ(type('a'), "+51 wait 30 -51");

    // Changing or removing the file later changes nothing: the map stays
    // cached for the process, and another session's mapper gets it too.
    writeKbl(id, MapBuilder().set(0, 0, 0x52, 'a').bytes());
    auto other = std::make_shared<RecordingKeyboardSession>();
    LocaleMapper second(other);
    second.setLocale(id, false);
    second.sendUnicodeChar('a', 0, 0);
    EXPECT_EQ(text(other->events), "+51 wait 30 -51");
    ASSERT_TRUE(QFile::remove(kblPath(id)));
    mapper.setLocale(id, false);
    EXPECT_EQ(type('a'), "+51 wait 30 -51");
}

TEST_F(LocaleMapperTest, ABuiltinMapWinsOverAFileAndALayoutWithoutAMapDropsTheOldOne)
{
    writeKbl(0x407, MapBuilder().set(0, 0, 0x50, 'z').bytes());
    mapper.setLocale(0x407, false);
    // German QWERTZ: z is where the US y is.
    EXPECT_EQ(type('z'), "+15 wait 30 -15");

    mapper.setLocale(kNoBuiltinIds[6], false);
    EXPECT_FALSE(mapper.hasActiveMap());
    EXPECT_EQ(type('z'), "+2c wait 30 -2c");
}

TEST_F(LocaleMapperTest, IdsWithTheSameBuiltinMapShareItsBytesInTheCache)
{
    // The Hebrew family: any id with the low 12 bits 0x40D. Each id stays
    // cached for the process, so each must not cost a map of its own.
    LocaleMapper other(session);
    mapper.setLocale(0x40D, false);
    ASSERT_TRUE(mapper.hasActiveMap());
    for (unsigned int id : {0x1040Du, 0x7F40Du, 0xFFFFF40Du}) {
        SCOPED_TRACE(id);
        other.setLocale(id, false);
        ASSERT_TRUE(other.hasActiveMap());
        EXPECT_TRUE(other.activeMap().isSharedWith(mapper.activeMap()));
    }
    // A different built-in map is its own.
    other.setLocale(0x407, false);
    EXPECT_FALSE(other.activeMap().isSharedWith(mapper.activeMap()));
    EXPECT_NE(other.activeMap(), mapper.activeMap());
}

TEST_F(LocaleMapperTest, TheCacheKeepsAtMostItsLimitOfIdsAndEveryIdStillGetsItsMap)
{
    // A browser that names ever new ids of the Hebrew family (2^20 of them
    // share one map): the cache stops growing at its limit, and the ids past
    // it still type with their map.
    LocaleMapper other(session);
    for (unsigned int high = 0; high < unsigned(LocaleMapper::kMaxCachedKeyboardMaps) + 64; ++high) {
        other.setLocale((high << 12) | 0x40Du, false);
        ASSERT_TRUE(other.hasActiveMap()) << high;
    }
    EXPECT_EQ(LocaleMapper::cachedMapCount(), LocaleMapper::kMaxCachedKeyboardMaps);
    bool plane = false;
    int row = 0;
    // HEBREW LETTER ALEF is on the T key of the Hebrew layout.
    EXPECT_EQ(other.getScancode(0x05D0, plane, row, false), 0x14);
}

TEST_F(LocaleMapperTest, BeforeAnyLayoutIsSetOnlyAForcedSearchFindsAKey)
{
    bool plane = false;
    int row = -1;
    EXPECT_FALSE(mapper.layoutSet());
    EXPECT_EQ(mapper.layoutId(), 1033u);
    EXPECT_EQ(mapper.getScancode('A', plane, row, false), 0);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(mapper.getScancode('A', plane, row, true), 0x1E);
    EXPECT_FALSE(plane);
    EXPECT_EQ(row, 1);

    // Typing goes past the dead keys to Unicode events.
    EXPECT_EQ(type('a'), "U+0061");
    EXPECT_EQ(type(0xE9), "U+00E9");
}

// ---------------------------------------------------------------- search

TEST_F(LocaleMapperTest, CapsLockChoosesThePlaneAndTheLastRowOfPlaneOneIsNeverSearched)
{
    const unsigned int id = kNoBuiltinIds[7];
    // Characters no US key gives, so nothing falls back to the US map.
    writeKbl(id, MapBuilder()
                     .set(0, 7, 0x20, 0x0416)   // plane 0 row 7 only
                     .set(1, 7, 0x21, 0x0417)   // plane 1 row 7 only
                     .set(1, 0, 0x22, 0x0418)   // plane 1 row 0 only
                     .set(0, 1, 0x23, 0x0419)   // plane 0 row 1 and
                     .set(1, 0, 0x24, 0x0419)   // plane 1 row 0
                     .bytes());
    mapper.setLocale(id, false);

    struct Case {
        const char* name;
        unsigned short ch;
        int caps;
        const char* events;
    };
    const Case cases[] = {
        {"row 7 with caps off: Shift+Ctrl+Alt", 0x0416, 0, "+2a +1d +38 +20 wait 30 -20 -38 -1d -2a"},
        {"plane 0 is not searched with caps on", 0x0416, 1, "U+0416"},
        {"plane 1 row 7 with caps on", 0x0417, 1, "U+0417"},
        {"plane 1 row 7 with caps off", 0x0417, 0, "U+0417"},
        {"plane 1 row 0 with caps on", 0x0418, 1, "+22 wait 30 -22"},
        {"plane 0 first with caps off", 0x0419, 0, "+2a +23 wait 30 -23 -2a"},
        {"plane 1 first with caps on", 0x0419, 1, "+24 wait 30 -24"},
        {"a negative caps state is off", 0x0419, -1, "+2a +23 wait 30 -23 -2a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type(c.ch, c.caps), c.events);
    }
}

TEST_F(LocaleMapperTest, UsUppercaseNeedsShiftOnlyWithCapsLockOff)
{
    mapper.setLocale(0x409, false);
    EXPECT_EQ(type('A', 1), "+1e wait 30 -1e");
    EXPECT_EQ(type('A', 0), "+2a +1e wait 30 -1e -2a");
    EXPECT_EQ(type('a', 1), "+2a +1e wait 30 -1e -2a");
    // Plane and row as found.
    bool plane = true;
    int row = -1;
    EXPECT_EQ(mapper.getScancode('A', plane, row, false), 0x1E);
    EXPECT_TRUE(plane);
    EXPECT_EQ(row, 0);
    plane = false;
    EXPECT_EQ(mapper.getScancode('A', plane, row, false), 0x1E);
    EXPECT_FALSE(plane);
    EXPECT_EQ(row, 1);
}

TEST_F(LocaleMapperTest, ACharacterNotInTheLayoutComesFromTheUsMap)
{
    const unsigned int id = kNoBuiltinIds[8];
    writeKbl(id, MapBuilder().set(0, 0, 0x10, 0x0431).bytes());
    mapper.setLocale(id, false);
    EXPECT_EQ(type(0x0431), "+10 wait 30 -10");
    EXPECT_EQ(type('q'), "+10 wait 30 -10");
    EXPECT_EQ(type('!'), "+2a +02 wait 30 -02 -2a");
}

TEST_F(LocaleMapperTest, EmptyCellsAndScancodeZeroNeverMatch)
{
    const unsigned int id = kNoBuiltinIds[9];
    // A value on scancode 0 is not a key.
    writeKbl(id, MapBuilder().set(0, 0, 0, 0x0432).bytes());
    mapper.setLocale(id, false);
    EXPECT_EQ(type(0x0432), "U+0432");
    // U+0000 is no character of any key, though most cells hold 0.
    bool plane = false;
    int row = -1;
    EXPECT_EQ(mapper.getScancode(0, plane, row, true), 0);
    EXPECT_EQ(type(0), "U+0000");
    // The static search over a map of the wrong size finds nothing.
    EXPECT_EQ(LocaleMapper::findScancode(QByteArray(100, 'a'), 0x6161, plane, row), 0);
}

// ---------------------------------------------------------------- modifiers

struct ModifierCase {
    const char* name;
    std::vector<unsigned char> held;  // by the user, before the key
    int modifiers;
    const char* events;
};

std::ostream& operator<<(std::ostream& os, const ModifierCase& c)
{
    return os << c.name;
}

class FakeScancodesTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(FakeScancodesTest, TheKeyGetsExactlyTheAskedModifiersAndTheUsersComeBack)
{
    const ModifierCase& c = GetParam();
    auto session = std::make_shared<RecordingKeyboardSession>();
    LocaleMapper mapper(session);
    for (unsigned char key : c.held)
        session->browserKey(0, key);
    const std::array<bool, 256> before = session->pressed;

    mapper.fakeScancodes(0x1E, false, c.modifiers);
    EXPECT_EQ(text(session->events), c.events);
    EXPECT_EQ(session->pressed, before);
}

INSTANTIATE_TEST_SUITE_P(
    LocaleMapper, FakeScancodesTest,
    ::testing::Values(
        ModifierCase{"no modifiers, none held", {}, 0, "+1e wait 30 -1e"},
        ModifierCase{"Shift asked, right Shift held", {0x36}, 1, "+1e wait 30 -1e"},
        ModifierCase{"Shift asked, left Shift held", {0x2A}, 1, "+1e wait 30 -1e"},
        ModifierCase{"Shift not asked, left Shift held", {0x2A}, 0, "-2a +1e wait 30 -1e +2a"},
        ModifierCase{"Shift not asked, both held", {0x2A, 0x36}, 0, "-36 -2a +1e wait 30 -1e +36 +2a"},
        ModifierCase{"Ctrl and Alt not asked, right ones held", {0x9D, 0xB8}, 0,
                     "-9d -b8 +1e wait 30 -1e +b8 +9d"},
        ModifierCase{"AltGr asked, right Alt held", {0xB8}, 6, "+1d +1e wait 30 -1e -1d"},
        ModifierCase{"AltGr asked, right Ctrl and left Alt held", {0x9D, 0x38}, 6, "+1e wait 30 -1e"},
        ModifierCase{"Shift asked, left Ctrl held", {0x1D}, 1, "+2a -1d +1e wait 30 -1e +1d -2a"},
        ModifierCase{"all asked, none held", {}, 7, "+2a +1d +38 +1e wait 30 -1e -38 -1d -2a"},
        ModifierCase{"none asked, all six held", {0x2A, 0x36, 0x1D, 0x9D, 0x38, 0xB8}, 0,
                     "-36 -2a -9d -1d -b8 -38 +1e wait 30 -1e +b8 +9d +36 +38 +1d +2a"}),
    [](const ::testing::TestParamInfo<ModifierCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(LocaleMapperTest, AHeldShiftThatTheBrowserRepeatsIsReleasedAndRestoredAroundAKey)
{
    mapper.setLocale(0x409, false);
    // The user holds left Shift; the browser sends its press, then repeats.
    session->browserKey(0, 0x2A);
    session->browserKey(0x4000, 0x2A);
    session->browserKey(0x4000, 0x2A);

    // "1" needs no Shift: it is released for the key and pressed again.
    EXPECT_EQ(type('1'), "-2a +02 wait 30 -02 +2a");
    EXPECT_TRUE(session->pressed[0x2A]);

    session->browserKey(0x4000, 0x2A);
    // "!" needs the Shift that is already held: nothing extra.
    EXPECT_EQ(type('!'), "+02 wait 30 -02");
    EXPECT_TRUE(session->pressed[0x2A]);

    session->browserKey(0xC000, 0x2A);
    EXPECT_FALSE(session->anyKeyDown());
}

TEST_F(LocaleMapperTest, TheKeyUpDelayIsTheSetupsAndZeroWaitsNothing)
{
    mapper.setLocale(0x409, false);
    session->keyUpDelay = 75;
    EXPECT_EQ(type('a'), "+1e wait 75 -1e");
    session->keyUpDelay = 0;
    EXPECT_EQ(type('a'), "+1e -1e");
    // A setup's delay past the cap holds the session's thread no longer
    // than the cap for each key.
    session->keyUpDelay = 200;
    EXPECT_EQ(type('a'), "+1e wait 200 -1e");
    session->keyUpDelay = 60000;
    EXPECT_EQ(type('a'), "+1e wait 200 -1e");
    session->keyUpDelay = -5;
    EXPECT_EQ(type('a'), "+1e -1e");
}

TEST_F(LocaleMapperTest, ExtraModifiersAreAddedToTheRowsOwn)
{
    mapper.setLocale(0x409, false);
    session->events.clear();
    mapper.sendUnicodeChar('A', 2, 0);
    EXPECT_EQ(text(session->events), "+2a +1d +1e wait 30 -1e -1d -2a");
}

// ---------------------------------------------------------------- dead keys

TEST_F(LocaleMapperTest, GermanTypesAccentsThroughItsDeadKeysAndTheAtSignWithAltGr)
{
    mapper.setLocale(0x407, false);
    struct Case {
        const char* name;
        unsigned short ch;
        const char* events;
    };
    const Case cases[] = {
        {"e acute: acute dead key, e", 0xE9, "+0d wait 30 -0d +12 wait 30 -12"},
        {"E acute: acute, Shift+e", 0xC9, "+0d wait 30 -0d +2a +12 wait 30 -12 -2a"},
        {"e grave: Shift+acute key, e", 0xE8, "+2a +0d wait 30 -0d -2a +12 wait 30 -12"},
        {"e circumflex: the key left of 1", 0xEA, "+29 wait 30 -29 +12 wait 30 -12"},
        {"e diaeresis: AltGr+u-umlaut key", 0xEB, "+1d +38 +1a wait 30 -1a -38 -1d +12 wait 30 -12"},
        {"a umlaut is a key of its own", 0xE4, "+28 wait 30 -28"},
        {"at sign: AltGr+q", '@', "+1d +38 +10 wait 30 -10 -38 -1d"},
        // Fullwidth l is 0xFF4C, the acute dead key's cell -0xB4 as 16 bits.
        {"fullwidth l is not the acute dead key", 0xFF4C, "U+FF4C"},
        // The tilde on AltGr++ is a plain character, not a dead key.
        {"n tilde has no dead key", 0xF1, "U+00F1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type(c.ch), c.events);
    }
}

TEST_F(LocaleMapperTest, WithCapsLockOnTheDeadKeyAndItsBaseComeFromTheCapsLockPlane)
{
    mapper.setLocale(0x407, false);
    struct Case {
        const char* name;
        unsigned short ch;
        const char* events;
    };
    // Caps Lock on at the host: a capital base letter goes without Shift
    // (Shift would undo Caps Lock and type a small letter), a small one with.
    const Case cases[] = {
        {"E acute", 0xC9, "+0d wait 30 -0d +12 wait 30 -12"},
        {"e acute", 0xE9, "+0d wait 30 -0d +2a +12 wait 30 -12 -2a"},
        {"E circumflex", 0xCA, "+29 wait 30 -29 +12 wait 30 -12"},
        {"e grave", 0xE8, "+2a +0d wait 30 -0d -2a +2a +12 wait 30 -12 -2a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type(c.ch, 1), c.events);
    }
}

TEST_F(LocaleMapperTest, AComposedCharacterWithoutItsDeadKeyOrBaseIsAUnicodeEvent)
{
    mapper.setLocale(0x409, false);
    EXPECT_EQ(type(0xE9), "U+00E9");
    EXPECT_FALSE(mapper.sendWithDeadKey(0xE9));
    // A character with no dead-key entry at all.
    EXPECT_FALSE(mapper.sendWithDeadKey(0x20AC));

    // Russian has no dead keys; the Cyrillic diaeresis letters go whole.
    mapper.setLocale(0x419, false);
    EXPECT_EQ(type(0x04D2), "U+04D2");
}

TEST(LocaleMapperDeadKeys, EachComposedCharacterDecomposesIntoItsBaseAndTheAccentsMark)
{
    struct Accent {
        unsigned short deadKey;
        unsigned short mark;
        int count;
    };
    const Accent accents[] = {
        {0x5E, 0x302, 24}, {0x60, 0x300, 16}, {0xB4, 0x301, 31}, {0x7E, 0x303, 10}, {0xA8, 0x308, 32},
    };
    const QMap<unsigned short, LocaleMapper::DeadKeySeq>& map = LocaleMapper::deadKeys();
    EXPECT_EQ(map.size(), 24 + 16 + 31 + 10 + 32);
    for (const Accent& accent : accents) {
        SCOPED_TRACE(accent.deadKey);
        int count = 0;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it->deadKey != accent.deadKey)
                continue;
            ++count;
            const QString decomposed = QString(QChar(it.key())).normalized(QString::NormalizationForm_D);
            ASSERT_EQ(decomposed.size(), 2) << std::hex << it.key();
            EXPECT_EQ(decomposed.at(0).unicode(), it->base) << std::hex << it.key();
            EXPECT_EQ(decomposed.at(1).unicode(), accent.mark) << std::hex << it.key();
        }
        EXPECT_EQ(count, accent.count);
    }
    // Spot checks of the lists' less common letters.
    EXPECT_EQ(map.value(0x01F5).base, u'g');        // g acute
    EXPECT_EQ(map.value(0x01FC).base, 0xC6);        // AE acute
    EXPECT_EQ(map.value(0x04DA).base, 0x04D8);      // schwa diaeresis
    EXPECT_EQ(map.value(0x1E84).deadKey, 0xA8);     // W diaeresis
}

// ---------------------------------------------------------------- fallback

TEST_F(LocaleMapperTest, TheYenSignIsABackslashOnlyOnJapaneseLayouts)
{
    mapper.setLocale(0xE0010411, false);
    EXPECT_TRUE(mapper.isJapanese());
    EXPECT_EQ(type(0xA5), "U+005C");

    mapper.setLocale(0x409, false);
    EXPECT_FALSE(mapper.isJapanese());
    EXPECT_EQ(type(0xA5), "U+00A5");

    // The low 12 bits make a layout Japanese, with or without a map.
    mapper.setLocale(0x411, false);
    EXPECT_TRUE(mapper.isJapanese());
    EXPECT_EQ(type(0xA5), "U+005C");
    mapper.setLocale(0x412, false);
    EXPECT_FALSE(mapper.isJapanese());
}

TEST(LocaleMapperWithoutSession, NothingIsSentAndTheMissingSessionIsLogged)
{
    auto session = std::make_shared<RecordingKeyboardSession>();
    LocaleMapper mapper(session);
    mapper.setLocale(0x409, false);
    session.reset();

    LogCapture log;
    mapper.sendUnicodeChar('a', 0, 0);
    mapper.sendUnicodeChar(0x4E00, 0, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired:")));
    EXPECT_TRUE(log.contains(QStringLiteral("fakeScancodes")));
    EXPECT_TRUE(log.contains(QStringLiteral("sendUnicodeChar")));
    EXPECT_FALSE(mapper.isRemoteKeyPressed(0x2A));
    // Key codes still map.
    EXPECT_EQ(mapper.htmlToWinScanCode(96, 0), 82);
    EXPECT_EQ(mapper._GetKeyboardType(kKbdType), 0);
    EXPECT_EQ(mapper._GetKeyboardLayout(), 0u);
}

} // namespace
