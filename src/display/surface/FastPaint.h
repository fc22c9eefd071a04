#pragma once

// The paint scheduler of a session: a timer-and-position heuristic that
// tells a front end painting a local window when a repaint is due while the
// host is still sending an update. The display's parts of a session make one
// beside the drawing surface and keep it; the browser path does not depend
// on it (frames reach the browser through the frame detector), and the
// drawing surface only restarts its timer at the end of an update.

#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IDisplaySession;

class FastPaint final {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    // clock: the shared timer by default.
    explicit FastPaint(std::weak_ptr<IDisplaySession> session, Clock clock = Clock());

    // Resets every member but the session and the timers.
    void init();

    // True when y is more than 20 pixels above the last update's top or
    // level with it and x not to its right: an update starting again at or
    // above the previous one begins a new screen pass. keep: remember the
    // position; otherwise forget it, so that no position on the screen
    // passes the next test.
    bool should_paint_now(int x, int y, bool keep);
    void check_end_update(const QRect& rect, bool keep);

    void check_and_init_paint_timer();
    void reset_paint_timer();
    void reset_paint_timer_last_recv();
    // Due after 2.5 s, or 50 ms after the last data once 80 ms have passed.
    bool check_paint_timer_for_screen_update();

    bool need_to_paint() const { return m_needToPaint; }
    void set_need_to_paint(bool need) { m_needToPaint = need; }
    void set_PaintEvent_done(bool done) { m_paintEventDone = done; }
    bool paintEventDone() const { return m_paintEventDone; }

    // Tells the browser interface (which draws nothing for either) and
    // stores the state.
    void set_paint_disabled(bool disabled);
    bool paintDisabled() const { return m_paintDisabled; }

    const QRect& pendingArea() const { return m_pendingArea; }
    int lastX() const { return m_lastX; }
    int lastY() const { return m_lastY; }

private:
    int64_t elapsed() const;
    void paint_screen() {}

    std::weak_ptr<IDisplaySession> m_session;
    Clock m_clock;
    QRect m_pendingArea;
    int m_lastX = 0;
    int m_lastY = 0;
    bool m_paintDisabledNotice = false;
    // Unset until first used.
    std::optional<int64_t> m_paintTimerStart;
    int64_t m_lastReceiveTime = 0;
    bool m_paintDisabled = false;
    bool m_paintEventDone = true;
    bool m_needToPaint = false;
};
