#pragma once

// The host desktop's size and depth as the browser asks for them.
class IHostDesktop {
public:
    virtual ~IHostDesktop() = default;

    virtual void SetResizeDesktop(unsigned int width, unsigned int height) = 0;
    virtual bool canResizeRemoteDesktop() const = 0;
    // The display state: colour depth, width and height.
    virtual void setDisplayState(int depth, int width, int height) = 0;
};
