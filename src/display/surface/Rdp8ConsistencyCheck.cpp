#include "display/surface/Rdp8ConsistencyCheck.h"

#include "display/surface/IDisplaySession.h"

namespace {

// RDP 8 graphics tiles the screen in squares of this side.
constexpr int kRdp8Tile = 64;

// An edge of a tile: on the grid, or a whole number of tiles long unless
// it ends at the desktop's edge.
bool alignedSpan(int start, int length, int end, int desktopLength)
{
    return start % kRdp8Tile == 0 && (length % kRdp8Tile == 0 || end + 1 == desktopLength);
}

} // namespace

void Rdp8ConsistencyCheck::setInFrame(bool begin)
{
    if (!m_consistent)
        return;
    if (!begin) {
        m_state = 0;
        return;
    }
    // Something was drawn outside any frame.
    if (m_state != 0)
        setNotConsistent();
}

void Rdp8ConsistencyCheck::afterDraw(const QRect& area, RdpImageType type, RdpCommand command, bool rfxActive,
                                     const std::weak_ptr<IDisplaySession>& session)
{
    if (!m_consistent)
        return;
    if (type == IMAGE_NONE) {
        if (command == RDP_CLIENT_SIDE_CAPTURE)
            return;
        // Non-image drawing after images of the same frame.
        if (m_state >= 2)
            setNotConsistent();
        else
            m_state = 1;
        return;
    }
    std::shared_ptr<IDisplaySession> locked = session.lock();
    if (!locked)
        return;
    if (!rfxActive) {
        const QSize desktop = locked->desktopSize();
        if (!alignedSpan(area.left(), area.width(), area.right(), desktop.width())
            || !alignedSpan(area.top(), area.height(), area.bottom(), desktop.height())) {
            setNotConsistent();
            return;
        }
    }
    m_state = command == RDP_MEMBLT && m_state != 3 ? 2 : 3;
}
