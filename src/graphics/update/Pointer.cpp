#include "graphics/update/Pointer.h"

#include "graphics/update/GdiRoute.h"
#include "runtime/Stream.h"

bool rdpPointerUpdate::skip(wStreamView* s)
{
    Stream_Skip(s, Stream_Left(s));
    return true;
}

void rdpPointerUpdate::PointerNull()
{
    gdi_call(m_context, [](IRdpGdi& gdi) { gdi.ui_set_null_cursor(); });
}

void rdpPointerUpdate::PointerDefault()
{
    gdi_call(m_context, [](IRdpGdi& gdi) { gdi.ui_set_default_cursor(); });
}
