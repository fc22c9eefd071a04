/*
 * Supplies graphics objects that accept the host's drawing and pointer messages without drawing.
 * The resize callback given to the factory is copied into each connection and from there into each
 * update receiver, whose DesktopResize calls it. That is the one way a message here has an effect
 * outside; pointer receivers come straight from the factory and carry no callback.
 */
#include "session/UnconnectedGraphics.h"


namespace {

class UnconnectedUpdate final : public IRdpUpdate {
public:
    explicit UnconnectedUpdate(std::function<void()> desktopResize) : m_desktopResize(std::move(desktopResize)) {}
    void update_register_client_callbacks() override {}
    void DesktopResize() override
    {
        // Calling an empty std::function throws, so without a callback the resize is ignored.
        if (m_desktopResize)
            m_desktopResize();
    }
    void update_post_connect() override {}
    void update_set_glyph_v2_support(bool) override {}
    bool update_recv(wStreamView*) override { return true; }
    bool update_recv_play_sound(wStreamView*) override { return true; }
    void update_reset_state() override {}
    bool update_recv_orders(wStreamView*, int) override { return true; }
    bool update_read_bitmap(wStreamView*) override { return true; }
    void BitmapUpdate() override {}
    bool update_read_palette(wStreamView*) override { return true; }
    void Palette() override {}
    void Synchronize() override {}
    int update_recv_surfcmds(uint32_t, wStreamView*) override { return 0; }
    void BeginPaint() override {}
    void EndPaint() override {}
    // Nothing was decoded, so there is no frame to acknowledge.
    void SurfaceFrameAcknowledge(uint32_t) override {}

private:
    std::function<void()> m_desktopResize;
};

// Has no state, so one receiver behaves like another and calls may come in any order.
class UnconnectedPointer final : public IRdpPointerReceiver {
public:
    bool update_recv_pointer(wStreamView*) override { return true; }
    bool update_read_pointer_position(wStreamView*) override { return true; }
    void PointerPosition() override {}
    bool update_read_pointer_color(wStreamView*) override { return true; }
    void PointerColor() override {}
    bool update_read_pointer_cached(wStreamView*) override { return true; }
    void PointerCached() override {}
    bool update_read_pointer_new(wStreamView*) override { return true; }
    void PointerNew() override {}
    void PointerNull() override {}
    void PointerDefault() override {}
};

// Keeps its own copy of the callback and gives another to each update, so an update still works
// after its connection is gone. Whatever the callback captures must stay valid as long as any of
// these copies can be called.
class UnconnectedConnection final : public IRdpConnectionGraphics {
public:
    explicit UnconnectedConnection(std::function<void()> desktopResize) : m_desktopResize(std::move(desktopResize)) {}
    std::shared_ptr<IRdpUpdate> update_new(rdpRdp&) override
    {
        return std::make_shared<UnconnectedUpdate>(m_desktopResize);
    }
    // The settings are not kept and nothing is allocated, so cache_free has nothing to release and
    // the two need not be paired.
    void cache_new(std::shared_ptr<rdpSettings>) override {}
    void cache_free() override {}
    // Nothing would paint what the pipeline decodes.
    int rdpgfx_plugin_entry(IDRDYNVC_ENTRY_POINTS*) override { return 1; }

private:
    std::function<void()> m_desktopResize;
};

} // namespace

std::shared_ptr<IRdpConnectionGraphics> UnconnectedGraphics::connection_new(rdpContext&)
{
    // The context is not used: each call makes a separate connection that shares nothing with
    // earlier ones except what the callback refers to.
    return std::make_shared<UnconnectedConnection>(m_desktopResize);
}

std::shared_ptr<IRdpPointerReceiver> UnconnectedGraphics::pointer_new(rdpRdp&)
{
    return std::make_shared<UnconnectedPointer>();
}
