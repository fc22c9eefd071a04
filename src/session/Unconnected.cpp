/*
 * Answers the RDP core's drawing, pointer, channel and screen calls without a display pipeline.
 * The graphics factory hands out receivers that accept messages and ignore their content, while
 * desktop resizes still reach the session through weak pointers. What is kept is the static
 * channel list, a blank screen image and the monitor rectangles reported.
 */
#include "session/Unconnected.h"

#include "session/RdpSession.h"

namespace {

class UnconnectedUpdate final : public IRdpUpdate {
public:
    explicit UnconnectedUpdate(std::weak_ptr<RdpSession> session) : m_session(std::move(session)) {}
    void update_register_client_callbacks() override {}
    void DesktopResize() override
    {
        // The weak pointer avoids keeping the session alive from here; after its end a resize is
        // ignored.
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            s->DesktopResize();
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
    std::weak_ptr<RdpSession> m_session;
};

// Needs no session, because no pointer message leads to a call back.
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

} // namespace

void UnconnectedSurface::ui_resize_window()
{
    if (const std::shared_ptr<RdpSession> s = m_session.lock())
        s->ui_resize_window();
}

bool UnconnectedChannels::rdpc_client_load_static_channel_addin(const QStringList& description)
{
    // The limit is tested before the search for duplicates, so a full list refuses even a name it
    // already holds.
    if (description.isEmpty() || m_channels.size() >= kMaxChannels)
        return false;
    // Latin-1 gives one byte per character, so this keeps the first seven characters.
    const QByteArray name = description.first().toLatin1().left(7);
    if (name.isEmpty())
        return false;
    // Names are compared after the cut: "channelA" and "channelB" both become "channel", and the
    // second request succeeds without adding an entry.
    for (const rdpChannelDef& c : m_channels)
        if (c.name == name)
            return true;
    rdpChannelDef def;
    def.name = name;
    m_channels.append(def);
    return true;
}

std::shared_ptr<IRdpUpdate> UnconnectedGraphics::update_new(rdpRdp&)
{
    return std::make_shared<UnconnectedUpdate>(m_session);
}

std::shared_ptr<IRdpPointerReceiver> UnconnectedGraphics::pointer_new(rdpRdp&)
{
    return std::make_shared<UnconnectedPointer>();
}

ScreenImageResult UnconnectedSurface::createScreenImage(const QSize& size)
{
    // Sizes out of range are refused before anything is allocated, and the current image stays in
    // place.
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxScreenSide || size.height() > kMaxScreenSide)
        return ScreenImageResult::Failed;
    // An unchanged size keeps the picture as well as the image; only a new size starts blank.
    if (!m_image.isNull() && m_image.size() == size)
        return ScreenImageResult::Kept;
    QImage image(size, QImage::Format_RGB32);
    // QImage is null when its memory cannot be allocated. m_image is replaced only after this
    // test, so a failure leaves the old image usable.
    if (image.isNull())
        return ScreenImageResult::Failed;
    // A new QImage holds undefined pixels; this makes them opaque black.
    image.fill(0xFF000000u);
    m_image = std::move(image);
    return ScreenImageResult::Resized;
}

int UnconnectedJpegCompressor::turbo_jpeg_compress(unsigned char*, int, int, int, const unsigned int*, int, int, int,
                                                   std::string& error)
{
    // Every call fails with this text, and the output buffer is left untouched.
    error = "no JPEG compressor";
    return -1;
}

void UnconnectedSeamless::SaveClientMonitorMetrics(const QRect& rectangle, int flags)
{
    // Entries are appended in call order, repeats included; nothing here clears earlier ones.
    monitors.append(qMakePair(rectangle, flags));
}
