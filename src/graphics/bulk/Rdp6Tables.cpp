#include "graphics/bulk/Rdp6Tables.h"

#include <cstddef>

namespace rdp6 {

namespace {

// Every stream value whose low `length` bits are a code maps to that code,
// so one look-up of the next maxBits bits finds symbol and length at once.
// A value no code starts (impossible for these complete codes) stays 0,
// which reads as length 0 and is refused by the decoder.
template <std::size_t Symbols, int MaxBits>
constexpr std::array<uint16_t, (1u << MaxBits)> buildDecode(const uint16_t (&codes)[Symbols], const uint8_t (&lengths)[Symbols]) {
    std::array<uint16_t, (1u << MaxBits)> table{};
    for (std::size_t s = 0; s < Symbols; ++s) {
        const unsigned length = lengths[s];
        if (length == 0 || length > unsigned(MaxBits))
            continue;
        for (unsigned high = 0; high < (1u << (MaxBits - length)); ++high)
            table[codes[s] | (high << length)] = uint16_t(s | (length << 9));
    }
    return table;
}

} // namespace

// Built by the compiler, so no start-up code runs and no thread can see
// them half made.
constexpr std::array<uint16_t, (1u << kLecMaxBits)> LecDecode =
    buildDecode<kLecSymbols, kLecMaxBits>(HuffCodeLEC, HuffLengthLEC);
constexpr std::array<uint16_t, (1u << kLomMaxBits)> LomDecode =
    buildDecode<kLomSymbols, kLomMaxBits>(HuffCodeLOM, HuffLengthLOM);

} // namespace rdp6
