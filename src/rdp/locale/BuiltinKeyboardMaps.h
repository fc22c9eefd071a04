#pragma once

// The built-in keyboard character maps: for 42 Windows keyboard layouts,
// the character each key gives with each modifier combination, with Caps
// Lock off and on, in the form of a keyboard layout table file ("kbl"). The
// keyboard mapper uses them for a layout that has no kbl file. The maps are
// generated from the X keyboard layouts of Debian's xkb-data by
// generate_keyboard_maps.py (from data/keyboard_maps.txt, which also lists
// where they differ from Windows' own layouts) into
// BuiltinKeyboardMapTables.cpp. The tables are constant; nothing here locks.

#include <cstddef>
#include <cstdint>

#include <QByteArray>

// The kbl form: 4096 signed 16-bit little-endian values indexed
// [plane][row][scancode]: value index = plane x 2048 + row x 256 + scancode.
// Plane 1 is Caps Lock on; the row holds the modifiers as bits (Shift 1,
// Ctrl 2, Alt 4; row 6 is AltGr); scancodes 128 to 255 are the E0-prefixed
// keys (scancode + 128). A value is the UTF-16 code unit the key gives, 0
// for none; a negative value is a dead key whose accent character is the
// negated value.
constexpr int kKeyboardMapPlanes = 2;
constexpr int kKeyboardMapRows = 8;
constexpr int kKeyboardMapScancodes = 256;
constexpr size_t kKeyboardMapBytes = 2 * kKeyboardMapPlanes * kKeyboardMapRows * kKeyboardMapScancodes;  // 8192

// The built-in map of a layout id in the kbl form, exactly kKeyboardMapBytes
// bytes; empty when the id has none. Every id whose low 12 bits are 0x40D
// (the Hebrew layouts) gets the map of 0x40D.
QByteArray builtinKeyboardMap(uint32_t layoutId);

// Generated data. One key of a map: its scancode and the values of rows 0
// to 7 with Caps Lock off (plane 0) and on (plane 1); keys not listed give
// nothing.
struct BuiltinKeyboardKey {
    uint8_t scancode;
    int16_t plane0[kKeyboardMapRows];
    int16_t plane1[kKeyboardMapRows];
};

struct BuiltinKeyboardLayout {
    uint32_t layoutId;
    const BuiltinKeyboardKey* keys;  // ascending scancodes
    size_t keyCount;
};

extern const BuiltinKeyboardLayout BuiltinKeyboardLayoutTable[];
extern const size_t BuiltinKeyboardLayoutTableCount;
