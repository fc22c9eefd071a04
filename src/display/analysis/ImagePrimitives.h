#pragma once

// The three image and array primitives the classifier kernels need, in the
// call form of an image-processing library: a status result (0 = success),
// byte steps between rows, a region size. This is our own small layer; it
// promises only what the kernels rely on.

#include <cstdint>

using Ipp8u = unsigned char;
using Ipp32s = int32_t;
using Ipp32f = float;
using IppStatus = int;

// Status values of this layer. Only 0 means success; the kernels treat any
// other value as a failed precondition (CkStatus).
constexpr IppStatus kIppOk = 0;
constexpr IppStatus kIppNullPointer = -1;
constexpr IppStatus kIppBadSize = -2;
constexpr IppStatus kIppBadStep = -3;

struct IppiSize {
    int width;
    int height;
};

// Grey values of 32-bit pixels whose fourth byte is ignored: for each pixel
// the weighted sum coeffs[0] * byte 0 + coeffs[1] * byte 1 + coeffs[2] *
// byte 2, with each weight taken to the nearest 1/65536, rounded to the
// nearest whole number (halves up) and saturated to 0 ... 255. Apart from
// the weights' rounding the sum is exact, so the result does not depend on
// the order of evaluation. Screen pixels lie in memory as blue, green, red,
// unused: a caller gives the blue weight first.
// Rows are srcStep and dstStep bytes apart; any step of at least one row
// (4 × width, width) is accepted, odd ones included. An empty region
// converts nothing. Errors: kIppNullPointer, kIppBadSize (negative size),
// kIppBadStep (a step shorter than a row); nothing is written then.
IppStatus ippiColorToGray_8u_AC4C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep,
                                    IppiSize roiSize, const Ipp32f coeffs[3]);

// The largest of len values. Errors: kIppNullPointer, kIppBadSize (len < 1).
IppStatus ippsMax_32s(const Ipp32s* src, int len, Ipp32s* max);

// The largest of len values and the index of its first occurrence. Errors as
// ippsMax_32s.
IppStatus ippsMaxIndx_32s(const Ipp32s* src, int len, Ipp32s* max, int* index);

// Any status other than 0 is a failed assertion with the text
// "Ippstatus error " and the status number.
void CkStatus(IppStatus status);
