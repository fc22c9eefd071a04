#pragma once

#include <memory>

class IDebugSwitches;
class IDrawingSurface;
class IFrameDetection;
class ISeamlessAgent;

// The parts the RDP session made that the browser side reads: its switches,
// its drawing surface with the frame detector, and the seamless agent.
class ISessionParts {
public:
    virtual ~ISessionParts() = default;

    // The session's debug and tuning switches (display's debug flags).
    virtual IDebugSwitches& debugFlags() = 0;
    // Null until the drawing surface has made one.
    virtual IFrameDetection* frameDetector() = 0;
    // The drawing surface; null while there is none.
    virtual std::shared_ptr<IDrawingSurface> drawingSurface() const = 0;
    // The seamless-window agent inside the remote session; null without one.
    virtual std::shared_ptr<ISeamlessAgent> seamlessAgent() const = 0;
    // The drawing surface's client can show XOR pointers.
    virtual void markXorCursor() = 0;
};
