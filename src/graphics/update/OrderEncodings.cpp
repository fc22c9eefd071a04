/*
 * Reads a number of one or two bytes, high byte first, up to 0x7FFF.
 */
#include "graphics/update/OrderEncodings.h"

bool read_two_byte_unsigned(wStreamView* s, uint32_t& value)
{
    uint8_t first = 0, second = 0;
    if (!Stream_Read_U8(s, first))
        return false;
    if (!(first & 0x80)) {
        value = first;
        return true;
    }
    if (!Stream_Read_U8(s, second))
        return false;
    // 0x81 0x02 gives 0x0102.
    value = uint32_t(first & 0x7F) << 8 | second;
    return true;
}
