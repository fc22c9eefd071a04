/*
 * Owns the aligned buffers for tile decoding: the tile pixels are made at once, the planes and
 * scratch only when ensurePlanes() is first called.
 */
#include "graphics/codec/RfxWorkBuffers.h"

#include "runtime/Shims.h"

#include <cstring>
#include <new>

namespace {

// 16-byte aligned, zero-filled: a component whose data ends early keeps
// what the plane held, which must never be another buffer's leftovers.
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

void RfxWorkBuffers::AlignedFree::operator()(void* p) const { _aligned_free(p); }

RfxWorkBuffers::RfxWorkBuffers()
{
    m_tileStore.reset(alignedZeroed<uint8_t>(kRfxTileValues * 4));
    m_tilePixels = m_tileStore.get();
    // The image only borrows the pixels; it is declared after m_tileStore and so is destroyed
    // before them.
    m_tileImage = QImage(static_cast<const uchar*>(m_tilePixels), kRfxTileSize, kRfxTileSize, kRfxTileSize * 4,
                         QImage::Format_RGB32);
}

RfxWorkBuffers::~RfxWorkBuffers() = default;

void RfxWorkBuffers::ensurePlanes()
{
    // m_coefficients is set only after both allocations succeed, so a call that threw leaves it
    // null and the next call starts over.
    if (m_coefficients)
        return;
    m_coefficientStore.reset(static_cast<int16_t*>(nullptr));
    m_scratchStore.reset(static_cast<int16_t*>(nullptr));
    m_coefficientStore.reset(alignedZeroed<int16_t>(3 * kRfxPlaneValues));
    m_scratchStore.reset(alignedZeroed<int16_t>(kRfxPlaneValues));
    m_coefficients = m_coefficientStore.get();
    m_scratch = m_scratchStore.get();
}
