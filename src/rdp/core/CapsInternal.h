#pragma once

// Helpers shared by the capability readers, printers and writers.

#include "rdp/core/Capabilities.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Services.h"

#include <QDebug>
#include <QString>

#include <memory>

// A warning whose first item is the given operation signature, followed by
// blank-separated items.
#define RDP_WARN_AS(signature) qWarning().noquote() << (signature)

namespace caps_detail {

// "0x" and `digits` lower-case hexadecimal digits.
inline QString hex(uint32_t value, int digits) {
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// The session locked for one use, and its capability-exchange side when
// the session object offers one.
struct SessionLink {
    explicit SessionLink(const std::shared_ptr<rdpSettings>& settings)
        : session(settings ? settings->RdpSession().lock() : nullptr),
          caps(dynamic_cast<IRdpCapabilitySession*>(session.get())) {}
    explicit SessionLink(rdpRdp& rdp) : SessionLink(rdp.settings()) {}

    std::shared_ptr<IRdpSession> session;
    IRdpCapabilitySession* caps;
};

}  // namespace caps_detail
