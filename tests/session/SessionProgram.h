#pragma once
// What the files of session_test share that is no fixture: the program's
// application object, and a wait for a condition that serves the thread's
// events meanwhile (it waits for events, never sleeps).

#include "harness/EventLoopWait.h"

#include <QCoreApplication>

#include <functional>

namespace session_program {

inline QCoreApplication& app()
{
    return portavo::test::testApplication("session_test");
}

inline bool spin(const std::function<bool()>& done, int boundMs = 10000)
{
    return portavo::test::spinUntil(done, boundMs);
}

} // namespace session_program
