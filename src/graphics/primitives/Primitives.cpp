// Building the primitives table: each group stores its plain versions, then
// the vector versions the processor allows, in the table's fixed order of
// groups.
#include "graphics/primitives/Primitives.h"

#include "graphics/primitives/PrimitivesInternal.h"
#include "runtime/Shims.h"

using namespace prims_detail;

namespace {

// The plain pointer is stored unconditionally and replaced only if the test passes, so the slot is
// usable whatever cpu reports.
void initAdd(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->add_16s = general_add_16s;
    if (kHaveX86Vectors && cpu.sse2 && cpu.sse3)
        p->add_16s = sse3_add_16s;
}

void initAndOr(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->andC_32u = general_andC_32u;
    p->orC_32u = general_orC_32u;
    if (kHaveX86Vectors && cpu.sse2 && cpu.sse3) {
        p->andC_32u = sse3_andC_32u;
        p->orC_32u = sse3_orC_32u;
    }
}

// The vector version carries an sse2 prefix, yet it is chosen only when the processor reports both
// SSE2 and SSE3.
void initAlphaComp(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->alphaComp_argb = general_alphaComp_argb;
    if (kHaveX86Vectors && cpu.sse2 && cpu.sse3)
        p->alphaComp_argb = sse2_alphaComp_argb;
}

// These slots hold the same functions on every processor, which is why the features parameter has
// no name.
void initCopy(primitives_t* p, const PrimitivesCpu&)
{
    p->copy_8u = general_copy_8u;
    p->copy = general_copy_8u;
    p->copy_8u_AC4r = general_copy_8u_AC4r;
}

void initSet(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->set_8u = general_set_8u;
    p->set_32s = general_set_32s;
    p->set_32u = general_set_32u;
    p->zero = general_zero;
    // SSE2 alone is enough for this group. The zero slot is not replaced here and stays plain.
    if (kHaveX86Vectors && cpu.sse2) {
        p->set_8u = sse2_set_8u;
        p->set_32s = sse2_set_32s;
        p->set_32u = sse2_set_32u;
    }
}

void initShift(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->lShiftC_16s = general_lShiftC_16s;
    p->lShiftC_16u = general_lShiftC_16u;
    p->rShiftC_16s = general_rShiftC_16s;
    p->rShiftC_16u = general_rShiftC_16u;
    p->shiftC_16s = general_shiftC_16s;
    p->shiftC_16u = general_shiftC_16u;
    // Only the four one-direction shifts are replaced; shiftC_16s and shiftC_16u keep their plain
    // versions on every processor.
    if (kHaveX86Vectors && cpu.sse2 && cpu.sse3) {
        p->lShiftC_16s = sse2_lShiftC_16s;
        p->lShiftC_16u = sse2_lShiftC_16u;
        p->rShiftC_16s = sse2_rShiftC_16s;
        p->rShiftC_16u = sse2_rShiftC_16u;
    }
}

void initSign(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->sign_16s = general_sign_16s;
    if (kHaveX86Vectors && cpu.ssse3 && cpu.sse3)
        p->sign_16s = ssse3_sign_16s;
}

void initColours(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->yCbCrToRGB_16s8u_P3AC4R = general_yCbCrToRGB_16s8u_P3AC4R;
    p->yCbCrToBGR_16s8u_P3AC4R = general_yCbCrToBGR_16s8u_P3AC4R;
    p->yCbCrToRGB_16s16s_P3P3 = general_yCbCrToRGB_16s16s_P3P3;
    p->RGBToYCbCr_16s16s_P3P3 = general_RGBToYCbCr_16s16s_P3P3;
    p->RGBToRGB_16s8u_P3AC4R = general_RGBToRGB_16s8u_P3AC4R;
    // The two conversions from yCbCr straight to packed pixels have no replacement here, so they
    // stay plain even with SSE2.
    if (kHaveX86Vectors && cpu.sse2) {
        p->yCbCrToRGB_16s16s_P3P3 = sse2_yCbCrToRGB_16s16s_P3P3;
        p->RGBToYCbCr_16s16s_P3P3 = sse2_RGBToYCbCr_16s16s_P3P3;
        p->RGBToRGB_16s8u_P3AC4R = sse2_RGBToRGB_16s8u_P3AC4R;
    }
}

void initYCoCg(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->YCoCgToRGB_8u_AC4R = general_YCoCgToRGB_8u_AC4R;
    if (kHaveX86Vectors && cpu.ssse3 && cpu.sse3)
        p->YCoCgToRGB_8u_AC4R = ssse3_YCoCgRToRGB_8u_AC4R;
}

void initYuv(primitives_t* p, const PrimitivesCpu& cpu)
{
    p->YUV420ToRGB_8u_P3AC4R = general_YUV420ToRGB_8u_P3AC4R;
    if (kHaveX86Vectors && cpu.ssse3 && cpu.sse3)
        p->YUV420ToRGB_8u_P3AC4R = ssse3_YUV420ToRGB_8u_P3AC4R;
    // This test must come after the SSSE3 one, because the last store wins: with SSE3, SSSE3 and
    // AVX2 all reported, the slot goes from general to ssse3 to avx2. Reversed, such a processor
    // would end up with the SSSE3 version.
    if (kHaveX86Vectors && cpu.avx2)
        p->YUV420ToRGB_8u_P3AC4R = avx2_YUV420ToRGB_8u_P3AC4R;
}

// Null until primitives_init allocates it. The constant initialiser takes effect before any
// dynamic one runs, so the null test is valid even during static initialisation.
primitives_t* g_table = nullptr;

} // namespace

// The ten groups together write all 25 slots, so the table's earlier contents don't matter. A new
// slot needs a store in one of them.
void primitives_fill(primitives_t* table, PrimitivesCpu cpu)
{
    // Applied before the first group, so features passed in by a caller are limited the same way
    // as detected ones.
    cpu = primitives_cpu_limit(cpu);
    initAdd(table, cpu);
    initAndOr(table, cpu);
    initAlphaComp(table, cpu);
    initCopy(table, cpu);
    initSet(table, cpu);
    initShift(table, cpu);
    initSign(table, cpu);
    initColours(table, cpu);
    initYCoCg(table, cpu);
    initYuv(table, cpu);
}

void primitives_init()
{
    // An existing table is kept, so pointers already handed out, prims among them, stay valid
    // after a refill.
    if (!g_table)
        g_table = new (ZeroNewMemory) primitives_t;
    primitives_fill(g_table, primitives_cpu_detect());
}

const primitives_t* primitives_get()
{
    // Later calls skip the fill and only return the pointer.
    if (!g_table)
        primitives_init();
    return g_table;
}

// Built before main, and so before any thread can share it.
const primitives_t* prims = primitives_get();
