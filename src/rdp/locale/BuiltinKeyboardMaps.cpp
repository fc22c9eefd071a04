/*
 * Expands the compact list of keys of one layout into the flat array of the kbl form. The layout
 * is found by a linear search of the constant tables, and each listed value is then stored at the
 * offset computed from its plane, row and scancode.
 */
#include "rdp/locale/BuiltinKeyboardMaps.h"

#include <QtEndian>

namespace {

// The Hebrew layouts share one map, whatever their high bits.
constexpr uint32_t kHebrewLayout = 0x40D;

void putValue(char* bytes, int plane, int row, int scancode, int16_t value) {
    // Plane 1, row 2, scancode 30 gives (1 x 8 + 2) x 256 + 30 = 2590, which is byte offset 5180.
    const size_t index = (static_cast<size_t>(plane) * kKeyboardMapRows + static_cast<size_t>(row)) *
                             kKeyboardMapScancodes +
                         static_cast<size_t>(scancode);
    qToLittleEndian<qint16>(value, bytes + 2 * index);
}

}  // namespace

QByteArray builtinKeyboardMap(uint32_t layoutId) {
    if ((layoutId & 0xFFF) == kHebrewLayout)
        layoutId = kHebrewLayout;
    for (size_t i = 0; i < BuiltinKeyboardLayoutTableCount; ++i) {
        const BuiltinKeyboardLayout& layout = BuiltinKeyboardLayoutTable[i];
        if (layout.layoutId != layoutId)
            continue;
        // The zero fill is what makes keys missing from the list give nothing.
        QByteArray map(static_cast<int>(kKeyboardMapBytes), '\0');
        for (size_t k = 0; k < layout.keyCount; ++k) {
            const BuiltinKeyboardKey& key = layout.keys[k];
            for (int row = 0; row < kKeyboardMapRows; ++row) {
                putValue(map.data(), 0, row, key.scancode, key.plane0[row]);
                putValue(map.data(), 1, row, key.scancode, key.plane1[row]);
            }
        }
        return map;
    }
    return QByteArray();
}
