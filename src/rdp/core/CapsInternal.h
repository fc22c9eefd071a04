#pragma once

// Helpers shared by the capability readers, printers and writers.

#include "rdp/core/Capabilities.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/HexText.h"

#include <QDebug>
#include <QString>

#include <memory>

// A warning whose first item is the given operation signature, followed by
// blank-separated items.
#define RDP_WARN_AS(signature) qWarning().noquote() << (signature)

namespace caps_detail {

// "0x" and `digits` lower-case hexadecimal digits.
inline QString hex(uint32_t value, int digits) { return hexValue(value, digits); }

// The session locked for one use through the settings record; null when
// it is gone.
struct SessionLink {
    explicit SessionLink(const std::shared_ptr<rdpSettings>& settings)
        : session(settings ? settings->RdpSession().lock() : nullptr) {}
    explicit SessionLink(rdpRdp& rdp) : SessionLink(rdp.settings()) {}

    std::shared_ptr<IRdpSession> session;
};

}  // namespace caps_detail
