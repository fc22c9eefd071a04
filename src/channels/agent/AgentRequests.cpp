// The requests the server sends to the agent: application starts, file
// associations, file transfers, URLs and the keyboard locale; and the store
// of the client's monitor layout.

#include "channels/agent/VelisseProtocol.h"

#include "shell/CommandLine.h"

#include <QDebug>

namespace {

constexpr unsigned int kLineBytes = 8192;
constexpr unsigned int kUtf8 = kAsciiStreamCodepageUtf8;
// Size of each buffer that takes one half of the split desktop application line. It counts UTF-8
// bytes, so text outside ASCII fills it with fewer characters.
constexpr int kCommandPartBytes = 1024;

// A program with this value stands for no application: StartApp and StartFileAssoc return without
// building a line.
const QLatin1String kNoRemoteProgram("#NoRemoteProgram#");

}  // namespace

void VelisseProtocol::StartApps()
{
    // One lock is held for the whole start, so the settings, the show character and the seamless
    // type all come from the same live session.
    auto session = m_session();
    if (!session)
        return;
    m_appsStarted = true;

    AgentConnectionSettings settings;
    if (!session->connectionSettings(settings))
        return;  // no context: the queue stays for the next hello

    // Once StartApp has set the flag, a later hello does not start the configured application
    // again. The working directory "-assoc" is a marker and not a path: it turns the start into a
    // file association.
    if (!m_firstAppSent) {
        if (settings.shellWorkingDirectory == QLatin1String("-assoc"))
            StartFileAssoc(settings.remoteApplicationProgram, settings.remoteApplicationCmdLine,
                           settings.connectionName);
        else
            StartApp(settings.remoteApplicationProgram, settings.remoteApplicationCmdLine,
                     settings.shellWorkingDirectory, session->showWindowCharacter(), settings.connectionName);
    }

    StartPendingApps();

    if (session->seamlessType() == 1 && !settings.desktopApplication.isEmpty()) {
        const QByteArray line = settings.desktopApplication.toUtf8();
        char program[kCommandPartBytes];
        char arguments[kCommandPartBytes];
        // The line is split as UTF-8 and both halves are turned back with fromUtf8, so names
        // outside ASCII survive. If the split fails, no desktop application is started, while the
        // steps above have already run.
        if (!ParseCommandLineArgs(line.constData(), program, kCommandPartBytes, arguments, kCommandPartBytes)) {
            qWarning().noquote() << "Desktop application command line is broken or too long:"
                                 << settings.desktopApplication;
            return;
        }
        StartApp(QString::fromUtf8(program), QString::fromUtf8(arguments), QString(), session->showWindowCharacter(),
                 settings.connectionName);
    }
}

void VelisseProtocol::StartApp(const QString& program, const QString& arguments, const QString& workingDirectory,
                               const QChar& showWindow, const QString& title)
{
    // Up to two leading bars are cut off: "|calc" and "||calc" both give "calc". With "|||calc"
    // one bar is left, and the check below drops the request.
    QString name = program;
    if (name.startsWith(QLatin1Char('|'))) {
        name.remove(0, 1);
        if (name.startsWith(QLatin1Char('|')))
            name.remove(0, 1);
    }
    if (name.isEmpty() || name == kNoRemoteProgram || name.startsWith(QLatin1Char('|')))
        return;

    QString caption = title;
    if (caption.isEmpty()) {
        if (auto session = m_session())
            caption = session->CorvanFerrowClient();
    }

    CAsciiOutStream out(kLineBytes, kUtf8);
    // The chain stops at the first field that fails, so no later field can slide into its place.
    // The first start is marked 'X', each later one 'x'.
    out.PutChar(m_firstAppSent ? 'x' : 'X') && out.PutWideString(name) && out.PutWideString(arguments) &&
        out.PutWideString(workingDirectory) && out.PutUInt32(get_show_window_value(showWindow)) &&
        out.PutWideString(caption) && out.Finalize();
    // Checked before the flag is set: a refused line must not count as the first start, or the
    // next one would go out as 'x'.
    if (out.HasRefusedField()) {
        qWarning("Agent request StartApp not sent: a field holds a line break or NUL");
        return;
    }
    m_firstAppSent = true;
    AddMessage(out, "StartApp");
}

void VelisseProtocol::StartFileAssoc(const QString& program, const QString& commandLine, const QString& title)
{
    if (program.isEmpty() || program == kNoRemoteProgram)
        return;
    CAsciiOutStream out(kLineBytes, kUtf8);
    // The agent reads this field as Latin-1 (outside it: "?").
    out.PutChar('a') && out.PutWideString(program) && out.PutString(commandLine.toLatin1()) &&
        out.PutWideString(title) && out.Finalize();
    AddMessage(out, "StartFileAssoc");
}

void VelisseProtocol::FileTransfer(const QString& commandLine)
{
    // The session is needed for the caption as well as for the trace, so without one no request is
    // made.
    auto session = m_session();
    if (!session)
        return;
    if (session->fileTransferTrace() == 1 && session->browserSessionAlive())
        session->DoWriteToLog(QStringLiteral("dbgFT VelisseProtocol::FileTransfer remote_cmd_line '%1'").arg(commandLine));
    CAsciiOutStream out(kLineBytes, kUtf8);
    // Has the field order of a StartApp line: "<FileTransfer>" stands in the program's place, the
    // command line in that of the arguments, then an empty working directory, the show value 1 and
    // the caption.
    out.PutChar('x') && out.PutString("<FileTransfer>") && out.PutWideString(commandLine) && out.PutString("") &&
        out.PutUInt32(1) && out.PutWideString(session->CorvanFerrowClient()) && out.Finalize();
    AddMessage(out, "FileTransfer");
}

void VelisseProtocol::OpenUrls(const QString& urls)
{
    CAsciiOutStream out(kLineBytes, kUtf8);
    // All URLs share one stream and its 8192 bytes. The split keeps empty parts, so "a;" takes two
    // passes, the second with an empty URL. A failed line ends the loop.
    for (const QString& url : urls.split(QLatin1Char(';'))) {
        if (!(out.PutChar('u') && out.PutWideString(url) && out.PutInt32(0) && out.Finalize()))
            break;
    }
    AddMessage(out, "OpenUrls");
}

void VelisseProtocol::SetLocale(uint32_t localeId)
{
    CAsciiOutStream out(kLineBytes, kUtf8);
    out.PutChar('c') && out.PutUInt32(localeId) && out.Finalize();
    AddMessage(out, "SetLocale");
}

void VelisseProtocol::SaveScreenCount(int count)
{
    // A negative count is stored as 0. Resizing keeps the rectangles below the new count and adds
    // zeroed ones above the old one, so the count has to come before the rectangles.
    m_monitors.resize(size_t(std::max(count, 0)));
}

void VelisseProtocol::SaveClientMonitorMetrics(const QRect& rect, int index)
{
    if (index < 0 || size_t(index) >= m_monitors.size()) {
        qWarning("Client monitor %d ignored: only %zu stored", index, m_monitors.size());
        return;
    }
    // Right and bottom one past the last pixel, in 32-bit arithmetic that
    // cannot overflow.
    tagRECT& r = m_monitors[size_t(index)];
    // QRect's right() is the last pixel inside: a monitor at x 0 that is 1920 wide reports 1919
    // and is stored as 1920.
    r.left = rect.left();
    r.top = rect.top();
    r.right = ascii_stream_detail::int32FromBits(uint32_t(rect.right()) + 1u);
    r.bottom = ascii_stream_detail::int32FromBits(uint32_t(rect.bottom()) + 1u);
}
