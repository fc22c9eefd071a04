/*
 * Decodes one eight-byte rectangle record from a stream.
 */
#include "graphics/codec/GfxSurfaceCommand.h"

int rdpgfx_read_rect16(wStreamView* s, RDPGFX_RECT16* rect)
{
    // One check covers all four reads, so short input leaves rect untouched.
    if (!Stream_CheckAndLogRequiredLength("rdpgfx_read_rect16", s, 8))
        return -1;
    rect->left = Stream_Get_U16(s);
    rect->top = Stream_Get_U16(s);
    rect->right = Stream_Get_U16(s);
    rect->bottom = Stream_Get_U16(s);
    return 1;
}
