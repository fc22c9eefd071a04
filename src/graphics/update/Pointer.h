#pragma once

// The pointer updates of one connection as far as they are handled here:
// the null and default system pointers reach the drawing surface; the
// pointer records themselves (position, colour, new, cached; MS-RDPBCGR
// 2.2.9.1.1.4) are accepted and left unread, so that a host's pointer
// updates never end its connection before the pointer reader exists.

#include "rdp/core/GraphicsContract.h"

class rdpContext;

class rdpPointerUpdate : public IRdpPointerReceiver {
public:
    explicit rdpPointerUpdate(rdpContext& context) : m_context(context) {}

    bool update_recv_pointer(wStreamView* s) override { return skip(s); }
    bool update_read_pointer_position(wStreamView* s) override { return skip(s); }
    void PointerPosition() override {}
    bool update_read_pointer_color(wStreamView* s) override { return skip(s); }
    void PointerColor() override {}
    bool update_read_pointer_cached(wStreamView* s) override { return skip(s); }
    void PointerCached() override {}
    bool update_read_pointer_new(wStreamView* s) override { return skip(s); }
    void PointerNew() override {}
    void PointerNull() override;
    void PointerDefault() override;

private:
    static bool skip(wStreamView* s);

    rdpContext& m_context;
};
