#pragma once

// The clock of the touch channel, shared by its plugin (the default of
// RDPEI_PLUGIN::tickCount) and its context (when a plugin has none): the
// system tick count in milliseconds.

#include <chrono>
#include <cstdint>

inline uint64_t rdpei_system_tick_count() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
