#pragma once

// The transport's TCP end. It owns no socket: it pulls received bytes from
// the session's first connection layer, which has already buffered them,
// and hands sends to that layer.

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

class rdpSettings;

// The TCP end: reads from and writes to the session's first connection layer.
class rdpTcp {
public:
    explicit rdpTcp(std::weak_ptr<rdpSettings> settings) : m_settings(std::move(settings)) {}

    bool connect(const QString& host, unsigned short port);
    // Up to `count` buffered bytes; 0 when nothing is buffered or the
    // session is gone.
    int read(uint8_t* data, int count);
    int write(const uint8_t* data, int count);
    bool disconnect();

    uint32_t bytesBuffered() const { return m_bytesBuffered; }
    int sockfd = 0;  // never used for I/O

private:
    std::weak_ptr<rdpSettings> m_settings;
    uint32_t m_bytesBuffered = 0;
};
