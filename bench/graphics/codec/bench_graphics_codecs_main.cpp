// The surface codec benchmarks register themselves from their own sources;
// this runs them and prints each codec's rate and its time over a memcpy of
// the same output.
#include "CodecBenchSupport.h"

int main(int argc, char** argv) {
    return codec_bench::runWithRatios(argc, argv, "target: >= 500 Mpx/s on one core where the codec allows");
}
