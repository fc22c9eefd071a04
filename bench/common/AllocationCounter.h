#pragma once

// Counts the heap allocations of a benchmark program, and the bytes they
// ask for, by standing in for malloc, calloc and realloc: Qt's containers
// allocate with malloc, the rest with operator new, which ends in malloc
// too, so counting at malloc sees both. glibc keeps its own entry points
// beside the public ones, which the stand-ins call.
//
// Include it in exactly one source file of a program. Under AddressSanitizer
// the sanitizer's allocator is not counted: the figures are left out
// (PORTAVO_BENCH_NO_ALLOCATION_COUNTING is defined).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORTAVO_BENCH_NO_ALLOCATION_COUNTING 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(PORTAVO_BENCH_NO_ALLOCATION_COUNTING)
#define PORTAVO_BENCH_NO_ALLOCATION_COUNTING 1
#endif

namespace benchcommon {

inline std::atomic<long> s_allocations{0};
inline std::atomic<long long> s_allocatedBytes{0};

// Where the counts stood, to count what a benchmark's loop allocates.
struct AllocationMark {
    long allocations = s_allocations.load();
    long long bytes = s_allocatedBytes.load();
};

// Sets the counter `perIteration` (e.g. "allocs/op") to the allocations per
// iteration since `since`, and `bytesPerIteration`, when given, to the bytes
// they asked for. Does nothing where allocations are not counted.
inline void countAllocations(benchmark::State& state, const AllocationMark& since,
                             const char* perIteration = "allocs/op", const char* bytesPerIteration = nullptr)
{
#ifndef PORTAVO_BENCH_NO_ALLOCATION_COUNTING
    const double iterations = double(state.iterations());
    state.counters[perIteration] = benchmark::Counter(double(s_allocations.load() - since.allocations) / iterations);
    if (bytesPerIteration)
        state.counters[bytesPerIteration] =
            benchmark::Counter(double(s_allocatedBytes.load() - since.bytes) / iterations);
#else
    (void)state;
    (void)since;
    (void)perIteration;
    (void)bytesPerIteration;
#endif
}

} // namespace benchcommon

#ifndef PORTAVO_BENCH_NO_ALLOCATION_COUNTING
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    ++benchcommon::s_allocations;
    benchcommon::s_allocatedBytes += (long long)size;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    ++benchcommon::s_allocations;
    benchcommon::s_allocatedBytes += (long long)(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    ++benchcommon::s_allocations;
    benchcommon::s_allocatedBytes += (long long)size;
    return __libc_realloc(p, size);
}
}
#endif
