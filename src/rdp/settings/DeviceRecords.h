#pragma once

// The records of the redirected devices a connection's settings collect.

#include "rdp/settings/PrinterDriver.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class rdpSettings;

// MS-RDPEFS 2.2.1.3 device types used by the device collection.
enum : uint32_t {
    RDPDR_DTYP_SERIAL = 1,
    RDPDR_DTYP_PRINT = 4,
    RDPDR_DTYP_FILESYSTEM = 8,
    RDPDR_DTYP_SMARTCARD = 32,
};

// One redirected device.
struct RDPDR_DEVICE {
    virtual ~RDPDR_DEVICE() = default;
    uint32_t Id = 0;
    uint32_t Type = 0;
    QByteArray Name;
    std::weak_ptr<rdpSettings> Settings;
    // File-system or serial path, printer driver name, or the smart card's
    // second parameter.
    QString Text;
};

struct RDPDR_PRINTER : RDPDR_DEVICE {
    // Owned; deleted by the device collection before the record itself.
    rdpPrinterDriver* Driver = nullptr;
};
