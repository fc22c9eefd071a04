// Browser key codes to scancodes: the keys that type characters, checked
// against the US English character map (so a wrong scancode shows as a
// wrong character), the keypad with the Num Lock state it needs, the
// right-hand modifiers and the keys that type nothing.

#include <gtest/gtest.h>

#include "KeyboardFakes.h"
#include "session/keyboard/LocaleMapper.h"

#include "rdp/locale/BuiltinKeyboardMaps.h"

#include <QtEndian>

#include <memory>
#include <string>

namespace {

constexpr unsigned int kStandard = 0;
constexpr unsigned int kLeft = 1;
constexpr unsigned int kRight = 2;
constexpr unsigned int kKeypad = 3;

class BrowserKeyCodeTest : public ::testing::Test {
protected:
    // The scancode and the lock synchronisation asked on the way.
    int map(unsigned short keyCode, unsigned int location, std::string* locks = nullptr)
    {
        session->events.clear();
        const int scancode = mapper.htmlToWinScanCode(keyCode, location);
        if (locks)
            *locks = session->events.join(QLatin1Char(' ')).toStdString();
        else
            EXPECT_TRUE(session->events.isEmpty()) << keyCode;
        return scancode;
    }

    std::shared_ptr<RecordingKeyboardSession> session = std::make_shared<RecordingKeyboardSession>();
    LocaleMapper mapper{session};
};

int16_t usCharacter(int scancode)
{
    static const QByteArray us = builtinKeyboardMap(0x409);
    return qFromLittleEndian<qint16>(us.constData() + 2 * scancode);
}

TEST_F(BrowserKeyCodeTest, KeysThatTypeCharactersGiveTheScancodeOfThatCharacter)
{
    struct Case {
        unsigned short keyCode;
        char16_t character;
    };
    std::vector<Case> cases = {
        {8, 8},      {9, 9},      {13, 13},    {27, 27},    {32, ' '},   {106, '*'},  {107, '+'},
        {109, '-'},  {111, '/'},  {186, ';'},  {187, '='},  {188, ','},  {189, '-'},  {190, '.'},
        {191, '/'},  {192, '`'},  {219, '['},  {220, '\\'}, {221, ']'},  {222, '\''},
    };
    for (unsigned short letter = 'A'; letter <= 'Z'; ++letter)
        cases.push_back({letter, static_cast<char16_t>(letter + 32)});
    for (unsigned short digit = '0'; digit <= '9'; ++digit)
        cases.push_back({digit, static_cast<char16_t>(digit)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        for (unsigned int location : {kStandard, kLeft}) {
            const int scancode = map(c.keyCode, location);
            ASSERT_GT(scancode, 0);
            ASSERT_LT(scancode, 256);
            EXPECT_EQ(usCharacter(scancode), c.character);
        }
    }
    // The keypad's Enter is the extended Enter key.
    EXPECT_EQ(map(13, kKeypad), 0x9C);
    EXPECT_EQ(usCharacter(0x9C), 13);
}

TEST_F(BrowserKeyCodeTest, KeypadDigitsSetNumLockAndKeypadNavigationClearsIt)
{
    // Keypad 0 to 9 by position (Ins End Down PgDn Left Clear Right Home Up PgUp).
    const int keypadDigits[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    std::string locks;
    for (int digit = 0; digit < 10; ++digit) {
        SCOPED_TRACE(digit);
        // The browser's keypad codes 96 to 105 at any location, and the digit
        // row's codes reported at the keypad location.
        EXPECT_EQ(map(static_cast<unsigned short>(96 + digit), kStandard, &locks), keypadDigits[digit]);
        EXPECT_EQ(locks, "numlock on");
        EXPECT_EQ(map(static_cast<unsigned short>(48 + digit), kKeypad, &locks), keypadDigits[digit]);
        EXPECT_EQ(locks, "numlock on");
    }
    EXPECT_EQ(map(110, kStandard, &locks), 0x53);
    EXPECT_EQ(locks, "numlock on");
    EXPECT_EQ(map(190, kKeypad, &locks), 0x53);
    EXPECT_EQ(locks, "numlock on");

    // Navigation keys: the extended keys normally, their keypad twins (the
    // same scancode without the extended bit) with Num Lock off on the keypad.
    for (unsigned short keyCode : {33, 34, 35, 36, 37, 38, 39, 40, 45, 46}) {
        SCOPED_TRACE(keyCode);
        const int extended = map(keyCode, kStandard);
        EXPECT_GE(extended, 0x80);
        EXPECT_EQ(map(keyCode, kKeypad, &locks), extended & 0x7F);
        EXPECT_EQ(locks, "numlock off");
    }
    EXPECT_EQ(map(12, kKeypad, &locks), 76);
    EXPECT_EQ(locks, "numlock off");
    EXPECT_EQ(map(12, kStandard), 76);
    // Keypad operators need no Num Lock state.
    EXPECT_EQ(map(106, kKeypad), 55);
    EXPECT_EQ(map(111, kKeypad), 0xB5);
}

TEST_F(BrowserKeyCodeTest, ModifiersFunctionKeysAndUnknownCodes)
{
    struct Case {
        unsigned short keyCode;
        unsigned int location;
        int scancode;
    };
    const Case cases[] = {
        // Left and right modifiers.
        {16, kStandard, 42}, {16, kLeft, 42},    {16, kRight, 54},    {17, kLeft, 29},   {17, kRight, 0x9D},
        {18, kLeft, 56},     {18, kRight, 0xB8}, {13, kRight, 28},    {65, kRight, 30},
        // Lock and system keys.
        {19, kStandard, 69}, {20, kStandard, 58}, {144, kStandard, 0xC5}, {145, kStandard, 70},
        // Japanese conversion keys and the ISO key between left Shift and Z.
        {28, kStandard, 121}, {29, kStandard, 123}, {226, kStandard, 125},
        // F1 to F12.
        {112, kStandard, 59}, {116, kStandard, 63}, {121, kStandard, 68}, {122, kStandard, 87},
        {123, kStandard, 88}, {43, kStandard, 78},
        // Unknown key codes come back as they are, also at the keypad.
        {200, kStandard, 200}, {0, kStandard, 0}, {300, kKeypad, 300}, {65535, kRight, 65535},
        {14, kKeypad, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyCode) + " at " + std::to_string(c.location));
        EXPECT_EQ(map(c.keyCode, c.location), c.scancode);
    }
}

} // namespace
