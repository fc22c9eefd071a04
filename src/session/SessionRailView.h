#pragma once

// What the RemoteApp window state of a connection reaches of its RDP
// session, built by the session; it does not hold the session.

#include <functional>

struct SessionRailView {
    // Tells the session whether remote desktop resizing is enabled; nothing
    // once the session is gone.
    std::function<void(bool enable)> enableRemoteDesktopResize;
};
