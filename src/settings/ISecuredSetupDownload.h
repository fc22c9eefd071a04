#pragma once

// The secured copy of a setup: when a setup text names one (a non-empty
// "BrokerData5:s:" connection id), the copy is fetched from the web tier and
// merged into the lines before they are parsed. The download itself belongs
// to a later layer of this library; the setup parser only calls it here.

#include <QStringList>

class ISecuredSetupDownload {
public:
    virtual ~ISecuredSetupDownload() = default;
    // Fetches the copy named by `lines` and merges it; true with `merged`
    // set to the lines to parse, false when the download failed (the setup
    // is then refused).
    virtual bool fetchAndMerge(const QStringList& lines, int timeoutSeconds, bool log,
                               QStringList& merged) = 0;
};
