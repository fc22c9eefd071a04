#pragma once

// What the drawing surface and the display's other parts reach of their
// RDP session, built by the session when it makes its surface. The display
// objects live inside the session (it owns them through its surface) and
// use this view only while a pointer sharing `session`'s life is held.

#include <functional>
#include <memory>

class IDebugSwitches;
class IDisplayBrowser;
class QThread;
class RdpApiControl;
class RdpApiDisplay;
class rdpContext;

struct SessionSurfaceView {
    // The session, as the owner whose life the display's pointers share.
    std::weak_ptr<void> session;
    // The session's connection thread, where the surface lives.
    QThread* thread = nullptr;
    // The session's debug and tuning flags; they live as long as the session.
    IDebugSwitches* debugFlags = nullptr;
    // The browser session, as the session holds it, and the families of its
    // RdpApi object the display sends into, sharing the object's life.
    std::weak_ptr<IDisplayBrowser> browser;
    std::weak_ptr<RdpApiDisplay> display;
    std::weak_ptr<RdpApiControl> control;
    // The current connection's context (null while there is none).
    std::function<std::shared_ptr<rdpContext>()> context;
    // The host changed the desktop size: the session recreates its screen
    // image and reinstalls the frame detector.
    std::function<void()> resizeWindow;
};
