#pragma once

// The scan-code conversion table of a connection's settings, filled from
// the RDP client option "scancodes" ("0x10=0x1e,0x9c=0xd3"). Keyboard input
// is sent with the scan codes the session's keyboard mapping produces; the
// table is kept with the settings but nothing converts through it.

#include <cstdint>

#include <QString>

class ScanCodeConverter {
public:
    ScanCodeConverter() { init(); }

    // Entries 0 to 254 map to themselves; entry 255 keeps its value.
    void init();
    // "<from>=<to>": both sides hexadecimal, with or without "0x", each
    // fitting in 16 bits; the entry at the low byte of <from> becomes the
    // low byte of <to>. Anything else is ignored without a report.
    void parssOnePair(const QString& pair);
    // init(), then each ","-separated part through parssOnePair in order.
    void parssList(const QString& list);

    uint8_t operator[](uint8_t scanCode) const { return m_table[scanCode]; }

private:
    uint8_t m_table[256] = {};
};
