/*
 * Replaces the configuration reader during static initialisation, so each key read yields the
 * default its caller passed, and sends Qt's log messages to the LogCapture that is currently
 * alive.
 */
#include "Fakes.h"

#include <QtGlobal>

#include "rdp/settings/ConfigReads.h"

namespace {
// The tests never read a configuration file: every key takes its default.
const bool g_defaultsOnly = [] {
    rdp_set_config_reader([](const char*, const char*, int def) { return def; });
    return true;
}();

LogCapture* g_capture = nullptr;
QtMessageHandler g_previous = nullptr;

void capture_handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_capture)
        g_capture->lines.append(message);
}
}  // namespace

LogCapture::LogCapture() {
    // Set before the handler goes in, so the first message already finds its target.
    g_capture = this;
    g_previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(g_previous);
    g_capture = nullptr;
}

bool LogCapture::contains(const QString& text) const {
    for (const QString& line : lines)
        if (line.contains(text))
            return true;
    return false;
}
