#!/usr/bin/env python3
"""Generates the built-in keyboard character maps of the keyboard mapper.

BuiltinKeyboardMapTables.cpp
    For each Windows layout of data/keyboard_maps.txt, the characters its
    keys give, in the form of a keyboard layout table file: per scancode
    (128 and above: the E0-prefixed keys) and per plane (1: Caps Lock on)
    the UTF-16 code unit of each modifier row (bits Shift 1, Ctrl 2, Alt 4),
    a dead key as its negated accent character. Source: the X keyboard
    layouts of Debian's xkb-data, compiled with xkbcomp (x11-xkb-utils);
    keysym values and their Unicode characters from keysymdef.h
    (x11proto-dev).

How the X layout becomes a map:
- The scancode of an X key is its evdev code (X keycode - 8); the evdev
  codes equal the scancodes up to 0x58, the rest follow the kernel's
  translation of set-1 scancodes (SCANCODE_OF_EVDEV below).
- Shift levels 1 to 4 give rows 0 (none), 1 (Shift), 6 (Ctrl+Alt, the
  AltGr row) and 7 (Shift+Ctrl+Alt); a key type without a third level
  leaves rows 6 and 7 empty, an AltGr level that only repeats the key's
  first or second symbol is left out, and so is a row 7 that repeats row 6.
  Rows 3 to 5 stay empty.
- Row 2 (Ctrl) holds the control characters: Ctrl+letter 0x01 to 0x1A by
  the key's Latin letter ("[", "\\", "]" give 0x1B, 0x1C, 0x1D); on a
  layout without Latin letters, by the letter of the US layout on that key.
  Escape, Backspace, Enter and Space give 0x1B, 0x7F, 0x0A and 0x20.
- Plane 1 (Caps Lock): rows 0 and 1 take the level the key type gives with
  Lock (letters swap case), or, where the type ignores Lock, the level of
  plane 0 with its character capitalised; rows 6 and 7 take the level the
  type gives with Lock, or stay as in plane 0.
- Keys of the numeric keypad whose character depends on Num Lock (digits,
  decimal) are left out: the mapper presses keys without touching Num
  Lock, so the host could take them as cursor keys. Keys that only the
  "pc" base symbols give (not the layout) are kept only for Escape,
  Backspace, Tab, Enter, Space and the keypad operators; this drops the
  "< >" that "pc" puts on the key left of Z for layouts that have none
  there.
- Characters outside the 16-bit range, and those from U+8000 on (which
  the signed table form would read as dead keys), are left out.

The output depends only on the installed packages, never on the clock, so
a second run over the same packages reproduces the committed file byte
for byte:  generate_keyboard_maps.py [--output-dir DIR]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Linux input codes that differ from the set-1 scancode of their key, from
# the kernel's set-1 translation: Japanese and Brazilian keys, and the E0
# keys (scancode | 0x80 here).
SCANCODE_OF_EVDEV = {
    93: 0x70,   # KEY_KATAKANAHIRAGANA
    89: 0x73,   # KEY_RO (Japanese backslash/underscore, Brazilian slash)
    92: 0x79,   # KEY_HENKAN
    94: 0x7B,   # KEY_MUHENKAN
    124: 0x7D,  # KEY_YEN
    121: 0x7E,  # KEY_KPCOMMA (Brazilian keypad point)
    96: 0x9C,   # KEY_KPENTER
    97: 0x9D,   # KEY_RIGHTCTRL
    98: 0xB5,   # KEY_KPSLASH
    99: 0xB7,   # KEY_SYSRQ
    100: 0xB8,  # KEY_RIGHTALT
    102: 0xC7,  # KEY_HOME
    103: 0xC8,  # KEY_UP
    104: 0xC9,  # KEY_PAGEUP
    105: 0xCB,  # KEY_LEFT
    106: 0xCD,  # KEY_RIGHT
    107: 0xCF,  # KEY_END
    108: 0xD0,  # KEY_DOWN
    109: 0xD1,  # KEY_PAGEDOWN
    110: 0xD2,  # KEY_INSERT
    111: 0xD3,  # KEY_DELETE
    125: 0xDB,  # KEY_LEFTMETA
    126: 0xDC,  # KEY_RIGHTMETA
    127: 0xDD,  # KEY_COMPOSE
}

# Keys kept from the "pc" base symbols when the layout does not define them.
PC_KEYS_KEPT = {"ESC", "BKSP", "TAB", "RTRN", "SPCE", "KPEN", "KPDV", "KPMU", "KPSU", "KPAD"}

# The letter of each key on the US layout, for the control characters of
# layouts without Latin letters.
US_KEYS = dict(zip(["AD%02d" % i for i in range(1, 13)], "qwertyuiop[]"))
US_KEYS.update(zip(["AC%02d" % i for i in range(1, 10)], "asdfghjkl"))
US_KEYS.update(zip(["AB%02d" % i for i in range(1, 8)], "zxcvbnm"))
US_KEYS["BKSL"] = "\\"

# Function keysyms that give characters in a Windows layout.
FUNCTION_KEYSYMS = {
    0xFF08: 8,     # BackSpace
    0xFF09: 9,     # Tab
    0xFE20: 9,     # ISO_Left_Tab (Shift+Tab)
    0xFF0D: 13,    # Return
    0xFF1B: 27,    # Escape
    0xFF8D: 13,    # KP_Enter
    0xFF80: 32,    # KP_Space
    0xFFBD: 0x3D,  # KP_Equal
}
for _keysym in range(0xFFAA, 0xFFBA):  # KP_Multiply ... KP_9
    FUNCTION_KEYSYMS[_keysym] = _keysym - 0xFF80

CONTROL_OF_KEYSYM = {0xFF1B: 0x1B, 0xFF08: 0x7F, 0xFF0D: 0x0A, 0xFF8D: 0x0A, 0x20: 0x20}

ROW_SHIFT, ROW_CTRL, ROW_ALTGR, ROW_SHIFT_ALTGR = 1, 2, 6, 7


def read_data_file(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            rows.append(line.split("|"))
    return rows


def package_version(name):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], check=True,
                              capture_output=True, text=True).stdout.strip() or "unknown"
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


# ---------------------------------------------------------------- keysyms

class Keysyms:
    """Keysym names and values, and the Unicode character of a keysym, from
    keysymdef.h: the Latin-1 and Unicode ranges by their rule, the legacy
    sets by the exact "U+" note of their definition."""

    DEFINE = re.compile(r"^#define XK_(\w+)\s+0x([0-9a-fA-F]+)\s*(?:/\*\s*(\(?)U\+([0-9A-Fa-f]+))?")

    def __init__(self, header):
        self.values = {}
        self.unicode = {}
        with open(header, encoding="utf-8") as f:
            for line in f:
                match = self.DEFINE.match(line)
                if not match:
                    continue
                name, value = match.group(1), int(match.group(2), 16)
                self.values.setdefault(name, value)
                # "(U+...)" marks an approximate or deprecated mapping.
                if match.group(4) and not match.group(3):
                    self.unicode.setdefault(value, int(match.group(4), 16))

    def value(self, name):
        if name in self.values:
            return self.values[name]
        if re.fullmatch(r"U[0-9A-Fa-f]{4,6}", name):
            return 0x01000000 + int(name[1:], 16)
        if re.fullmatch(r"0x[0-9A-Fa-f]+", name):
            return int(name, 16)
        if name in ("NoSymbol", "VoidSymbol"):
            return 0
        # Vendor keysyms (XF86keysym.h) name functions, never characters.
        if name.startswith("XF86"):
            return 0
        sys.exit("unknown keysym " + name)

    def character(self, keysym):
        """The code point the keysym types, or None."""
        if 0x20 <= keysym <= 0x7E or 0xA0 <= keysym <= 0xFF:
            return keysym
        if 0x01000020 <= keysym <= 0x0110FFFF:
            return keysym - 0x01000000
        if keysym in FUNCTION_KEYSYMS:
            return FUNCTION_KEYSYMS[keysym]
        return self.unicode.get(keysym)

    @staticmethod
    def is_keypad(keysym):
        return 0xFF80 <= keysym <= 0xFFBD or 0x11000000 <= keysym <= 0x1100FFFF


def is_lower(ch):
    return ch is not None and chr(ch).upper() != chr(ch) and len(chr(ch).upper()) == 1


def upper_of(ch):
    """The capital of a character: a single code point whose small letter is
    the character again (so not Greek Mu for the micro sign, nor "S" for
    the long s); otherwise the character itself."""
    if ch is None:
        return None
    upper = chr(ch).upper()
    return ord(upper) if len(upper) == 1 and upper.lower() == chr(ch) else ch


# ---------------------------------------------------------------- xkbcomp

def compile_keymap(xkb_root, symbols):
    source = ('xkb_keymap {\n'
              '  xkb_keycodes { include "evdev+aliases(qwerty)" };\n'
              '  xkb_types { include "complete" };\n'
              '  xkb_compat { include "complete" };\n'
              '  xkb_symbols { include "%s" };\n'
              '};\n' % symbols)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "keymap.xkb")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        result = subprocess.run(["xkbcomp", "-w", "0", "-I" + xkb_root, path, "-xkb", "-"],
                                capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    if result.returncode != 0 or "xkb_symbols" not in result.stdout:
        sys.exit("xkbcomp failed for %s: %s" % (symbols, result.stderr.strip()))
    return result.stdout


def section(text, kind):
    match = re.search(r"^%s\s+\"[^\"]*\"\s*\{(.*?)^\};" % kind, text, re.S | re.M)
    if not match:
        sys.exit("no %s section in the compiled keymap" % kind)
    return match.group(1)


def parse_keycodes(text):
    return {name: int(code) for name, code in re.findall(r"^\s*<(\w+)>\s*=\s*(\d+);", section(text, "xkb_keycodes"),
                                                          re.M)}


def parse_types(text):
    """type name -> (set of modifiers the type reads, {frozenset of modifiers: level})."""
    types = {}
    for name, body in re.findall(r'type\s+"([^"]+)"\s*\{(.*?)\};', section(text, "xkb_types"), re.S):
        modifiers = re.search(r"modifiers=\s*([^;]+);", body).group(1).strip()
        mask = set() if modifiers == "none" else set(modifiers.split("+"))
        levels = {}
        for combination, level in re.findall(r"map\[([^\]]+)\]=\s*Level(\d+);", body):
            levels[frozenset(combination.split("+"))] = int(level)
        types[name] = (mask, levels)
    return types


def parse_symbols(text):
    """key name -> (type name or None, [keysym names of group 1])."""
    keys = {}
    body = section(text, "xkb_symbols")
    for name, content in re.findall(r"^\s*key\s+<(\w+)>\s*\{(.*?)\};", body, re.S | re.M):
        type_match = re.search(r'type(?:\[Group1\])?=\s*"([^"]+)"', content)
        symbols_match = re.search(r"symbols\[Group1\]=\s*\[([^\]]*)\]", content)
        if not symbols_match:
            symbols_match = re.match(r"\s*\[([^\]]*)\]", content)
        if not symbols_match:
            continue
        symbols = [s.strip() for s in symbols_match.group(1).split(",")]
        keys[name] = (type_match.group(1) if type_match else None, symbols)
    return keys


def automatic_type(keysyms, values):
    """The type xkbcomp gives a key that names none."""
    chars = [keysyms.character(v) for v in values]
    width = len(values)
    if width == 1:
        return "ONE_LEVEL"
    pair = is_lower(chars[0]) and chars[1] is not None and chars[1] == upper_of(chars[0])
    keypad = Keysyms.is_keypad(values[0]) or Keysyms.is_keypad(values[1])
    if width == 2:
        return "ALPHABETIC" if pair else "KEYPAD" if keypad else "TWO_LEVEL"
    if width <= 4:
        if pair:
            upper_pair = (width == 4 and is_lower(chars[2]) and chars[3] is not None and chars[3] == upper_of(chars[2]))
            return "FOUR_LEVEL_ALPHABETIC" if upper_pair else "FOUR_LEVEL_SEMIALPHABETIC"
        return "FOUR_LEVEL_KEYPAD" if keypad else "FOUR_LEVEL"
    sys.exit("a key of %d levels without a type" % width)


def level_of(types, type_name, active):
    mask, levels = types[type_name]
    return levels.get(frozenset(active & mask), 1)


# ---------------------------------------------------------------- maps

def scancode_of(keycode):
    evdev = keycode - 8
    if 1 <= evdev <= 0x58:
        return evdev
    return SCANCODE_OF_EVDEV.get(evdev)


def build_map(xkb_layout, variant, keysyms, xkb_root, dead_keys, replaced, caps_shift):
    name = "%s(%s)" % (xkb_layout, variant) if variant else xkb_layout
    full = compile_keymap(xkb_root, "pc+" + name)
    own = set(parse_symbols(compile_keymap(xkb_root, name)))
    keycodes = parse_keycodes(full)
    types = parse_types(full)
    keys = parse_symbols(full)

    def cell(value):
        """The table value of a keysym: a character, a negated accent, or 0."""
        if value in dead_keys:
            return -dead_keys[value]
        ch = keysyms.character(value)
        if ch is None or ch >= 0x8000:
            return 0
        return ch

    # The Latin letters of the layout decide how Ctrl+letter is found.
    latin_letter_keys = 0
    for key in US_KEYS:
        if key in keys and US_KEYS[key].isalpha():
            first = keysyms.character(keysyms.value(keys[key][1][0]))
            if first is not None and chr(first).lower() in "abcdefghijklmnopqrstuvwxyz":
                latin_letter_keys += 1
    latin_layout = latin_letter_keys >= 13

    for key in set(replaced) | caps_shift:
        if key not in keys:
            sys.exit("data/keyboard_maps.txt names the key %s, which %s does not have" % (key, name))

    table = {}
    for key, (type_name, names) in keys.items():
        if key not in own and key not in PC_KEYS_KEPT:
            continue
        if key not in keycodes:
            continue
        scancode = scancode_of(keycodes[key])
        if scancode is None:
            continue
        values = [keysyms.value(n) for n in names]
        for level, value in replaced.get(key, {}).items():
            values += [0] * (level - len(values))
            values[level - 1] = value
        if type_name is None:
            type_name = automatic_type(keysyms, values)
        if "KEYPAD" in type_name:
            continue
        mask, _ = types[type_name]

        def symbol_at(level):
            return values[level - 1] if 1 <= level <= min(len(values), 4) else 0

        def resolved(active):
            level = level_of(types, type_name, active)
            return level if level <= 4 else level_of(types, type_name, active - {"Lock"})

        planes = [[0] * 8, [0] * 8]
        for plane in (0, 1):
            lock = {"Lock"} if plane else set()
            for row, active in ((0, set()), (ROW_SHIFT, {"Shift"})):
                if plane and key in caps_shift:
                    level = resolved(active ^ {"Shift"})
                    planes[1][row] = cell(symbol_at(level))
                elif plane and "Lock" not in mask:
                    value = cell(symbol_at(resolved(active)))
                    upper = upper_of(value) if value > 0 else value
                    planes[1][row] = upper if upper < 0x8000 else value
                else:
                    planes[plane][row] = cell(symbol_at(resolved(active | lock)))
            if "LevelThree" in mask:
                for row, active in ((ROW_ALTGR, {"LevelThree"}), (ROW_SHIFT_ALTGR, {"Shift", "LevelThree"})):
                    level = resolved(active | lock)
                    if level < 3 or level > len(values):
                        continue
                    value = cell(values[level - 1])
                    # An AltGr level that repeats the key's first two levels,
                    # or a fourth level that repeats the third (X fills such
                    # levels so that Shift or Caps Lock change nothing), is
                    # left to the rows where Windows has those characters.
                    if values[level - 1] in values[:2]:
                        continue
                    if row == ROW_SHIFT_ALTGR and value == planes[plane][ROW_ALTGR]:
                        continue
                    planes[plane][row] = value
        # Control characters, alike in both planes.
        first = keysyms.character(values[0]) if values else None
        control = CONTROL_OF_KEYSYM.get(values[0]) if values else None
        if control is None:
            letter = None
            if latin_layout:
                for v in values[:2]:
                    ch = keysyms.character(v)
                    if ch is not None and chr(ch).lower() in "abcdefghijklmnopqrstuvwxyz":
                        letter = chr(ch).lower()
                        break
                if letter is None and first is not None and chr(first) in "[\\]":
                    letter = chr(first)
            elif key in US_KEYS:
                letter = US_KEYS[key]
            if letter is not None:
                control = ord(letter.upper()) - 0x40 if letter.isalpha() else {"[": 0x1B, "\\": 0x1C, "]": 0x1D}[letter]
        if control is not None:
            planes[0][ROW_CTRL] = planes[1][ROW_CTRL] = control
        if any(planes[0]) or any(planes[1]):
            table[scancode] = (key, planes)
    return table


def value_text(v):
    if v == 0:
        return "0"
    return "-0x%X" % -v if v < 0 else "0x%X" % v


def generate(xkb_root, keysymdef, out):
    data = read_data_file(os.path.join(HERE, "data", "keyboard_maps.txt"))
    keysyms = Keysyms(keysymdef)
    layouts = [(int(r[1], 16), r[2], r[3], r[4]) for r in data if r[0] == "layout"]
    dead_keys = {keysyms.value(r[1]): int(r[2], 16) for r in data if r[0] == "deadkey"}
    replaced = {}  # layout id -> key name -> level -> keysym
    for r in (r for r in data if r[0] == "key"):
        replaced.setdefault(int(r[1], 16), {}).setdefault(r[2], {})[int(r[3])] = keysyms.value(r[4])
    caps_shift = {int(r[1], 16): set(r[2].split()) for r in data if r[0] == "capsshift"}
    if len({l[0] for l in layouts}) != len(layouts):
        sys.exit("data/keyboard_maps.txt names a layout twice")

    lines = []
    emit = lines.append
    emit("// Generated by generate_keyboard_maps.py; do not edit.")
    emit("// Sources: xkb-data %s (xkbcomp of x11-xkb-utils %s), keysymdef.h of x11proto-dev %s,"
         % (package_version("xkb-data"), package_version("x11-xkb-utils"), package_version("x11proto-dev")))
    emit("// data/keyboard_maps.txt. xkb-data's licences: data/xkb-data.copyright.")
    emit("")
    emit('#include "rdp/locale/BuiltinKeyboardMaps.h"')
    emit("")
    emit("namespace {")
    emit("")
    emit("// {scancode, {plane 0 rows 0-7}, {plane 1 rows 0-7}}; rows: Shift 1, Ctrl 2, Alt 4.")
    for layout_id, xkb_layout, variant, title in layouts:
        table = build_map(xkb_layout, variant, keysyms, xkb_root, dead_keys,
                          replaced.get(layout_id, {}), caps_shift.get(layout_id, set()))
        emit("// %s: xkb %s" % (title, "%s(%s)" % (xkb_layout, variant) if variant else xkb_layout))
        emit("const BuiltinKeyboardKey keys_%08X[] = {" % layout_id)
        for scancode in sorted(table):
            key, planes = table[scancode]
            emit("    {0x%02X, {%s}, {%s}},  // %s" % (scancode, ", ".join(value_text(v) for v in planes[0]),
                                                   ", ".join(value_text(v) for v in planes[1]), key))
        emit("};")
        emit("")
    emit("}  // namespace")
    emit("")
    emit("const BuiltinKeyboardLayout BuiltinKeyboardLayoutTable[] = {")
    for layout_id, xkb_layout, variant, title in layouts:
        emit("    {0x%08X, keys_%08X, sizeof(keys_%08X) / sizeof(keys_%08X[0])}," % ((layout_id,) * 4))
    emit("};")
    emit("const size_t BuiltinKeyboardLayoutTableCount = sizeof(BuiltinKeyboardLayoutTable) / "
         "sizeof(BuiltinKeyboardLayoutTable[0]);")
    with open(os.path.join(out, "BuiltinKeyboardMapTables.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", default=HERE)
    parser.add_argument("--xkb", default="/usr/share/X11/xkb")
    parser.add_argument("--keysymdef", default="/usr/include/X11/keysymdef.h")
    args = parser.parse_args()
    os.makedirs(args.output_dir, exist_ok=True)
    generate(args.xkb, args.keysymdef, args.output_dir)


if __name__ == "__main__":
    main()
