#pragma once

// One event as the state machine's dispatch handles it. delayMs is what
// Failure(int) was given; the synchronous dispatch does not use it.
struct ControlledEvent {
    int type = 0;
    int delayMs = 0;
};
