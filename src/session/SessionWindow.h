#pragma once

// The window of a connection: the desktop size a connection starts with
// (from the settings, else the local screen), the browser's view size in
// the connection record, the drawing surface's screen image, and the
// resizes either side asks for. It reads the current context and the
// connection record and draws through the parts of the view it is made
// with.

#include "gateway/session/IHostDesktop.h"
#include "session/SessionSeamlessParts.h"
#include "session/SessionSurfaces.h"

#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <utility>

class RdpApiControl;
class SessionBrowserReports;
class SessionStateMachine;
class rdpContext;
struct SessionConnectionRecord;
class rdpSettings;

class SessionWindow final : public IHostDesktop {
public:
    struct View {
        const std::shared_ptr<rdpContext>& context;
        // The browser session's control family: the desktop size it is told.
        const std::weak_ptr<RdpApiControl>& control;
        SessionConnectionRecord& record;
        // Both made in the session's init(); read per use.
        const SessionSurfaces& surfaces;
        const SessionSeamlessParts& seamless;
        SessionBrowserReports& reports;
        // Told when the window cannot be made; outlives the window.
        SessionStateMachine* machine;
        // Releases what the current context's connection holds.
        std::function<void(rdpContext&)> releaseResources;
    };

    explicit SessionWindow(View view) : m_view(std::move(view)) {}
    SessionWindow(const SessionWindow&) = delete;
    SessionWindow& operator=(const SessionWindow&) = delete;

    // A new connection: its first activation tells the browser its size.
    void newConnection()
    {
        m_shownBefore = m_shownBefore || m_desktopSizeShown.isValid();
        m_desktopSizeShown = QSize();
    }
    // True once after a new connection's first activation told the browser
    // its desktop, which the browser starts blank, while the screen image
    // kept what an earlier connection drew there.
    bool takePictureLost() { return std::exchange(m_pictureLost, false); }

    bool ui_init();
    void ui_deinit();
    bool ui_create_window();
    void ui_destroy_window();
    // The desktop of the current settings as (0, 0, width - 1, height - 1);
    // (0, 0, -1, -1) without a context. The argument is not used.
    QRect get_workarea_geometry(int screen) const;
    QRect get_screen_geometry(int screen) const;
    static int ScreenWidth(const QRect& r) { return r.right() - r.left() + 1; }
    static int ScreenHeight(const QRect& r) { return r.bottom() - r.top() + 1; }
    // Clears the two low bits.
    static int AdjustAlignToFour(int value) { return value & ~3; }

    // The browser asks for a desktop size; OnResizeDesktop takes it to the
    // host.
    void SetResizeDesktop(unsigned width, unsigned height) override;
    // The browser's display state: colour depth, width and height.
    void setDisplayState(int depth, int width, int height) override;
    bool OnResizeDesktop();
    // The host changed the desktop size: the drawing surface follows (the
    // surface calls ui_resize_window back).
    void DesktopResize();
    void ui_resize_window();
    // The local view follows the host's desktop size: a plain desktop (the
    // seamless type 1) not in full screen.
    bool can_resize_local_screen() const;

private:
    std::shared_ptr<rdpSettings> settings() const;

    View m_view;
    // The desktop size the browser was last told on this connection;
    // invalid before its first activation.
    QSize m_desktopSizeShown;
    // An earlier connection told the browser a desktop.
    bool m_shownBefore = false;
    // The browser lacks the kept picture until the whole screen goes out.
    bool m_pictureLost = false;
};
