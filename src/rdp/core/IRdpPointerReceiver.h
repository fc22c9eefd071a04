#pragma once

// Readers take a view of just their own bytes (wStreamView) and answer
// false when the data is unusable; the callback after a reader applies
// what it just read.

struct wStreamView;

// The pointer updates of one connection (MS-RDPBCGR 2.2.9.1.1.4).
class IRdpPointerReceiver {
public:
    virtual ~IRdpPointerReceiver() = default;
    // A slow-path Pointer data PDU.
    virtual bool update_recv_pointer(wStreamView* s) = 0;
    virtual bool update_read_pointer_position(wStreamView* s) = 0;
    virtual void PointerPosition() = 0;
    virtual bool update_read_pointer_color(wStreamView* s) = 0;
    virtual void PointerColor() = 0;
    virtual bool update_read_pointer_cached(wStreamView* s) = 0;
    virtual void PointerCached() = 0;
    virtual bool update_read_pointer_new(wStreamView* s) = 0;
    virtual void PointerNew() = 0;
    // The fast-path null and default pointer updates, which carry no data
    // (MS-RDPBCGR 2.2.9.1.2.1.5, 2.2.9.1.2.1.6): the drawing surface's
    // ui_set_null_cursor and ui_set_default_cursor.
    virtual void PointerNull() = 0;
    virtual void PointerDefault() = 0;
};
