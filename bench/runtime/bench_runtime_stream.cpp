// Stream reads and writes of a PDU-sized buffer: the unchecked accessors
// against the checked reads, and appends that make the stream grow.
#include <benchmark/benchmark.h>

#include "runtime/Stream.h"

namespace {
// A multiple of 4, so 4096 values fill the buffer exactly and the byte rates count no unused tail.
constexpr uint32_t PduBytes = 16384;

// Writes from the current offset on, so callers wanting a full buffer must start at offset 0.
void fill(wStream* s) {
    while (Stream_Room(s) >= 4) Stream_Put_U32(s, 0x01020304);
    Stream_Seal(s);
}

void BM_StreamPutU32(benchmark::State& state) {
    wStream s(wStream::Stack, PduBytes);
    for (auto _ : state) {
        // Without this rewind the second pass would find no room and time an empty loop.
        Stream_SetOffset(&s, 0);
        fill(&s);
        benchmark::DoNotOptimize(Stream_Buffer(&s));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PduBytes);
}

void BM_StreamGetU32Unchecked(benchmark::State& state) {
    wStream s(wStream::Stack, PduBytes);
    fill(&s);
    for (auto _ : state) {
        Stream_SetOffset(&s, 0);
        // The sum gives the reads a result that must be kept. It wraps, which is defined for
        // unsigned values: 4096 times 0x01020304 ends as 0x20304000.
        uint32_t sum = 0;
        while (Stream_Left(&s) >= 4) sum += Stream_Get_U32(&s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PduBytes);
}

void BM_StreamReadU32Checked(benchmark::State& state) {
    wStream s(wStream::Stack, PduBytes);
    fill(&s);
    for (auto _ : state) {
        Stream_SetOffset(&s, 0);
        uint32_t sum = 0, v = 0;
        while (Stream_Read_U32(&s, v)) sum += v;
        // The loop ends through a read that fails at the end of the data, so each pass clears that
        // error before the next begins.
        Stream_ClearReadError(&s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PduBytes);
}

void BM_StreamGrowingAppend(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // A new stream of capacity 0 makes every pass repeat the whole growth; Stream_Skip stands
        // for the appended data.
        wStream s(wStream::Stack, 0);
        for (size_t i = 0; i < total; i += 64) {
            Stream_EnsureRemainingCapacity(&s, 64);
            Stream_Skip(&s, 64);
        }
        benchmark::DoNotOptimize(Stream_Buffer(&s));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
} // namespace

BENCHMARK(BM_StreamPutU32);
BENCHMARK(BM_StreamGetU32Unchecked);
BENCHMARK(BM_StreamReadU32Checked);
BENCHMARK(BM_StreamGrowingAppend)->Arg(16 << 10)->Arg(1 << 20);
