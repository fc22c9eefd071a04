#pragma once

// What a printer device is printed through; owned by its device record.
class rdpPrinterDriver {
public:
    virtual ~rdpPrinterDriver() = default;
};
