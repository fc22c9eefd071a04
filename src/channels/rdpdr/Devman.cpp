/*
 * Owns the table of redirected devices and picks the device service for an entry of the settings.
 * Nothing here adds to the table; a service is handed the manager and the device record instead.
 */
#include "channels/rdpdr/Devman.h"

#include "rdp/settings/DeviceRecords.h"
#include "settings/AddinProvider.h"

// ---- the device table ---------------------------------------------------------------------

DEVMAN::~DEVMAN() {
    devman_remove_all_devices();
}

void DEVMAN::devman_remove_all_devices() {
    for (DEVICE*& device : devices) {
        delete device;
        device = nullptr;
    }
    devices.clear();
}

DEVICE* DEVMAN::devman_get_device_by_id(uint32_t id) const {
    // Ids are plain indexes, so an empty table gives null even for id 0.
    return id < devices.size() ? devices[id] : nullptr;
}

int DEVMAN::devman_load_device_service(RDPDR_DEVICE* device) {
    // Only printers are served; a drive, port or smart card opens nothing.
    if (!device || device->Type != RDPDR_DTYP_PRINT)
        return 0;
    const rdpAddinEntry entry =
        rdpc_load_channel_addin_entry(QStringLiteral("printer"), QString(), QString(), RDPC_ADDIN_CHANNEL_DEVICE);
    if (!entry.deviceService)
        return 0;
    DEVICE_SERVICE_ENTRY_POINTS entryPoints;
    entryPoints.devman = this;
    entryPoints.device = device;
    // The service's result is dropped: 1 means it was called, not that a device exists.
    entry.deviceService(&entryPoints);
    return 1;
}
