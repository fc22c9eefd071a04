// The graphics pipeline's decoding paths beside their bare reference: each
// source file of this program registers "<path>/ours/<case>" and
// "<path>/bare/<case>" benchmarks; after the table the program prints both
// rates and the time of ours divided by the bare one.
#include "graphics/GraphicsBenchReporter.h"

int main(int argc, char** argv) {
    return graphicsbench::runWithRatios(argc, argv, "bare", "ours / bare");
}
