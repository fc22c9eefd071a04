#pragma once

// A contract of the virtual channels towards the RDP session
// (session/ChannelContract.h).

#include <QRect>
#include <QString>

#include <cstdint>

struct wStreamView;

// The seamless-window protocol object of a session as the session uses it.
class ISessionSeamless {
public:
    virtual ~ISessionSeamless() = default;
    // Stores the client's monitor count.
    virtual void SaveScreenCount(int count) = 0;
    // Stores one client monitor rectangle (inclusive right and bottom) with
    // its flags.
    virtual void SaveClientMonitorMetrics(const QRect& rectangle, int flags) = 0;
    // Asks the agent in the remote session to switch the keyboard layout.
    virtual void SetLocale(uint32_t localeId) = 0;
    // Answers the agent's variable query at once; 0.
    virtual int SendLvVar(const QString& name, const QString& value) = 0;
    // One complete message the agent wrote on its channel ("ZODAZOR"), as
    // the channel manager of the session's current connection hands it on.
    virtual void ProcessChannelData(wStreamView* message) = 0;
};
