#pragma once

// One of the RDP session's stand-ins for the objects of the layers above it
// (session/Unconnected.h tells when they are used).

#include "session/ISessionSeamless.h"

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

#include <cstdint>

// The seamless protocol without an agent: it stores what it is told.
class UnconnectedSeamless final : public ISessionSeamless {
public:
    void SaveScreenCount(int count) override { screenCount = count; }
    void SaveClientMonitorMetrics(const QRect& rectangle, int flags) override;
    void SetLocale(uint32_t localeId) override { locale = localeId; }
    // Without an agent there is nobody to answer, and nothing arrives.
    int SendLvVar(const QString&, const QString&) override { return 0; }
    void ProcessChannelData(wStreamView*) override {}

    int screenCount = 0;
    QList<QPair<QRect, int>> monitors;
    uint32_t locale = 0;
};
