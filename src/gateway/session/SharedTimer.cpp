#include "gateway/session/SharedTimer.h"

#include <QElapsedTimer>

namespace {

// A function-local static, so that a reader running during another file's
// static initialisation still finds a started timer.
const QElapsedTimer& sharedTimer()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Starts the timer during static initialisation whether or not anything
// reads it that early.
const bool s_sharedTimerStarted = (sharedTimer(), true);

} // namespace

int64_t SharedTimerMilliSecondsElapsed()
{
    return sharedTimer().elapsed();
}

int64_t SharedTimerNanoSecondsElapsed()
{
    return sharedTimer().nsecsElapsed();
}
