/*
 * Maps channel names to entry functions linked into the program. Two sets of tables lead to the
 * same channel entries: the add-in table, searched by name and subsystem, and one table per entry
 * kind, searched by kind and then by name. Tables carry no length; a row with a null name or kind
 * ends them, and the loops run until they meet it. Lookups return the entry by value, and one
 * without an entry function means nothing was found. The tables are constant, so a lookup changes
 * no shared state.
 */
#include "channels/framework/AddinTable.h"

#include "channels/agent/AgentChannels.h"
#include "channels/clipboard/Cliprdr.h"
#include "channels/disp/Disp.h"
#include "channels/rail/Rail.h"
#include "channels/rdpei/Rdpei.h"
#include "channels/rdpdr/Rdpdr.h"
#include "channels/sso/Corvant.h"
#include "channels/framework/Drdynvc.h"
#include "channels/sound/Rdpsnd.h"
#include "graphics/gfx/RdpgfxPlugin.h"

#include <cstring>

namespace {

// Serves both as the answer of a failed lookup and as the filler of the end rows.
constexpr rdpAddinEntry none() {
    return rdpAddinEntry{};
}
// This helper and the three after it fill one pointer of the entry and leave the other three null,
// so the pointer that is set tells the kind. The order of the initialisers has to follow the
// members of rdpAddinEntry.
constexpr rdpAddinEntry svc(PVIRTUALCHANNELENTRY entry) {
    return rdpAddinEntry{entry, nullptr, nullptr, nullptr};
}
constexpr rdpAddinEntry device(PDEVICE_SERVICE_ENTRY entry) {
    return rdpAddinEntry{nullptr, nullptr, entry, nullptr};
}
constexpr rdpAddinEntry dvc(PDVC_PLUGIN_ENTRY entry) {
    return rdpAddinEntry{nullptr, entry, nullptr, nullptr};
}
constexpr rdpAddinEntry soundDevice(PRDPSND_DEVICE_ENTRY entry) {
    return rdpAddinEntry{nullptr, nullptr, nullptr, entry};
}

// Subsystems of "rdpsnd": "static" is the browser's sound device.
const CLIENT_STATIC_SUBSYSTEM_ENTRY kRdpsndSubsystems[] = {
    {"static", "", soundDevice(&html_rdpc_rdpsnd_client_subsystem_entry)},
    {nullptr, nullptr, none()},
};

// Shared by the add-ins without subsystems: it holds just the end row, so the subsystem loops stop
// at once without a special case.
const CLIENT_STATIC_SUBSYSTEM_ENTRY kNoSubsystems[] = {
    {nullptr, nullptr, none()},
};

// The tables by kind are separate from CLIENT_STATIC_ADDIN_TABLE. A channel entered in one place
// only is found by one of the two lookups and missed by the other.
const CLIENT_STATIC_ENTRY kDvcPluginEntries[] = {
    {"rdpgfx", dvc(&rdpgfx_DVCPluginEntry)},
    {"disp", dvc(&disp_DVCPluginEntry)},
    {"touch", dvc(&rdpei_DVCPluginEntry)},
    {nullptr, none()},
};

const CLIENT_STATIC_ENTRY kDeviceServiceEntries[] = {
    {"printer", device(&printer_DeviceServiceEntry)},
    {nullptr, none()},
};

const CLIENT_STATIC_ENTRY kVirtualChannelEntries[] = {
    {"drdynvc", svc(&drdynvc_VirtualChannelEntry)},
    {"rail", svc(&rail_VirtualChannelEntry)},
    {"rdpdr", svc(&rdpdr_VirtualChannelEntry)},
    {"cliprdr", svc(&cliprdr_VirtualChannelEntry)},
    {"rdpsnd", svc(&rdpsnd_VirtualChannelEntry)},
    {"ZODAZOR", svc(&zodazor_VirtualChannelEntry)},
    {"RIRUZAD", svc(&riruzad_VirtualChannelEntry)},
    {"CORVANT", svc(&corvant_VirtualChannelEntry)},
    {nullptr, none()},
};

// Compares the whole text, case included. A null name equals nothing, not even an empty text.
bool same(const QString& text, const char* name) {
    return name && text == QLatin1String(name);
}

// Cuts to the 15 characters a listed name may have; a shorter one such as "drdynvc" passes
// unchanged, and a null pointer gives an empty array.
QByteArray listed(const char* name) {
    return QByteArray(name).left(15);
}

}  // namespace

// Rows in the order of lookup. The entries still missing belong to the
// channel plugins that are not part of the server yet.
const CLIENT_STATIC_ADDIN_TABLE_ENTRY CLIENT_STATIC_ADDIN_TABLE[] = {
    {"drdynvc", svc(&drdynvc_VirtualChannelEntry), kNoSubsystems},
    {"rdpgfx", dvc(&rdpgfx_DVCPluginEntry), kNoSubsystems},
    {"printer", device(&printer_DeviceServiceEntry), kNoSubsystems},
    {"rail", svc(&rail_VirtualChannelEntry), kNoSubsystems},
    {"rdpdr", svc(&rdpdr_VirtualChannelEntry), kNoSubsystems},
    {"cliprdr", svc(&cliprdr_VirtualChannelEntry), kNoSubsystems},
    {"rdpsnd", svc(&rdpsnd_VirtualChannelEntry), kRdpsndSubsystems},
    {"ZODAZOR", svc(&zodazor_VirtualChannelEntry), kNoSubsystems},
    {"RIRUZAD", svc(&riruzad_VirtualChannelEntry), kNoSubsystems},
    {"CORVANT", svc(&corvant_VirtualChannelEntry), kNoSubsystems},
    {"disp", dvc(&disp_DVCPluginEntry), kNoSubsystems},
    {"touch", dvc(&rdpei_DVCPluginEntry), kNoSubsystems},
    {nullptr, none(), nullptr},
};

const CLIENT_STATIC_ENTRY_TABLE CLIENT_STATIC_ENTRY_TABLES[] = {
    {"DVCPluginEntry", kDvcPluginEntries},
    {"DeviceServiceEntry", kDeviceServiceEntries},
    {"VirtualChannelEntry", kVirtualChannelEntries},
    {nullptr, nullptr},
};

rdpAddinEntry rdpc_channels_load_static_addin_entry(const QString& name, const QString& subsystem,
                                                    const QString& type, uint32_t) {
    for (const CLIENT_STATIC_ADDIN_TABLE_ENTRY* row = CLIENT_STATIC_ADDIN_TABLE; row->name; ++row) {
        if (!same(name, row->name))
            continue;
        // Without a subsystem the add-in's own entry is the answer, even if it has subsystems:
        // "rdpsnd" alone gives the static channel's entry, "rdpsnd" with "static" gives the sound
        // device's.
        if (subsystem.isEmpty())
            return row->entry;
        // When no subsystem fits, the search goes on with the next add-in row instead of falling
        // back to this row's own entry, so an unknown subsystem of "rdpsnd" ends in none().
        for (const CLIENT_STATIC_SUBSYSTEM_ENTRY* sub = row->subsystems; sub && sub->name; ++sub) {
            if (!same(subsystem, sub->name))
                continue;
            if (!type.isEmpty() && !same(type, sub->type))
                continue;
            return sub->entry;
        }
    }
    return none();
}

rdpAddinEntry rdpc_channels_find_static_entry_in_table(const CLIENT_STATIC_ENTRY* table, const char* name) {
    if (!table || !name)
        return none();
    for (const CLIENT_STATIC_ENTRY* row = table; row->name; ++row) {
        if (std::strcmp(row->name, name) == 0)
            return row->entry;
    }
    return none();
}

rdpAddinEntry rdpc_channels_client_find_static_entry(const char* kind, const char* name) {
    if (!kind || !name)
        return none();
    for (const CLIENT_STATIC_ENTRY_TABLE* table = CLIENT_STATIC_ENTRY_TABLES; table->kind; ++table) {
        // The first table of the kind decides, and other kinds are not tried: "disp" asked for as
        // "VirtualChannelEntry" finds nothing, although it exists as "DVCPluginEntry".
        if (std::strcmp(table->kind, kind) == 0)
            return rdpc_channels_find_static_entry_in_table(table->table, name);
    }
    return none();
}

std::vector<RDPC_ADDIN> rdpc_channels_list_client_static_addins() {
    std::vector<RDPC_ADDIN> out;
    for (const CLIENT_STATIC_ADDIN_TABLE_ENTRY* row = CLIENT_STATIC_ADDIN_TABLE; row->name; ++row) {
        RDPC_ADDIN addin;
        addin.name = listed(row->name);
        addin.flags = 0x111;
        out.push_back(addin);
        // The subsystem records follow their add-in's record directly: "rdpsnd" gives one record
        // for itself and then one for "static", both under the name "rdpsnd".
        for (const CLIENT_STATIC_SUBSYSTEM_ENTRY* sub = row->subsystems; sub && sub->name; ++sub) {
            RDPC_ADDIN subsystem;
            subsystem.name = listed(row->name);
            subsystem.subsystem = listed(sub->name);
            subsystem.type = listed(sub->type);
            subsystem.flags = 0x311;
            out.push_back(subsystem);
        }
    }
    return out;
}

std::vector<RDPC_ADDIN> rdpc_channels_list_dynamic_addins() {
    return {};
}

// The two names and the type do not narrow the list. The static flag is tested first, so flags of
// 0x30, which hold both bits, give the built-in add-ins alone.
std::vector<RDPC_ADDIN> rdpc_channels_list_addins(const QString&, const QString&, const QString&, uint32_t flags) {
    if (flags & RDPC_ADDIN_LIST_STATIC)
        return rdpc_channels_list_client_static_addins();
    if (flags & RDPC_ADDIN_LIST_DYNAMIC)
        return rdpc_channels_list_dynamic_addins();
    return {};
}
