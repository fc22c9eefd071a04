// The "scancodes" option text comes from the browser's setup: any bytes must
// parse without fault, and identity entries the text never names stay put.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "rdp/locale/ScanCodeConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    ScanCodeConverter converter;
    converter.parssList(text);
    if (!text.contains(QLatin1Char('=')) && converter[0x10] != 0x10)
        __builtin_trap();
    return 0;
}
