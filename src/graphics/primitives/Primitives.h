#pragma once

// The image primitives: a process-wide table of small pixel and vector
// operations that the codecs do their per-pixel arithmetic through. Every
// slot has a plain version; where the processor allows, the table holds a
// vector version instead, which falls back to the plain one when its
// alignment or size conditions are not met.
//
// Naming: 8u unsigned bytes, 16s / 16u signed / unsigned 16-bit values,
// 32s / 32u 32-bit values; P3 three separate planes, AC4R packed 4-byte
// pixels in memory order blue, green, red, alpha (0xAARRGGBB). Steps are
// bytes from the start of one row to the start of the next; lengths are
// element counts.

#include "graphics/primitives/CpuLevel.h"

#include <cstddef>
#include <cstdint>

typedef int32_t pstatus_t;

// The region an operation covers.
struct prim_size_t {
    int32_t width;
    int32_t height;
};

typedef pstatus_t (*__copy_8u_t)(const uint8_t* pSrc, uint8_t* pDst, int32_t len);
typedef pstatus_t (*__copy_8u_AC4r_t)(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                      int32_t width, int32_t height);
typedef pstatus_t (*__set_8u_t)(uint8_t val, uint8_t* pDst, int32_t len);
typedef pstatus_t (*__set_32s_t)(int32_t val, int32_t* pDst, int32_t len);
typedef pstatus_t (*__set_32u_t)(uint32_t val, uint32_t* pDst, int32_t len);
typedef pstatus_t (*__zero_t)(void* pDst, size_t bytes);
typedef pstatus_t (*__add_16s_t)(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
typedef pstatus_t (*__andC_32u_t)(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len);
typedef pstatus_t (*__orC_32u_t)(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len);
typedef pstatus_t (*__shiftC_16s_t)(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
typedef pstatus_t (*__shiftC_16u_t)(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len);
typedef pstatus_t (*__alphaComp_argb_t)(const uint8_t* pSrc1, int32_t src1Step, const uint8_t* pSrc2,
                                        int32_t src2Step, uint8_t* pDst, int32_t dstStep, int32_t width,
                                        int32_t height);
typedef pstatus_t (*__sign_16s_t)(const int16_t* pSrc, int16_t* pDst, int32_t len);
typedef pstatus_t (*__yCbCrToRGB_16s8u_P3AC4R_t)(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                                 int32_t dstStep, const prim_size_t* roi);
typedef pstatus_t (*__yCbCrToRGB_16s16s_P3P3_t)(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                                int32_t dstStep, const prim_size_t* roi);
typedef pstatus_t (*__RGBToYCbCr_16s16s_P3P3_t)(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                                int32_t dstStep, const prim_size_t* roi);
typedef pstatus_t (*__RGBToRGB_16s8u_P3AC4R_t)(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                               int32_t dstStep, const prim_size_t* roi);
typedef pstatus_t (*__YCoCgToRGB_8u_AC4R_t)(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                            uint32_t width, uint32_t height, uint8_t shift, bool withAlpha,
                                            bool invert);
typedef pstatus_t (*__YUV420ToRGB_8u_P3AC4R_t)(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                               int32_t dstStep, const prim_size_t* roi);

// The 25 slots, in their fixed order.
struct primitives_t {
    __copy_8u_t copy_8u;                                  // 1: overlapping areas allowed
    __copy_8u_t copy;                                     // 2: the same function as slot 1
    __copy_8u_AC4r_t copy_8u_AC4r;                        // 3
    __set_8u_t set_8u;                                    // 4
    __set_32s_t set_32s;                                  // 5
    __set_32u_t set_32u;                                  // 6
    __zero_t zero;                                        // 7
    __add_16s_t add_16s;                                  // 8: saturated
    __andC_32u_t andC_32u;                                // 9
    __orC_32u_t orC_32u;                                  // 10
    __shiftC_16s_t lShiftC_16s;                           // 11
    __shiftC_16u_t lShiftC_16u;                           // 12
    __shiftC_16s_t rShiftC_16s;                           // 13
    __shiftC_16u_t rShiftC_16u;                           // 14
    __shiftC_16s_t shiftC_16s;                            // 15
    __shiftC_16u_t shiftC_16u;                            // 16
    __alphaComp_argb_t alphaComp_argb;                    // 17
    __sign_16s_t sign_16s;                                // 18
    __yCbCrToRGB_16s8u_P3AC4R_t yCbCrToRGB_16s8u_P3AC4R;  // 19
    __yCbCrToRGB_16s8u_P3AC4R_t yCbCrToBGR_16s8u_P3AC4R;  // 20
    __yCbCrToRGB_16s16s_P3P3_t yCbCrToRGB_16s16s_P3P3;    // 21
    __RGBToYCbCr_16s16s_P3P3_t RGBToYCbCr_16s16s_P3P3;    // 22
    __RGBToRGB_16s8u_P3AC4R_t RGBToRGB_16s8u_P3AC4R;      // 23
    __YCoCgToRGB_8u_AC4R_t YCoCgToRGB_8u_AC4R;            // 24
    __YUV420ToRGB_8u_P3AC4R_t YUV420ToRGB_8u_P3AC4R;      // 25
};

// Fills a table group by group: the plain versions first, then, per group,
// the vector versions the given features allow. Lets tests and fuzzers hold
// a plain and a vector table side by side in one program.
void primitives_fill(primitives_t* table, PrimitivesCpu cpu);

// The process-wide table, built with primitives_init on first use.
const primitives_t* primitives_get();
// Allocates the process-wide table (zero-filled) if there is none and fills
// it for this processor; calling it again refills the same table. Call only
// before threads share the table (the static initialiser below does).
void primitives_init();

// The process-wide table, set by a static initialiser at program start.
extern const primitives_t* prims;
