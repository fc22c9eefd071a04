// The movie detector's heat map: slices of 25 ms, 32 of history per cell,
// counts, the rate test, and rectangles or clocks the frame detector should
// not pass but might (outside the screen, a clock that goes back, long
// gaps).

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "display/analysis/MovieDetector.h"

namespace {

constexpr uint64_t kSlice = MovieDetector::kSliceMilliseconds;

// Gives the first millisecond of a slice: slice 100 starts at 2500 and lasts through 2524.
uint64_t at(uint64_t slice) { return slice * kSlice; }

// The history of one cell as a bit word: bit 0 is the heat slice and bit n the slice n before it,
// so moving the clock forward shifts the word left.
unsigned int word(const MovieDetector& detector, int column, int row)
{
    return detector.movieMap().at(column, row);
}

// Exactly the pixels of one cell; a rectangle one pixel wider or higher would touch the
// neighbouring cell as well.
QRect cell(int column, int row) { return QRect(column * 32, row * 32, 32, 32); }

} // namespace

TEST(MovieMap, TwentySlicesOfPaintAgeOutAfterThirtyTwo)
{
    MovieDetector detector;
    detector.initMovieMap(640, 480, at(100));
    // The pixels run from 40 to 139 across and 40 to 99 down; dividing by 32 gives the columns and
    // rows, 4 x 3 = 12 cells.
    const QRect rect(40, 40, 100, 60);  // columns 1 ... 4, rows 1 ... 3
    for (uint64_t s = 100; s < 120; ++s) {
        // The clock moves before the mark is made, because a mark later than the heat slice is
        // dropped. The 7 ms offset stays inside the 25 ms slice and must change nothing.
        detector.setCurrentSlice(at(s) + 7);
        detector.movieMapSetSlice(rect, at(s) + 7);
    }
    EXPECT_EQ(20, detector.movieMapMaxCount(rect));
    // This counts cells that reach the threshold, while movieMapCount below adds up the marks of
    // the cells, 12 x 20 = 240.
    EXPECT_EQ(12, detector.movieMapCountGte(detector.screenRect(), 20));
    EXPECT_EQ(12 * 20, detector.movieMapCount(rect));
    EXPECT_EQ(0, detector.movieMapMaxCount(cell(0, 0)));

    // 31 slices after the last paint only that paint is left, in bit 31.
    detector.setCurrentSlice(at(119 + 31));
    EXPECT_EQ(1u << 31, word(detector, 1, 1));
    // One more slice pushes the last mark out of the 32-bit word.
    detector.setCurrentSlice(at(119 + 32));
    EXPECT_EQ(0, detector.movieMapCount(detector.screenRect()));
}

// Gaps of 32 and more need their own handling, since C++ leaves shifting a 32-bit word by 32 or
// more undefined. The largest gap ends at slice UINT64_MAX / kSlice, the last one whose time in
// milliseconds still fits in 64 bits.
TEST(MovieMap, ClockGapsAgeByTheSlicesPassedAndClearFromThirtyTwo)
{
    struct Case {
        uint64_t gap;
        unsigned int word;
    } cases[] = {{0, 1u}, {1, 2u}, {31, 1u << 31}, {32, 0u}, {40, 0u}, {1000000, 0u}, {UINT64_MAX / kSlice - 5, 0u}};
    for (const Case& c : cases) {
        MovieDetector detector;
        detector.initMovieMap(64, 64, at(5));
        detector.movieMapSetSlice(cell(0, 0));
        detector.setCurrentSlice(at(5 + c.gap));
        EXPECT_EQ(c.word, word(detector, 0, 0)) << "gap " << c.gap;
        // The heat slice takes the full gap even when the history is cleared.
        EXPECT_EQ(5 + c.gap, detector.heatSlice());
    }
}

// The clock stands at slice 200 throughout, so a mark lands in the bit given by its age: slice 169
// is 31 back and takes bit 31, while slice 168 no longer fits.
TEST(MovieMap, MarkingAPastSlice)
{
    MovieDetector detector;
    detector.initMovieMap(64, 64, at(200));
    struct Case {
        uint64_t time;
        unsigned int word;
    } cases[] = {
        {at(200), 1u},              // the current slice
        {at(200) + 24, 1u},         // still the current slice
        {at(200 - 31), 1u << 31},   // 31 slices old
        {at(200 - 32), 0u},         // too old
        {0, 0u},
        {at(201), 0u},              // after the heat slice
    };
    for (const Case& c : cases) {
        // All cases share one detector, so the mark of the case before has to be removed first.
        detector.movieMapReset(detector.screenRect());
        detector.movieMapSetSlice(cell(1, 1), c.time);
        EXPECT_EQ(c.word, word(detector, 1, 1)) << c.time;
    }
}

TEST(MovieMap, CellsTouchedByRectanglesInsideAndReachingOutside)
{
    struct Case {
        const char* name;
        // Rectangles built from two points include both corners, so (31, 31) to (32, 32) is 2 x 2
        // pixels and touches four cells; those built from four numbers take a width and a height.
        QRect rect;
        std::vector<QPoint> cells;  // (column, row) of a 100 x 70 screen: 4 x 3 cells
    } cases[] = {
        {"straddles a corner", QRect(QPoint(31, 31), QPoint(32, 32)), {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"one pixel", QRect(63, 64, 1, 1), {{1, 2}}},
        {"the last pixel", QRect(99, 69, 1, 1), {{3, 2}}},
        {"from before the corner", QRect(QPoint(-40, -10), QPoint(40, 5)), {{0, 0}, {1, 0}}},
        {"past the right edge", QRect(QPoint(90, 33), QPoint(5000, 40)), {{2, 1}, {3, 1}}},
        {"past the bottom", QRect(QPoint(0, 65), QPoint(0, 400)), {{0, 2}}},
        {"whole plane", QRect(QPoint(INT_MIN / 2, INT_MIN / 2), QPoint(INT_MAX / 2, INT_MAX / 2)),
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {"right of the screen", QRect(100, 0, 50, 50), {}},
        {"below the screen", QRect(0, 70, 50, 50), {}},
        {"left of the screen", QRect(-50, 0, 50, 50), {}},
        {"empty", QRect(10, 10, 0, 0), {}},
        {"null", QRect(), {}},
    };
    for (const Case& c : cases) {
        MovieDetector detector;
        detector.initMovieMap(100, 70, 0);
        // Partly covered cells count: 100 / 32 rounds up to 4 columns and 70 / 32 to 3 rows.
        ASSERT_EQ(4, detector.movieMap().columns);
        ASSERT_EQ(3, detector.movieMap().rows);
        detector.movieMapSetSlice(c.rect);
        // The total here and the check of each listed cell below together prove that the listed
        // cells, and no others, were marked.
        EXPECT_EQ(int(c.cells.size()), detector.movieMapCountGte(detector.screenRect(), 1)) << c.name;
        for (const QPoint& p : c.cells)
            EXPECT_EQ(1u, word(detector, p.x(), p.y())) << c.name << " cell " << p.x() << "," << p.y();
        // Counting and resetting get the same unclipped rectangle as marking, so all three must
        // agree on the cells it touches.
        EXPECT_EQ(int(c.cells.size()), detector.movieMapCount(c.rect)) << c.name;
        detector.movieMapReset(c.rect);
        EXPECT_EQ(0, detector.movieMapCount(detector.screenRect())) << c.name;
    }
}

// Marking, ageing, counting and the rate test all have to cope with a map that has no cells.
TEST(MovieMap, BeforeItsFirstSizeNothingIsMarked)
{
    MovieDetector detector;
    EXPECT_TRUE(detector.screenRect().isEmpty());
    detector.movieMapSetSlice(QRect(0, 0, 100, 100));
    detector.setCurrentSlice(at(3));
    EXPECT_EQ(0, detector.movieMapCount(QRect(0, 0, 100, 100)));
    EXPECT_FALSE(detector.isDynamicRegion(QRect(0, 0, 100, 100)));
    // Screens of no pixels get no cells.
    detector.initMovieMap(0, 480, 0);
    detector.movieMapSetSlice(QRect(0, 0, 100, 100));
    EXPECT_EQ(0, detector.movieMap().cells.size());
    detector.initMovieMap(-5, -5, 0);
    EXPECT_EQ(0, detector.movieMap().cells.size());
}

// The heat map and the frame map are marked separately, so each one's history and clock is checked
// on its own.
TEST(MovieMap, SameSizeKeepsHistoryAndClocksNewSizeClearsBoth)
{
    MovieDetector detector;
    detector.initMovieMap(640, 480, at(10));
    detector.movieMapSetSlice(cell(2, 2));
    detector.recordMovieFrame(cell(3, 3), at(10));
    detector.setCurrentSlice(at(12));

    // The size is unchanged, so the time 90 is ignored: the clocks stay at 12 and the mark from
    // slice 10 stays in bit 2, the value 4.
    detector.initMovieMap(640, 480, at(90));
    EXPECT_EQ(12u, detector.heatSlice());
    EXPECT_EQ(12u, detector.frameSlice());
    EXPECT_EQ(4u, word(detector, 2, 2));
    EXPECT_TRUE(detector.inExistingMovie(cell(3, 3)));

    // A new size takes the given time for both clocks and starts from empty cells: 800 / 32 = 25
    // columns, and 600 / 32 = 18.75 rounds up to 19 rows.
    detector.initMovieMap(800, 600, at(90));
    EXPECT_EQ(90u, detector.heatSlice());
    EXPECT_EQ(90u, detector.frameSlice());
    EXPECT_EQ(QRect(0, 0, 800, 600), detector.screenRect());
    EXPECT_EQ(25 * 19, detector.movieMap().cells.size());
    EXPECT_EQ(0, detector.movieMapCount(detector.screenRect()));
    EXPECT_FALSE(detector.inExistingMovie(detector.screenRect()));
}

TEST(MovieMap, ClockGoingBackShiftsNothing)
{
    MovieDetector detector;
    detector.initMovieMap(64, 64, at(40));
    detector.movieMapSetSlice(cell(0, 0));
    // Twenty slices back: neither the heat slice nor the word may follow.
    detector.setCurrentSlice(at(20));
    EXPECT_EQ(40u, detector.heatSlice());
    EXPECT_EQ(1u, word(detector, 0, 0));
    // Marks still go by the kept slice; forward again moves from it.
    detector.movieMapSetSlice(cell(0, 0), at(39));
    detector.setCurrentSlice(at(41));
    // Slice 39 was one before the kept slice 40, so its mark made the word binary 11; the step to
    // 41 shifts that to 110, which is 6.
    EXPECT_EQ(0x6u, word(detector, 0, 0));
}

// The limit falls from 10 to 7 to 2 as the area grows, then jumps to 20 above 100000000 pixels. It
// goes by the area of the rectangle as passed: the last row, if cut to this 1920 x 1080 screen,
// would get 2 instead of 20.
TEST(MovieMap, RateLimitsByArea)
{
    struct Case {
        QRect rect;
        double limit;
    } cases[] = {
        {QRect(0, 0, 400, 400), 10},      // 160000
        {QRect(0, 0, 500, 400), 10},      // 200000
        {QRect(0, 0, 1024, 768), 7},      // 786432
        {QRect(0, 0, 1000, 800), 7},      // 800000
        {QRect(0, 0, 1001, 800), 2},
        {QRect(0, 0, 10000, 10000), 2},   // 100000000
        {QRect(0, 0, 10001, 10000), 20},
    };
    MovieDetector detector;
    detector.initMovieMap(1920, 1080, at(0));
    for (const Case& c : cases) {
        // Called for its side effect of storing the limit; the map is still empty, so the answer
        // itself says nothing here.
        detector.isDynamicRegion(c.rect);
        EXPECT_EQ(c.limit, detector.lastRateLimit()) << c.rect.width() << "x" << c.rect.height();
    }

    // Ten changes in 800 ms are 12.5 a second: a movie at 400 x 400 (limit
    // 10), not at 1024 x 768 once the larger area is half still.
    const QRect small(0, 0, 400, 400);
    for (uint64_t s = 1; s <= 10; ++s) {
        detector.setCurrentSlice(at(s));
        detector.movieMapSetSlice(small);
    }
    EXPECT_TRUE(detector.isDynamicRegion(small));
    // The word spans 32 x 25 ms = 0.8 s, so each mark is worth 1.25 a second and ten marks make
    // 12.5.
    EXPECT_DOUBLE_EQ(12.5, detector.lastRate());
    // The marks cover 13 x 13 = 169 of the 768 cells in this rectangle, so the rate must reflect
    // the still cells too and not just the busiest one.
    EXPECT_FALSE(detector.isDynamicRegion(QRect(0, 0, 1024, 768)));
    EXPECT_LT(detector.lastRate(), 7.0);
}

TEST(FrameMap, ExpiredFramesReportTheirCellsCutToTheScreen)
{
    // Collects the reported rectangles through a plain function pointer with a context pointer. It
    // is declared before the detector and so outlives it, which keeps that pointer valid.
    struct Expired {
        std::vector<QRect> cells;
        static void record(void* self, const QRect& rect) { static_cast<Expired*>(self)->cells.push_back(rect); }
    } expired;
    MovieDetector detector(&Expired::record, &expired);
    detector.initMovieMap(100, 70, at(0));
    detector.recordMovieFrame(QRect(90, 40, 10, 5), at(0));  // cells (2, 1) and (3, 1)
    detector.recordMovieFrame(QRect(0, 0, 1, 1), at(0));
    detector.setCurrentSlice(at(1));
    detector.recordMovieFrame(QRect(0, 0, 1, 1), at(1));  // renewed: bits 0 and 1
    // This pixel lies outside the recorded rectangle but in the same cell, and membership goes by
    // whole cells.
    EXPECT_TRUE(detector.inExistingMovie(QRect(95, 35, 1, 1)));

    // The frames of slice 0 are now 32 slices old and expire; the cell renewed in slice 1 is 31
    // old and survives in bit 31.
    detector.setCurrentSlice(at(32));
    ASSERT_EQ(2u, expired.cells.size());
    EXPECT_EQ(QRect(64, 32, 32, 32), expired.cells[0]);
    // Column 3 would reach to x = 127 but is cut to the screen's last pixel, 99; row 1 ends at 63,
    // inside the 70 rows, and stays whole.
    EXPECT_EQ(QRect(QPoint(96, 32), QPoint(99, 63)), expired.cells[1]);
    EXPECT_FALSE(detector.inExistingMovie(QRect(64, 32, 36, 32)));
    EXPECT_TRUE(detector.inExistingMovie(QRect(0, 0, 1, 1)));

    // A jump of 68 slices empties the last cell, which is reported once; the two expired earlier
    // are not reported again.
    detector.setCurrentSlice(at(100));
    ASSERT_EQ(3u, expired.cells.size());
    EXPECT_EQ(QRect(0, 0, 32, 32), expired.cells[2]);
}

// The three cells end up with 2, 1 and 0 marks, so the first three bins each receive one cell.
TEST(MovieMap, HistogramOfCounts)
{
    MovieDetector detector;
    detector.initMovieMap(96, 32, at(0));  // 3 x 1 cells
    detector.movieMapSetSlice(cell(0, 0));
    detector.setCurrentSlice(at(1));
    detector.movieMapSetSlice(cell(0, 0));
    detector.movieMapSetSlice(cell(1, 0));
    // A 32-bit word can hold 0 to 32 marks, which takes 33 bins.
    int histogram[33];
    // The leftover 9s prove that passing true clears the bins before counting.
    std::fill(std::begin(histogram), std::end(histogram), 9);
    detector.movieMapHistogram(detector.screenRect(), histogram, 33, true);
    EXPECT_EQ(1, histogram[0]);
    EXPECT_EQ(1, histogram[1]);
    EXPECT_EQ(1, histogram[2]);
    EXPECT_EQ(0, histogram[3]);
    // With false the cells are added to what the bins already hold, so each of the first three
    // goes from 1 to 2.
    detector.movieMapHistogram(detector.screenRect(), histogram, 33, false);
    EXPECT_EQ(2, histogram[2]);
    // A short histogram takes only the counts it has room for.
    int two[2] = {0, 0};
    // The cell with two marks has no bin here and must be left out, not written past the end.
    detector.movieMapHistogram(detector.screenRect(), two, 2, false);
    EXPECT_EQ(1, two[0]);
    EXPECT_EQ(1, two[1]);
}

TEST(MovieMap, DumpShowsCountsOrWords)
{
    MovieDetector detector;
    detector.initMovieMap(96, 64, at(4));  // 3 x 2 cells
    detector.movieMapSetSlice(cell(1, 0));
    detector.movieMapSetSlice(cell(2, 1), at(0));  // bit 4
    detector.movieMapSetSlice(cell(2, 1));
    // The heading gives the heat slice, then columns by rows. With true, each cell shows its
    // number of marks, and a dot for none.
    EXPECT_EQ(QStringLiteral("movieMap: 4 3 x 2 ; 1 = 1.25 fps\n"
                             " .  1  . \n"
                             " .  .  2 "),
              detector.movieMapText(true));
    // With false, the history words are shown in hexadecimal: bits 4 and 0 of the last cell make
    // 11.
    EXPECT_EQ(QStringLiteral("movieMap: 4 3 x 2 ; 1 = 1.25 fps\n"
                             "   0    1    0 \n"
                             "   0    0   11 "),
              detector.movieMapText(false));
}
