#pragma once
// What the wiring tests of server_wiring_test without a fixture of their own
// share: the program's application object, and a wait for a condition while
// the thread's events are served.

#include "harness/EventLoopWait.h"

#include <QCoreApplication>

#include <functional>

namespace wiring_test {

inline QCoreApplication& app()
{
    return portavo::test::testApplication("server_wiring_test");
}

inline bool spin(const std::function<bool()>& done, int boundMs = 5000)
{
    return portavo::test::spinUntil(done, boundMs);
}

} // namespace wiring_test
