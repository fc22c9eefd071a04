// The bounded event-loop wait: it sees a condition an event changes, one
// another thread changes without any event reaching the test thread, and
// gives up at its bound on a thread where nothing happens at all.

#include "harness/EventLoopWait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using portavo::test::spinUntil;
using portavo::test::testApplication;

TEST(EventLoopWait, SeesWhatAnEventOrAnotherThreadChanges)
{
    testApplication("harness_event_loop_test");

    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    EXPECT_TRUE(spinUntil([&] { return fired; }, 5000));

    std::atomic<bool> set{false};
    std::thread other([&] { set = true; });
    other.join();
    EXPECT_TRUE(spinUntil([&] { return set.load(); }, 5000));
}

TEST(EventLoopWait, GivesUpAtItsBoundWhenNothingHappens)
{
    testApplication("harness_event_loop_test");
    int batches = 0;
    EXPECT_FALSE(spinUntil([] { return false; }, 60, 20, [&] { ++batches; }));
    // Woken by its own timer only: the work after each batch ran.
    EXPECT_GE(batches, 1);
}

} // namespace
