/*
 * Judges when a repaint is due from two independent signals: where an update starts compared with
 * the last one, and how much time has passed since the paint timer started and since data last
 * arrived. The receive time is stored relative to the timer's start, so whatever restarts the
 * timer also clears it.
 */
#include "display/surface/FastPaint.h"

#include "display/surface/IDisplaySession.h"
#include "gateway/session/RdpApiDisplay.h"
#include "gateway/session/SharedTimer.h"

namespace {

// A forgotten position: no update can start there.
constexpr int kNoPosition = -99999;
// How far above the last update a new pass may start.
constexpr int kNewPassRows = 20;
constexpr int64_t kForcedRepaintMs = 2500;
constexpr int64_t kQuietAfterDataMs = 50;
constexpr int64_t kShortestPaintMs = 80;

} // namespace

FastPaint::FastPaint(std::weak_ptr<IDisplaySession> session, Clock clock)
    : m_session(std::move(session)), m_clock(clock ? std::move(clock) : Clock(&SharedTimerMilliSecondsElapsed))
{
    init();
}

void FastPaint::init()
{
    m_pendingArea = QRect();
    m_lastX = 0;
    m_lastY = 0;
    m_paintDisabledNotice = false;
    m_lastReceiveTime = 0;
    m_paintDisabled = false;
    m_paintEventDone = true;
    m_needToPaint = false;
}

bool FastPaint::should_paint_now(int x, int y, bool keep)
{
    // With the last update at y 100, y 79 starts a new pass and y 80 does not; y 100 does only
    // when x is at or left of the last x.
    const bool now = y < m_lastY - kNewPassRows || (y == m_lastY && x <= m_lastX);
    m_lastX = keep ? x : kNoPosition;
    m_lastY = keep ? y : kNoPosition;
    return now;
}

void FastPaint::check_end_update(const QRect& rect, bool keep)
{
    if (should_paint_now(rect.left(), rect.top(), keep))
        paint_screen();
}

int64_t FastPaint::elapsed() const
{
    // Zero until the timer has been started.
    return m_paintTimerStart ? m_clock() - *m_paintTimerStart : 0;
}

void FastPaint::check_and_init_paint_timer()
{
    if (m_paintTimerStart)
        return;
    m_paintTimerStart = m_clock();
    m_lastReceiveTime = 0;
}

void FastPaint::reset_paint_timer()
{
    // Changes nothing lasting here, as both values are set again below.
    check_and_init_paint_timer();
    m_paintTimerStart = m_clock();
    m_lastReceiveTime = 0;
}

void FastPaint::reset_paint_timer_last_recv()
{
    check_and_init_paint_timer();
    m_lastReceiveTime = elapsed();
}

bool FastPaint::check_paint_timer_for_screen_update()
{
    // The call that starts the timer measures from that moment, so it normally reports nothing
    // due.
    check_and_init_paint_timer();
    const int64_t t = elapsed();
    if (t > kForcedRepaintMs)
        return true;
    // Data last received at 40 ms makes a repaint due after 90 ms; received at 10 ms, the 80 ms
    // minimum decides instead.
    return t > m_lastReceiveTime + kQuietAfterDataMs && t > kShortestPaintMs;
}

void FastPaint::set_paint_disabled(bool disabled)
{
    if (std::shared_ptr<IDisplaySession> session = m_session.lock()) {
        if (std::shared_ptr<RdpApiDisplay> api = session->displayApi().lock()) {
            if (disabled)
                api->DisablePaint();
            else
                api->EnablePaint();
        }
    }
    // Stored even when the session or its display interface is gone.
    m_paintDisabled = disabled;
    m_paintDisabledNotice = false;
}
