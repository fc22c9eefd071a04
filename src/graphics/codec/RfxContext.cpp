// The RemoteFX context: its work buffers, the tile header and the decoding
// of one tile's three components into pixels.
#include "graphics/codec/Rfx.h"

#include "runtime/Shims.h"

#include <cstring>
#include <new>

namespace {
// 16-byte aligned, zero-filled.
template <typename T>
T* alignedZeroed(size_t count)
{
    void* p = _aligned_malloc(count * sizeof(T), 16);
    if (!p)
        throw std::bad_alloc();
    std::memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}
} // namespace

void RFX_CONTEXT::AlignedFree::operator()(void* p) const { _aligned_free(p); }

RFX_CONTEXT::RFX_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface)
    : codecs(codecs),
      surface(std::move(surface)),
      primitives(primitives_get()),
      rlgr_decode(rfx_rlgr_decode),
      quantization_decode(codec_kernels_get()->rfx_dequantise),
      dwt_2d_decode(codec_kernels_get()->rfx_inverse_dwt)
{
    m_tileStore.reset(alignedZeroed<uint8_t>(kRfxTileValues * 4));
    m_tilePixels = m_tileStore.get();
    // Read-only wrapper: the decoder writes the pixels through its own
    // pointer, so a copy the surface keeps can never detach the buffer away.
    tileImage = QImage(static_cast<const uchar*>(m_tilePixels), kRfxTileSize, kRfxTileSize, kRfxTileSize * 4,
                       QImage::Format_RGB32);
}

RFX_CONTEXT::~RFX_CONTEXT() = default;

bool RFX_TILE::read(wStreamView* s)
{
    Stream_Read_U8(s, quantIdxY);
    Stream_Read_U8(s, quantIdxCb);
    Stream_Read_U8(s, quantIdxCr);
    Stream_Read_U16(s, xIdx);
    Stream_Read_U16(s, yIdx);
    Stream_Read_U16(s, YLen);
    Stream_Read_U16(s, CbLen);
    Stream_Read_U16(s, CrLen);
    if (Stream_ReadFailed(s))
        return false;
    // The three runs lie back to back inside the tile's block.
    if (size_t(YLen) + CbLen + CrLen > Stream_Left(s))
        return false;
    x = static_cast<uint16_t>(xIdx * kRfxTileSize);
    y = static_cast<uint16_t>(yIdx * kRfxTileSize);
    YData = Stream_Pointer(s);
    CbData = YData + YLen;
    CrData = CbData + CbLen;
    Stream_Skip(s, size_t(YLen) + CbLen + CrLen);
    return true;
}

void RFX_CONTEXT::rfx_decode_component(const uint32_t* quant, const uint8_t* data, uint32_t length, int16_t* plane)
{
    rlgr_decode(mode, data, length, plane, kRfxTileValues);
    rfx_differential_decode(plane + 4032, 64);
    quantization_decode(plane, quant);
    dwt_2d_decode(plane, m_scratch);
}

void RFX_CONTEXT::rfx_decode_rgb(uint8_t* dst, int32_t stride)
{
    int16_t* planes[3] = {plane(0), plane(1), plane(2)};
    rfx_decode_component(&quantTable[size_t(tile.quantIdxY) * kRfxQuantValuesPerSet], tile.YData, tile.YLen, planes[0]);
    rfx_decode_component(&quantTable[size_t(tile.quantIdxCb) * kRfxQuantValuesPerSet], tile.CbData, tile.CbLen, planes[1]);
    rfx_decode_component(&quantTable[size_t(tile.quantIdxCr) * kRfxQuantValuesPerSet], tile.CrData, tile.CrLen, planes[2]);

    const prim_size_t roi = {kRfxTileSize, kRfxTileSize};
    const int16_t* const in[3] = {planes[0], planes[1], planes[2]};
    primitives->yCbCrToRGB_16s16s_P3P3(in, kRfxTileSize * 2, planes, kRfxTileSize * 2, &roi);
    primitives->RGBToRGB_16s8u_P3AC4R(in, kRfxTileSize * 2, dst, stride, &roi);
}

void RFX_CONTEXT::rfx_decode_rgb(QImage& target, QPoint topLeft)
{
    uint8_t* dst = target.bits() + static_cast<intptr_t>(topLeft.y()) * target.bytesPerLine() + topLeft.x() * 4;
    rfx_decode_rgb(dst, static_cast<int32_t>(target.bytesPerLine()));
}
