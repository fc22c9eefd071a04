#pragma once

#include <QString>

// The values of the session's parsed setup text the browser session reads.
struct RdpSetupView {
    int textOnly = 0;
    QString imageCompression;
    QString bulkCompression;
    int renderMode = 0;
};
