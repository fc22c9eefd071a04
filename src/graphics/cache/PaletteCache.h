#pragma once

// The colour tables of one connection (MS-RDPEGDI 3.1.1.1.4), filled by the
// cache colour table order. Nothing reads a table back: the order also sets
// the colour converter's palette, which is what 8-bit pixels use.

#include <array>
#include <cstdint>

class rdpPaletteCache {
public:
    // The tables a host may fill (MS-RDPEGDI 2.2.2.2.1.2.4: cacheIndex).
    static constexpr uint32_t kTables = 6;
    using Table = std::array<uint32_t, 256>;

    // Copies table into slot index; an index of 6 or more stores nothing
    // (a debug message).
    void palette_cache_put(uint32_t index, const Table& table);
    // The table in slot index; null for an index of 6 or more.
    const Table* palette_cache_get(uint32_t index) const { return index < kTables ? &m_tables[index] : nullptr; }

private:
    std::array<Table, kTables> m_tables{};
};
