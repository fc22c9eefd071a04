#pragma once

// The RDP client argument list of one connection, built from a loaded setup
// text. The list uses the option names and writers of ClientOptions.h and is
// read back into the settings record by the client argument parser.

#include <QString>
#include <QStringList>

class RdpSetup;

// What the builder needs of the session and of the browser connection.
struct ArgumentListContext {
    // The program-name slot of the list.
    QString applicationDir;
    // Whether the browser session is still there, and its client type
    // (1: the accelerated desktop client).
    bool browserSessionPresent = true;
    int browserClientType = 0;
    // The session's code page and keyboard layout, used when the setup gives
    // none and asks for acceleration.
    quint32 sessionCodePage = 0;
    quint32 sessionKeyboardLayout = 0;
};

struct ArgumentListResult {
    bool ok = false;
    QStringList arguments;
    // The session's seamless full-screen flag.
    bool seamlessFullscreen = false;
    // Set when the list cannot be built ("Missing computer name").
    QString cancelText;
};

// Builds the list; may change the setup as the list is built (connection
// name, "use corvan wardlink", printer redirection, remote-application mode).
ArgumentListResult buildSetupArgumentList(RdpSetup& setup, const ArgumentListContext& context);

// The server configuration switches applied in both modes: "gfx" when
// GFXEnabled is 1.
void appendConfigurationArguments(QStringList& arguments, int gfxEnabled);
