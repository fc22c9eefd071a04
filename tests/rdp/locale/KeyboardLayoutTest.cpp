// Keyboard layout, variant and IME tables and their lookups.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "rdp/locale/KeyboardLayouts.h"

// Checks the lookups between keyboard layout ids and names, the tables behind them and the lists
// picked by type. Fixed samples come first, then table sizes and id forms; after that a full
// listing feeds both lookups, so that each row must find itself. Lists come back in table order,
// standard then variant then IME, and end in a row with code 0 and a null name.
TEST(KeyboardLayouts, LookupsByIdAndName) {
    struct Row {
        unsigned long id;
        const char* name;
    };
    const Row rows[] = {
        {0x00000401, "Arabic (101)"},
        {0x0000201A, "Bosnian Cyrillic"},
        {0x00000409, "US"},
        {0x00000407, "German"},
        {0x0000040C, "French"},
        {0x00000809, "United Kingdom"},
        {0x00000411, "Japanese"},
        {0x00010401, "Arabic (102)"},
        {0xB0000407, "German Neo"},
        {0x00010409, "United States-Dvorak"},
        {0x00020409, "United States-International"},
        {0xE0010404, "Chinese (Traditional) - Phonetic"},
        {0xE00F0404, "Chinese (Traditional) - Alphanumeric"},
        {0xE0010411, "Japanese Input System (MS-IME2002)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(rdpc_keyboard_get_layout_name_from_id(row.id), row.name);
        EXPECT_EQ(rdpc_keyboard_get_layout_id_from_name(row.name), row.id);
    }
}

TEST(KeyboardLayouts, UnknownInputs) {
    // A failed id lookup answers a printable string, not null. Where unsigned long has 64 bits the
    // second id is 0x100000409, which a cut to 32 bits would turn into US.
    for (unsigned long id : {0ul, 0x409ul + 0x100000000ul, 0x00000403ul, 0xFFFFFFFFul, 0xE0000000ul})
        EXPECT_STREQ(rdpc_keyboard_get_layout_name_from_id(id), "unknown") << std::hex << id;
    // Names must match in full, case and trailing space included. Even "unknown", the text given
    // for a failed id, is no name and gives 0.
    for (const char* name : {"us", "GERMAN", "US ", "", "unknown", "German Neo2"})
        EXPECT_EQ(rdpc_keyboard_get_layout_id_from_name(name), 0u) << name;
    EXPECT_EQ(rdpc_keyboard_get_layout_id_from_name(nullptr), 0u);
}

TEST(KeyboardLayouts, TablesAndVariantDetails) {
    // A wrong count has to stop the test here, since the fixed indexes 42 and 16 below could then
    // read past the tables.
    ASSERT_EQ(RDP_KEYBOARD_LAYOUT_TABLE_COUNT, 84u);
    ASSERT_EQ(RDP_KEYBOARD_LAYOUT_VARIANT_TABLE_COUNT, 43u);
    ASSERT_EQ(RDP_KEYBOARD_IME_TABLE_COUNT, 17u);
    EXPECT_EQ(RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[0].id, 0x28);
    EXPECT_EQ(RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[42].id, 0xC0);
    EXPECT_STREQ(RDP_KEYBOARD_IME_TABLE[0].file, "phon.ime");
    EXPECT_STREQ(RDP_KEYBOARD_IME_TABLE[16].file, "romanime.ime");
    // The identifier forms of the three tables.
    for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_TABLE_COUNT; ++i) EXPECT_EQ(RDP_KEYBOARD_LAYOUT_TABLE[i].code >> 16, 0u);
    for (size_t i = 0; i < RDP_KEYBOARD_LAYOUT_VARIANT_TABLE_COUNT; ++i)
        EXPECT_NE(RDP_KEYBOARD_LAYOUT_VARIANT_TABLE[i].code >> 16, 0u);
    for (size_t i = 0; i < RDP_KEYBOARD_IME_TABLE_COUNT; ++i) EXPECT_EQ(RDP_KEYBOARD_IME_TABLE[i].code >> 24, 0xE0u);
}

TEST(KeyboardLayouts, EveryIdAndNameFindsItsOwnRow) {
    // A repeated id or name would make a lookup answer another row.
    const auto all = rdpc_keyboard_get_layouts(RDP_KEYBOARD_LAYOUT_TYPE_STANDARD | RDP_KEYBOARD_LAYOUT_TYPE_VARIANT |
                                               RDP_KEYBOARD_LAYOUT_TYPE_IME);
    // Stops before the closing row, whose null name could not equal the "unknown" that code 0
    // gives. Writing i + 1 avoids the unsigned wrap of size() - 1 on an empty list.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        EXPECT_STREQ(rdpc_keyboard_get_layout_name_from_id(all[i].code), all[i].name);
        EXPECT_EQ(rdpc_keyboard_get_layout_id_from_name(all[i].name), all[i].code);
    }
}

TEST(KeyboardLayouts, ListsBySelectedTypes) {
    struct Case {
        // A bit mask, so counts add up: 3 selects standard and variant, 84 + 43 = 127 rows. Bits
        // above 4 select nothing.
        unsigned long types;
        size_t count;
        uint32_t first;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 84, 0x00000401},
        {2, 43, 0x00010401},
        {4, 17, 0xE0010404},
        {3, 127, 0x00000401},
        {6, 60, 0x00010401},
        {5, 101, 0x00000401},
        {7, 144, 0x00000401},
        {8, 0, 0},
        {0xFFFFFFFF, 144, 0x00000401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        const auto layouts = rdpc_keyboard_get_layouts(c.types);
        // The closing row is there even when no type is selected, so back() is valid; the
        // assertion also guards the indexing below.
        ASSERT_EQ(layouts.size(), c.count + 1);
        EXPECT_EQ(layouts.back().code, 0u);
        EXPECT_EQ(layouts.back().name, nullptr);
        if (c.count) {
            EXPECT_EQ(layouts.front().code, c.first);
        }
        for (size_t i = 0; i < c.count; ++i) EXPECT_NE(layouts[i].name, nullptr);
    }
    // Standard layouts, then variants, then IMEs.
    const auto all = rdpc_keyboard_get_layouts(7);
    // With 84, 43 and 17 rows, the tables fill indexes 0 to 83, 84 to 126 and 127 to 143; these
    // are the rows on both sides of each seam.
    EXPECT_EQ(all[83].code, 0x0000201Au);
    EXPECT_EQ(all[84].code, 0x00010401u);
    EXPECT_EQ(all[126].code, 0xB0000407u);
    EXPECT_EQ(all[127].code, 0xE0010404u);
    EXPECT_EQ(all[143].code, 0xE00F0404u);
}
