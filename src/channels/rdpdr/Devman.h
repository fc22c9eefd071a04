#pragma once

#include "channels/framework/SvcPlugin.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

struct RDPDR_DEVICE;
class DEVMAN;

// A redirected device; none is ever made here (the one device service, the
// printer's, has no driver).
struct DEVICE {
    virtual ~DEVICE() = default;
    uint32_t id = 0;
    uint32_t type = 0;
    QByteArray name;  // the preferred DOS name, sent in 8 bytes
};

// What a device service entry is handed.
struct DEVICE_SERVICE_ENTRY_POINTS {
    DEVMAN* devman = nullptr;
    RDPDR_DEVICE* device = nullptr;
};

// The device table of the channel: a device's id is its index.
class DEVMAN : public rdpSvcPlugin {
public:
    DEVMAN(const CHANNEL_ENTRY_POINTS_EX* entryPoints, const QByteArray& name, uint32_t options)
        : rdpSvcPlugin(entryPoints, name, options) {}
    ~DEVMAN() override;

    // 1 when a device service took the device (printers only), else 0.
    int devman_load_device_service(RDPDR_DEVICE* device);
    // The device of that id, or null.
    DEVICE* devman_get_device_by_id(uint32_t id) const;
    void devman_remove_all_devices();

    std::vector<DEVICE*> devices;  // owned; null for a removed device
};
