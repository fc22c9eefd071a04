#pragma once

// The built-in channel add-ins: every channel plugin of this server is
// found by name in these tables (nothing is loaded from files). src/server
// registers rdpc_channels_load_static_addin_entry as the add-in provider of
// the connection settings (settings/AddinProvider.h) at start. A row whose
// plugin is not part of the server yet has no entry function and finds
// nothing.

#include "settings/AddinProvider.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// A subsystem of an add-in (e.g. the sound channel's output device).
struct CLIENT_STATIC_SUBSYSTEM_ENTRY {
    const char* name;
    const char* type;  // empty: any
    rdpAddinEntry entry;
};

// One add-in; the table ends with a row whose name is null.
struct CLIENT_STATIC_ADDIN_TABLE_ENTRY {
    const char* name;
    rdpAddinEntry entry;
    const CLIENT_STATIC_SUBSYSTEM_ENTRY* subsystems;  // ends with a null name
};

struct CLIENT_STATIC_ENTRY {
    const char* name;
    rdpAddinEntry entry;
};

// The add-ins by entry kind ("VirtualChannelEntry", "DVCPluginEntry",
// "DeviceServiceEntry"); ends with a row whose kind is null.
struct CLIENT_STATIC_ENTRY_TABLE {
    const char* kind;
    const CLIENT_STATIC_ENTRY* table;  // ends with a null name
};

extern const CLIENT_STATIC_ADDIN_TABLE_ENTRY CLIENT_STATIC_ADDIN_TABLE[];
extern const CLIENT_STATIC_ENTRY_TABLE CLIENT_STATIC_ENTRY_TABLES[];

// The provider: the entry of the first row named `name` (case-sensitive);
// with a subsystem, that of its first subsystem of that name (and of that
// type when one is given), trying later rows of the same name otherwise.
// The flags are not used by the lookup; callers take the kind they need.
rdpAddinEntry rdpc_channels_load_static_addin_entry(const QString& name, const QString& subsystem,
                                                    const QString& type, uint32_t flags);

// Lookups by entry kind and name (exact, case-sensitive); nothing found
// when either is missing.
rdpAddinEntry rdpc_channels_client_find_static_entry(const char* kind, const char* name);
rdpAddinEntry rdpc_channels_find_static_entry_in_table(const CLIENT_STATIC_ENTRY* table, const char* name);

// One listed add-in; names hold up to 15 characters.
struct RDPC_ADDIN {
    QByteArray name;
    QByteArray subsystem;
    QByteArray type;
    uint32_t flags = 0;
};

enum : uint32_t {
    RDPC_ADDIN_LIST_STATIC = 0x10,
    RDPC_ADDIN_LIST_DYNAMIC = 0x20,
};

// With RDPC_ADDIN_LIST_STATIC the built-in list, with
// RDPC_ADDIN_LIST_DYNAMIC the loadable ones (none), else nothing.
std::vector<RDPC_ADDIN> rdpc_channels_list_addins(const QString& name, const QString& subsystem, const QString& type,
                                                  uint32_t flags);
// Each add-in row (flags 0x111, its name), followed by each of its
// subsystems (flags 0x311, the add-in's and the subsystem's names).
std::vector<RDPC_ADDIN> rdpc_channels_list_client_static_addins();
std::vector<RDPC_ADDIN> rdpc_channels_list_dynamic_addins();
