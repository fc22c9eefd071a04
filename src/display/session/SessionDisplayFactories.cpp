#include "display/session/SessionDisplayFactories.h"

#include "display/FerrowJpeg.h"
#include "display/surface/DisplaySession.h"
#include "display/surface/FastPaint.h"
#include "display/surface/RdpGdi.h"
#include "display/surface/SessionDebugFlags.h"
#include "gateway/session/PortavoSession.h"
#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/Graphics.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "session/RdpSession.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// The display's view of one RDP session. Every pointer to it shares the
// session's life (an aliasing pointer of the session), so whoever locked
// one holds the session while it uses the view.
class RdpSessionDisplay : public DisplaySession {
public:
    explicit RdpSessionDisplay(RdpSession& session) : m_session(session) {}

    ClassificationSettings classificationSettings() const override
    {
        return ::classificationSettings(m_session.debugFlags());
    }
    FerrowJpeg* jpegCompressor() override { return m_jpeg.get(); }
    void writeConnectionLog(const QString& text) override
    {
        if (const std::shared_ptr<PortavoSession> browser = m_session.browserSession().lock())
            browser->socket().writeLog(text);
    }
    QSize desktopSize() const override
    {
        const rdpState& state = m_session.displayState();
        return QSize(state.Width, state.Height);
    }
    IDebugSwitches& debugFlags() override { return m_session.debugFlags(); }
    std::weak_ptr<PortavoSession> browserSession() const override { return m_session.browserSession(); }
    std::weak_ptr<RdpApi> rdpApi() const override { return m_session.rdpApi(); }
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
    void ui_resize_window() override { m_session.ui_resize_window(); }
    bool resetPaintTimer() override
    {
        const std::shared_ptr<FastPaint> scheduler = m_paintScheduler.lock();
        if (!scheduler)
            return false;
        scheduler->reset_paint_timer();
        return true;
    }

    // The session's compressor and scheduler, once made.
    std::shared_ptr<FerrowJpeg> m_jpeg;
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

    RdpSession& m_session;
};

// The display objects of one session that the session holds through its
// surface: the view and the surface (made after the view, so destroyed
// before it).
struct DisplayParts {
    DisplayParts(const std::shared_ptr<RdpSession>& owner)
        : session(owner), canceller(owner->sessionCancellerAdapter().get()), view(*owner)
    {
    }
    // A view pointer that shares the session's life.
    std::weak_ptr<DisplaySession> viewLink() const
    {
        const std::shared_ptr<RdpSession> owner = session.lock();
        return owner ? std::shared_ptr<DisplaySession>(owner, const_cast<RdpSessionDisplay*>(&view))
                     : std::weak_ptr<DisplaySession>();
    }

    const std::weak_ptr<RdpSession> session;
    const ISessionCanceller* const canceller;
    RdpSessionDisplay view;
    std::unique_ptr<RdpGdi> surface;
};

// The session layer makes the surface, the compressor and the scheduler of
// a session one after another, each with its own handle of the session (the
// session itself, or the canceller it forwards to its state machine). The
// parts made first are found again by either handle, so that the later
// objects join them. Sessions live on many connection threads at once.
class PartsRegistry {
public:
    void add(const std::shared_ptr<DisplayParts>& parts)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_parts.erase(std::remove_if(m_parts.begin(), m_parts.end(),
                                     [](const std::weak_ptr<DisplayParts>& p) { return p.expired(); }),
                      m_parts.end());
        m_parts.push_back(parts);
    }
    // A live session's parts only: an address is reused once its session
    // is gone.
    std::shared_ptr<DisplayParts> bySession(const RdpSession* session)
    {
        return find([session](const DisplayParts& p) { return p.session.lock().get() == session; });
    }
    std::shared_ptr<DisplayParts> byCanceller(const ISessionCanceller* canceller)
    {
        return find([canceller](const DisplayParts& p) { return !p.session.expired() && p.canceller == canceller; });
    }

private:
    template <typename Match>
    std::shared_ptr<DisplayParts> find(Match match)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const std::weak_ptr<DisplayParts>& weak : m_parts) {
            std::shared_ptr<DisplayParts> parts = weak.lock();
            if (parts && match(*parts))
                return parts;
        }
        return nullptr;
    }

    std::mutex m_mutex;
    std::vector<std::weak_ptr<DisplayParts>> m_parts;
};

} // namespace

SessionDisplayFactories makeSessionDisplayFactories(FrameDetectorFactory detectors)
{
    const auto registry = std::make_shared<PartsRegistry>();
    SessionDisplayFactories factories;

    factories.makeDebugFlags = []() -> std::unique_ptr<IDebugSwitches> { return std::make_unique<SessionDebugFlags>(); };

    factories.makeSurface = [registry, detectors](std::weak_ptr<RdpSession> weak) -> SessionSurfaces {
        const std::shared_ptr<RdpSession> session = weak.lock();
        if (!session)
            return SessionSurfaces();
        const auto parts = std::make_shared<DisplayParts>(session);
        // On the session's connection thread, whichever thread makes it.
        parts->surface = std::make_unique<RdpGdi>(parts->viewLink(), detectors, session->thread());
        parts->view.m_surface = parts->surface.get();
        registry->add(parts);
        const std::shared_ptr<RdpGdi> surface(parts, parts->surface.get());
        return SessionSurfaces{surface, surface, surface};
    };

    factories.makeJpeg = [registry](std::weak_ptr<ISessionCanceller> weak) -> std::shared_ptr<ISessionJpegCompressor> {
        const std::shared_ptr<ISessionCanceller> canceller = weak.lock();
        auto jpeg = std::make_shared<FerrowJpeg>(weak);
        if (canceller) {
            if (const std::shared_ptr<DisplayParts> parts = registry->byCanceller(canceller.get()))
                parts->view.m_jpeg = jpeg;
        }
        return jpeg;
    };

    factories.makePaintScheduler = [registry](std::weak_ptr<RdpSession> weak) -> std::shared_ptr<SessionPaintScheduler> {
        const std::shared_ptr<RdpSession> session = weak.lock();
        const std::shared_ptr<DisplayParts> parts = session ? registry->bySession(session.get()) : nullptr;
        auto scheduler = std::make_shared<FastPaint>(parts ? parts->viewLink() : std::weak_ptr<DisplaySession>());
        if (parts)
            parts->view.m_paintScheduler = scheduler;
        return scheduler;
    };
    return factories;
}
