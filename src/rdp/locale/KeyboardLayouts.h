#pragma once

// Windows keyboard layouts, layout variants and input method editors with
// their identifiers and names, and the lookups by id and by name. The
// tables are generated from data/keyboard_layouts.txt into
// KeyboardLayoutTables.cpp.

#include <cstddef>
#include <cstdint>
#include <vector>

// One entry of a layout list: an identifier and its name (the end entry of
// a list has id 0 and no name).
struct RDP_KEYBOARD_LAYOUT {
    uint32_t code;
    const char* name;
};

// A variant: the variant number in the high 16 bits over the language id.
struct RDP_KEYBOARD_LAYOUT_VARIANT {
    uint32_t code;
    uint16_t id;  // the variant layout id; carried, not used by the lookups
    const char* name;
};

// An IME: 0xE0 in the top byte, the IME number, the language id.
struct RDP_KEYBOARD_IME {
    uint32_t code;
    const char* file;  // the IME file name; carried, not used by the lookups
    const char* name;
};

extern const RDP_KEYBOARD_LAYOUT RDP_KEYBOARD_LAYOUT_TABLE[];
extern const size_t RDP_KEYBOARD_LAYOUT_TABLE_COUNT;
extern const RDP_KEYBOARD_LAYOUT_VARIANT RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[];
extern const size_t RDP_KEYBOARD_LAYOUT_VARIANT_TABLE_COUNT;
extern const RDP_KEYBOARD_IME RDP_KEYBOARD_IME_TABLE[];
extern const size_t RDP_KEYBOARD_IME_TABLE_COUNT;

// The bits of the types argument of rdpc_keyboard_get_layouts.
constexpr unsigned long RDP_KEYBOARD_LAYOUT_TYPE_STANDARD = 1;
constexpr unsigned long RDP_KEYBOARD_LAYOUT_TYPE_VARIANT = 2;
constexpr unsigned long RDP_KEYBOARD_LAYOUT_TYPE_IME = 4;

// The standard layouts, then the variants, then the IMEs, each when its bit
// is set and in table order, then the end entry {0, nullptr}. Throws
// std::bad_alloc when memory is short.
std::vector<RDP_KEYBOARD_LAYOUT> rdpc_keyboard_get_layouts(unsigned long types);

// The name of the first entry with that id among the standard layouts, the
// variants and the IMEs, in that order; "unknown" when there is none.
const char* rdpc_keyboard_get_layout_name_from_id(unsigned long id);

// The id of the first entry whose name equals the text exactly (letter case
// counts), searched in the same order; 0 when there is none or for null.
unsigned long rdpc_keyboard_get_layout_id_from_name(const char* name);
