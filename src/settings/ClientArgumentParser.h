#pragma once

// The RDP client argument list of one connection turned into its settings
// record: the table parser, the option effects in table order, then the
// final checks and derived settings.

#include "settings/ClientFinalSteps.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class rdpSettings;

// What the final steps need of the session besides IClientOptionSession.
// The session layer's RDP session implements both; tests use a fake.
class IClientFinalSession {
public:
    virtual ~IClientFinalSession() = default;
    virtual bool isReconnecting() const = 0;
    // The state machine's cancel (message type 2: missing parameter, 5:
    // command line argument error).
    virtual void cancel(int messageType, const QString& text) = 0;
    virtual SessionKeyboard keyboard() const = 0;
    // The desktop size the browser asked for; empty when none.
    virtual QSize requestedDesktopSize() const = 0;
    virtual void enableClipboard(bool enabled) = 0;
    virtual void setLocale(uint32_t keyboardLayout, bool useScancodes) = 0;
    // The address that the session's socket layer reports.
    virtual QString socketAddress() const = 0;
    virtual const IBrowserFacts& browserFacts() const = 0;
    virtual bool configlibGetBoolValue(const QByteArray& name) const = 0;
    virtual void setGatewayFlag(bool on) = 0;
    virtual bool isH264Supported() const = 0;
};

constexpr int kClientParseFailed = -1000;
constexpr int kClientParseHelp = -2002;
constexpr int kClientParseVersion = -2003;

// 0 on success; kClientParseFailed, kClientParseHelp or kClientParseVersion.
int rdpc_client_parse_command_line_arguments(const QStringList& arguments, const std::shared_ptr<rdpSettings>& settings);

// Writes the version lines to standard output; answers 1.
int rdpc_client_print_version();
