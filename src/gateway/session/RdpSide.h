#pragma once

// The RDP side of one browser session as the families its owners implement,
// each held weakly: the session layer makes them sharing the RDP session's
// life (so they all expire together when it goes), and the browser session
// hands each of its parts the ones it uses. Every use locks its family and
// copes with an expired one.

#include "gateway/session/IBrowserHeartbeat.h"
#include "gateway/session/IConnectionState.h"
#include "gateway/session/IHostClipboard.h"
#include "gateway/session/IHostDesktop.h"
#include "gateway/session/IHostKeyboard.h"
#include "gateway/session/IHostPointer.h"
#include "gateway/session/IHostSound.h"
#include "gateway/session/IHostTraffic.h"
#include "gateway/session/ISessionParts.h"

#include <memory>

struct RdpSide {
    std::weak_ptr<IHostKeyboard> keyboard;
    std::weak_ptr<IHostPointer> pointer;
    std::weak_ptr<IHostTraffic> traffic;
    std::weak_ptr<IHostSound> sound;
    std::weak_ptr<IHostClipboard> clipboard;
    std::weak_ptr<IConnectionState> connection;
    std::weak_ptr<IHostDesktop> desktop;
    std::weak_ptr<IBrowserHeartbeat> heartbeat;
    std::weak_ptr<ISessionParts> parts;

    // One object playing every family (a test's double, a null object), its
    // families sharing its life.
    template <class Side>
    static RdpSide of(const std::shared_ptr<Side>& side)
    {
        return RdpSide{side, side, side, side, side, side, side, side, side};
    }
};
