#pragma once

// The movie detector's heat map: the screen in cells of 32 x 32 pixels,
// each with a 32-bit history whose bit k says the cell was painted with
// image content k slices of 25 ms ago. One word covers 800 ms, and its
// number of set bits is the cell's change rate (one bit = 1.25 changes a
// second). A second map of the same shape records movie frames and reports
// cells whose history ran out. Pure: times come in as milliseconds of the
// session's clock; nothing here reads a clock, locks or does I/O.

#include "display/analysis/ScreenMap.h"

#include <cstdint>

#include <QDebug>
#include <QRect>
#include <QString>
#include <QVector>

// A movie frame: a time and the rectangle it painted.
struct MovieFrameInfo {
    int64_t value = 0;
    QRect rect;
};
QDebug operator<<(QDebug stream, const MovieFrameInfo& info);

class MovieDetector {
public:
    using Map = ScreenMap<unsigned int, 32>;
    // Called for each frame-map cell whose history ran out, with the cell's
    // pixel rectangle cut to the screen.
    using ExpiryCallback = void (*)(void* userData, const QRect& cell);

    static constexpr uint64_t kSliceMilliseconds = 25;
    static constexpr int kHistorySlices = 32;

    explicit MovieDetector(ExpiryCallback callback = nullptr, void* userData = nullptr);

    // (0, 0, width - 1, height - 1) of the movie map.
    QRect screenRect() const;

    // Sizes both maps to the screen (doInit with 25 ms slices): a new size
    // clears them and restarts their clocks, the same size keeps both.
    void initMovieMap(int width, int height, uint64_t time);

    // Clears the history of the rectangle's cells.
    void movieMapReset(const QRect& rect);
    // Sets the bit of the time's slice (its age behind the heat slice) in
    // the rectangle's cells; a time 32 or more slices old, or one after the
    // heat slice, marks nothing.
    void movieMapSetSlice(const QRect& rect, uint64_t time);
    // Sets bit 0 (the current slice) in the rectangle's cells.
    void movieMapSetSlice(const QRect& rect);
    // Sets bit 0 in the frame map; the time is not used.
    void recordMovieFrame(const QRect& rect, uint64_t time);

    // Sum of the set bits of the rectangle's cells.
    int movieMapCount(const QRect& rect) const;
    // The largest count among the rectangle's cells (0 when none).
    int movieMapMaxCount(const QRect& rect) const;
    // Cells of the rectangle whose count is at least n.
    int movieMapCountGte(const QRect& rect, int n) const;
    // When clear, sets size entries to 0; then adds 1 to histogram[count]
    // for each cell of the rectangle (33 entries hold every count; counts
    // at or above size are not entered).
    void movieMapHistogram(const QRect& rect, int* histogram, int size, bool clear) const;

    // Whether the rectangle's cells change at least as often as its size
    // allows (10, 7, 2 or 20 changes a second by area); the rate and the
    // limit are kept in lastRate() and lastRateLimit().
    bool isDynamicRegion(const QRect& rect);
    // Whether any frame-map cell of the rectangle holds a frame.
    bool inExistingMovie(const QRect& rect) const;

    // Advance a map's slice clock to time / 25: every word ages by the
    // slices passed (32 or more clear it). A clock that goes back moves
    // nothing; the map waits until time passes its slice again. The frame
    // map reports cells that became empty to the expiry callback.
    void setHeatMapSlice(uint64_t time);
    void setFrameMapSlice(uint64_t time);
    // Both, heat map first.
    void setCurrentSlice(uint64_t time);

    // Writes the movie map as one debug message of showMovieMap.
    void showMovieMap(bool counts) const;
    // The text of that message: a header, then one line per map row, each
    // cell its count (" . " for 0) or, without counts, its word in hex.
    QString movieMapText(bool counts) const;

    double lastRate() const { return m_lastRate; }
    double lastRateLimit() const { return m_lastRateLimit; }
    uint64_t heatSlice() const { return m_heatSlice; }
    uint64_t frameSlice() const { return m_frameSlice; }
    const Map& movieMap() const { return m_movieMap; }
    const Map& frameMap() const { return m_frameMap; }

private:
    template <class Visit>
    void forCells(Map& map, const QRect& rect, Visit visit);
    template <class Visit>
    void forCells(const Map& map, const QRect& rect, Visit visit) const;

    double m_lastRate = 0;
    double m_lastRateLimit = 0;
    ExpiryCallback m_expiryCallback;
    void* m_userData;
    uint64_t m_heatSlice = 0;
    Map m_movieMap;
    Map m_frameMap;
    uint64_t m_frameSlice = 0;
};
