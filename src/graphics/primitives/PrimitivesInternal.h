/*
 * Declares the functions whose addresses primitives_fill stores in a primitives_t, with the clamps
 * and the pixel and row helpers that go with them. Each general_ and vector function has the
 * signature of its slot's typedef in Primitives.h, so a caller going through the table needs no
 * knowledge of which version it got. Declaring a function here does not put it to use:
 * Primitives.cpp tests the processor features and picks the pointer. The plain versions stay in
 * use beside the vector ones, which fall back to them when alignment or size does not suit.
 */
#pragma once

// The plain and vector versions of the primitives, for the files that fill
// the table. The vector versions live in files of their own, each compiled
// with only the instruction set it needs.

#include "graphics/primitives/Primitives.h"

#include <cstdint>

namespace prims_detail {

// Two's-complement wrap of a 32-bit computation without signed overflow.
inline int32_t wrap32(uint32_t v) { return static_cast<int32_t>(v); }
// The range test has to come before the narrowing cast: 300 gives 255 and -5 gives 0, where the
// cast alone would give 44 and 251.
inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// The bounds are inclusive, and both must fit in 16 bits because the result is cast after the
// test. With lo -32768 and hi 32767, 40000 gives 32767, where the cast alone would wrap to -25536.
inline int16_t clamp16(int32_t v, int32_t lo, int32_t hi) { return static_cast<int16_t>(v < lo ? lo : v > hi ? hi : v); }

// Plain versions.
pstatus_t general_copy_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len);
// Source and destination have steps of their own, so the two images may pad their rows
// differently.
pstatus_t general_copy_8u_AC4r(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep, int32_t width,
                               int32_t height);
pstatus_t general_set_8u(uint8_t val, uint8_t* pDst, int32_t len);
pstatus_t general_set_32s(int32_t val, int32_t* pDst, int32_t len);
pstatus_t general_set_32u(uint32_t val, uint32_t* pDst, int32_t len);
// The length is a size_t count of bytes, unlike the element counts of the set functions: clearing
// ten int32_t values takes 40 here but 10 in general_set_32s.
pstatus_t general_zero(void* pDst, size_t bytes);
// Sums saturate instead of wrapping: 30000 + 10000 gives 32767. The vector version has to agree,
// since either may sit in the slot.
pstatus_t general_add_16s(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
// This and general_orC_32u have the same type, so the compiler would not notice if their slots
// were swapped.
pstatus_t general_andC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len);
pstatus_t general_orC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len);
// The left, right and two-way shifts of one signedness share a typedef, so a mix-up among them in
// the table would still compile.
pstatus_t general_lShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
pstatus_t general_lShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len);
pstatus_t general_rShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
pstatus_t general_rShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len);
pstatus_t general_shiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
pstatus_t general_shiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len);
pstatus_t general_alphaComp_argb(const uint8_t* pSrc1, int32_t src1Step, const uint8_t* pSrc2, int32_t src2Step,
                                 uint8_t* pDst, int32_t dstStep, int32_t width, int32_t height);
pstatus_t general_sign_16s(const int16_t* pSrc, int16_t* pDst, int32_t len);
pstatus_t general_yCbCrToRGB_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                          int32_t dstStep, const prim_size_t* roi);
// Has the same type as the RGB version above; only the name tells them apart when the slots are
// filled.
pstatus_t general_yCbCrToBGR_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                          int32_t dstStep, const prim_size_t* roi);
// One step serves all three source planes and another all three destinations, so the planes of a
// set must share a row pitch. Steps are in bytes although the pointers are int16_t: a tightly
// packed row of 64 values has a step of 128.
pstatus_t general_yCbCrToRGB_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                         int32_t dstStep, const prim_size_t* roi);
pstatus_t general_RGBToYCbCr_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                         int32_t dstStep, const prim_size_t* roi);
pstatus_t general_RGBToRGB_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                        int32_t dstStep, const prim_size_t* roi);
// Takes an unsigned width and height directly, where the other colour conversions take a
// prim_size_t.
pstatus_t general_YCoCgToRGB_8u_AC4R(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                     uint32_t width, uint32_t height, uint8_t shift, bool withAlpha, bool invert);
// Each plane has its own step because 4:2:0 chroma is half as wide as luma: 1920 luma columns go
// with 960 in each chroma plane.
pstatus_t general_YUV420ToRGB_8u_P3AC4R(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                        int32_t dstStep, const prim_size_t* roi);

// One pixel of the plain alpha composition.
uint32_t alpha_blend_pixel(uint32_t s, uint32_t d);

// One pixel pair row of the 4:2:0 conversion: columns [x0, x1) of one
// luma row with its chroma row; shared by the plain and vector versions.
void yuv420_row(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint8_t* dst, int32_t x0, int32_t x1);
// Pixels [x0, x1) of one row of the YCoCg conversion.
void ycocg_row(const uint8_t* src, uint8_t* dst, int32_t x0, int32_t x1, uint8_t shift, bool withAlpha, bool invert);

// Vector versions (x86 only; declared everywhere, defined where built).
pstatus_t sse3_add_16s(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
pstatus_t sse3_andC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len);
pstatus_t sse3_orC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len);
pstatus_t sse2_alphaComp_argb(const uint8_t* pSrc1, int32_t src1Step, const uint8_t* pSrc2, int32_t src2Step,
                              uint8_t* pDst, int32_t dstStep, int32_t width, int32_t height);
pstatus_t sse2_set_8u(uint8_t val, uint8_t* pDst, int32_t len);
pstatus_t sse2_set_32s(int32_t val, int32_t* pDst, int32_t len);
pstatus_t sse2_set_32u(uint32_t val, uint32_t* pDst, int32_t len);
pstatus_t sse2_lShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
pstatus_t sse2_lShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len);
pstatus_t sse2_rShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
pstatus_t sse2_rShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len);
// Chosen when the processor reports both SSSE3 and SSE3.
pstatus_t ssse3_sign_16s(const int16_t* pSrc, int16_t* pDst, int32_t len);
pstatus_t sse2_yCbCrToRGB_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                      int32_t dstStep, const prim_size_t* roi);
pstatus_t sse2_RGBToYCbCr_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                      int32_t dstStep, const prim_size_t* roi);
pstatus_t sse2_RGBToRGB_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                     int32_t dstStep, const prim_size_t* roi);
pstatus_t ssse3_YCoCgRToRGB_8u_AC4R(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                    uint32_t width, uint32_t height, uint8_t shift, bool withAlpha, bool invert);
pstatus_t ssse3_YUV420ToRGB_8u_P3AC4R(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                      int32_t dstStep, const prim_size_t* roi);
// Takes precedence over the SSSE3 version when the processor allows both.
pstatus_t avx2_YUV420ToRGB_8u_P3AC4R(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                     int32_t dstStep, const prim_size_t* roi);

} // namespace prims_detail
