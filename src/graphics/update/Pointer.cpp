#include "graphics/update/Pointer.h"

#include "graphics/update/GdiRoute.h"
#include "runtime/Stream.h"

#include <QDebug>

#include <cstring>

namespace {

// The XOR depths a pointer attribute may announce (MS-RDPBCGR 2.2.9.1.1.4.5).
bool xor_bpp_valid(uint32_t bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// A colour pointer update's XOR mask is always 24 bits a pixel
// (MS-RDPBCGR 2.2.9.1.1.4.4).
constexpr uint32_t kColorPointerXorBpp = 24;

// A host that keeps sending pointers this client refuses gets one line for
// the run; the next pointer taken ends it.
const char* const kFurtherRefusals = "(further refused pointers are not logged until one is taken)";

} // namespace

uint64_t pointer_mask_length(uint32_t width, uint32_t height, uint32_t bpp)
{
    const uint64_t rowBytes = (uint64_t(width) * bpp + 15) / 16 * 2;
    return rowBytes * height;
}

// ---- slow path -------------------------------------------------------------

bool rdpPointerUpdate::update_recv_pointer(wStreamView* s)
{
    // TS_POINTER_PDU: messageType, pad2Octets.
    uint16_t messageType = 0;
    if (!Stream_Read_U16(s, messageType) || !Stream_SafeSkip(s, 2))
        return false;
    switch (messageType) {
    case PTR_MSG_TYPE_SYSTEM:
        if (!update_read_pointer_system(s))
            return false;
        PointerSystem();
        return true;
    case PTR_MSG_TYPE_POSITION:
        if (!update_read_pointer_position(s))
            return false;
        PointerPosition();
        return true;
    case PTR_MSG_TYPE_COLOR:
        if (!update_read_pointer_color(s))
            return false;
        PointerColor();
        return true;
    case PTR_MSG_TYPE_CACHED:
        if (!update_read_pointer_cached(s))
            return false;
        PointerCached();
        return true;
    case PTR_MSG_TYPE_POINTER:
        if (!update_read_pointer_new(s))
            return false;
        PointerNew();
        return true;
    default:
        return true;
    }
}

// ---- readers (MS-RDPBCGR 2.2.9.1.1.4.2 - 2.2.9.1.1.4.6) ---------------------

bool rdpPointerUpdate::update_read_pointer_position(wStreamView* s)
{
    uint16_t x = 0, y = 0;
    if (!Stream_Read_U16(s, x) || !Stream_Read_U16(s, y))
        return false;
    m_position.xPos = x;
    m_position.yPos = y;
    return true;
}

bool rdpPointerUpdate::update_read_pointer_system(wStreamView* s)
{
    uint32_t type = 0;
    if (!Stream_Read_U32(s, type))
        return false;
    m_system.type = type;
    return true;
}

bool rdpPointerUpdate::update_read_pointer_color(wStreamView* s)
{
    return read_color_record(s, kColorPointerXorBpp);
}

bool rdpPointerUpdate::update_read_pointer_new(wStreamView* s)
{
    uint16_t xorBpp = 0;
    if (!Stream_Read_U16(s, xorBpp))
        return false;
    m_pointer.xorBpp = xorBpp;
    return read_color_record(s, xorBpp);
}

bool rdpPointerUpdate::update_read_pointer_cached(wStreamView* s)
{
    uint16_t index = 0;
    if (!Stream_Read_U16(s, index))
        return false;
    m_cached.cacheIndex = index;
    return true;
}

bool rdpPointerUpdate::refusalStarts()
{
    const bool first = !m_refusing;
    m_refusing = true;
    return first;
}

bool rdpPointerUpdate::read_color_record(wStreamView* s, uint32_t xorBpp)
{
    // TS_COLORPOINTERATTRIBUTE: cacheIndex, hotSpot, width, height,
    // lengthAndMask, lengthXorMask, then the XOR and AND masks.
    m_pointerUsable = false;
    uint16_t v[7] = {};
    for (uint16_t& value : v)
        Stream_Read_U16(s, value);
    if (Stream_ReadFailed(s))
        return false;
    POINTER_COLOR_UPDATE& p = m_pointer.colorPtrAttr;
    const uint32_t width = v[3], height = v[4];
    const uint32_t lengthAndMask = v[5], lengthXorMask = v[6];
    // Masks that run past the update leave no pointer to build. The update
    // (fast-path) or PDU (slow path) has its own length, so the next one is
    // still found: the pointer is refused and the rest read on.
    const uint8_t* xorData = Stream_Pointer(s);
    const uint8_t* andData = xorData;
    if (!Stream_SafeSkip(s, lengthXorMask) || (andData = Stream_Pointer(s), !Stream_SafeSkip(s, lengthAndMask))) {
        if (refusalStarts())
            qWarning().noquote() << Q_FUNC_INFO << "pointer refused: masks of" << lengthXorMask << "(XOR) and"
                                 << lengthAndMask << "(AND) bytes run past the update"
                                 << kFurtherRefusals;
        return true;
    }
    // TS_COLORPOINTERATTRIBUTE's optional pad byte.
    if (Stream_Left(s) > 0)
        Stream_Skip(s, 1);
    // A mask length of 0 with bytes behind the masks: the mask is there,
    // uncounted, and the other one was read from its bytes.
    const size_t left = Stream_Left(s);
    if ((lengthXorMask == 0 || lengthAndMask == 0) && left > 0) {
        if (refusalStarts())
            qWarning().noquote() << Q_FUNC_INFO << "pointer refused: masks of" << lengthXorMask << "(XOR) and"
                                 << lengthAndMask << "(AND) bytes leave" << left << "bytes of the update unread"
                                 << kFurtherRefusals;
        Stream_Skip(s, left);
        return true;
    }

    p.cacheIndex = v[0];
    p.xPos = v[1] < width ? v[1] : 0;
    p.yPos = v[2] < height ? v[2] : 0;
    p.width = width;
    p.height = height;

    // The drawing surface builds the shape from masks of exactly the sizes
    // width, height and depth give; shorter ones would have it read past
    // them, and a depth outside the protocol's has no size at all.
    const uint64_t xorNeeded = pointer_mask_length(width, height, xorBpp);
    const uint64_t andNeeded = pointer_mask_length(width, height, 1);
    // A mask of another length (shorter, or longer: bytes of the next
    // field taken as the mask's) is no mask of this pointer.
    const bool xorWrong = lengthXorMask != 0 && lengthXorMask != xorNeeded;
    const bool andWrong = lengthAndMask != 0 && lengthAndMask != andNeeded;
    // The largest pointer a client announces it takes (MS-RDPBCGR
    // 2.2.9.1.1.4.4): a larger one gets no shape, and the update, read in
    // full, does not end the PDU it came in.
    if (width > kMaxPointerSize || height > kMaxPointerSize) {
        if (refusalStarts())
            qWarning().noquote() << Q_FUNC_INFO << "pointer refused:" << width << "x" << height
                                 << "is larger than" << kMaxPointerSize << "x" << kMaxPointerSize
                                 << kFurtherRefusals;
        p.lengthXorMask = p.lengthAndMask = 0;
        p.xorMaskData = p.andMaskData = nullptr;
        return true;
    }
    if (!xor_bpp_valid(xorBpp) || xorWrong || andWrong) {
        if (refusalStarts())
            qWarning().noquote() << Q_FUNC_INFO << "pointer refused:" << width << "x" << height << "at" << xorBpp
                                 << "bpp needs an XOR mask of" << xorNeeded << "and an AND mask of" << andNeeded
                                 << "bytes; the update has" << lengthXorMask << "and" << lengthAndMask
                                 << kFurtherRefusals;
        p.lengthXorMask = p.lengthAndMask = 0;
        p.xorMaskData = p.andMaskData = nullptr;
        return true;
    }
    m_refusing = false;
    take_mask(m_xorMask, xorData, lengthXorMask, xorNeeded);
    take_mask(m_andMask, andData, lengthAndMask, andNeeded);
    p.lengthXorMask = uint32_t(m_xorMask.size());
    p.lengthAndMask = uint32_t(m_andMask.size());
    p.xorMaskData = m_xorMask.data();
    p.andMaskData = m_andMask.data();
    m_pointerUsable = true;
    return true;
}

void rdpPointerUpdate::take_mask(std::vector<uint8_t>& buffer, const uint8_t* data, uint32_t length,
                                 uint64_t needed)
{
    // A pointer without one of its masks gets an empty (all-zero) one, never
    // what the previous pointer left in the buffer.
    if (length == 0) {
        buffer.assign(size_t(needed), 0);
        return;
    }
    buffer.resize(length);
    std::memcpy(buffer.data(), data, length);
}

// ---- handlers ---------------------------------------------------------------

void rdpPointerUpdate::PointerPosition()
{
    const int x = int(m_position.xPos), y = int(m_position.yPos);
    gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_move_pointer(x, y); });
}

void rdpPointerUpdate::PointerSystem()
{
    if (m_system.type == SYSPTR_NULL)
        PointerNull();
    else
        PointerDefault();
}

void rdpPointerUpdate::PointerNull()
{
    gdi_call(m_surface, [](IRdpGdi& gdi) { gdi.ui_set_null_cursor(); });
}

void rdpPointerUpdate::PointerDefault()
{
    gdi_call(m_surface, [](IRdpGdi& gdi) { gdi.ui_set_default_cursor(); });
}

void rdpPointerUpdate::PointerColor()
{
    m_pointer.xorBpp = kColorPointerXorBpp;
    PointerNew();
}

void rdpPointerUpdate::PointerNew()
{
    if (!m_pointerUsable)
        return;
    gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_create_cursor(m_pointer); });
}

void rdpPointerUpdate::PointerCached()
{
    const uint16_t index = uint16_t(m_cached.cacheIndex);
    gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_set_cursor(index); });
}
