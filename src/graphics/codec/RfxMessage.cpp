// The region block of a RemoteFX message (MS-RDPRFX 2.2.2.3.3).
#include "graphics/codec/RfxMessage.h"

#include <QDebug>

// Reads a region block into the message's rectangle list, where numRects, not the size of rects,
// says how many entries are valid.
#define RFX_WARN() qWarning().noquote() << Q_FUNC_INFO

bool RFX_MESSAGE::rfx_process_message_region(wStreamView* s)
{
    uint16_t count = 0;
    Stream_SafeSkip(s, 1);  // regionFlags
    Stream_Read_U16(s, count);
    // One check covers both the skip and the read before count is used.
    if (Stream_ReadFailed(s)) {
        numRects = 0;
        return false;
    }
    if (count == 0) {
        RFX_WARN() << "no rects.";
        numRects = 0;
        return true;
    }
    // Checked before the vector grows or a rectangle is read: a count of 3 needs 24 bytes left.
    if (!Stream_CheckAndLogRequiredLengthOfSize("TS_RFX_REGION", s, count, 8)) {
        numRects = 0;
        return false;
    }
    // The vector never shrinks here, so after 5 rectangles and then 2, entries 2 to 4 are stale.
    if (rects.size() < count)
        rects.assign(count, RFX_RECT{});
    for (uint16_t i = 0; i < count; ++i) {
        RFX_RECT& r = rects[i];
        r.x = Stream_Get_U16(s);
        r.y = Stream_Get_U16(s);
        r.width = Stream_Get_U16(s);
        r.height = Stream_Get_U16(s);
    }
    numRects = count;
    return true;
}
