#pragma once

// The cell maps of the screen the movie detector keeps: one value per cell,
// sized to the screen; the cell segmentation's own map keeps to the same
// cell limit.

#include <QRect>
#include <QVector>

#include <cstdint>

// One value per cell of CellSize x CellSize pixels, row after row.
template <typename T, int CellSize>
struct ScreenMap {
    static constexpr int kCellSize = CellSize;

    QVector<T> cells;
    int columns = -1;
    int rows = -1;
    int width = -1;
    int height = -1;

    // The cells a pixel rectangle (inclusive coordinates) touches, after the
    // rectangle is cut to the map's screen: false when none. Rectangles
    // reaching outside touch only cells inside the map.
    bool cellRange(const QRect& rect, int& firstColumn, int& firstRow, int& lastColumn, int& lastRow) const
    {
        if (cells.isEmpty())
            return false;
        const QRect inside = rect.intersected(QRect(0, 0, width, height));
        if (inside.isEmpty())
            return false;
        firstColumn = inside.left() / CellSize;
        firstRow = inside.top() / CellSize;
        lastColumn = inside.right() / CellSize;
        lastRow = inside.bottom() / CellSize;
        return true;
    }

    T& at(int column, int row) { return cells[row * columns + column]; }
    const T& at(int column, int row) const { return cells[row * columns + column]; }
};

// A larger screen than any RDP desktop (MS-RDPBCGR 2.2.1.3.2 allows at most
// 32766 pixels a side, about 1 M cells of 32 pixels): such a size makes the
// map empty instead of allocating for it.
constexpr int64_t kScreenMapMaxCells = int64_t(1) << 21;

// When width or height differs from the map's: resizes the map to the
// screen, clears every cell, stores the size and sets sliceIndex to
// time / sliceLength. A screen of no pixels (or beyond kScreenMapMaxCells)
// gets no cells. With the same size it changes nothing, sliceIndex
// included.
template <typename Map>
void doInit(Map& map, int width, int height, uint64_t time, uint64_t sliceLength, uint64_t& sliceIndex)
{
    if (width == map.width && height == map.height)
        return;
    int columns = 0, rows = 0;
    if (width > 0 && height > 0) {
        columns = (width - 1) / Map::kCellSize + 1;
        rows = (height - 1) / Map::kCellSize + 1;
        if (int64_t(columns) * rows > kScreenMapMaxCells)
            columns = rows = 0;
    }
    map.columns = columns;
    map.rows = rows;
    map.cells.fill(0, columns * rows);
    map.width = width;
    map.height = height;
    sliceIndex = time / sliceLength;
}
