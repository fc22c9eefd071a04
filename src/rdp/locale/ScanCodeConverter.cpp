/*
 * Fills a byte table from a text list of hexadecimal pairs. The list function resets the table and
 * then applies the parts one by one, so a later pair overrides an earlier one for the same entry.
 */
#include "rdp/locale/ScanCodeConverter.h"

#include <QStringList>

namespace {

// A hexadecimal number of at most 16 bits, "0x" optional.
bool readSide(const QString& text, uint16_t& value) {
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || v > 0xFFFF) return false;
    value = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

void ScanCodeConverter::init() {
    for (int i = 0; i < 255; ++i) m_table[i] = static_cast<uint8_t>(i);
}

void ScanCodeConverter::parssOnePair(const QString& pair) {
    const QStringList sides = pair.split(QLatin1Char('='));
    if (sides.size() != 2) return;
    uint16_t from = 0;
    uint16_t to = 0;
    // Both sides are parsed before the table is touched, so a half-valid pair changes nothing.
    if (!readSide(sides[0], from) || !readSide(sides[1], to)) return;
    // 0xE010=0x1e sets entry 0x10 to 0x1E, because the high bytes are dropped.
    m_table[from & 0xFF] = static_cast<uint8_t>(to & 0xFF);
}

void ScanCodeConverter::parssList(const QString& list) {
    init();
    for (const QString& part : list.split(QLatin1Char(','))) parssOnePair(part);
}
