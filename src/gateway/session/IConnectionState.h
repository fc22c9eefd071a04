#pragma once

#include "gateway/session/RdpSetupView.h"

// How far the connection to the host has come and what its setup allows,
// as the browser side reads and reports it.
class IConnectionState {
public:
    // How far the protocol engine of the connection context has come: no
    // context or no engine, inside the connection sequence, or active (the
    // sequence has finished).
    enum class EngineState { None, Connecting, Active };

    virtual ~IConnectionState() = default;

    // The connection context can be locked (there is a connection); the
    // channels are reached through it.
    virtual bool hasConnectionContext() const = 0;
    virtual EngineState engineState() const = 0;
    // Makes the context's protocol engine active: a client that runs the
    // connection sequence itself reports its end.
    virtual void setEngineActive() = 0;
    // The browser was told that the session is connected (the RDP session's
    // browser-reported flag); cleared when the host connection is lost.
    virtual bool isBrowserReported() const = 0;
    virtual void clearBrowserReported() = 0;
    virtual RdpSetupView setupView() const = 0;
    // The image quality and lossless type of the connection's settings;
    // false while there is no connection context.
    virtual bool connectionImageSettings(int& quality, int& losslessType) const = 0;
    // The file-transfer switches, set from the redirected device options;
    // off until the connection settings turn them on.
    virtual bool fileUploadAllowed() const = 0;
    virtual bool fileDownloadAllowed() const = 0;
    // The user is logged on to the host (a client that runs the connection
    // itself reports it).
    virtual void mark_logged_in() = 0;
};
