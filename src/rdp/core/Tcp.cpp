/*
 * Carries bytes between the transport and the session's host link. Reading, writing and
 * disconnecting each lock the settings, then the session, and ask it for the link, so no strong
 * reference outlives a call and a session that is gone ends in a logged refusal.
 */
#include "rdp/core/Tcp.h"

#include "rdp/core/CoreLog.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "shell/IHostLink.h"

#include <QByteArray>

bool rdpTcp::connect(const QString&, unsigned short) {
    // The session connected the socket before the RDP client starts.
    return true;
}

int rdpTcp::read(uint8_t* data, int count) {
    auto settings = m_settings.lock();
    if (!settings) {
        RDP_LOG_LOCK_FAILED("read");
        return 0;
    }
    auto session = settings->RdpSession().lock();
    IHostLink* link = session ? session->hostLink() : nullptr;
    if (!link) {
        RDP_LOG_LOCK_FAILED("read");
        return 0;
    }
    const int got = link->read_bytes(reinterpret_cast<char*>(data), count);
    // The buffered count is refreshed only by a read that got bytes; an empty or failed read keeps
    // the previous value.
    if (got > 0)
        m_bytesBuffered = static_cast<uint32_t>(link->bytes_available());
    return got;
}

int rdpTcp::write(const uint8_t* data, int count) {
    auto settings = m_settings.lock();
    auto session = settings ? settings->RdpSession().lock() : nullptr;
    IHostLink* link = session ? session->hostLink() : nullptr;
    if (!link) {
        RDP_LOG_LOCK_FAILED("write");
        // Negative, so that the transport reports a failed write.
        return -1;
    }
    return static_cast<int>(link->Send(QByteArray(reinterpret_cast<const char*>(data), count)));
}

bool rdpTcp::disconnect() {
    auto settings = m_settings.lock();
    auto session = settings ? settings->RdpSession().lock() : nullptr;
    IHostLink* link = session ? session->hostLink() : nullptr;
    if (!link) {
        RDP_LOG_LOCK_FAILED("disconnect");
        return false;
    }
    link->close();
    return true;
}
