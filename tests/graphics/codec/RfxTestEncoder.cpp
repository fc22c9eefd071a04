/*
 * Turns pixels into RemoteFX messages for the decoder tests. A 64 by 64 tile is converted to
 * YCbCr, and each plane is transformed, quantised, difference coded in its last band and packed
 * with RLGR. MessageWriter then frames the results as blocks in one growing byte vector. The
 * stages share one plane layout, HL, LH, HH and LL per level with the next level inside LL, so a
 * change of offsets in one stage must be made in the others too.
 */
#include "RfxTestEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rfx_test {

namespace {

// Collects bits with the most significant first. m_acc holds the m_count bits not yet written, at
// its low end.
class BitWriter {
public:
    void bit(uint32_t b) { bits(b & 1u, 1); }
    void bits(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            m_acc = uint8_t((m_acc << 1) | ((value >> i) & 1u));
            if (++m_count == 8) {
                m_out.push_back(m_acc);
                m_acc = 0;
                m_count = 0;
            }
        }
    }
    void ones(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            bit(1);
    }
    std::vector<uint8_t> finish()
    {
        // The last byte is filled up with zeros on the right: the three bits 101 become 0xA0.
        if (m_count)
            m_out.push_back(uint8_t(m_acc << (8 - m_count)));
        m_count = 0;
        m_acc = 0;
        return m_out;
    }

private:
    std::vector<uint8_t> m_out;
    uint8_t m_acc = 0;
    int m_count = 0;
};

// Writes value >> kr as ones, a closing zero, then the low kr bits: 5 with kr 1 gives 110 and 1.
// The parameter is adapted after writing, since a decoder can follow the change only once it has
// read the code. A quotient of 1 means that kr fits and leaves krp alone.
void putGR(BitWriter& w, uint32_t value, int& kr, int& krp)
{
    const uint32_t vk = value >> kr;
    w.ones(vk);
    w.bit(0);
    if (kr)
        w.bits(value & ((1u << kr) - 1), kr);
    if (vk == 0)
        krp = std::max(krp - 2, 0);
    else if (vk != 1)
        krp = std::min<int>(krp + int(vk), 80);
    kr = krp >> 3;
}

// Interleaves the signs so that small magnitudes get small codes: 0, -1, 1, -2 become 0, 1, 2, 3.
// Widening first lets -32768 map to 65535.
uint32_t mapped(int16_t v) { return v < 0 ? uint32_t(-2 * int32_t(v) - 1) : uint32_t(2 * int32_t(v)); }

// The shift rounds down, so -3 gives -2 where a division would give -1.
inline int16_t floorHalf(int v) { return int16_t(v >> 1); }

// One 1-D forward lifting step of 2n values with stride, into n low and n
// high values (MS-RDPRFX 3.1.8.1.4).
void forward1d(const int16_t* x, int stride, int n, int16_t* low, int16_t* high)
{
    // A high value is half the difference between an odd sample and the mean of its even
    // neighbours. The last odd sample has no right neighbour, so the left one counts twice.
    for (int i = 0; i < n; ++i) {
        const int a = x[(2 * i) * stride];
        const int c = i < n - 1 ? x[(2 * i + 2) * stride] : a;
        high[i] = floorHalf(x[(2 * i + 1) * stride] - ((a + c) >> 1));
    }
    // Needs all high values finished. For 10, 14, 10, 10 they are 2 and 0, and the low values
    // become 12 and 11; at i = 0 the missing high[-1] is replaced by high[0].
    for (int i = 0; i < n; ++i) {
        const int hp = i ? high[i - 1] : high[0];
        low[i] = int16_t(x[(2 * i) * stride] + ((hp + high[i]) >> 1));
    }
}

// One level on a 2n x 2n block (row-major, 2n wide) at bands, writing HL,
// LH, HH, LL (n x n each) over it.
void forwardLevel(int16_t* bands, int n)
{
    const int w = 2 * n;
    // A copy, because the four result bands are written over the input.
    std::vector<int16_t> in(bands, bands + w * w);
    std::vector<int16_t> lowRows(n * w), highRows(n * w);
    std::vector<int16_t> lo(n), hi(n);
    // Columns are split first, into a vertically low and a vertically high half of n rows; the
    // rows of each half are split afterwards.
    for (int x = 0; x < w; ++x) {
        forward1d(in.data() + x, w, n, lo.data(), hi.data());
        for (int i = 0; i < n; ++i) {
            lowRows[i * w + x] = lo[i];
            highRows[i * w + x] = hi[i];
        }
    }
    int16_t* hl = bands;
    int16_t* lh = bands + n * n;
    int16_t* hh = bands + 2 * n * n;
    int16_t* ll = bands + 3 * n * n;
    // LL goes last, where it forms the square block that the next level transforms in place.
    for (int r = 0; r < n; ++r) {
        forward1d(lowRows.data() + r * w, 1, n, ll + r * n, hl + r * n);
        forward1d(highRows.data() + r * w, 1, n, lh + r * n, hh + r * n);
    }
}

void quantizeBand(int16_t* v, int count, uint32_t q)
{
    // Divides by 2 to the power q - 1, rounding to nearest. With q 6 the shift is 5 and 16 is
    // added, so 15 becomes 0 and 20 becomes 1. A q of 0 or 1 leaves the band unchanged.
    const int s = int(q) - 1;
    if (s <= 0)
        return;
    for (int i = 0; i < count; ++i)
        v[i] = int16_t((int(v[i]) + (1 << (s - 1))) >> s);
}

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}

} // namespace

// kp and krp are the finer counters behind k and kr, which are an eighth of them. While k is above
// zero, runs of zeros are coded; at zero, values are coded directly. A decoder repeats the same
// updates, so any change to a step or limit here breaks the stream from that point on.
std::vector<uint8_t> rlgrEncode(RLGR_MODE mode, const int16_t* in, size_t count)
{
    BitWriter w;
    int kp = 8, krp = 8, k = 1, kr = 1;
    size_t i = 0;
    while (i < count) {
        if (k) {
            uint32_t zeros = 0;
            while (i < count && in[i] == 0) {
                ++zeros;
                ++i;
            }
            // A 0 bit stands for 2^k zeros, and k may grow during the run. Five zeros at kp 8 give
            // 0 and 0 for two each, which raises k to 2, then 1 and the remainder 01.
            while (zeros >= (1u << k)) {
                w.bit(0);
                zeros -= 1u << k;
                kp = std::min(kp + 4, 80);
                k = kp >> 3;
            }
            w.bit(1);
            w.bits(zeros, k);
            // A run that reaches the end of the input has no value after it, so neither sign nor
            // magnitude is written.
            if (i < count) {
                const int16_t v = in[i++];
                w.bit(v < 0 ? 1 : 0);
                // The value cannot be zero here, so its magnitude is stored less one.
                putGR(w, uint32_t(std::abs(int32_t(v))) - 1, kr, krp);
                kp = std::max(kp - 6, 0);
                k = kp >> 3;
            }
        } else if (mode == RLGR1) {
            const uint32_t v = mapped(in[i++]);
            putGR(w, v, kr, krp);
            kp = v == 0 ? std::min(kp + 3, 80) : std::max(kp - 3, 0);
            k = kp >> 3;
        } else {
            // Two values share one code, their sum. The first follows in as many bits as the sum
            // needs, and the second is the difference: 2 and 3 give the code 5, then 010. An odd
            // value at the end is paired with 0.
            const uint32_t a = mapped(in[i++]);
            const uint32_t b = i < count ? mapped(in[i++]) : 0;
            const uint32_t code = a + b;
            putGR(w, code, kr, krp);
            // The test for zero is needed because __builtin_clz is undefined for 0.
            const int width = code ? 32 - __builtin_clz(code) : 0;
            w.bits(a, width);
            // When exactly one of the two is zero, kp stays as it is.
            if (a && b)
                kp = std::max(kp - 6, 0);
            else if (!a && !b)
                kp = std::min(kp + 6, 80);
            k = kp >> 3;
        }
    }
    return w.finish();
}

void forwardDwt(int16_t* plane)
{
    // Each level works on the LL band left by the one before: 3072 is three bands of 1024, and
    // 3840 adds three of 256. The final LL starts at 4032.
    forwardLevel(plane, 32);
    forwardLevel(plane + 3072, 16);
    forwardLevel(plane + 3840, 8);
}

void quantize(int16_t* plane, const QuantSet& q)
{
    // The set runs from the coarsest level to the finest and names LH before HL, while the plane
    // stores HL first, hence the crossed indices 8 and 7, 5 and 4, 2 and 1.
    quantizeBand(plane + 0, 1024, q.v[8]);
    quantizeBand(plane + 1024, 1024, q.v[7]);
    quantizeBand(plane + 2048, 1024, q.v[9]);
    quantizeBand(plane + 3072, 256, q.v[5]);
    quantizeBand(plane + 3328, 256, q.v[4]);
    quantizeBand(plane + 3584, 256, q.v[6]);
    quantizeBand(plane + 3840, 64, q.v[2]);
    quantizeBand(plane + 3904, 64, q.v[1]);
    quantizeBand(plane + 3968, 64, q.v[3]);
    quantizeBand(plane + 4032, 64, q.v[0]);
}

std::vector<uint8_t> encodeComponent(const int16_t* plane, const QuantSet& quant, RLGR_MODE mode)
{
    std::vector<int16_t> v(plane, plane + kRfxTileValues);
    forwardDwt(v.data());
    quantize(v.data(), quant);
    // Runs backwards so that v[i - 1] is still the original value: 5, 7, 8 becomes 5, 2, 1. It
    // follows quantisation so that the differences are exact and add up again without error.
    for (int i = kRfxTileValues - 1; i > 4032; --i)
        v[i] = int16_t(v[i] - v[i - 1]);
    return rlgrEncode(mode, v.data(), v.size());
}

Tile encodeTile(const uint32_t* pixels, int stridePixels, int width, int height, const QuantSet& quant,
                RLGR_MODE mode)
{
    alignas(16) int16_t rgb[3][kRfxTileValues];
    alignas(16) int16_t ycbcr[3][kRfxTileValues];
    for (int y = 0; y < kRfxTileSize; ++y) {
        for (int x = 0; x < kRfxTileSize; ++x) {
            // Beyond width or height the last column or row is repeated, which fills an edge tile
            // without reading outside the source and without a sharp step.
            const uint32_t p = pixels[size_t(std::min(y, height - 1)) * stridePixels + std::min(x, width - 1)];
            rgb[0][y * 64 + x] = int16_t((p >> 16) & 0xFF);
            rgb[1][y * 64 + x] = int16_t((p >> 8) & 0xFF);
            rgb[2][y * 64 + x] = int16_t(p & 0xFF);
        }
    }
    primitives_t plain{};
    // An empty PrimitivesCpu asks for no vector routines, so the encoded bytes do not depend on
    // the machine running the tests.
    primitives_fill(&plain, PrimitivesCpu{});
    const int16_t* const in[3] = {rgb[0], rgb[1], rgb[2]};
    int16_t* const out[3] = {ycbcr[0], ycbcr[1], ycbcr[2]};
    const prim_size_t roi = {64, 64};
    // The steps are in bytes: 64 values of 16 bits make 128.
    plain.RGBToYCbCr_16s16s_P3P3(in, 128, out, 128, &roi);
    Tile t;
    t.y = encodeComponent(ycbcr[0], quant, mode);
    t.cb = encodeComponent(ycbcr[1], quant, mode);
    t.cr = encodeComponent(ycbcr[2], quant, mode);
    return t;
}

// A negative lengthOverride writes the true length, the six header bytes included. Any other value
// replaces just the field and leaves the body whole, which is how tests make badly framed blocks.
MessageWriter& MessageWriter::block(uint16_t type, const std::vector<uint8_t>& body, int64_t lengthOverride)
{
    put16(m_bytes, type);
    put32(m_bytes, lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(6 + body.size()));
    m_bytes.insert(m_bytes.end(), body.begin(), body.end());
    return *this;
}

MessageWriter& MessageWriter::sync()
{
    std::vector<uint8_t> b;
    put32(b, 0xCACCACCA);
    put16(b, 0x0100);
    return block(0xCCC0, b);
}

MessageWriter& MessageWriter::codecVersions()
{
    return block(0xCCC1, {0x01, 0x01, 0x00, 0x01});
}

MessageWriter& MessageWriter::channels(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> b{0x01, 0x00};
    put16(b, width);
    put16(b, height);
    return block(0xCCC2, b);
}

MessageWriter& MessageWriter::noChannels() { return block(0xCCC2, {0x00}); }

// The fields are shifted into one 16-bit word: RLGR3 gives 0x2828 and RLGR1 gives 0x2228.
MessageWriter& MessageWriter::context(RLGR_MODE mode)
{
    // flags 0, cct 1, xft 1, et RLGR1 (1) or RLGR3 (4), qt 1.
    const uint16_t properties = uint16_t((1 << 3) | (1 << 5) | ((mode == RLGR3 ? 4 : 1) << 9) | (1 << 13));
    std::vector<uint8_t> b{0x01, 0xFF, 0x00};
    put16(b, 64);
    put16(b, properties);
    return block(0xCCC3, b);
}

MessageWriter& MessageWriter::frameBegin(uint32_t frameIdx)
{
    std::vector<uint8_t> b{0x01, 0x00};
    put32(b, frameIdx);
    put16(b, 1);
    return block(0xCCC4, b);
}

MessageWriter& MessageWriter::region(const std::vector<RFX_RECT>& rects)
{
    std::vector<uint8_t> b{0x01, 0x00, 0x01};
    // The count is a 16-bit field, so rects may hold at most 65,535 entries.
    put16(b, uint16_t(rects.size()));
    for (const RFX_RECT& r : rects) {
        put16(b, r.x);
        put16(b, r.y);
        put16(b, r.width);
        put16(b, r.height);
    }
    put16(b, 0xCAC1);
    put16(b, 1);
    return block(0xCCC6, b);
}

std::vector<uint8_t> quantBytes(const QuantSet& q)
{
    std::vector<uint8_t> b;
    // The first of a pair goes into the low nibble: 8 and 9 give 0x98. Values must be below 16 to
    // survive.
    for (int i = 0; i < 10; i += 2)
        b.push_back(uint8_t((q.v[i] & 0x0F) | (q.v[i + 1] << 4)));
    return b;
}

std::vector<uint8_t> tileBlock(const Tile& t)
{
    std::vector<uint8_t> b;
    put16(b, 0xCAC3);
    // 19 is the fixed part: six bytes of header, three indices, four of position and six for the
    // three data lengths.
    put32(b, uint32_t(19 + t.y.size() + t.cb.size() + t.cr.size()));
    b.push_back(t.quantIdx[0]);
    b.push_back(t.quantIdx[1]);
    b.push_back(t.quantIdx[2]);
    put16(b, t.xIdx);
    put16(b, t.yIdx);
    put16(b, uint16_t(t.y.size()));
    put16(b, uint16_t(t.cb.size()));
    put16(b, uint16_t(t.cr.size()));
    b.insert(b.end(), t.y.begin(), t.y.end());
    b.insert(b.end(), t.cb.begin(), t.cb.end());
    b.insert(b.end(), t.cr.begin(), t.cr.end());
    return b;
}

MessageWriter& MessageWriter::tileset(const std::vector<QuantSet>& quants, const std::vector<Tile>& tiles)
{
    // Built first because the total size of the tiles is written ahead of them.
    std::vector<uint8_t> tileBytes;
    for (const Tile& t : tiles) {
        const std::vector<uint8_t> tb = tileBlock(t);
        tileBytes.insert(tileBytes.end(), tb.begin(), tb.end());
    }
    std::vector<uint8_t> b{0x01, 0x00};
    put16(b, 0xCAC2);
    put16(b, 0);
    put16(b, 0x5051);
    b.push_back(uint8_t(quants.size()));
    b.push_back(0x40);
    put16(b, uint16_t(tiles.size()));
    put32(b, uint32_t(tileBytes.size()));
    for (const QuantSet& q : quants) {
        const std::vector<uint8_t> qb = quantBytes(q);
        b.insert(b.end(), qb.begin(), qb.end());
    }
    b.insert(b.end(), tileBytes.begin(), tileBytes.end());
    return block(0xCCC7, b);
}

MessageWriter& MessageWriter::frameEnd() { return block(0xCCC5, {0x01, 0x00}); }

std::vector<uint8_t> encodeFrame(const uint32_t* pixels, int width, int height, int stridePixels, RLGR_MODE mode,
                                 const QuantSet& quant)
{
    std::vector<Tile> tiles;
    // Rounds up to whole tiles: 150 by 100 pixels give three columns and two rows.
    for (int ty = 0; ty * 64 < height; ++ty) {
        for (int tx = 0; tx * 64 < width; ++tx) {
            // Passes the size that is really left, 22 by 36 pixels for the last tile of that
            // example, so that encodeTile knows where to repeat the edge.
            Tile t = encodeTile(pixels + size_t(ty) * 64 * stridePixels + tx * 64, stridePixels,
                                std::min(64, width - tx * 64), std::min(64, height - ty * 64), quant, mode);
            t.xIdx = uint16_t(tx);
            t.yIdx = uint16_t(ty);
            tiles.push_back(std::move(t));
        }
    }
    MessageWriter w;
    w.sync().context(mode).codecVersions().channels(uint16_t(width), uint16_t(height));
    w.frameBegin(0).region({RFX_RECT{0, 0, uint16_t(width), uint16_t(height)}}).tileset({quant}, tiles).frameEnd();
    return w.bytes();
}

// Peak signal to noise ratio in decibels over the three colour bytes, alpha left out. A difference
// of 1 in every byte gives about 48.1.
double psnr(const uint32_t* a, int strideA, const uint32_t* b, int strideB, int width, int height)
{
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 24; c += 8) {
                const int d = int((a[size_t(y) * strideA + x] >> c) & 0xFF) - int((b[size_t(y) * strideB + x] >> c) & 0xFF);
                sum += double(d) * d;
            }
    const double mse = sum / (double(width) * height * 3);
    // Equal images would divide by zero, so they are given a fixed 99.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace rfx_test
