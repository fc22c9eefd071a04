// Linked into every benchmark program: the server's debug and info lines
// (the configuration's "Configuration: Create value ..." among them) would
// come out between the result rows. They are dropped; warnings and worse
// still go to standard error.

#include <QtGlobal>

namespace {

QtMessageHandler s_previous = nullptr;

void quietDebug(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (s_previous)
        s_previous(type, context, text);
}

const bool s_installed = (s_previous = qInstallMessageHandler(quietDebug), true);

} // namespace
