// The keyboard locale detection over a recording session and the real
// mapper: which listed language a typed character selects, when the
// session switches (mapper, seamless agent, wait) and when it does not.

#include <gtest/gtest.h>

#include "KeyboardFakes.h"
#include "session/keyboard/LocaleDetector.h"
#include "session/keyboard/LocaleMapper.h"

#include <memory>
#include <string>

namespace {

LanguageParams language(uint32_t id, uint32_t first, uint32_t last)
{
    LanguageParams params;
    params.LanguageId = id;
    params.RangeStart = first;
    params.RangeEnd = last;
    return params;
}

class LocaleDetectorTest : public ::testing::Test {
protected:
    // Detects on ch, then types it, as the browser's character input does;
    // answers what reached the host.
    std::string typeDetected(unsigned short ch)
    {
        session->events.clear();
        detector.AutoDetectLocale(ch);
        mapper->sendUnicodeChar(ch, 0, 0);
        return session->events.join(QLatin1Char(' ')).toStdString();
    }

    std::shared_ptr<RecordingKeyboardSession> session = std::make_shared<RecordingKeyboardSession>();
    std::shared_ptr<LocaleMapper> mapper = std::make_shared<LocaleMapper>(session);
    LocaleDetector detector{session, mapper};
};

TEST_F(LocaleDetectorTest, ACharacterInARangeSwitchesMapperAndAgentAndWaitsOncePerChange)
{
    session->keyUpDelay = 0;
    // Cyrillic to Russian, Latin letters to German.
    session->languages = QList<LanguageParams>{language(0x419, 0x400, 0x4FF), language(0x407, 'a', 'z')};
    mapper->setLocale(0x409, false);

    struct Step {
        unsigned short ch;
        const char* events;
    };
    const Step steps[] = {
        // German: z on the US y key.
        {'z', "agent locale 407 wait 500 +15 -15"},
        {'y', "+2c -2c"},
        {'z', "+15 -15"},
        // Outside every range: the layout stays.
        {'1', "+02 -02"},
        // Russian ф on the US a key.
        {0x444, "agent locale 419 wait 500 +1e -1e"},
        {0x444, "+1e -1e"},
        {'z', "agent locale 407 wait 500 +15 -15"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ch);
        EXPECT_EQ(typeDetected(step.ch), step.events);
    }
    EXPECT_EQ(detector.currentLocale(), 0x407u);
    EXPECT_EQ(mapper->layoutId(), 0x407u);
}

TEST_F(LocaleDetectorTest, TheFirstListedRangeWinsAndRangesIncludeBothEnds)
{
    session->languages =
        QList<LanguageParams>{language(0x405, 0x100, 0x17F), language(0x415, 0x104, 0x17F), language(0x40E, 0x180, 0x180)};
    struct Case {
        unsigned short ch;
        uint32_t locale;
    };
    const Case cases[] = {
        {0xFF, 0},       // below every range
        {0x100, 0x405},  // first character of the first range
        {0x105, 0x405},  // in both: the first listed
        {0x17F, 0x405},  // last character of both
        {0x180, 0x40E},  // a range of one character
        {0x181, 0x40E},  // above every range: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ch);
        detector.AutoDetectLocale(c.ch);
        EXPECT_EQ(detector.currentLocale(), c.locale);
    }
}

TEST_F(LocaleDetectorTest, AWaitOfZeroOrLessSwitchesWithoutWaiting)
{
    session->languages = QList<LanguageParams>{language(0x407, 'a', 'z'), language(0x419, 0x400, 0x4FF)};
    session->localeChangeWait = 0;
    detector.AutoDetectLocale('a');
    EXPECT_EQ(session->events.join(QLatin1Char(' ')).toStdString(), "agent locale 407");
    session->events.clear();
    session->localeChangeWait = -1;
    detector.AutoDetectLocale(0x430);
    EXPECT_EQ(session->events.join(QLatin1Char(' ')).toStdString(), "agent locale 419");
    EXPECT_EQ(mapper->layoutId(), 0x419u);
}

TEST_F(LocaleDetectorTest, WithoutAContextAListOrASessionNothingChanges)
{
    mapper->setLocale(0x409, false);
    // No context.
    session->languages.reset();
    detector.AutoDetectLocale('a');
    // An empty list.
    session->languages = QList<LanguageParams>{};
    detector.AutoDetectLocale('a');
    EXPECT_TRUE(session->events.isEmpty());
    EXPECT_EQ(detector.currentLocale(), 0u);
    EXPECT_EQ(mapper->layoutId(), 0x409u);

    // A listed language the same as the locale already detected: no switch.
    session->languages = QList<LanguageParams>{language(0, 'a', 'z')};
    detector.AutoDetectLocale('a');
    EXPECT_TRUE(session->events.isEmpty());

    // The session gone.
    session->languages = QList<LanguageParams>{language(0x407, 'a', 'z')};
    LocaleDetector orphan{std::weak_ptr<IKeyboardSession>(), mapper};
    orphan.AutoDetectLocale('a');
    EXPECT_EQ(orphan.currentLocale(), 0u);
    EXPECT_EQ(mapper->layoutId(), 0x409u);
}

} // namespace
