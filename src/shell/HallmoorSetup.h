#pragma once

#include <QString>

// The process-wide record of the customer URL-scheme parameters, created
// inactive and empty on first use.
struct HallmoorSetup {
    bool active = false;
    QString gatewayAddress;
    QString userName;
    QString host;
    QString extra;

    static HallmoorSetup& activeSetup();
};
