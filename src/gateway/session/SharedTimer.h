#pragma once

// The process-wide monotonic clock of the browser sessions and the display
// pipeline. It starts during the static initialisation of the program,
// before any session exists; every browser session's elapsed-time clock is
// this value minus the value it took when the session was made, and the
// display pipeline's time slices are that clock divided by 25.

#include <cstdint>

// Milliseconds since the shared timer started.
int64_t SharedTimerMilliSecondsElapsed();
// The same in nanoseconds.
int64_t SharedTimerNanoSecondsElapsed();
