/*
 * Keeps two grids of 32-bit histories, one for image changes and one for movie frames, and answers
 * questions about pixel rectangles from them. Marking sets a bit in the words of the touched
 * cells, advancing the clock shifts the words left until old marks fall off the top, and counting
 * set bits gives the rates. Marks are placed relative to the map's own slice index, so the clock
 * must be advanced before marking or the mark lands in an older slice. Until initMovieMap sizes
 * the maps they have no cells, and marks and queries touch nothing.
 */
#include "display/analysis/MovieDetector.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<unsigned char, 256> makeBitCounts()
{
    std::array<unsigned char, 256> counts{};
    for (int i = 0; i < 256; ++i)
        counts[size_t(i)] = (unsigned char)((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) +
                                            ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
    return counts;
}
// Set bits of a byte; shared read-only by every detector.
constexpr std::array<unsigned char, 256> kBitCount = makeBitCounts();

// Adds the table's counts of the four bytes: 0x80000003 gives 2 + 0 + 0 + 1 = 3. The top byte
// needs no mask because the shift leaves just eight bits.
inline int bitCount(unsigned int word)
{
    return kBitCount[word & 0xFF] + kBitCount[(word >> 8) & 0xFF] + kBitCount[(word >> 16) & 0xFF] +
           kBitCount[word >> 24];
}

// Ages every word by the slices passed since sliceIndex. A shift by 32 or
// more is not defined for a 32-bit word in C++, so such a gap clears it.
// expired(column, row) is called for each word that held history and has
// none left, row by row. Nothing moves when the clock did not go forward.
template <class Expired>
void advance(MovieDetector::Map& map, uint64_t& sliceIndex, uint64_t time, Expired expired)
{
    const uint64_t slice = time / MovieDetector::kSliceMilliseconds;
    // Returning here also keeps the unsigned subtraction below from wrapping to a huge gap that
    // would clear the map.
    if (slice <= sliceIndex)
        return;
    const uint64_t passed = slice - sliceIndex;
    sliceIndex = slice;
    const bool clears = passed >= uint64_t(MovieDetector::kHistorySlices);
    for (int row = 0; row < map.rows; ++row) {
        for (int column = 0; column < map.columns; ++column) {
            unsigned int& word = map.at(column, row);
            // With time 1000 and a stored slice of 38, the new slice is 40 and passed is 2: 0x1
            // becomes 0x4, while 0xC0000000 becomes 0 and is reported as expired.
            const unsigned int old = word;
            word = clears ? 0u : old << passed;
            if (old != 0 && word == 0)
                expired(column, row);
        }
    }
}

} // namespace

QDebug operator<<(QDebug stream, const MovieFrameInfo& info)
{
    QDebugStateSaver saver(stream);
    stream << "<MovieFrameInfo " << info.rect << info.value << ">";
    return stream;
}

MovieDetector::MovieDetector(ExpiryCallback callback, void* userData)
    : m_expiryCallback(callback), m_userData(userData)
{
}

// Before initMovieMap the size is -1, so this is an empty rectangle and queries with it find no
// cells.
QRect MovieDetector::screenRect() const
{
    return QRect(QPoint(0, 0), QPoint(m_movieMap.width - 1, m_movieMap.height - 1));
}

void MovieDetector::initMovieMap(int width, int height, uint64_t time)
{
    doInit(m_movieMap, width, height, time, kSliceMilliseconds, m_heatSlice);
    doInit(m_frameMap, width, height, time, kSliceMilliseconds, m_frameSlice);
}

template <class Visit>
void MovieDetector::forCells(Map& map, const QRect& rect, Visit visit)
{
    int c0 = 0, r0 = 0, c1 = -1, r1 = -1;
    if (!map.cellRange(rect, c0, r0, c1, r1))
        return;
    for (int row = r0; row <= r1; ++row)
        for (int column = c0; column <= c1; ++column)
            visit(map.at(column, row));
}

template <class Visit>
void MovieDetector::forCells(const Map& map, const QRect& rect, Visit visit) const
{
    int c0 = 0, r0 = 0, c1 = -1, r1 = -1;
    if (!map.cellRange(rect, c0, r0, c1, r1))
        return;
    for (int row = r0; row <= r1; ++row)
        for (int column = c0; column <= c1; ++column)
            visit(map.at(column, row));
}

void MovieDetector::movieMapReset(const QRect& rect)
{
    forCells(m_movieMap, rect, [](unsigned int& word) { word = 0; });
}

void MovieDetector::movieMapSetSlice(const QRect& rect, uint64_t time)
{
    const uint64_t slice = time / kSliceMilliseconds;
    if (slice > m_heatSlice)
        return;
    const uint64_t age = m_heatSlice - slice;
    if (age >= uint64_t(kHistorySlices))
        return;
    // With the heat slice at 40, time 950 is slice 38, age 2, and the mark is bit 2 (0x4). A
    // second mark in the same slice changes nothing, so a cell counts at most once per slice.
    const unsigned int bit = 1u << age;
    forCells(m_movieMap, rect, [bit](unsigned int& word) { word |= bit; });
}

void MovieDetector::movieMapSetSlice(const QRect& rect)
{
    forCells(m_movieMap, rect, [](unsigned int& word) { word |= 1u; });
}

void MovieDetector::recordMovieFrame(const QRect& rect, uint64_t)
{
    forCells(m_frameMap, rect, [](unsigned int& word) { word |= 1u; });
}

int MovieDetector::movieMapCount(const QRect& rect) const
{
    int sum = 0;
    forCells(m_movieMap, rect, [&sum](unsigned int word) { sum += bitCount(word); });
    return sum;
}

int MovieDetector::movieMapMaxCount(const QRect& rect) const
{
    int largest = 0;
    forCells(m_movieMap, rect, [&largest](unsigned int word) { largest = std::max(largest, bitCount(word)); });
    return largest;
}

int MovieDetector::movieMapCountGte(const QRect& rect, int n) const
{
    int cells = 0;
    forCells(m_movieMap, rect, [&cells, n](unsigned int word) { cells += bitCount(word) >= n; });
    return cells;
}

void MovieDetector::movieMapHistogram(const QRect& rect, int* histogram, int size, bool clear) const
{
    // Without clear, the counts of several rectangles add up in one histogram.
    if (clear)
        for (int i = 0; i < size; ++i)
            histogram[i] = 0;
    forCells(m_movieMap, rect, [histogram, size](unsigned int word) {
        const int count = bitCount(word);
        if (count < size)
            ++histogram[count];
    });
}

bool MovieDetector::isDynamicRegion(const QRect& rect)
{
    // The area comes from the uncut rectangle, in 64 bits because a product of two int sides can
    // overflow; the rate below averages just the cells inside the map.
    const int64_t area =
        (int64_t(rect.right()) - rect.left() + 1) * (int64_t(rect.bottom()) - rect.top() + 1);
    double limit = 20;
    if (area <= 200000)
        limit = 10;
    else if (area <= 800000)
        limit = 7;
    else if (area <= 100000000)
        limit = 2;
    // A 640 x 480 rectangle has area 307200 and limit 7. With 6 set bits per cell on average its
    // rate is 6 * 1.25 = 7.5, so it is dynamic; with no cells the rate is 0, below each limit.
    int cells = 0;
    forCells(m_movieMap, rect, [&cells](unsigned int) { ++cells; });
    // Average changes a second of a cell over the 800 ms of history.
    m_lastRate = cells > 0 ? double(movieMapCount(rect)) / cells * 1000.0 / 800.0 : 0.0;
    m_lastRateLimit = limit;
    return m_lastRate >= limit;
}

bool MovieDetector::inExistingMovie(const QRect& rect) const
{
    bool found = false;
    forCells(m_frameMap, rect, [&found](unsigned int word) { found = found || word != 0; });
    return found;
}

void MovieDetector::setHeatMapSlice(uint64_t time)
{
    advance(m_movieMap, m_heatSlice, time, [](int, int) {});
}

void MovieDetector::setFrameMapSlice(uint64_t time)
{
    // The last column or row can reach past the screen: at a width of 100 the fourth cell covers
    // 96 to 127 and is reported as 96 to 99.
    const QRect screen(0, 0, m_frameMap.width, m_frameMap.height);
    advance(m_frameMap, m_frameSlice, time, [this, &screen](int column, int row) {
        if (!m_expiryCallback)
            return;
        const int size = Map::kCellSize;
        m_expiryCallback(m_userData, QRect(column * size, row * size, size, size).intersected(screen));
    });
}

void MovieDetector::setCurrentSlice(uint64_t time)
{
    setHeatMapSlice(time);
    setFrameMapSlice(time);
}

QString MovieDetector::movieMapText(bool counts) const
{
    QString text = QStringLiteral("movieMap: %1 %2 x %3 ; 1 = 1.25 fps\n")
                       .arg(m_heatSlice)
                       .arg(m_movieMap.columns)
                       .arg(m_movieMap.rows);
    for (int row = 0; row < m_movieMap.rows; ++row) {
        for (int column = 0; column < m_movieMap.columns; ++column) {
            const unsigned int word = m_movieMap.at(column, row);
            // Four is a minimum width: a word with older marks takes up to eight hex digits and
            // pushes the rest of its row to the right.
            if (!counts)
                text += QStringLiteral("%1 ").arg(word, 4, 16, QLatin1Char(' '));
            else if (word == 0)
                text += QStringLiteral(" . ");
            else
                text += QStringLiteral("%1 ").arg(bitCount(word), 2, 10, QLatin1Char(' '));
        }
        if (row + 1 < m_movieMap.rows)
            text += QLatin1Char('\n');
    }
    return text;
}

void MovieDetector::showMovieMap(bool counts) const
{
    qDebug().noquote().nospace() << "showMovieMap " << movieMapText(counts);
}
