#pragma once

// How the channel managers find a channel add-in by name. Every add-in of
// this server is built in: the virtual channels keep a table of entry
// functions and src/server registers its lookup here once at start, before
// any connection exists. Nothing is ever loaded from a file; the file
// fallback finds nothing.

#include "rdp/core/DvcEntryPoints.h"

#include <QString>

#include <cstdint>

// What the entry functions of the different add-in kinds are handed; each
// is declared by the layer that builds it (the virtual channels).
struct CHANNEL_ENTRY_POINTS_EX;
struct DEVICE_SERVICE_ENTRY_POINTS;
struct RDPC_RDPSND_DEVICE_ENTRY_POINTS;

// Entry functions by kind. A static channel's and a device service's
// answer 1 when they built their plugin; a dynamic channel's 0 (see
// PDVC_PLUGIN_ENTRY).
using PVIRTUALCHANNELENTRY = int (*)(CHANNEL_ENTRY_POINTS_EX* entryPoints);
using PDEVICE_SERVICE_ENTRY = int (*)(DEVICE_SERVICE_ENTRY_POINTS* entryPoints);
using PRDPSND_DEVICE_ENTRY = int (*)(RDPC_RDPSND_DEVICE_ENTRY_POINTS* entryPoints);

// Add-in flags of a lookup: the kind of entry function asked for.
enum : uint32_t {
    RDPC_ADDIN_CHANNEL_STATIC = 0x1000,   // "VirtualChannelEntry"
    RDPC_ADDIN_CHANNEL_DYNAMIC = 0x2000,  // "DVCPluginEntry"
    RDPC_ADDIN_CHANNEL_DEVICE = 0x4000,   // "DeviceServiceEntry"
};

// A found entry function: at most one field is set, the one of its kind.
// Callers take only the kind they can call, so an add-in name of another
// kind is never called with the wrong arguments.
struct rdpAddinEntry {
    PVIRTUALCHANNELENTRY virtualChannel = nullptr;
    PDVC_PLUGIN_ENTRY dvcPlugin = nullptr;
    PDEVICE_SERVICE_ENTRY deviceService = nullptr;
    PRDPSND_DEVICE_ENTRY soundDevice = nullptr;

    bool found() const { return virtualChannel || dvcPlugin || deviceService || soundDevice; }
};

// Finds an add-in (and, when `subsystem` is not empty, that subsystem of it,
// of `type` when a type is given) by name.
using rdpAddinProvider = rdpAddinEntry (*)(const QString& name, const QString& subsystem, const QString& type,
                                           uint32_t flags);

// Stores the provider for the whole process (the last registration wins);
// answers 0.
int rdpc_register_addin_provider(rdpAddinProvider provider, uint32_t flags);

// The provider's answer when there is a provider and it finds the add-in,
// else the file fallback's (which finds nothing).
rdpAddinEntry rdpc_load_channel_addin_entry(const QString& name, const QString& subsystem, const QString& type,
                                            uint32_t flags);
// The file fallback: names the entry function the flags ask for and asks
// rdpc_load_dynamic_addin for it.
rdpAddinEntry rdpc_load_dynamic_channel_addin_entry(const QString& name, const QString& type, uint32_t flags);
// Always nothing: no add-in is loaded from a file.
rdpAddinEntry rdpc_load_dynamic_addin(const QString& library, const QString& entryName);
