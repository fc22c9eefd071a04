/*
 * Builds layout lists and answers lookups by id and by name, using linear scans over three
 * constant tables. The tables have different row types, so each is walked by its own loop, and the
 * order of the loops decides which entry wins when an id or name occurs more than once. The names
 * handed out are the tables' own pointers, so callers must not free them.
 */
#include "rdp/locale/KeyboardLayouts.h"

#include <cstring>

std::vector<RDP_KEYBOARD_LAYOUT> rdpc_keyboard_get_layouts(unsigned long types) {
    std::vector<RDP_KEYBOARD_LAYOUT> layouts;
    if (types & RDP_KEYBOARD_LAYOUT_TYPE_STANDARD) {
        for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_TABLE_COUNT; ++i)
            layouts.push_back(RDP_KEYBOARD_LAYOUT_TABLE[i]);
    }
    if (types & RDP_KEYBOARD_LAYOUT_TYPE_VARIANT) {
        for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_VARIANT_TABLE_COUNT; ++i)
            layouts.push_back({RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].code, RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].name});
    }
    if (types & RDP_KEYBOARD_LAYOUT_TYPE_IME) {
        for (size_t i = 0; i < RDP_KEYBOARD_IME_TABLE_COUNT; ++i)
            layouts.push_back({RDP_KEYBOARD_IME_TABLE[i].code, RDP_KEYBOARD_IME_TABLE[i].name});
    }
    // The end entry is added even when no type bit is set, so the list is never empty and can be
    // walked until the null name. Its size therefore counts one more than the layouts.
    layouts.push_back({0, nullptr});
    return layouts;
}

const char* rdpc_keyboard_get_layout_name_from_id(unsigned long id) {
    for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_TABLE_COUNT; ++i) {
        if (RDP_KEYBOARD_LAYOUT_TABLE[i].code == id) return RDP_KEYBOARD_LAYOUT_TABLE[i].name;
    }
    for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_VARIANT_TABLE_COUNT; ++i) {
        if (RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].code == id) return RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].name;
    }
    for (size_t i = 0; i < RDP_KEYBOARD_IME_TABLE_COUNT; ++i) {
        if (RDP_KEYBOARD_IME_TABLE[i].code == id) return RDP_KEYBOARD_IME_TABLE[i].name;
    }
    return "unknown";
}

unsigned long rdpc_keyboard_get_layout_id_from_name(const char* name) {
    // strcmp needs a real string, so null is answered first, with the same 0 as an unknown name.
    if (!name) return 0;
    for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_TABLE_COUNT; ++i) {
        if (std::strcmp(RDP_KEYBOARD_LAYOUT_TABLE[i].name, name) == 0) return RDP_KEYBOARD_LAYOUT_TABLE[i].code;
    }
    for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_VARIANT_TABLE_COUNT; ++i) {
        if (std::strcmp(RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].name, name) == 0)
            return RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].code;
    }
    for (size_t i = 0; i < RDP_KEYBOARD_IME_TABLE_COUNT; ++i) {
        if (std::strcmp(RDP_KEYBOARD_IME_TABLE[i].name, name) == 0) return RDP_KEYBOARD_IME_TABLE[i].code;
    }
    return 0;
}
