// The loopback tests end while pooled connection threads are still leaving:
// QThread::wait() returns before the thread's own exit has run its
// thread-local destructors, and libcrypto (loaded under Qt's TLS) frees the
// same per-thread state from its exit handler on the main thread. The server
// itself never runs exit handlers (it leaves with _exit); these tests do the
// same once the leak check has run.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

extern "C" __attribute__((weak)) void __lsan_do_leak_check();

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    std::fflush(nullptr);
    _exit(result);
}
