// The image primitives: the known values of the plain versions, and every
// vector version against its plain twin on random data at aligned and
// unaligned addresses and odd lengths. Where a vector version is defined
// to differ, the difference itself is tested.
#include "graphics/primitives/Primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Both function tables that the tests compare, together with the processor features found. plain
// is filled from a PrimitivesCpu with no feature set, vector from the detected one, so on a
// processor without vector support the comparisons still run, only with less to tell apart.
struct Tables {
    primitives_t plain{};
    primitives_t vector{};
    PrimitivesCpu cpu;
    Tables()
    {
        // Detection has to come before the second fill, which reads cpu. The result is kept
        // because tests consult it to decide whether they can expect vector behaviour.
        cpu = primitives_cpu_detect();
        primitives_fill(&plain, PrimitivesCpu{});
        primitives_fill(&vector, cpu);
    }
};
const Tables& tables()
{
    // Built once, on the first call, and alive until the program ends, so tests may hold
    // references and pointers into it. It is const because the tests share it.
    static const Tables t;
    return t;
}

// Bytes whose element `offset` starts `offset * sizeof(T)` bytes past a
// 64-byte boundary, with guard bytes around.
template <typename T>
class Buffer {
public:
    // The 192 extra bytes pay for the alignment and the guards. Rounding up skips at most 63 bytes
    // and another 64 follow, so at least 64 guard bytes lie before the elements and at least 65
    // after them. If the storage starts 16 bytes past a boundary, rounding adds 48, the elements
    // begin at byte 112 for offset 0, and 80 bytes remain behind them. A count of 0 is valid and
    // leaves guards only.
    Buffer(size_t count, size_t offset, uint8_t fill = 0xA5) : m_raw((count + offset) * sizeof(T) + 192, fill)
    {
        // Adding 63 and clearing the low six bits rounds the address up to a multiple of 64; an
        // address that is already a multiple stays as it is.
        const uintptr_t base = (reinterpret_cast<uintptr_t>(m_raw.data()) + 63) & ~uintptr_t(63);
        // The offset is added after the cast, so it counts elements: offset 3 of int16_t is 6
        // bytes past the boundary.
        m_data = reinterpret_cast<T*>(base + 64) + offset;
        m_count = count;
    }
    T* data() { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    // Copies the elements without the guards, so two buffers compare equal by content whatever
    // their addresses. Elements nobody wrote still hold the fill pattern and take part in the
    // comparison.
    std::vector<T> values() const { return std::vector<T>(m_data, m_data + m_count); }
    // The guard bytes before and after the elements are untouched.
    bool guardsIntact() const
    {
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(m_data);
        const uint8_t* end = reinterpret_cast<const uint8_t*>(m_data + m_count);
        // The outermost raw bytes stand in for the fill value, which is not stored. They are at
        // least 64 bytes away from the elements, so a small overrun changes the bytes in between
        // and not the reference.
        for (const uint8_t* p = m_raw.data(); p < begin; ++p)
            if (*p != m_raw.front())
                return false;
        for (const uint8_t* p = end; p < m_raw.data() + m_raw.size(); ++p)
            if (*p != m_raw.back())
                return false;
        return true;
    }

private:
    std::vector<uint8_t> m_raw;
    // Points into the storage of m_raw, which therefore must not be resized or replaced after
    // construction.
    T* m_data;
    size_t m_count;
};

// Draws in int64_t so that one helper covers signed 16-bit values as well as the whole range of
// uint32_t, and because the standard distribution is not defined for 8-bit types. Both bounds are
// inclusive. The callers seed their generators with constants, so a failing run can be repeated.
template <typename T>
void randomFill(T* p, size_t n, std::mt19937& rng, int64_t lo, int64_t hi)
{
    std::uniform_int_distribution<int64_t> d(lo, hi);
    for (size_t i = 0; i < n; ++i)
        p[i] = T(d(rng));
}

// Lengths around multiples of 16, where a vector loop hands over to its remainder, plus the empty
// run, runs shorter than one vector, and 257, just past the 256 values from which the fill works
// by doubling.
const int kLengths[] = {0, 1, 7, 15, 16, 17, 31, 33, 64, 100, 257, 1023};

// Answers for SSE2 only. Tests of slots that need a later extension check that flag themselves.
bool haveVectors() { return tables().cpu.sse2; }

} // namespace

TEST(PrimitivesTable, EverySlotIsFilledAtEveryProcessorLevel)
{
    // The levels are cumulative: each one adds a feature to those before it, from none up to all
    // four.
    const PrimitivesCpu levels[] = {{false, false, false, false}, {true, false, false, false}, {true, true, false, false},
                                    {true, true, true, false},    {true, true, true, true}};
    for (const PrimitivesCpu& level : levels) {
        primitives_t t;
        // Zeroed first, so that a slot primitives_fill does not set shows up as null instead of
        // leftover stack contents.
        std::memset(&t, 0, sizeof t);
        primitives_fill(&t, level);
        void* entries[25];
        // Stops the build when an entry is added or removed, so the count here and in the loop
        // below has to be updated with the table.
        static_assert(sizeof(primitives_t) == sizeof(entries), "25 entries");
        // Copying the bytes lets entries of different function types be checked in one loop
        // without naming each slot. It relies on function pointers having the size of void*, which
        // the size check above confirms for the table as a whole.
        std::memcpy(entries, &t, sizeof entries);
        for (int i = 0; i < 25; ++i)
            EXPECT_NE(entries[i], nullptr) << "slot " << i + 1;
        // copy and copy_8u have to be the same function; the casts are there to compare them as
        // plain addresses.
        EXPECT_EQ(reinterpret_cast<void*>(t.copy), reinterpret_cast<void*>(t.copy_8u));
    }
    // The global pointer and the accessor have to lead to the same table.
    EXPECT_EQ(prims, primitives_get());
}

TEST(PrimitivesTable, VectorVersionsReplaceExactlyTheSlotsTheProcessorAllows)
{
    // Without SSE2 the detected table has no replacements, and the inequality checks below would
    // fail.
    if (!haveVectors())
        GTEST_SKIP() << "no SSE2";
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    // Never replaced.
    EXPECT_EQ(v.copy_8u, p.copy_8u);
    EXPECT_EQ(v.copy_8u_AC4r, p.copy_8u_AC4r);
    EXPECT_EQ(v.zero, p.zero);
    EXPECT_EQ(v.shiftC_16s, p.shiftC_16s);
    EXPECT_EQ(v.shiftC_16u, p.shiftC_16u);
    EXPECT_EQ(v.yCbCrToRGB_16s8u_P3AC4R, p.yCbCrToRGB_16s8u_P3AC4R);
    EXPECT_EQ(v.yCbCrToBGR_16s8u_P3AC4R, p.yCbCrToBGR_16s8u_P3AC4R);
    // SSE2 alone.
    EXPECT_NE(v.set_8u, p.set_8u);
    EXPECT_NE(v.yCbCrToRGB_16s16s_P3P3, p.yCbCrToRGB_16s16s_P3P3);
    EXPECT_NE(v.RGBToRGB_16s8u_P3AC4R, p.RGBToRGB_16s8u_P3AC4R);
    // An SSE2-only processor keeps the plain shifts and addition.
    primitives_t sse2Only{};
    // Only the first flag is set; the fourth is omitted and takes its default. This separates
    // slots replaced at SSE2, such as set_32u, from those that wait for a later extension.
    primitives_fill(&sse2Only, PrimitivesCpu{true, false, false});
    EXPECT_EQ(sse2Only.lShiftC_16s, p.lShiftC_16s);
    EXPECT_EQ(sse2Only.add_16s, p.add_16s);
    EXPECT_EQ(sse2Only.sign_16s, p.sign_16s);
    EXPECT_NE(sse2Only.set_32u, p.set_32u);
}

// ---------------------------------------------------------------- known values

TEST(PrimitivesKnownValues, ColourConversions)
{
    for (const primitives_t* t : {&tables().plain, &tables().vector}) {
        // 16 x 1 planes on 16-byte boundaries with 128-byte steps: the vector
        // path where there is one.
        alignas(16) int16_t y[64], cb[64], cr[64], r[64], g[64], b[64];
        // Luma is stored with an offset of -4096 and 32 units per grey level, so -4096 is black:
        // (-4096 + 4096) / 32 = 0.
        std::fill(y, y + 64, int16_t(-4096));
        std::fill(cb, cb + 64, int16_t(0));
        std::fill(cr, cr + 64, int16_t(0));
        y[1] = 4064;     // 255 * 32 - 4096
        y[2] = 0;
        cr[2] = 4000;    // saturates red
        const int16_t* const in[3] = {y, cb, cr};
        int16_t* const out[3] = {r, g, b};
        // Width 16 is a multiple of 8, another condition of the vector path. The three pixels
        // examined are the first ones of this single row.
        const prim_size_t roi = {16, 1};
        t->yCbCrToRGB_16s16s_P3P3(in, 128, out, 128, &roi);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(r[1], 255);
        EXPECT_EQ(g[1], 255);
        EXPECT_EQ(b[1], 255);
        EXPECT_EQ(r[2], 255);
    }

    // The low bytes, no clamping (plain); the vector version saturates.
    alignas(16) int16_t r[16], g[16], b[16];
    alignas(16) uint8_t dst[64];
    // 0x0123 is 291, too large for a byte: keeping the low byte gives 0x23, saturating gives 0xFF.
    // Green and blue fit in a byte and come out the same either way.
    std::fill(r, r + 16, int16_t(0x0123));
    std::fill(g, g + 16, int16_t(0x45));
    std::fill(b, b + 16, int16_t(0x67));
    const int16_t* const planes[3] = {r, g, b};
    const prim_size_t roi = {16, 1};
    tables().plain.RGBToRGB_16s8u_P3AC4R(planes, 32, dst, 64, &roi);
    // The bytes lie in memory as blue, green, red and a filler of 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0x67, 0x45, 0x23, 0xFF}));
    if (haveVectors()) {
        tables().vector.RGBToRGB_16s8u_P3AC4R(planes, 32, dst, 64, &roi);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0x67, 0x45, 0xFF, 0xFF}));
    }
}

TEST(PrimitivesKnownValues, Yuv420GreyAndAThreeByThreeRegionWritesNinePixels)
{
    for (const primitives_t* t : {&tables().plain, &tables().vector}) {
        std::vector<uint8_t> yp(16, 128), up(8, 128), vp(8, 128);
        const uint8_t* const planes[3] = {yp.data(), up.data(), vp.data()};
        const int32_t steps[3] = {4, 2, 2};
        // A 5 x 5 field with a one-pixel border around the region. The destination starts at index
        // 6, row 1 and column 1, and the step of 20 bytes is five pixels, so indices 6 to 8, 11 to
        // 13 and 16 to 18 are expected to change.
        std::vector<uint32_t> dst(5 * 5, 0x12345678u);
        const prim_size_t roi = {3, 3};
        EXPECT_EQ(t->YUV420ToRGB_8u_P3AC4R(planes, steps, reinterpret_cast<uint8_t*>(dst.data() + 6), 20, &roi), 0);
        int written = 0;
        // Counting changed pixels over the whole field catches a write into the border as well as
        // a missing one inside.
        for (uint32_t p : dst)
            written += p != 0x12345678u;
        EXPECT_EQ(written, 9);
        EXPECT_EQ(dst[6], 0xFF808080u);
        // Index 18 is the last pixel of the region, in the odd column and odd row that have a
        // chroma sample to themselves.
        EXPECT_EQ(dst[18], 0xFF808080u);
    }
}

TEST(PrimitivesKnownValues, AlphaCompositionAndSaturatedAddition)
{
    const primitives_t& p = tables().plain;
    // Half-transparent white over opaque black, an opaque foreground, and a fully transparent one.
    // In the first, colour is 255 * 129 / 256 = 128 (0x80) and alpha is 255 + floor(-127 * 129 /
    // 256) = 255 - 64 = 191 (0xBF), so the alpha channel is blended like the colours.
    struct Case {
        uint32_t fg, bg, out;
    } cases[] = {{0x80FFFFFFu, 0xFF000000u, 0xBF808080u},
                 {0xFF123456u, 0xFF654321u, 0xFF123456u},
                 {0x00123456u, 0xFF654321u, 0xFF654321u}};
    for (const Case& c : cases) {
        uint32_t out = 0;
        p.alphaComp_argb(reinterpret_cast<const uint8_t*>(&c.fg), 4, reinterpret_cast<const uint8_t*>(&c.bg), 4,
                         reinterpret_cast<uint8_t*>(&out), 4, 1, 1);
        EXPECT_EQ(out, c.out) << std::hex << c.fg;
    }
    for (const primitives_t* t : {&tables().plain, &tables().vector}) {
        // 30000 + 10000 = 40000 exceeds the 16-bit maximum and has to stop at 32767; element 3
        // does the same at the lower end with -40000. A wrapping addition would give -25536 and
        // 25536.
        std::vector<int16_t> a(40, 30000), b(40, 10000), d(40, 0);
        a[3] = -30000;
        b[3] = -10000;
        t->add_16s(a.data(), b.data(), d.data(), 40);
        EXPECT_EQ(d[0], 32767);
        EXPECT_EQ(d[3], -32768);
        EXPECT_EQ(d[39], 32767);
    }
}

TEST(PrimitivesKnownValues, CopiesFillsAndShiftsThroughTheTable)
{
    const primitives_t& p = tables().plain;
    // Overlapping copies both ways, as through a temporary.
    std::vector<uint8_t> bytes(64);
    for (int i = 0; i < 64; ++i)
        bytes[i] = uint8_t(i);
    // The destination overlaps the end of the source. A simple forward byte loop would read bytes
    // it had already overwritten and leave 1 at index 22 instead of 19.
    p.copy_8u(bytes.data(), bytes.data() + 3, 20);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[22], 19);
    // The opposite direction. Index 10 holds 7 since the first copy, so 7 is what arrives at index
    // 5.
    p.copy_8u(bytes.data() + 10, bytes.data() + 5, 20);
    EXPECT_EQ(bytes[5], 7);

    // Overlapping areas: rows moved up by one row and a row moved right by
    // one pixel, each row as through a temporary.
    std::vector<uint32_t> pixels(4 * 6);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(i);
    // Rows of four pixels, 16 bytes each: rows 1 to 5 move to rows 0 to 4, so pixel 0 receives 4
    // and pixel 19 receives 23.
    p.copy_8u_AC4r(reinterpret_cast<uint8_t*>(pixels.data() + 4), 16, reinterpret_cast<uint8_t*>(pixels.data()), 16,
                   4, 5);
    EXPECT_EQ(pixels[0], 4u);
    EXPECT_EQ(pixels[19], 23u);
    // The first row now holds 4, 5, 6, 7. Copying three pixels one place to the right inside the
    // row gives 4, 4, 5, 6; a forward pixel loop would smear the first value into 4, 4, 4, 4.
    p.copy_8u_AC4r(reinterpret_cast<uint8_t*>(pixels.data()), 16, reinterpret_cast<uint8_t*>(pixels.data() + 1), 16,
                   3, 1);
    EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint32_t>{4, 4, 5, 6}));

    // From 256 values on the fill doubles what it wrote.
    for (const primitives_t* t : {&tables().plain, &tables().vector}) {
        // 1000 is not a power of two: doubling from one value reaches 512 and has 488 left, so the
        // last copy must be cut short. The guards show whether it was. Offset 1 puts the start 4
        // bytes past a boundary.
        Buffer<uint32_t> fill(1000, 1);
        t->set_32u(0xCAFEF00Du, fill.data(), 1000);
        EXPECT_EQ(fill.values(), std::vector<uint32_t>(1000, 0xCAFEF00Du));
        EXPECT_TRUE(fill.guardsIntact());
    }

    // A shift of 0 leaves the destination as it was; shiftC picks the
    // direction by the sign.
    std::vector<int16_t> src(8, -8), dst(8, 99);
    p.lShiftC_16s(src.data(), 0, dst.data(), 8);
    EXPECT_EQ(dst, std::vector<int16_t>(8, 99));
    // A negative count shifts right and keeps the sign: -8 >> 2 = -2. A positive count shifts
    // left: -8 * 8 = -64.
    p.shiftC_16s(src.data(), -2, dst.data(), 8);
    EXPECT_EQ(dst, std::vector<int16_t>(8, -2));
    p.shiftC_16s(src.data(), 3, dst.data(), 8);
    EXPECT_EQ(dst, std::vector<int16_t>(8, -64));

    // A constant of 0: the plain AND / OR write nothing.
    std::vector<uint32_t> words(20, 7), out(20, 5);
    p.andC_32u(words.data(), 0, out.data(), 20);
    p.orC_32u(words.data(), 0, out.data(), 20);
    // Writing would have left 0 after the AND and 7 after the OR, so the old 5 shows that neither
    // call touched the output.
    EXPECT_EQ(out, std::vector<uint32_t>(20, 5));
}

// ---------------------------------------------------------------- plain against vector

TEST(PrimitivesVector, FillsAdditionSignAndLogicEqualThePlainVersions)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(1);
    for (int len : kLengths) {
        // Eight offsets cover 0 to 7 bytes for bytes and each even position within 16 bytes for
        // 16-bit values. For 32-bit values the positions repeat after four, hence the offset % 4
        // below.
        for (size_t offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(testing::Message() << "len " << len << " offset " << offset);
            Buffer<uint8_t> b1(len, offset), b2(len, offset);
            p.set_8u(0x3C, b1.data(), len);
            v.set_8u(0x3C, b2.data(), len);
            EXPECT_EQ(b1.values(), b2.values());
            EXPECT_TRUE(b2.guardsIntact());

            Buffer<int32_t> s1(len, offset % 4), s2(len, offset % 4);
            p.set_32s(-5, s1.data(), len);
            v.set_32s(-5, s2.data(), len);
            EXPECT_EQ(s1.values(), s2.values());
            EXPECT_TRUE(s2.guardsIntact());

            // The two sources and the destination get different offsets, so a version that aligns
            // one of them still has to cope with the others being unaligned.
            Buffer<int16_t> a(len, (offset + 3) % 8), b(len, (offset + 5) % 8), d1(len, offset), d2(len, offset);
            // The full 16-bit range makes many sums overflow, which exercises saturation, and
            // gives both signs to sign_16s.
            randomFill(a.data(), len, rng, -32768, 32767);
            randomFill(b.data(), len, rng, -32768, 32767);
            p.add_16s(a.data(), b.data(), d1.data(), len);
            v.add_16s(a.data(), b.data(), d2.data(), len);
            EXPECT_EQ(d1.values(), d2.values());
            p.sign_16s(a.data(), d1.data(), len);
            v.sign_16s(a.data(), d2.data(), len);
            EXPECT_EQ(d1.values(), d2.values());
            EXPECT_TRUE(d2.guardsIntact());

            Buffer<uint32_t> w(len, (offset + 1) % 4), o1(len, offset % 4), o2(len, offset % 4);
            randomFill(w.data(), len, rng, 0, 0xFFFFFFFFll);
            // A constant of 0 is left out because the two versions are defined to differ there;
            // the next test covers it.
            for (uint32_t c : {0x0F0F00FFu, 0xFFFFFFFFu}) {
                p.andC_32u(w.data(), c, o1.data(), len);
                v.andC_32u(w.data(), c, o2.data(), len);
                EXPECT_EQ(o1.values(), o2.values());
                p.orC_32u(w.data(), c, o1.data(), len);
                v.orC_32u(w.data(), c, o2.data(), len);
                EXPECT_EQ(o1.values(), o2.values());
            }
            EXPECT_TRUE(o2.guardsIntact());
        }
    }
}

TEST(PrimitivesVector, LogicWithAConstantOfZeroIsComputedByTheVectorVersion)
{
    if (!tables().cpu.sse3)
        GTEST_SKIP() << "no SSE3";
    std::vector<uint32_t> words(32, 0x1234u), out(32, 5);
    // 32 values are two blocks of 16. The preset 5 has to become 0, where the plain version would
    // have left it alone.
    tables().vector.andC_32u(words.data(), 0, out.data(), 32);
    EXPECT_EQ(out, std::vector<uint32_t>(32, 0u));
    tables().vector.orC_32u(words.data(), 0, out.data(), 32);
    EXPECT_EQ(out, words);
    // Below 16 values the plain version runs and writes nothing.
    std::vector<uint32_t> few(15, 5);
    tables().vector.andC_32u(words.data(), 0, few.data(), 15);
    EXPECT_EQ(few, std::vector<uint32_t>(15, 5u));
}

TEST(PrimitivesVector, ShiftsEqualThePlainVersionsBelowThirtyTwo)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(2);
    for (int len : kLengths) {
        for (size_t offset = 0; offset < 8; ++offset) {
            // Runs through 1 to 17 one by one and then 24 and 31. Counts from 16 on push out every
            // bit of a 16-bit value, and the vector version still has to agree with the plain one.
            for (int shift = 1; shift < 32; shift += (shift < 17 ? 1 : 7)) {
                SCOPED_TRACE(testing::Message() << "len " << len << " offset " << offset << " shift " << shift);
                Buffer<int16_t> src(len, (offset + 1) % 8), d1(len, offset), d2(len, offset);
                randomFill(src.data(), len, rng, -32768, 32767);
                p.lShiftC_16s(src.data(), shift, d1.data(), len);
                v.lShiftC_16s(src.data(), shift, d2.data(), len);
                EXPECT_EQ(d1.values(), d2.values());
                p.rShiftC_16s(src.data(), shift, d1.data(), len);
                v.rShiftC_16s(src.data(), shift, d2.data(), len);
                EXPECT_EQ(d1.values(), d2.values());
                // The same random bits read as unsigned: a right shift now brings in zeros where
                // the signed one repeats the sign.
                auto* u = reinterpret_cast<uint16_t*>(src.data());
                p.lShiftC_16u(u, shift, reinterpret_cast<uint16_t*>(d1.data()), len);
                v.lShiftC_16u(u, shift, reinterpret_cast<uint16_t*>(d2.data()), len);
                EXPECT_EQ(d1.values(), d2.values());
                p.rShiftC_16u(u, shift, reinterpret_cast<uint16_t*>(d1.data()), len);
                v.rShiftC_16u(u, shift, reinterpret_cast<uint16_t*>(d2.data()), len);
                EXPECT_EQ(d1.values(), d2.values());
                EXPECT_TRUE(d2.guardsIntact());
            }
        }
    }
    // In place, as the dequantiser shifts its bands.
    std::vector<int16_t> a(1024), b;
    // Shifted by 5 these values stay between -16384 and 16352, inside 16 bits. Source and
    // destination are the same array, so each vector has to be read before it is written.
    randomFill(a.data(), a.size(), rng, -512, 511);
    b = a;
    p.lShiftC_16s(a.data(), 5, a.data(), 1024);
    v.lShiftC_16s(b.data(), 5, b.data(), 1024);
    EXPECT_EQ(a, b);
}

TEST(PrimitivesVector, ShiftsOfZeroCopyAndShiftsOfThirtyTwoAndMoreSaturate)
{
    if (!tables().cpu.sse3)
        GTEST_SKIP() << "no SSE3";
    const primitives_t& v = tables().vector;
    // Aligned, and 64 values long, so the whole array is handled as full vectors. The expectations
    // for large counts hold for whole vectors, not for a remainder done by the plain code.
    alignas(16) int16_t src[64], dst[64];
    // Signs alternate, 300, -301, 302 and so on, so that both outcomes of the sign fill appear.
    for (int i = 0; i < 64; ++i)
        src[i] = int16_t(i % 2 ? -300 - i : 300 + i);
    // A preset that does not occur in the source: a shift of 0 that wrote nothing would leave 7
    // behind.
    std::fill(dst, dst + 64, int16_t(7));
    v.lShiftC_16s(src, 0, dst, 64);
    EXPECT_TRUE(std::equal(src, src + 64, dst));
    // 33 is a shift by 1 for the plain version; whole vectors give 0 or the
    // sign fill.
    v.lShiftC_16s(src, 33, dst, 64);
    EXPECT_TRUE(std::all_of(dst, dst + 64, [](int16_t x) { return x == 0; }));
    // Shifting right by 40 leaves just the sign: -1 for negative values, 0 for the others. The
    // unsigned shift below gives 0 for the same bits.
    v.rShiftC_16s(src, 40, dst, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(dst[i], src[i] < 0 ? -1 : 0);
    v.rShiftC_16u(reinterpret_cast<uint16_t*>(src), 32, reinterpret_cast<uint16_t*>(dst), 64);
    EXPECT_TRUE(std::all_of(dst, dst + 64, [](int16_t x) { return x == 0; }));
    tables().plain.lShiftC_16s(src, 33, dst, 64);
    EXPECT_EQ(dst[0], 600);
}

namespace {
// The vector composition of one channel pair: every channel by itself.
uint32_t perChannel(uint32_t s, uint32_t d)
{
    // The alpha of the foreground weights all four channels, its own included. The weight a + 1
    // runs from 1 to 256, so alpha 255 gives the foreground exactly, while alpha 0 still has a
    // weight of 1/256.
    const uint32_t a = s >> 24;
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) {
        const int sc = int((s >> c) & 0xFF), dc = int((d >> c) & 0xFF);
        // The floor matters for negative differences, which an integer division would round
        // towards zero. Foreground 0 over background 1 with alpha 0 gives 1 + floor(-1 / 256) = 0,
        // one below the background.
        const int v = dc + int(std::floor(double((sc - dc) * int(a + 1)) / 256.0));
        out |= uint32_t(v & 0xFF) << c;
    }
    return out;
}
} // namespace

TEST(PrimitivesVector, AlphaCompositionBlendsEachChannelByItselfInTheVectorPart)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(4);
    for (int width : {1, 3, 4, 5, 17, 64}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            // Three spare pixels per row make the row starts move against the 16-byte boundaries:
            // width 4 has a step of 28 bytes, so each row begins 12 bytes further round.
            const int height = 3, step = (width + 3) * 4;
            Buffer<uint32_t> fg(size_t(step / 4) * height, offset), bg(size_t(step / 4) * height, (offset + 1) % 4),
                d1(size_t(step / 4) * height, offset), d2(size_t(step / 4) * height, offset);
            randomFill(fg.data(), size_t(step / 4) * height, rng, 0, 0xFFFFFFFFll);
            randomFill(bg.data(), size_t(step / 4) * height, rng, 0, 0xFFFFFFFFll);
            // Random alphas rarely hit 255 or 0, so some pixels are forced to them. An index may
            // be drawn twice or fall into the spare pixels, which does no harm.
            for (int i = 0; i < 8; ++i) {  // the special alphas
                fg[rng() % (size_t(step / 4) * height)] |= 0xFF000000u;
                fg[rng() % (size_t(step / 4) * height)] &= 0x00FFFFFFu;
            }
            p.alphaComp_argb(reinterpret_cast<uint8_t*>(fg.data()), step, reinterpret_cast<uint8_t*>(bg.data()), step,
                             reinterpret_cast<uint8_t*>(d1.data()), step, width, height);
            v.alphaComp_argb(reinterpret_cast<uint8_t*>(fg.data()), step, reinterpret_cast<uint8_t*>(bg.data()), step,
                             reinterpret_cast<uint8_t*>(d2.data()), step, width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const size_t i = size_t(y) * (step / 4) + x;
                    const uint32_t got = d2[i];
                    // Either result is accepted, because which pixels go through the vector part
                    // and which through the plain code depends on alignment and on what is left at
                    // the end of the row.
                    EXPECT_TRUE(got == d1[i] || got == perChannel(fg[i], bg[i]))
                        << std::hex << fg[i] << " over " << bg[i] << " gave " << got;
                }
        }
    }

    // Placed after the loop so that the comparison above runs on any processor; the exact values
    // below need the vector part.
    if (!haveVectors())
        return;
    // Where the two differ: alpha 0, which the plain version answers with
    // the background and the vector part blends, a channel one below the
    // background's wherever the foreground's is lower. Four aligned pixels:
    // the vector part.
    alignas(16) uint32_t fg[4] = {0x00000000u, 0x00FF0000u, 0x40200000u, 0xFF123456u};
    alignas(16) uint32_t bg[4] = {0xFF010101u, 0x10101010u, 0xFF00FF10u, 0x00000000u};
    alignas(16) uint32_t plain[4], vector[4];
    p.alphaComp_argb(reinterpret_cast<uint8_t*>(fg), 16, reinterpret_cast<uint8_t*>(bg), 16,
                     reinterpret_cast<uint8_t*>(plain), 16, 4, 1);
    v.alphaComp_argb(reinterpret_cast<uint8_t*>(fg), 16, reinterpret_cast<uint8_t*>(bg), 16,
                     reinterpret_cast<uint8_t*>(vector), 16, 4, 1);
    EXPECT_EQ(plain[0], 0xFF010101u);
    EXPECT_EQ(vector[0], 0xFE000000u);
    EXPECT_EQ(plain[1], 0x10101010u);
    EXPECT_EQ(vector[1], 0x0F100F0Fu);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vector[i], perChannel(fg[i], bg[i])) << i;
    EXPECT_EQ(vector[2], plain[2]);
    EXPECT_EQ(vector[3], plain[3]);
}

namespace {
// The vector YCbCr to RGB formula in 16-bit lanes.
int16_t lanes16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// The upper half of the 32-bit product, as the SSE2 multiply-high instruction gives it. It rounds
// down, not towards zero: mulhi(-1, 22986) is -1.
int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
int16_t clampLane(int16_t v, int lo, int hi) { return int16_t(std::min(std::max(int(v), lo), hi)); }
} // namespace

TEST(PrimitivesVector, YCbCrToRgbIsTheSixteenBitFormulaAndWithinOneOfThePlainVersion)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(5);
    // Four rows of 64 values. 64 values are 128 bytes, so the rows follow each other without gaps
    // and one index runs through a whole plane.
    alignas(16) int16_t in[3][64 * 4], out1[3][64 * 4], out2[3][64 * 4];
    for (auto& plane : in)
        randomFill(plane, 64 * 4, rng, -4096, 4095);
    const int16_t* const src[3] = {in[0], in[1], in[2]};
    int16_t* const a[3] = {out1[0], out1[1], out1[2]};
    int16_t* const b[3] = {out2[0], out2[1], out2[2]};
    const prim_size_t roi = {64, 4};
    p.yCbCrToRGB_16s16s_P3P3(src, 128, a, 128, &roi);
    v.yCbCrToRGB_16s16s_P3P3(src, 128, b, 128, &roi);
    for (int i = 0; i < 64 * 4; ++i) {
        // The one-step tolerance is checked on every processor; the exact formula after it only
        // where the vector version runs.
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(out1[c][i] - out2[c][i]), 1) << "value " << i;
        if (!haveVectors())
            continue;
        // Moves luma from -4096..4095 to 0..8191 and drops two bits. The last shift by 3 removes
        // the other three of the 32 units per level.
        const int16_t y = int16_t(lanes16(in[0][i] + 4096) >> 2);
        // With luma already divided by 4 and mulhi dividing by 65536, a coefficient is the real
        // factor times 16384: 22986 / 16384 is about 1.403. For luma 0 and a red difference of
        // 4000: 1024 + 1402 = 2426, >> 3 is 303, clamped to 255.
        const int16_t r = clampLane(int16_t(lanes16(y + mulhi(in[2][i], 22986)) >> 3), 0, 255);
        const int16_t g = clampLane(int16_t(lanes16(y + mulhi(in[1][i], -5636) + mulhi(in[2][i], -11698)) >> 3), 0, 255);
        const int16_t bl = clampLane(int16_t(lanes16(y + mulhi(in[1][i], 28999)) >> 3), 0, 255);
        EXPECT_EQ(out2[0][i], r);
        EXPECT_EQ(out2[1][i], g);
        EXPECT_EQ(out2[2][i], bl);
    }

    // Unaligned planes, a width not a multiple of 8 or a step not a multiple
    // of 128: the plain version, exactly.
    const int16_t* const shifted[3] = {in[0] + 1, in[1], in[2]};
    // Each entry breaks one condition and keeps the others: a first plane 2 bytes off its
    // boundary, a width of 12, a step of 96.
    for (auto [planes, width, step] : {std::make_tuple(shifted, 16, 128), std::make_tuple(src, 12, 128),
                                       std::make_tuple(src, 16, 96)}) {
        const prim_size_t r2 = {width, 2};
        p.yCbCrToRGB_16s16s_P3P3(planes, step, a, step, &r2);
        v.yCbCrToRGB_16s16s_P3P3(planes, step, b, step, &r2);
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(std::equal(out1[c], out1[c] + width, out2[c]));
    }
}

TEST(PrimitivesVector, RgbToYCbCrIsTheSixteenBitFormula)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(6);
    alignas(16) int16_t in[3][64 * 2], out1[3][64 * 2], out2[3][64 * 2];
    for (auto& plane : in)
        randomFill(plane, 64 * 2, rng, 0, 255);
    const int16_t* const src[3] = {in[0], in[1], in[2]};
    int16_t* const a[3] = {out1[0], out1[1], out1[2]};
    int16_t* const b[3] = {out2[0], out2[1], out2[2]};
    const prim_size_t roi = {64, 2};
    p.RGBToYCbCr_16s16s_P3P3(src, 128, a, 128, &roi);
    v.RGBToYCbCr_16s16s_P3P3(src, 128, b, 128, &roi);
    // Factors times 32768, such as 0.299 * 32768 = 9798 for red in luma. The luma row adds up to
    // 32768 and each chroma row to 0, so grey gives chroma at or just below zero.
    const int16_t coeff[3][3] = {{9798, 19235, 3735}, {-5535, -10868, 16403}, {16377, -13714, -2663}};
    for (int i = 0; i < 64 * 2; ++i) {
        for (int c = 0; c < 3; ++c) {
            int16_t sum = 0;
            // Shifting the input left by 6 and keeping the upper 16 bits leaves 32 units per
            // level. White gives 2439 + 4789 + 930 = 8158, and less 4096 that is 4062, two short
            // of the exact 4064 because each product is cut off by itself.
            for (int k = 0; k < 3; ++k)
                sum = lanes16(sum + mulhi(int16_t(in[k][i] << 6), coeff[c][k]));
            // Only luma carries the -4096 offset; the chroma values are already centred on zero.
            if (c == 0)
                sum = lanes16(sum - 4096);
            const int16_t expected = haveVectors() ? clampLane(sum, -4096, 4064) : out1[c][i];
            EXPECT_EQ(out2[c][i], expected);
            // The sum of three truncated products and the lower ceiling keep it
            // near the plain value.
            EXPECT_LE(std::abs(out2[c][i] - std::min<int>(out1[c][i], 4064)), 3);
        }
    }
}

TEST(PrimitivesVector, PlanarToPackedSaturatesInTheVectorVersionOnly)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(7);
    for (bool inByteRange : {true, false}) {
        // 16 and 32 are multiples of 16 and take the vector path; 8 and 20 have to match the plain
        // version even for values outside a byte.
        for (int width : {16, 32, 8, 20}) {
            alignas(16) int16_t in[3][32 * 3];
            alignas(16) uint8_t d1[32 * 4 * 3], d2[32 * 4 * 3];
            for (auto& plane : in)
                randomFill(plane, 32 * 3, rng, inByteRange ? 0 : -1000, inByteRange ? 255 : 1000);
            const int16_t* const src[3] = {in[0], in[1], in[2]};
            const prim_size_t roi = {width, 3};
            p.RGBToRGB_16s8u_P3AC4R(src, 64, d1, 128, &roi);
            v.RGBToRGB_16s8u_P3AC4R(src, 64, d2, 128, &roi);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // The packed pixel starts with blue, the third plane, so 2 - c turns the
                        // byte position into a plane number. 64-byte source steps are 32 values
                        // and 128-byte destination steps 32 pixels.
                        const int16_t value = in[2 - c][y * 32 + x];
                        const uint8_t got = d2[y * 128 + x * 4 + c];
                        const bool vectorPath = haveVectors() && width % 16 == 0;
                        EXPECT_EQ(got, vectorPath ? uint8_t(std::min(std::max(int(value), 0), 255)) : d1[y * 128 + x * 4 + c]);
                        if (inByteRange)
                            EXPECT_EQ(got, d1[y * 128 + x * 4 + c]);
                    }
        }
    }
}

TEST(PrimitivesVector, YCoCgAndYuv420EqualThePlainVersions)
{
    const primitives_t& p = tables().plain;
    const primitives_t& v = tables().vector;
    std::mt19937 rng(8);
    for (int width : {1, 7, 8, 9, 16, 23, 40}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            const int height = 3, step = 48 * 4;
            // The extra byte keeps the source off 4-byte boundaries at every offset, while the
            // destination stays on them.
            Buffer<uint8_t> src(size_t(step) * height, offset * 4 + 1);
            randomFill(src.data(), size_t(step) * height, rng, 0, 255);
            for (uint8_t shift : {uint8_t(0), uint8_t(1), uint8_t(3), uint8_t(7), uint8_t(9)}) {
                // The two low bits supply the last two arguments, so each shift runs with all four
                // combinations.
                for (int flags = 0; flags < 4; ++flags) {
                    SCOPED_TRACE(testing::Message() << "width " << width << " offset " << offset << " shift "
                                                    << int(shift) << " flags " << flags);
                    Buffer<uint8_t> d1(size_t(step) * height, offset * 4), d2(size_t(step) * height, offset * 4);
                    p.YCoCgToRGB_8u_AC4R(src.data(), step, d1.data(), step, width, height, shift, flags & 1, flags & 2);
                    v.YCoCgToRGB_8u_AC4R(src.data(), step, d2.data(), step, width, height, shift, flags & 1, flags & 2);
                    // Whole buffers are compared, including the eight or more spare pixels of each
                    // row, so a vector write past the width would show as a difference.
                    EXPECT_EQ(d1.values(), d2.values());
                }
            }
        }
    }

    for (int width : {1, 2, 3, 15, 16, 17, 33, 40}) {
        for (int height : {1, 2, 3, 5}) {
            SCOPED_TRACE(testing::Message() << "yuv " << width << "x" << height);
            const int ys = 48, cs = 24;
            // Chroma has half the rows, rounded up: a height of 5 needs 3.
            std::vector<uint8_t> yp(size_t(ys) * height), up(size_t(cs) * ((height + 1) / 2)), vp(up.size());
            randomFill(yp.data(), yp.size(), rng, 0, 255);
            randomFill(up.data(), up.size(), rng, 0, 255);
            randomFill(vp.data(), vp.size(), rng, 0, 255);
            const uint8_t* const planes[3] = {yp.data(), up.data(), vp.data()};
            const int32_t steps[3] = {ys, cs, cs};
            Buffer<uint8_t> d1(size_t(50 * 4) * height, 4), d2(size_t(50 * 4) * height, 4);
            const prim_size_t roi = {width, height};
            EXPECT_EQ(p.YUV420ToRGB_8u_P3AC4R(planes, steps, d1.data(), 50 * 4, &roi), 0);
            EXPECT_EQ(v.YUV420ToRGB_8u_P3AC4R(planes, steps, d2.data(), 50 * 4, &roi), 0);
            // Equal, and nothing beyond the width is written (the fill stays).
            EXPECT_EQ(d1.values(), d2.values());
            // The first byte after the first row's pixels. Widths go up to 40 and rows hold 50
            // pixels, so it is still inside the buffer.
            EXPECT_EQ(d2[size_t(width) * 4], 0xA5);
        }
    }
}

// The vector version works on pairs of rows that share a chroma row, sixteen
// columns at a time: odd strides and addresses, sizes around those steps, a
// last row without its pair and the clamping corners all give the plain
// version's bytes, and nothing between the rows or after them is written.
TEST(PrimitivesVector, Yuv420EqualsThePlainVersionAtOddStridesAndAddresses)
{
    const primitives_t& p = tables().plain;
    // Each vector version this processor runs: the 16-column SSSE3 one (as
    // on processors without AVX2) and the 32-column AVX2 one.
    primitives_t ssse3{}, widest{};
    PrimitivesCpu withoutAvx2 = tables().cpu;
    // Clearing this one flag gives the table of a processor without AVX2, so both vector versions
    // can be tested on one machine.
    withoutAvx2.avx2 = false;
    primitives_fill(&ssse3, withoutAvx2);
    primitives_fill(&widest, tables().cpu);
    struct Level {
        const char* name;
        const primitives_t* table;
    };
    const Level levels[] = {{"without AVX2", &ssse3}, {"all features", &widest}};
    // Without this check a table that failed to pick the AVX2 version would simply test the SSSE3
    // one twice and pass.
    if (tables().cpu.avx2)
        EXPECT_NE(widest.YUV420ToRGB_8u_P3AC4R, ssse3.YUV420ToRGB_8u_P3AC4R);
    std::mt19937 rng(11);
    // Steps and offset are in bytes. Among the large cases a dstStep of 4144 is 16 * 259, so with
    // offset 0 each row is aligned; 4136 leaves every second row 8 bytes off, and 4123 with offset
    // 5 moves the rows through odd positions.
    struct Case {
        int width, height, lumaStep, chromaStep, dstStep, offset;
    };
    // Widths around the 16- and 32-column steps, odd heights (a last row
    // alone), odd strides and addresses.
    const Case cases[] = {
        {16, 2, 17, 9, 65, 1},    {17, 3, 19, 11, 71, 3},   {31, 1, 33, 17, 127, 5},  {32, 4, 35, 19, 131, 7},
        {47, 5, 49, 25, 193, 2},  {48, 7, 51, 27, 197, 9},  {70, 9, 71, 37, 283, 13}, {1, 1, 1, 1, 4, 0},
        {33, 6, 33, 17, 132, 1},  {63, 3, 65, 33, 255, 6},  {64, 2, 64, 32, 256, 0},  {97, 5, 101, 51, 391, 11},
        {129, 4, 131, 67, 519, 3},
        // Regions of a million pixels and more, which the AVX2 version
        // writes past the caches where the rows are 16-byte aligned: rows
        // aligned, and rows that are not.
        {1030, 1023, 1031, 517, 4144, 0}, {1030, 1024, 1030, 515, 4136, 0}, {1027, 1025, 1027, 514, 4123, 5},
    };
    for (const Level& level : levels) {
        const primitives_t& v = *level.table;
        for (const Case& c : cases) {
            // The second pass uses only 0 and 255 in all planes, which drives the results to the
            // clamping limits far more often than random bytes do.
            for (bool corners : {false, true}) {
                SCOPED_TRACE(testing::Message() << level.name << ": " << c.width << "x" << c.height << " steps "
                                                << c.lumaStep << "/" << c.chromaStep << "/" << c.dstStep
                                                << (corners ? " corners" : ""));
                const int chromaRows = (c.height + 1) / 2;
                // The three planes start at different distances from the boundary, so aligned
                // loads from any of them would not go unnoticed.
                Buffer<uint8_t> yp(size_t(c.lumaStep) * c.height, c.offset),
                    up(size_t(c.chromaStep) * chromaRows, c.offset + 1),
                    vp(size_t(c.chromaStep) * chromaRows, c.offset + 2);
                std::uniform_int_distribution<int> pick(0, 1);
                for (size_t i = 0; i < size_t(c.lumaStep) * c.height; ++i)
                    yp[i] = corners ? uint8_t(pick(rng) * 255) : uint8_t(rng());
                for (size_t i = 0; i < size_t(c.chromaStep) * chromaRows; ++i) {
                    up[i] = corners ? uint8_t(pick(rng) * 255) : uint8_t(rng());
                    vp[i] = corners ? uint8_t(pick(rng) * 255) : uint8_t(rng());
                }
                const uint8_t* const planes[3] = {yp.data(), up.data(), vp.data()};
                const int32_t steps[3] = {c.lumaStep, c.chromaStep, c.chromaStep};
                const size_t dstBytes = size_t(c.dstStep) * c.height;
                // Both outputs have the same offset and the same fill, so the comparison covers
                // the gaps between the rows too.
                Buffer<uint8_t> d1(dstBytes, c.offset), d2(dstBytes, c.offset);
                const prim_size_t roi = {c.width, c.height};
                EXPECT_EQ(p.YUV420ToRGB_8u_P3AC4R(planes, steps, d1.data(), c.dstStep, &roi), 0);
                EXPECT_EQ(v.YUV420ToRGB_8u_P3AC4R(planes, steps, d2.data(), c.dstStep, &roi), 0);
                EXPECT_EQ(d1.values(), d2.values());
                EXPECT_TRUE(d2.guardsIntact());
                // Checks the gap after each row against the fill itself, since equality with the
                // plain output alone would miss a write that both versions make. The assertion
                // stops at the first bad byte instead of reporting thousands.
                for (int y = 0; y < c.height; ++y)
                    for (int x = c.width * 4; x < c.dstStep; ++x)
                        ASSERT_EQ(d2[size_t(y) * c.dstStep + x], 0xA5) << "row " << y << " byte " << x;
            }
        }
    }
}
