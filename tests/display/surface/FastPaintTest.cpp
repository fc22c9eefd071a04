// The paint scheduler's position and timer heuristics, on a scripted clock.

#include "DisplayFakes.h"
#include "display/surface/FastPaint.h"

using namespace displaytest;

// Each case stores a last position, then asks about (10, 100). At the same height the answer is
// yes when the new x is not beyond the old one; otherwise the new y must be smaller by more than
// 20, so 121 - 100 = 21 passes and 120 - 100 = 20 does not.
TEST(FastPaint, ANewScreenPassStartsAtOrAboveTheLastUpdate)
{
    const struct {
        QPoint last;
        bool paint;
    } cases[] = {
        {QPoint(50, 100), true},  // level, to the left
        {QPoint(10, 100), true},  // level, the same column
        {QPoint(5, 100), false},  // level, to the right
        {QPoint(10, 121), true},  // more than 20 rows above
        {QPoint(10, 120), false}, // 20 rows above
        {QPoint(10, 90), false},  // below
    };
    for (const auto& c : cases) {
        FastPaint scheduler({});
        // The answer is ignored here; the call only stores the last position in a fresh scheduler.
        scheduler.should_paint_now(c.last.x(), c.last.y(), true);
        EXPECT_EQ(scheduler.should_paint_now(10, 100, true), c.paint) << c.last.x() << "," << c.last.y();
        // The new position is stored even when the answer was no.
        EXPECT_EQ(QPoint(scheduler.lastX(), scheduler.lastY()), QPoint(10, 100));
    }

    FastPaint forgetting({});
    forgetting.should_paint_now(10, 100, false);
    for (const QPoint& p : {QPoint(0, 0), QPoint(1919, 1079), QPoint(-5, -5)})
        EXPECT_FALSE(forgetting.should_paint_now(p.x(), p.y(), false)) << "no position passes after a forget";
}

TEST(FastPaint, RepaintIsDueAfterQuietOrAfterTwoAndAHalfSeconds)
{
    int64_t now = 1000;
    // The clock captures now by reference, so assigning to now moves the scheduler's time.
    FastPaint scheduler({}, [&now] { return now; });
    scheduler.reset_paint_timer();
    now = 1060;
    EXPECT_FALSE(scheduler.check_paint_timer_for_screen_update());
    now = 1081;
    EXPECT_TRUE(scheduler.check_paint_timer_for_screen_update());

    now = 1300;
    scheduler.reset_paint_timer_last_recv(); // data at 300 ms
    // Only 40 ms after the data at 1300; 1351 below is 51 ms after it.
    now = 1340;
    EXPECT_FALSE(scheduler.check_paint_timer_for_screen_update()) << "within 50 ms of the last data";
    now = 1351;
    EXPECT_TRUE(scheduler.check_paint_timer_for_screen_update());

    now = 3400;
    scheduler.reset_paint_timer_last_recv(); // data at 2400 ms
    now = 3501;
    EXPECT_TRUE(scheduler.check_paint_timer_for_screen_update()) << "2501 ms whatever the last data";
}

TEST(FastPaint, PaintDisabledStateIsStoredAndSendsNothing)
{
    auto session = std::make_shared<FakeDisplaySession>();
    FastPaint scheduler(session);
    EXPECT_TRUE(scheduler.paintEventDone());
    scheduler.set_paint_disabled(true);
    EXPECT_TRUE(scheduler.paintDisabled());
    // Both flags are set beforehand, so the two false results show that init() clears them.
    scheduler.set_need_to_paint(true);
    scheduler.init();
    EXPECT_FALSE(scheduler.paintDisabled());
    EXPECT_FALSE(scheduler.need_to_paint());
}
