// The built-in add-in table: lookups by name, subsystem and kind, the
// provider slot of the connection settings and its file fallback, which
// finds nothing.

#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"

#include <gtest/gtest.h>

namespace {

// The table's loader returns an rdpAddinEntry by value, so a miss is an entry whose found() is
// false. A name alone is enough for a hit, but a subsystem, once given, has to match too:
// "drdynvc" is found and "drdynvc" with "static" is not.
TEST(AddinTable, LookupByNameAndSubsystem) {
    const struct {
        const char* name;
        const char* subsystem;
        const char* type;
        bool found;
    } cases[] = {
        {"drdynvc", "", "", true},
        {"DRDYNVC", "", "", false},  // case-sensitive
        {"RDPSND", "", "", false},
        {"rdpsnd", "pulse", "", false},
        {"drdynvc", "static", "", false},  // a subsystem it does not have
        {"nosuch", "", "", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rdpAddinEntry entry = rdpc_channels_load_static_addin_entry(
            QLatin1String(c.name), QLatin1String(c.subsystem), QLatin1String(c.type), 0);
        EXPECT_EQ(entry.found(), c.found);
    }
    EXPECT_EQ(rdpc_channels_load_static_addin_entry("drdynvc", "", "", 0).virtualChannel, &drdynvc_VirtualChannelEntry);
    EXPECT_EQ(rdpc_channels_client_find_static_entry("VirtualChannelEntry", "drdynvc").virtualChannel,
              &drdynvc_VirtualChannelEntry);
    // The kind of entry point is part of the key: the same name that hits as VirtualChannelEntry
    // misses as DVCPluginEntry.
    EXPECT_FALSE(rdpc_channels_client_find_static_entry("DVCPluginEntry", "drdynvc").found());
    EXPECT_FALSE(rdpc_channels_client_find_static_entry(nullptr, "drdynvc").found());
    EXPECT_FALSE(rdpc_channels_client_find_static_entry("VirtualChannelEntry", nullptr).found());
}

TEST(AddinTable, EveryRowIsListedWithItsSubsystems) {
    const std::vector<RDPC_ADDIN> list = rdpc_channels_list_addins("", "", "", RDPC_ADDIN_LIST_STATIC);
    QStringList rows;
    // Each row is flattened to name/subsystem/flags with the flags in hex, so an empty subsystem
    // shows as two slashes in a row.
    for (const RDPC_ADDIN& a : list)
        rows << QStringLiteral("%1/%2/%3").arg(QString::fromLatin1(a.name), QString::fromLatin1(a.subsystem)).arg(a.flags, 0, 16);
    // The comparison is exact and ordered, so adding, removing or moving a table row means editing
    // this list. A subsystem gets its own row after its owner's, with 0x200 more in the flags: 111
    // becomes 311 for rdpsnd/static.
    EXPECT_EQ(rows, QStringList({"drdynvc//111", "rdpgfx//111", "printer//111", "rail//111", "rdpdr//111",
                                 "cliprdr//111", "rdpsnd//111", "rdpsnd/static/311", "ZODAZOR//111", "RIRUZAD//111",
                                 "CORVANT//111", "disp//111", "touch//111"}));
    EXPECT_TRUE(rdpc_channels_list_addins("", "", "", RDPC_ADDIN_LIST_DYNAMIC).empty());
    EXPECT_TRUE(rdpc_channels_list_addins("", "", "", 0).empty());
}

// The steps depend on their order, because each lookup goes through whatever was registered last.
TEST(AddinProvider, TheLastRegistrationWinsAndNothingComesFromFiles) {
    rdpc_register_addin_provider(nullptr, 0);
    EXPECT_FALSE(rdpc_load_channel_addin_entry("drdynvc", "", "", 0).found()) << "no provider, no file";
    rdpc_register_addin_provider(
        [](const QString&, const QString&, const QString&, uint32_t) { return rdpAddinEntry{}; }, 0);
    EXPECT_FALSE(rdpc_load_channel_addin_entry("drdynvc", "", "", 0).found());
    EXPECT_EQ(rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0), 0);
    EXPECT_EQ(rdpc_load_channel_addin_entry("drdynvc", "", "", 0).virtualChannel, &drdynvc_VirtualChannelEntry);
    // The registered provider knows this name, yet the dynamic load still finds nothing.
    EXPECT_FALSE(rdpc_load_dynamic_channel_addin_entry("drdynvc", "", RDPC_ADDIN_CHANNEL_DYNAMIC).found());
}

}  // namespace
