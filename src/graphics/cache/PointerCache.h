#pragma once

// The pointer cache of a connection's cache set. It is made with the set
// and sized by the settings, but pointer shapes are cached by the drawing
// surface, so nothing stores into it.

#include <QCursor>

#include <cstdint>
#include <memory>
#include <vector>

class rdpSettings;

class rdpPointerCache {
public:
    // As many empty entries as the settings' PointerCacheSize (none
    // without settings).
    explicit rdpPointerCache(const rdpSettings* settings);

    uint32_t size() const { return uint32_t(m_cursors.size()); }

private:
    std::vector<std::unique_ptr<QCursor>> m_cursors;
};
