#pragma once

// The variable-length field encodings the drawing orders share.

#include "runtime/Stream.h"

#include <cstdint>

// TWO_BYTE_UNSIGNED_ENCODING (MS-RDPEGDI 2.2.2.2.1.2.1.2): one byte below
// 0x80, else 15 bits over two bytes. False when the bytes run out.
bool read_two_byte_unsigned(wStreamView* s, uint32_t& value);
