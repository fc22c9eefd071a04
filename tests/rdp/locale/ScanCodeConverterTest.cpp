// The scan-code conversion table filled from the "scancodes" option.

#include <gtest/gtest.h>

#include <map>

#include "rdp/locale/ScanCodeConverter.h"

namespace {

// Every entry other than the listed ones maps to itself (255 to 0, the
// value of a new table).
void expectTable(const ScanCodeConverter& table, const std::map<int, int>& changed) {
    for (int i = 0; i < 256; ++i) {
        const auto it = changed.find(i);
        const int expected = it != changed.end() ? it->second : (i == 255 ? 0 : i);
        EXPECT_EQ(table[static_cast<uint8_t>(i)], expected) << "entry " << i;
    }
}

}  // namespace

TEST(ScanCodeConverter, Lists) {
    struct Case {
        const char* list;
        std::map<int, int> changed;
    };
    const Case cases[] = {
        {"0x10=0x1e,0x9c=0xd3", {{0x10, 0x1E}, {0x9C, 0xD3}}},
        // Malformed parts are skipped one by one.
        {"0x10=0x1e,,zz=1,0x9c=0xd3", {{0x10, 0x1E}, {0x9C, 0xD3}}},
        // Both sides are 16-bit numbers; only their low bytes are used.
        {"0x110=0x1e", {{0x10, 0x1E}}},
        {"0x10=0x1234", {{0x10, 0x34}}},
        {"0xFFFF=0xFFFF", {{0xFF, 0xFF}}},
        {"0x10000=0x1e", {}},
        {"0x10=0x10000", {}},
        {"10=1E", {{0x10, 0x1E}}},
        {"0X10=0X1E", {{0x10, 0x1E}}},
        {"0x10=0x1e=0x1f", {}},
        {"0x10", {}},
        {"=0x1e", {}},
        {"0x10=", {}},
        {"-1=2", {}},
        {"0x=1", {}},
        {"", {}},
        // A later pair for the same entry wins.
        {"0x10=0x1e,0x10=0x20", {{0x10, 0x20}}},
        {"0x10=0x1e;0x11=0x12", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ScanCodeConverter table;
        table.parssList(QString::fromLatin1(c.list));
        expectTable(table, c.changed);
    }
}

TEST(ScanCodeConverter, InitKeepsEntry255AndEachListStartsAfresh) {
    ScanCodeConverter table;
    expectTable(table, {});
    table.parssList(QStringLiteral("0x20=0x21,0xff=0x01"));
    expectTable(table, {{0x20, 0x21}, {0xFF, 0x01}});
    table.parssList(QStringLiteral("0x30=0x31"));
    expectTable(table, {{0x30, 0x31}, {0xFF, 0x01}});
    table.parssOnePair(QStringLiteral("0x31=0x32"));
    expectTable(table, {{0x30, 0x31}, {0x31, 0x32}, {0xFF, 0x01}});
    table.init();
    expectTable(table, {{0xFF, 0x01}});
}
