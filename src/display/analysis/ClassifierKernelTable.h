#pragma once

// The classifier kernels' table: the grey values with their range and
// coarse bins, the pixels per coarse bin, the edge count of grey rows, and
// the grey conversion with weights of at most 1 in all. Filled like the
// image primitives: the plain version of every slot, then the vector twins
// the processor level allows; the twins live in files of their own,
// compiled with just their instruction set.

#include "display/analysis/ImagePrimitives.h"
#include "graphics/primitives/CpuLevel.h"

#include <cstdint>

struct classifier_kernels_t {
    // ClassifierGreyAndRange; true where one pass makes the values (the
    // AVX2 twin), which also leaves coarse_counts to its AVX2 twin.
    bool (*grey_and_range)(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                           unsigned char* coarse, int& lowest, int& highest);
    // CountCoarseGreyBins.
    bool (*coarse_counts)(const unsigned char* bins, int count, int first, int last, int start, int limit,
                          double share, int* counts, bool& settled);
    // CountEdgesThreshold for edges of at most 16 positions: rows that do
    // not rise by more than the threshold are passed over.
    int (*grey_edges)(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                      int maxWidth, int stopCount);
    // The grey conversion of ippiColorToGray_8u_AC4C1R for weights (in
    // units of 2^-16) that are not negative and add up to at most 1.
    void (*grey_unit_weights)(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                              const int32_t w[3]);
};

// Fills every slot with its plain version, then with the twins the level
// (limited to what this processor has) allows.
void classifier_kernels_fill(classifier_kernels_t* table, PrimitivesCpu cpu);
// The process-wide table for this processor, filled on first use.
const classifier_kernels_t* classifier_kernels_get();

namespace classifier_detail {

// Plain versions.
bool general_grey_and_range(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                            unsigned char* coarse, int& lowest, int& highest);
bool general_coarse_counts(const unsigned char* bins, int count, int first, int last, int start, int limit,
                           double share, int* counts, bool& settled);
int general_grey_edges(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                       int maxWidth, int stopCount);
void general_grey_unit_weights(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                               const int32_t w[3]);

// Vector twins (x86 only; declared everywhere, defined where built).
bool sse2_grey_and_range(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                         unsigned char* coarse, int& lowest, int& highest);
int sse2_grey_edges(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                    int maxWidth, int stopCount);
bool avx2_grey_and_range(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                         unsigned char* coarse, int& lowest, int& highest);
bool avx2_coarse_counts(const unsigned char* bins, int count, int first, int last, int start, int limit,
                        double share, int* counts, bool& settled);
void avx2_grey_unit_weights(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                            const int32_t w[3]);

} // namespace classifier_detail
