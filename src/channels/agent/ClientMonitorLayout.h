#pragma once

// The client's monitor layout as the browser gateway reports it, kept for
// the seamless-window agent: a count, then one rectangle per index.

#include "channels/seamless/AsciiStream.h"

#include <QRect>

#include <vector>

class ClientMonitorLayout {
public:
    void setCount(int count);
    // Stores the rectangle (inclusive right and bottom) at index, which must
    // be below the count; right and bottom are kept one past the last pixel.
    void setMonitor(const QRect& rect, int index);
    const std::vector<tagRECT>& monitors() const { return m_monitors; }

private:
    std::vector<tagRECT> m_monitors;
};
