#pragma once

// What the display pipeline (the drawing surface, its frame detectors, the
// paint scheduler and the region classification) needs of its RDP session.
// The display layer's adapter over the session layer's RDP session
// implements it; the display objects hold it weakly and lock it per use, so
// that a session that is gone makes only the step that needs it do nothing.

#include "display/analysis/CompressionSegmentation.h"

#include <cstdint>
#include <memory>

class IDisplayBrowser;
class RdpApiControl;
class RdpApiDisplay;
class IDebugSwitches;
class rdpBrushCache;

class IDisplaySession : public IClassificationSession {
public:
    // The session's debug flags; they live as long as the session.
    virtual IDebugSwitches& debugFlags() = 0;
    // The browser session, as the session holds it, and the two families of
    // its RdpApi object the display sends into (the drawing orders and the
    // codec names); each shares the object's life.
    virtual std::weak_ptr<IDisplayBrowser> browserSession() const = 0;
    virtual std::weak_ptr<RdpApiDisplay> displayApi() const = 0;
    virtual std::weak_ptr<RdpApiControl> controlApi() const = 0;
    // The native pass-through flag of the current connection; false while
    // there is no connection context.
    virtual bool nativePassThrough() const = 0;
    // The brush cache of the current connection, whose slots the surface
    // fills from the host's cache brush orders and paints cached pattern
    // blits with; null while there is no connection context or caches.
    // The pointer holds the cache for as long as the caller keeps it.
    virtual std::shared_ptr<rdpBrushCache> brushCache() const = 0;
    // The 256 colours (0xFFRRGGBB) of the current connection's palette, as
    // the host's last palette update or colour table left them; null while
    // there is no connection context or colour converter. Held like the
    // brush cache.
    virtual std::shared_ptr<const uint32_t> palette() const = 0;
    // The host changed the desktop size: the session recreates the screen
    // image at the size of its connection settings and reinstalls the frame
    // detector.
    virtual void ui_resize_window() = 0;
    // Restarts the paint timer of the session's paint scheduler at the end
    // of a host update; false when the session has no scheduler.
    virtual bool resetPaintTimer() = 0;
};
