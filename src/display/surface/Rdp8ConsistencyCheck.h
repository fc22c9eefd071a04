#pragma once

// Whether the host draws in the tiled, frame-bracketed way of RDP 8
// graphics: every image inside frame markers, in tiles on a 64-pixel grid
// (a tile at the desktop's right or bottom edge may be shorter). Once
// inconsistent, the check stays so. A frame detector keeps one and feeds
// it the host's frame markers and every paint it is told of.

#include "display/surface/DisplayTypes.h"

#include <QRect>

#include <memory>

class IDisplaySession;

class Rdp8ConsistencyCheck {
public:
    bool consistent() const { return m_consistent; }
    void setNotConsistent() { m_consistent = false; }
    // 0: nothing drawn since the last frame end; 1: only non-image
    // drawing; 2: aligned cached-blit images; 3: other aligned images.
    int state() const { return m_state; }

    // A frame marker: begin (true) or end (false).
    void setInFrame(bool begin);
    // A paint that was reported. The desktop size is read from the session
    // for images only, and only while no RemoteFX stream runs (its tiles
    // are aligned by the stream itself); without the session an image
    // changes nothing.
    void afterDraw(const QRect& area, RdpImageType type, RdpCommand command, bool rfxActive,
                   const std::weak_ptr<IDisplaySession>& session);

private:
    bool m_consistent = true;
    int m_state = 0;
};
