#include "display/session/SessionDisplayFactories.h"

#include "display/surface/IDisplaySession.h"
#include "display/surface/FastPaint.h"
#include "display/surface/RdpGdi.h"
#include "display/surface/SessionDebugFlags.h"
#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/IDisplayBrowser.h"
#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/Graphics.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "session/SessionSurfaceView.h"

namespace {

// The display's view of one RDP session. Every pointer to it shares the
// session's life (an aliasing pointer of the session), so whoever locked
// one holds the session while it uses the view.
class RdpSessionDisplay : public IDisplaySession {
public:
    explicit RdpSessionDisplay(SessionSurfaceView session) : m_session(std::move(session)) {}

    ClassificationSettings classificationSettings() const override
    {
        return ::classificationSettings(*m_session.debugFlags);
    }
    std::shared_ptr<IImageCompressor> jpegCompressor() override
    {
        // The browser session's own, sharing its life.
        const std::shared_ptr<IDisplayBrowser> browser = m_session.browser.lock();
        return browser ? std::shared_ptr<IImageCompressor>(browser, &browser->imageCompressor()) : nullptr;
    }
    void writeConnectionLog(const QString& text) override
    {
        if (const std::shared_ptr<IDisplayBrowser> browser = m_session.browser.lock())
            browser->writeConnectionLog(text);
    }
    // The size the screen image was made with, not the one last announced:
    // a size the image refused would size the detector's maps and the
    // classifier's for a screen that is not there. None before the first
    // image.
    QSize desktopSize() const override
    {
        return m_surface ? m_surface->painter().screenImage().size() : QSize();
    }
    IDebugSwitches& debugFlags() override { return *m_session.debugFlags; }
    std::weak_ptr<IDisplayBrowser> browserSession() const override { return m_session.browser; }
    std::weak_ptr<RdpApiDisplay> displayApi() const override { return m_session.display; }
    std::weak_ptr<RdpApiControl> controlApi() const override { return m_session.control; }
    bool nativePassThrough() const override
    {
        const std::shared_ptr<rdpContext> context = m_session.context();
        return context && context->rdp() && context->rdp()->passThrough;
    }
    std::shared_ptr<rdpBrushCache> brushCache() const override
    {
        const std::shared_ptr<rdpConnectionGraphics> connection = currentConnection();
        const std::shared_ptr<rdpCache> cache = connection ? connection->cache : nullptr;
        return cache && cache->brush ? std::shared_ptr<rdpBrushCache>(cache, cache->brush.get()) : nullptr;
    }
    std::shared_ptr<const uint32_t> palette() const override
    {
        // Held through the connection's graphics state, which owns the
        // converter, not through the context.
        const std::shared_ptr<rdpConnectionGraphics> connection = currentConnection();
        const std::shared_ptr<rdpGraphics> graphics = connection ? connection->graphics : nullptr;
        CLRCONV* clrconv = graphics ? graphics->clrconv() : nullptr;
        return clrconv ? std::shared_ptr<const uint32_t>(graphics, clrconv->palette) : nullptr;
    }
    void ui_resize_window() override { m_session.resizeWindow(); }
    bool resetPaintTimer() override
    {
        const std::shared_ptr<FastPaint> scheduler = m_paintScheduler.lock();
        if (!scheduler)
            return false;
        scheduler->reset_paint_timer();
        return true;
    }

    // The session's paint scheduler (the parts own it).
    std::weak_ptr<FastPaint> m_paintScheduler;
    // The session's drawing surface, once made (graphics decoding tells it
    // of every connection's graphics state).
    const RdpGdi* m_surface = nullptr;

private:
    // The graphics state of the session's current connection: the one the
    // surface was last told of, while it belongs to the session's context.
    std::shared_ptr<rdpConnectionGraphics> currentConnection() const
    {
        const std::shared_ptr<rdpContext> context = m_session.context();
        std::shared_ptr<rdpConnectionGraphics> connection = m_surface ? m_surface->connectionGraphics() : nullptr;
        return context && connection && &connection->context() == context.get() ? connection : nullptr;
    }

    const SessionSurfaceView m_session;
};

// The display objects of one session that the session holds through its
// surface: the view, the surface and the paint scheduler, whose timer the
// view restarts at the end of every update (made after the view, so
// destroyed before it).
struct DisplayParts {
    explicit DisplayParts(const SessionSurfaceView& owner) : session(owner.session), view(owner) {}
    // A view pointer that shares the session's life.
    std::weak_ptr<IDisplaySession> viewLink() const
    {
        const std::shared_ptr<void> owner = session.lock();
        return owner ? std::shared_ptr<IDisplaySession>(owner, const_cast<RdpSessionDisplay*>(&view))
                     : std::weak_ptr<IDisplaySession>();
    }

    const std::weak_ptr<void> session;
    RdpSessionDisplay view;
    std::unique_ptr<RdpGdi> surface;
    std::shared_ptr<FastPaint> paintScheduler;
};

} // namespace

SessionDisplayFactories makeSessionDisplayFactories(FrameDetectorFactory detectors)
{
    SessionDisplayFactories factories;

    factories.makeDebugFlags = []() -> std::unique_ptr<IDebugSwitches> { return std::make_unique<SessionDebugFlags>(); };

    factories.makeSurface = [detectors](SessionSurfaceView view) -> SessionSurfaces {
        const std::shared_ptr<void> session = view.session.lock();
        if (!session)
            return SessionSurfaces();
        const auto parts = std::make_shared<DisplayParts>(view);
        // On the session's connection thread, whichever thread makes it.
        parts->surface = std::make_unique<RdpGdi>(parts->viewLink(), detectors, view.thread);
        parts->paintScheduler = std::make_shared<FastPaint>(parts->viewLink());
        parts->view.m_paintScheduler = parts->paintScheduler;
        parts->view.m_surface = parts->surface.get();
        const std::shared_ptr<RdpGdi> surface(parts, parts->surface.get());
        return SessionSurfaces{surface, surface, surface};
    };

    return factories;
}
