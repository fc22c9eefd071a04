/*
 * Fixes the behaviour of Windows-style memory, system, time, file and synchronisation calls on
 * this platform. Several expected results differ from Windows on purpose of the checks, such as a
 * timed-out wait that answers 0, so callers may depend on them. Where a fixed value is impossible,
 * the result is compared with another source: /proc/cpuinfo, the clock or the host name. Each test
 * builds its own data and can run alone.
 */
#include "runtime/Shims.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
bool alignedTo(const void* p, uintptr_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

// The odd array size leaves padding: on x86-64 text ends at byte 17 and d starts at 24. The
// zeroing check covers those gaps too.
struct Record {
    int a;
    char text[13];
    double d;
};
} // namespace

TEST(RuntimeShimsMemory, ZeroNewClearsEveryByteAndFailsLoudly) {
    // Dirty the allocator's free memory first so the zeroing is what is seen.
    for (int i = 0; i < 16; ++i) {
        auto* dirty = static_cast<unsigned char*>(::operator new(sizeof(Record)));
        std::memset(dirty, 0xCD, sizeof(Record));
        ::operator delete(dirty);
    }
    // Without parentheses after Record its members are not initialised, so any zeros must come
    // from the allocation itself.
    Record* r = new (ZeroNewMemory) Record;
    const auto* bytes = reinterpret_cast<const unsigned char*>(r);
    for (size_t i = 0; i < sizeof(Record); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // Plain delete releases the block, so the ZeroNewMemory form must take its memory from a
    // matching allocator.
    delete r;

    EXPECT_THROW(checkAlloc(nullptr), std::bad_alloc);
    // Any non-null address will do; the argument is only tested against null.
    EXPECT_NO_THROW(checkAlloc(&bytes));
}

TEST(RuntimeShimsMemory, AlignedAllocationRules) {
    struct Case {
        size_t size, alignment, offset;
        bool offsetForm;
        uintptr_t expectAlignment;  // 0: null expected
    };
    const std::vector<Case> cases = {
        {100, 3, 0, false, 0},     // odd
        {100, 4, 0, false, 0},     // below what the platform accepts
        {100, 24, 0, false, 0},    // not a power of two
        {100, 16, 0, false, 16},
        {100, 4096, 0, false, 4096},
        {100, 4, 0, true, 8},      // the offset form raises small alignments to 8
        {100, 16, 100, true, 0},   // offset not below size
        {100, 5, 1, true, 0},
        {100, 32, 99, true, 32},
    };
    // A request either yields null or a block with at least the expected alignment. In the offset
    // form an offset of 100 for size 100 is refused, while 99 is the largest accepted.
    for (const Case& c : cases) {
        void* p = c.offsetForm ? _aligned_offset_malloc(c.size, c.alignment, c.offset) : _aligned_malloc(c.size, c.alignment);
        if (!c.expectAlignment) {
            EXPECT_EQ(p, nullptr) << c.size << "/" << c.alignment << "/" << c.offset;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.alignment;
        EXPECT_TRUE(alignedTo(p, c.expectAlignment)) << c.alignment;
        // Writes the full requested size, so a block that is too short can show up as heap damage.
        std::memset(p, 0x11, c.size);
        _aligned_free(p);
    }

    void* block = _aligned_malloc(64, 16);
    std::memset(block, 0x22, 64);
    // These three calls answer null or 0 and must leave the block untouched, because it is used
    // again below.
    EXPECT_EQ(_aligned_recalloc(block, 2, 64, 16), nullptr);
    EXPECT_EQ(_aligned_offset_realloc(block, 128, 16, 0), nullptr);
    EXPECT_EQ(_aligned_msize(block, 16, 0), 0u);
    block = _aligned_realloc(block, 256, 16);
    ASSERT_NE(block, nullptr);
    // Byte 63 is the last of the old 64, so growing the block must have copied all of it.
    EXPECT_EQ(static_cast<unsigned char*>(block)[63], 0x22);
    _aligned_free(block);
}

TEST(RuntimeShimsSystem, FixedVersionAndSystemInfo) {
    OSVERSIONINFOEXA ex;
    // The 0x7F fill shows that fields are really written. The size is set after the fill, since
    // the call uses it to tell which structure it was given.
    std::memset(&ex, 0x7F, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    ASSERT_EQ(GetVersionExA(&ex), TRUE);
    EXPECT_EQ(ex.dwMajorVersion, 6u);
    EXPECT_EQ(ex.dwMinorVersion, 1u);
    EXPECT_EQ(ex.dwBuildNumber, 7601u);
    EXPECT_EQ(ex.dwPlatformId, 2u);
    for (char c : ex.szCSDVersion) ASSERT_EQ(c, 0);
    EXPECT_EQ(ex.wServicePackMajor, 1);
    EXPECT_EQ(ex.wProductType, 1);

    OSVERSIONINFOA plain;
    std::memset(&plain, 0, sizeof plain);
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_EQ(GetVersionExA(&plain), TRUE);
    EXPECT_EQ(plain.dwBuildNumber, 7601u);

    // One byte more than the plain structure matches neither accepted size, so the call fails and
    // leaves the version fields alone.
    plain.dwOSVersionInfoSize = sizeof plain + 1;
    plain.dwMajorVersion = 0;
    EXPECT_EQ(GetVersionExA(&plain), FALSE);
    EXPECT_EQ(plain.dwMajorVersion, 0u);

    SYSTEM_INFO info;
    std::memset(&info, 0x7F, sizeof info);
    GetSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, 9);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(std::thread::hardware_concurrency()));
    // The structure was filled with 0x7F, so this 0 was written by the call: no real page size is
    // reported.
    EXPECT_EQ(info.dwPageSize, 0u);
    EXPECT_EQ(GetProcessorArchitecture(), 9u);
}

// The size counts the terminating zero. "alpha" needs 6, so 5 fails and returns 6; the full name
// has 16 characters and needs 17. Success leaves the size as passed in, and an unknown format
// fails without changing it.
TEST(RuntimeShimsSystem, ComputerNameSizeRules) {
    const QByteArray host = "alpha.beta.gamma";
    char buffer[64];
    struct Case {
        COMPUTER_NAME_FORMAT format;
        DWORD size;
        BOOL result;
        DWORD sizeAfter;
        const char* name;
    };
    const std::vector<Case> cases = {
        {ComputerNameNetBIOS, 5, FALSE, 6, nullptr},
        {ComputerNameNetBIOS, 6, TRUE, 6, "alpha"},
        {ComputerNamePhysicalNetBIOS, 64, TRUE, 64, "alpha"},
        {ComputerNameDnsHostname, 6, FALSE, 17, nullptr},
        {ComputerNameDnsFullyQualified, 17, TRUE, 17, "alpha.beta.gamma"},
        {ComputerNamePhysicalDnsDomain, 16, FALSE, 17, nullptr},
        {static_cast<COMPUTER_NAME_FORMAT>(8), 64, FALSE, 64, nullptr},
    };
    for (const Case& c : cases) {
        // Filling with X means the comparison passes only if the call writes its own terminating
        // zero.
        std::memset(buffer, 'X', sizeof buffer);
        DWORD size = c.size;
        EXPECT_EQ(ComputerNameFromHost(host, c.format, buffer, &size), c.result) << c.format << "/" << c.size;
        EXPECT_EQ(size, c.sizeAfter) << c.format << "/" << c.size;
        if (c.name) {
            EXPECT_STREQ(buffer, c.name);
        }
    }
    DWORD size = 64;
    // A null buffer is refused even when the size would be enough.
    EXPECT_EQ(ComputerNameFromHost(host, ComputerNameNetBIOS, nullptr, &size), FALSE);

    // The system's own name goes through the same rules.
    char own[300];
    size = sizeof own;
    ASSERT_EQ(GetComputerNameExA(ComputerNameDnsHostname, own, &size), TRUE);
    EXPECT_EQ(QString::fromUtf8(own), gethostname());
    EXPECT_EQ(GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size), FALSE);
}

TEST(RuntimeShimsSystem, ProcessorFeaturesMatchTheKernelsView) {
    QFile cpuinfo("/proc/cpuinfo");
    if (!cpuinfo.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /proc/cpuinfo";
    QByteArray flagsLine;
    for (const QByteArray& line : cpuinfo.readAll().split('\n'))
        if (line.startsWith("flags")) {
            // The blanks at both ends let each flag be searched as a whole word, so "sse" does not
            // match "sse2" or "ssse3".
            flagsLine = " " + line.mid(line.indexOf(':') + 1).trimmed() + " ";
            break;
        }
    if (flagsLine.isEmpty()) GTEST_SKIP() << "no flags line";
    auto has = [&](const char* flag) { return flagsLine.contains(QByteArray(" ") + flag + " "); };
    EXPECT_EQ(IsProcessorFeaturePresent(3) != 0, has("mmx"));
    EXPECT_EQ(IsProcessorFeaturePresent(6) != 0, has("sse"));
    EXPECT_EQ(IsProcessorFeaturePresent(10) != 0, has("sse2"));
    EXPECT_EQ(IsProcessorFeaturePresent(13) != 0, has("pni"));  // SSE3
    EXPECT_EQ(IsProcessorFeaturePresentEx(2) != 0, has("ssse3"));
    EXPECT_EQ(IsProcessorFeaturePresentEx(3) != 0, has("sse4_1"));
    EXPECT_EQ(IsProcessorFeaturePresentEx(4) != 0, has("sse4_2"));
    // These three numbers must give FALSE whatever the processor offers.
    EXPECT_EQ(IsProcessorFeaturePresent(7), FALSE);
    EXPECT_EQ(IsProcessorFeaturePresent(99), FALSE);
    EXPECT_EQ(IsProcessorFeaturePresentEx(1), FALSE);
}

TEST(RuntimeShimsTime, Conversions) {
    EXPECT_EQ(rdpc_get_windows_time_from_unix_time(0), 621355968000000000ull);
    // Ticks are ten-millionths of a second. Going back to Unix time drops the unfinished second,
    // so 1234 seconds plus 9999999 ticks is still 1234.
    EXPECT_EQ(rdpc_get_unix_time_from_windows_time(621355968000000000ull + 1234 * 10000000ull + 9999999), 1234u);
    const uint64_t now = static_cast<uint64_t>(time(nullptr));
    const uint64_t ticks = rdpc_windows_gmtime();
    EXPECT_LE(now, rdpc_get_unix_time_from_windows_time(ticks));
    // The clock may pass into the next second between the two readings, hence the allowance of
    // one.
    EXPECT_LE(rdpc_get_unix_time_from_windows_time(ticks), now + 1);

    FILETIME ft{1, 1};
    GetSystemTimeAsFileTime(&ft);
    // The whole tick count sits in dwLowDateTime, which therefore has to be wider than 32 bits
    // here, and the high part stays 0. Code that joins the two halves as on Windows must take this
    // into account.
    EXPECT_EQ(ft.dwHighDateTime, 0u);
    EXPECT_EQ(ft.dwLowDateTime % 10000000u, 0u);  // whole seconds
    // 11644473600 is the number of seconds from 1601 to 1970.
    EXPECT_NEAR(static_cast<double>(ft.dwLowDateTime / 10000000u - 11644473600ull), static_cast<double>(now), 2.0);

    const uint64_t a = GetTickCount64();
    const uint64_t b = GetTickCount();
    EXPECT_GT(a, 0u);
    // Both counters must share one unit and starting point, or the later reading could be smaller.
    EXPECT_GE(b, a);
}

TEST(RuntimeShimsFiles, CombinedPathAndExistence) {
    struct Case {
        const char* base;
        const char* name;
        const char* expected;
    };
    // The parts are joined with a slash, backslashes are turned round and double slashes reduced.
    // An empty base still gets the slash, so "x" becomes the absolute path "/x".
    const std::vector<Case> cases = {
        {"a\\b", "c", "a/b/c"},
        {"a/", "b", "a/b"},
        {"a/", "/c", "a//c"},  // one pass: three slashes become two
        {"", "x", "/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(qGetCombinedPath(c.base, c.name), c.expected) << c.base << " + " << c.name;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The accented letter takes two bytes in UTF-8, so the narrow and wide calls must both convert
    // the name correctly to find the file.
    const QString file = dir.filePath(QString::fromUtf8("caf\xc3\xa9.txt"));
    FILE* f = qfopen(file, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(PathFileExistsA(file));
    EXPECT_TRUE(PathFileExistsW(file.toStdWString().c_str()));
    // Directories count as existing, but an empty path does not.
    EXPECT_TRUE(PathFileExistsA(dir.path()));
    EXPECT_FALSE(PathFileExistsA(dir.filePath("missing")));
    EXPECT_FALSE(PathFileExistsA(""));
    EXPECT_EQ(qfopen(dir.filePath("missing"), "r"), nullptr);

    EXPECT_EQ(CreateDirectoryA(dir.filePath("sub"), nullptr), TRUE);
    // The directory is already there, so creating it again reports failure.
    EXPECT_EQ(CreateDirectoryA(dir.filePath("sub"), nullptr), FALSE);
    EXPECT_TRUE(QDir(dir.filePath("sub")).exists());
}

TEST(RuntimeShimsSync, FakeMutexesAndEvents) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "m");
    // The handle is the plain number 1 and not an address, so the wait, release and close calls
    // must not follow it as a pointer.
    EXPECT_EQ(mutex, reinterpret_cast<HANDLE>(1));
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), 0u);  // returns at once, touches nothing
    EXPECT_EQ(ReleaseMutex(mutex), TRUE);
    EXPECT_EQ(CloseHandle(mutex), TRUE);                  // not an event: nothing deleted
    EXPECT_EQ(CloseHandle(nullptr), TRUE);

    // Automatic reset: a timed-out wait still answers 0; a set is consumed.
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), 0u);
    EXPECT_EQ(SetEvent(autoEvent), TRUE);
    // The event must be set before this wait; without a signal INFINITE would block the test for
    // good.
    EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), 0u);  // signalled: no wait
    EXPECT_EQ(CloseHandle(autoEvent), TRUE);

    // A waiter is released by SetEvent from another thread.
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        WaitForSingleObject(manual, INFINITE);
        done = true;
    });
    // This may run before the waiter has begun to wait. The event keeps its signal until it is
    // reset, so the thread is released in either order and join returns.
    SetEvent(manual);
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), 0u);  // manual reset stays signalled
    CloseHandle(manual);

    // On Windows an interval that simply runs out gives 0; here the answer is 1.
    EXPECT_EQ(SleepEx(0, FALSE), 1u);
}
