#pragma once

// The Qt side of the tests that drive sockets and sessions on the test
// thread's event loop: the program's one application object, and a bounded
// wait for a condition that sleeps in the event loop until something
// happens instead of polling.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace portavo::test {

// The program's QCoreApplication, made on first use; `name` is its argv[0].
inline QCoreApplication& testApplication(const char* name)
{
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Serves the events of the calling thread until `done` holds (true) or
// `boundMs` have passed (false). Between events the thread blocks; a timer
// wakes it every `checkMs` so that a condition another thread changes is
// seen too. `afterEvents`, when given, runs after every batch of events,
// before `done` is asked again.
inline bool spinUntil(const std::function<bool()>& done, int boundMs, int checkMs = 20,
                      const std::function<void()>& afterEvents = {})
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(checkMs);
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (afterEvents)
            afterEvents();
    }
    return true;
}

} // namespace portavo::test
