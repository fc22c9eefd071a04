#pragma once

// The pointer updates of one connection (MS-RDPBCGR 2.2.9.1.1.4): the
// slow-path pointer PDU and the fast-path pointer updates are read into the
// records below, and each handler hands its record to the drawing surface
// (position, system pointer, a new shape, a shape from the surface's pointer
// cache). One object per connection, made by the graphics factory; it owns
// the two mask buffers the records point into, kept from one update to the
// next. Connection thread only.

#include "graphics/PointerRecords.h"
#include "rdp/core/GraphicsContract.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class IRdpGdi;

// Without the large pointer capability a colour pointer is at most 96
// pixels a side (MS-RDPBCGR 2.2.9.1.1.4.4); the client never announces it.
constexpr uint32_t kMaxPointerSize = 96;

// Slow-path pointer message types (TS_POINTER_PDU, MS-RDPBCGR 2.2.9.1.1.4).
enum : uint16_t {
    PTR_MSG_TYPE_SYSTEM = 0x0001,
    PTR_MSG_TYPE_POSITION = 0x0003,
    PTR_MSG_TYPE_COLOR = 0x0006,
    PTR_MSG_TYPE_CACHED = 0x0007,
    PTR_MSG_TYPE_POINTER = 0x0008,
};

// System pointer types (MS-RDPBCGR 2.2.9.1.1.4.3).
enum : uint32_t {
    SYSPTR_NULL = 0x00000000,
    SYSPTR_DEFAULT = 0x00007F00,
};

// The bytes a mask of width x height pixels at bpp bits a pixel takes, every
// row padded to an even number of bytes (MS-RDPBCGR 2.2.9.1.1.4.4).
uint64_t pointer_mask_length(uint32_t width, uint32_t height, uint32_t bpp);

class rdpPointerUpdate final : public IRdpPointerReceiver {
public:
    // Hands every pointer record to surface, the session's drawing surface
    // as graphics decoding was handed it.
    explicit rdpPointerUpdate(std::weak_ptr<IRdpGdi> surface) : m_surface(std::move(surface)) {}
    rdpPointerUpdate(const rdpPointerUpdate&) = delete;
    rdpPointerUpdate& operator=(const rdpPointerUpdate&) = delete;

    // A slow-path pointer PDU: message type and padding, then the record of
    // that type, read and handed on; other types are accepted unread.
    bool update_recv_pointer(wStreamView* s) override;

    // Readers: false when the stream lacks the record's fixed fields. A
    // colour record wider or taller than kMaxPointerSize, whose masks run
    // past the stream or are shorter than its size needs, or whose XOR depth
    // is none of MS-RDPBCGR's, is logged as a warning and refused: the
    // reader answers true and its handler draws nothing.
    bool update_read_pointer_position(wStreamView* s) override;
    bool update_read_pointer_system(wStreamView* s);
    bool update_read_pointer_color(wStreamView* s) override;
    bool update_read_pointer_cached(wStreamView* s) override;
    bool update_read_pointer_new(wStreamView* s) override;

    // Handlers: the record just read, to the drawing surface.
    void PointerPosition() override;
    void PointerSystem();
    void PointerNull() override;
    void PointerDefault() override;
    void PointerColor() override;
    void PointerCached() override;
    void PointerNew() override;

    const POINTER_POSITION_UPDATE& position() const { return m_position; }
    const POINTER_SYSTEM_UPDATE& system() const { return m_system; }
    const POINTER_NEW_UPDATE& pointer() const { return m_pointer; }
    const POINTER_CACHED_UPDATE& cached() const { return m_cached; }
    // False after a colour or new pointer record that was refused.
    bool pointerUsable() const { return m_pointerUsable; }

private:
    // The colour pointer attribute at the XOR depth xorBpp.
    bool read_color_record(wStreamView* s, uint32_t xorBpp);
    // Copies a mask of length bytes (needed: what the pointer's size takes)
    // into buffer; an absent mask (length 0) becomes needed zero bytes.
    static void take_mask(std::vector<uint8_t>& buffer, const uint8_t* data, uint32_t length, uint64_t needed);
    // Whether a refused pointer starts a run of them, so that its line is
    // written.
    bool refusalStarts();

    const std::weak_ptr<IRdpGdi> m_surface;
    POINTER_POSITION_UPDATE m_position;
    POINTER_SYSTEM_UPDATE m_system;
    POINTER_NEW_UPDATE m_pointer;
    POINTER_CACHED_UPDATE m_cached;
    bool m_pointerUsable = false;
    std::vector<uint8_t> m_xorMask;
    std::vector<uint8_t> m_andMask;
    // In a run of refused pointers (see refusalStarts).
    bool m_refusing = false;
};
