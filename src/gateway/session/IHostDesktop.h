#pragma once

// The host desktop's size and depth as the browser asks for them. The size
// is stored for the next connection (the soft reconnect the browser asks
// for makes one); a running desktop keeps its size.
class IHostDesktop {
public:
    virtual ~IHostDesktop() = default;

    virtual void SetResizeDesktop(unsigned int width, unsigned int height) = 0;
    // The display state: colour depth, width and height.
    virtual void setDisplayState(int depth, int width, int height) = 0;
};
