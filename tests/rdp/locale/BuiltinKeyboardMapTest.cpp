// The built-in keyboard character maps in the kbl form: the layouts there
// are, their size, the rows known from the Windows layouts, and spot checks
// per layout family.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>

#include <QtEndian>

#include "rdp/locale/BuiltinKeyboardMaps.h"

namespace {

// The layouts that have a built-in map.
const uint32_t kBuiltinLayouts[] = {
    0x405,   0x406,   0x407,   0x408,   0x409,   0x40A,   0x40B,      0x40C,  0x40D,  0x40E,   0x40F,
    0x410,   0x413,   0x414,   0x418,   0x419,   0x41B,   0x41C,      0x41D,  0x41F,  0x422,   0x423,
    0x424,   0x425,   0x426,   0x452,   0x807,   0x809,   0x80C,      0x813,  0x816,  0x81A,   0xC1A,
    0x1009,  0x100C,  0x141A,  0x10405, 0x1040A, 0x10415, 0x10416, 0x10427, 0xE0010411,
};

enum { Plain = 0, Shift = 1, Ctrl = 2, CtrlShift = 3, Alt = 4, AltShift = 5, AltGr = 6, AltGrShift = 7 };

int16_t at(const QByteArray& map, int plane, int row, int scancode) {
    const int index = plane * 2048 + row * 256 + scancode;
    return qFromLittleEndian<qint16>(map.constData() + 2 * index);
}

// The characters of one row over consecutive scancodes.
std::u16string rowText(const QByteArray& map, int plane, int row, int first, int count) {
    std::u16string text;
    for (int sc = first; sc < first + count; ++sc) text += static_cast<char16_t>(at(map, plane, row, sc));
    return text;
}

// Where a search in the mapper's order finds ch: planes from the given one
// up, rows 0 to 7 in plane 0 and 0 to 6 in plane 1, scancodes upwards.
struct Found {
    int plane;
    int row;
    int scancode;
    bool operator==(const Found& o) const { return plane == o.plane && row == o.row && scancode == o.scancode; }
};
constexpr Found kNotFound{-1, -1, -1};

Found find(const QByteArray& map, int16_t ch, int firstPlane) {
    for (int plane = firstPlane; plane < 2; ++plane)
        for (int row = 0; row < (plane == 0 ? 8 : 7); ++row)
            for (int sc = 1; sc < 256; ++sc)
                if (at(map, plane, row, sc) == ch) return Found{plane, row, sc};
    return kNotFound;
}

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "plane " << f.plane << " row " << f.row << " scancode " << f.scancode;
}

}  // namespace

TEST(BuiltinKeyboardMaps, EachListedLayoutHasAFullMapAndNoOtherDoes) {
    EXPECT_EQ(BuiltinKeyboardLayoutTableCount, sizeof(kBuiltinLayouts) / sizeof(kBuiltinLayouts[0]));
    for (uint32_t id : kBuiltinLayouts) {
        SCOPED_TRACE(id);
        const QByteArray map = builtinKeyboardMap(id);
        ASSERT_EQ(static_cast<size_t>(map.size()), kKeyboardMapBytes);
        // Every layout types its own letters on the letter keys.
        EXPECT_NE(at(map, 0, Plain, 0x1E), 0);
        EXPECT_NE(at(map, 0, Shift, 0x1E), 0);
    }
    // The plain Japanese layout, other languages, and ids that are no layout.
    for (uint32_t id : {0x411u, 0x401u, 0x404u, 0x20409u, 0x10409u, 0u, 0xFFFFFFFFu})
        EXPECT_TRUE(builtinKeyboardMap(id).isEmpty()) << std::hex << id;
}

TEST(BuiltinKeyboardMaps, EveryHebrewIdSharesTheHebrewMap) {
    const QByteArray hebrew = builtinKeyboardMap(0x40D);
    ASSERT_FALSE(hebrew.isEmpty());
    EXPECT_EQ(at(hebrew, 0, Plain, 0x1E), 0x05E9);  // shin on the A key
    for (uint32_t id : {0x1040Du, 0x2040Du, 0xF00040Du, 0xE001040Du})
        EXPECT_EQ(builtinKeyboardMap(id), hebrew) << std::hex << id;
    EXPECT_TRUE(builtinKeyboardMap(0x40D | 0x1000u | 0x100u).isEmpty());  // 0x150D: low 12 bits 0x50D
}

TEST(BuiltinKeyboardMaps, UsRowsAsWindowsHasThem) {
    const QByteArray us = builtinKeyboardMap(0x409);
    ASSERT_FALSE(us.isEmpty());
    EXPECT_EQ(rowText(us, 0, Plain, 2, 12), u"1234567890-=");
    EXPECT_EQ(rowText(us, 0, Plain, 16, 12), u"qwertyuiop[]");
    EXPECT_EQ(rowText(us, 0, Plain, 30, 9), u"asdfghjkl");
    EXPECT_EQ(rowText(us, 0, Plain, 44, 7), u"zxcvbnm");
    EXPECT_EQ(rowText(us, 0, Shift, 2, 12), u"!@#$%^&*()_+");
    EXPECT_EQ(rowText(us, 0, Shift, 16, 12), u"QWERTYUIOP{}");
    // Row 2: the control characters, Ctrl+Q = DC1 ... Ctrl+] = GS.
    EXPECT_EQ(rowText(us, 0, Ctrl, 16, 12),
              (std::u16string{0x11, 0x17, 0x05, 0x12, 0x14, 0x19, 0x15, 0x09, 0x0F, 0x10, 0x1B, 0x1D}));
    EXPECT_EQ(at(us, 0, Ctrl, 0x1E), 0x01);
    EXPECT_EQ(at(us, 0, Ctrl, 0x2C), 0x1A);
    EXPECT_EQ(at(us, 0, Ctrl, 0x2B), 0x1C);
    EXPECT_EQ(at(us, 0, Ctrl, 2), 0);  // Ctrl+1 types nothing
    // Caps Lock swaps the case of the letters only.
    EXPECT_EQ(rowText(us, 1, Plain, 16, 12), u"QWERTYUIOP[]");
    EXPECT_EQ(rowText(us, 1, Shift, 16, 12), u"qwertyuiop{}");
    EXPECT_EQ(rowText(us, 1, Plain, 2, 12), u"1234567890-=");
    EXPECT_EQ(rowText(us, 1, Ctrl, 16, 12), rowText(us, 0, Ctrl, 16, 12));
    // Escape, Backspace, Tab, Enter, Space; Ctrl+Backspace is DEL, Ctrl+Enter LF.
    EXPECT_EQ(rowText(us, 0, Plain, 1, 1) + rowText(us, 0, Plain, 14, 2) + rowText(us, 0, Plain, 28, 1) +
                  rowText(us, 0, Plain, 57, 1),
              (std::u16string{27, 8, 9, 13, 32}));
    EXPECT_EQ(at(us, 0, Ctrl, 14), 0x7F);
    EXPECT_EQ(at(us, 0, Ctrl, 28), 0x0A);
    EXPECT_EQ(at(us, 0, Plain, 0x9C), 13);  // keypad Enter
    EXPECT_EQ(at(us, 0, Plain, 0xB5), u'/');
}

TEST(BuiltinKeyboardMaps, UsHasNothingWhereWindowsUsHasNothing) {
    const QByteArray us = builtinKeyboardMap(0x409);
    for (int plane = 0; plane < 2; ++plane)
        for (int row : {CtrlShift, Alt, AltShift, AltGr, AltGrShift})
            for (int sc = 0; sc < 256; ++sc) ASSERT_EQ(at(us, plane, row, sc), 0) << plane << " " << row << " " << sc;
    // No "<" on the key left of Z: Windows has "\" there, so "<" must come
    // from Shift+comma. The keypad digits and point would depend on Num Lock.
    for (int sc : {0x56, 0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53})
        EXPECT_EQ(at(us, 0, Plain, sc), 0) << sc;
    EXPECT_EQ(at(us, 0, Shift, 0x33), u'<');
}

// Spot checks: {layout, plane, row, scancode, value}.
struct Cell {
    uint32_t id;
    int plane;
    int row;
    int scancode;
    int16_t value;
};

TEST(BuiltinKeyboardMaps, SpotChecksPerFamily) {
    const Cell cells[] = {
        // German: dead acute on the key after ß (13), dead grave with Shift,
        // "@" with AltGr on Q (16), QWERTZ, Ctrl+Z by its letter, dead
        // circumflex left of 1, umlauts capitalised by Caps Lock, ß not.
        {0x407, 0, Plain, 13, -0x00B4},
        {0x407, 0, Shift, 13, -0x0060},
        {0x407, 0, AltGr, 16, u'@'},
        {0x407, 0, AltGr, 0x12, 0x20AC},
        {0x407, 0, AltGr, 0x1B, u'~'},
        {0x407, 0, AltGr, 0x0C, u'\\'},
        {0x407, 0, Plain, 0x15, u'z'},
        {0x407, 0, Plain, 0x2C, u'y'},
        {0x407, 0, Ctrl, 0x15, 0x1A},
        {0x407, 0, Plain, 0x29, -0x005E},
        {0x407, 0, Plain, 0x27, 0x00F6},
        {0x407, 1, Plain, 0x27, 0x00D6},
        {0x407, 1, Shift, 0x27, 0x00F6},
        {0x407, 0, Plain, 0x0C, 0x00DF},
        {0x407, 1, Plain, 0x0C, 0x00DF},
        {0x407, 1, AltGr, 16, u'@'},
        // French AZERTY: letters moved, accented letters on the digit row
        // with the digits on Shift and, as on Windows, on Caps Lock; AltGr
        // digits; dead circumflex and diaeresis; Ctrl+A on the A key.
        {0x40C, 0, Plain, 0x10, u'a'},
        {0x40C, 0, Plain, 0x1E, u'q'},
        {0x40C, 0, Plain, 0x2C, u'w'},
        {0x40C, 0, Plain, 0x27, u'm'},
        {0x40C, 0, Plain, 0x32, u','},
        {0x40C, 0, Plain, 3, 0x00E9},
        {0x40C, 0, Shift, 3, u'2'},
        {0x40C, 1, Plain, 3, u'2'},
        {0x40C, 1, Shift, 3, 0x00E9},
        {0x40C, 0, AltGr, 0x0B, u'@'},
        {0x40C, 0, AltGr, 4, u'#'},
        {0x40C, 0, Plain, 0x1A, -0x005E},
        {0x40C, 0, Shift, 0x1A, -0x00A8},
        {0x40C, 0, Ctrl, 0x10, 0x01},
        {0x40C, 0, Ctrl, 0x1E, 0x11},
        {0x40C, 0, Plain, 0x28, 0x00F9},
        {0x40C, 0, Shift, 0x2B, 0x00B5},
        {0x40C, 1, Shift, 0x2B, 0x00B5},  // the micro sign has no capital
        // Belgian keeps the digits on Caps Lock too; Swiss French does not
        // have accented letters there.
        {0x80C, 1, Plain, 3, u'2'},
        {0x100C, 0, Plain, 3, u'2'},
        // Russian: Cyrillic letters, their case swapped by Caps Lock, and the
        // control characters of the US letters on the same keys.
        {0x419, 0, Plain, 0x10, 0x0439},
        {0x419, 0, Shift, 0x10, 0x0419},
        {0x419, 1, Plain, 0x10, 0x0419},
        {0x419, 1, Shift, 0x10, 0x0439},
        {0x419, 0, Ctrl, 0x10, 0x11},
        {0x419, 0, Ctrl, 0x1A, 0x1B},
        {0x419, 0, Plain, 0x29, 0x0451},
        {0x419, 0, Shift, 4, 0x2116},
        // Ukrainian: its own letters on the keys Russian gives others.
        {0x422, 0, Plain, 0x1F, 0x0456},
        {0x422, 0, Plain, 0x1B, 0x0457},
        {0x422, 0, Plain, 0x28, 0x0454},
        {0x422, 0, Plain, 0x2B, 0x0491},
        // Serbian Cyrillic, Greek, Hebrew.
        {0xC1A, 0, Plain, 0x24, 0x0458},
        {0x408, 0, Plain, 0x1E, 0x03B1},
        {0x408, 1, Plain, 0x1E, 0x0391},
        {0x408, 0, Ctrl, 0x1E, 0x01},
        {0x40D, 0, Shift, 0x1E, u'A'},
        // Brazilian ABNT2: dead acute/grave and tilde/circumflex, dead
        // diaeresis on Shift+6, the extra key (0x73), AltGr+Q.
        {0x10416, 0, Plain, 0x1A, -0x00B4},
        {0x10416, 0, Shift, 0x1A, -0x0060},
        {0x10416, 0, Plain, 0x28, -0x007E},
        {0x10416, 0, Shift, 0x28, -0x005E},
        {0x10416, 0, Shift, 7, -0x00A8},
        {0x10416, 0, Plain, 0x27, 0x00E7},
        {0x10416, 0, Plain, 0x73, u'/'},
        {0x10416, 0, Shift, 0x73, u'?'},
        {0x10416, 0, AltGr, 0x10, u'/'},
        // Swiss German: Caps Lock capitalises both levels of the umlaut keys.
        {0x807, 0, Plain, 0x1A, 0x00FC},
        {0x807, 0, Shift, 0x1A, 0x00E8},
        {0x807, 1, Plain, 0x1A, 0x00DC},
        {0x807, 1, Shift, 0x1A, 0x00C8},
        // Turkish Q: dotless and dotted i in both cases.
        {0x41F, 0, Plain, 0x17, 0x0131},
        {0x41F, 1, Plain, 0x17, u'I'},
        {0x41F, 0, Plain, 0x28, u'i'},
        {0x41F, 1, Plain, 0x28, 0x0130},
        // Czech: the ring dead key is stored as the degree sign.
        {0x405, 0, Shift, 0x29, -0x00B0},
        {0x405, 0, Plain, 3, 0x011B},
        {0x405, 0, Plain, 0x15, u'z'},
        {0x10405, 0, Plain, 0x15, u'y'},
        // Romanian (Legacy): s with cedilla, as Windows has it, not comma below.
        {0x418, 0, Plain, 0x27, 0x015F},
        {0x418, 1, Plain, 0x27, 0x015E},
        {0x418, 0, Plain, 0x28, 0x0163},
        // Polish (214) is QWERTZ; UK has the pound sign on Shift+3.
        {0x10415, 0, Plain, 0x15, u'z'},
        {0x809, 0, Shift, 4, 0x00A3},
        {0x809, 0, Plain, 0x56, u'\\'},
        // Japanese: the yen key and the key beside right Shift both give the
        // reverse solidus; Shift+0 gives nothing.
        {0xE0010411, 0, Plain, 0x7D, u'\\'},
        {0xE0010411, 0, Plain, 0x73, u'\\'},
        {0xE0010411, 0, Shift, 0x73, u'_'},
        {0xE0010411, 0, Shift, 0x0B, 0},
        {0xE0010411, 0, Plain, 0x1A, u'@'},
    };
    for (const Cell& c : cells) {
        const QByteArray map = builtinKeyboardMap(c.id);
        ASSERT_FALSE(map.isEmpty()) << std::hex << c.id;
        EXPECT_EQ(at(map, c.plane, c.row, c.scancode), c.value)
            << std::hex << "layout " << c.id << " plane " << c.plane << " row " << c.row << " scancode " << c.scancode;
    }
}

TEST(BuiltinKeyboardMaps, PropertiesOfEveryMap) {
    // The accents dead keys are stored as.
    const int16_t accents[] = {0x5E, 0x60, 0xB4, 0x7E, 0xA8, 0xAF, 0x2D8, 0x2D9, 0xB0, 0x2DD, 0x2C7, 0xB8, 0x2DB};
    for (uint32_t id : kBuiltinLayouts) {
        SCOPED_TRACE(id);
        const QByteArray map = builtinKeyboardMap(id);
        ASSERT_EQ(static_cast<size_t>(map.size()), kKeyboardMapBytes);
        for (int sc = 0; sc < 256; ++sc) {
            for (int plane = 0; plane < 2; ++plane) {
                for (int row = 0; row < 8; ++row) {
                    const int16_t v = at(map, plane, row, sc);
                    if (v < 0)
                        EXPECT_NE(std::find(std::begin(accents), std::end(accents), -v), std::end(accents))
                            << "dead key " << -v << " at " << plane << "/" << row << "/" << sc;
                }
                // Windows layouts give nothing with Ctrl+Shift, Alt or Alt+Shift.
                for (int row : {CtrlShift, Alt, AltShift}) EXPECT_EQ(at(map, plane, row, sc), 0);
            }
            // Caps Lock does not change the control characters.
            EXPECT_EQ(at(map, 1, Ctrl, sc), at(map, 0, Ctrl, sc)) << sc;
        }
        // The keys every Windows layout shares.
        EXPECT_EQ(rowText(map, 0, Plain, 1, 1) + rowText(map, 0, Plain, 14, 2) + rowText(map, 0, Plain, 28, 1) +
                      rowText(map, 0, Plain, 57, 1),
                  (std::u16string{27, 8, 9, 13, 32}));
        // Keypad digits are left out (they would depend on Num Lock).
        for (int sc = 0x47; sc <= 0x53; ++sc)
            if (sc != 0x4A && sc != 0x4E) EXPECT_EQ(at(map, 0, Plain, sc), 0) << sc;
    }
}

// What the mapper's search makes of the maps: the key and modifiers it
// would press for a character, or nothing (then a dead key or a Unicode
// event types it).
TEST(BuiltinKeyboardMaps, KeysTheMapperSearchFinds) {
    struct Case {
        uint32_t id;
        int16_t ch;
        int firstPlane;
        Found expected;
    };
    const Case cases[] = {
        {0x407, u'@', 0, {0, AltGr, 16}},
        {0x407, 0x00E9, 0, kNotFound},  // e acute: dead acute, then e
        {0x407, -0x00B4, 0, {0, Plain, 13}},
        {0x407, u'e', 0, {0, Plain, 0x12}},
        {0x407, u'|', 0, {0, AltGr, 0x56}},
        {0x409, u'A', 0, {0, Shift, 30}},
        {0x409, u'A', 1, {1, Plain, 30}},
        {0x409, u'a', 1, {1, Shift, 30}},
        {0x409, u'<', 0, {0, Shift, 0x33}},
        {0x409, u'*', 0, {0, Plain, 0x37}},  // the keypad key, alike with Num Lock off
        {0x409, u'.', 0, {0, Plain, 0x34}},
        {0x40C, u'2', 0, {0, Shift, 3}},
        {0x40C, u'2', 1, {1, Plain, 3}},
        {0x40C, u'.', 0, {0, Shift, 0x33}},  // not the keypad point
        {0x418, 0x015F, 0, {0, Plain, 0x27}},
        {0x418, 0x0219, 0, kNotFound},
        {0xE0010411, 0x00A5, 0, kNotFound},
        {0xE0010411, u'~', 0, {0, Shift, 0x0D}},
        {0x419, 0x0451, 1, {1, Shift, 0x29}},
    };
    for (const Case& c : cases) {
        const QByteArray map = builtinKeyboardMap(c.id);
        ASSERT_FALSE(map.isEmpty());
        EXPECT_EQ(find(map, c.ch, c.firstPlane), c.expected)
            << std::hex << "layout " << c.id << " character " << c.ch << " from plane " << c.firstPlane;
    }
}
