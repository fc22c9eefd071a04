#include "channels/agent/ClientMonitorLayout.h"

#include <QtGlobal>

#include <algorithm>

void ClientMonitorLayout::setCount(int count)
{
    m_monitors.resize(size_t(std::max(count, 0)));
}

void ClientMonitorLayout::setMonitor(const QRect& rect, int index)
{
    if (index < 0 || size_t(index) >= m_monitors.size()) {
        qWarning("Client monitor %d ignored: only %zu stored", index, m_monitors.size());
        return;
    }
    // Right and bottom one past the last pixel, in 32-bit arithmetic that
    // cannot overflow.
    tagRECT& r = m_monitors[size_t(index)];
    r.left = rect.left();
    r.top = rect.top();
    r.right = ascii_stream_detail::int32FromBits(uint32_t(rect.right()) + 1u);
    r.bottom = ascii_stream_detail::int32FromBits(uint32_t(rect.bottom()) + 1u);
}
