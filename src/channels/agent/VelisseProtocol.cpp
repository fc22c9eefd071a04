// The server's side of the seamless-window agent protocol: the agent's
// lines (hello, state, caret, errors, queries, variables, execute
// requests), the protocol's own lines to the agent, and the requests the
// server sends it: application starts, file associations, file transfers,
// URLs and the keyboard locale.

#include "channels/agent/VelisseProtocol.h"

#include "channels/framework/ChannelLog.h"
#include "runtime/Stream.h"
#include "shell/CommandLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSysInfo>
#include <QUrl>

namespace {

// Size given to each output stream. It covers the whole stream and not one line, which matters in
// OpenUrls, where several lines share it.
constexpr unsigned int kLineBytes = 8192;
constexpr unsigned int kUtf8 = kAsciiStreamCodepageUtf8;

const char* const kLockSource = "rv_seamless";
// Size in bytes of each buffer for the program and the arguments of the desktop application,
// counted in UTF-8.
constexpr int kCommandPartBytes = 1024;

// Program value that stands for no application; StartApp and StartFileAssoc send nothing for it.
const QLatin1String kNoRemoteProgram("#NoRemoteProgram#");

}  // namespace

// The lock is copied into m_session and then moved into m_requests. Members are initialised in the
// order of their declaration, so m_session has to stay declared before m_requests, or it would
// copy a lock already moved from.
VelisseProtocol::VelisseProtocol(AgentSessionLock session) : m_session(session), m_requests(std::move(session)) {}

VelisseProtocol::~VelisseProtocol() = default;

// ---------------------------------------------------------------- receiving

void VelisseProtocol::ProcessChannelData(wStreamView* s)
{
    if (!s || !Stream_Pointer(s))
        return;
    const size_t length = Stream_Left(s);
    const char* bytes = reinterpret_cast<const char*>(Stream_Pointer(s));
    QByteArray line;
    // The cap keeps the size within int for QByteArray. It only limits the reservation; the line
    // can still grow past it.
    line.reserve(int(std::min<size_t>(length + 2, size_t(INT32_MAX / 2))));
    for (size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        // Any of the three bytes ends a line, so "gL\r\n" gives the line "gL" and then an empty
        // one, which pass_msg_from_ts drops.
        if (c == '\0' || c == '\n' || c == '\r') {
            pass_msg_from_ts(line);
            line.clear();
        } else {
            line.append(c);
        }
    }
    // The last line needs no terminator. Nothing is carried over to the next call, so a line has
    // to lie within one channel message.
    pass_msg_from_ts(line);
    Stream_Skip(s, length);
}

void VelisseProtocol::pass_msg_from_ts(const QByteArray& line)
{
    if (!line.isEmpty())
        pt_seamless_process_line(line);
}

void VelisseProtocol::pt_seamless_process_line(const QByteArray& line)
{
    OnAgentMessage(CAsciiInStream(line.constData(), unsigned(line.size()), kUtf8));
}

// Dispatches one line by its first two characters: the category, which must be 'g', and the code.
// Works on a copy of the stream, and the handler goes on reading the fields right behind the code.
// A line shorter than two characters is dropped.
void VelisseProtocol::OnAgentMessage(const CAsciiInStream& message)
{
    CAsciiInStream in = message;
    char category = 0;
    char code = 0;
    if (!in.GetChar(category) || !in.GetChar(code))
        return;
    if (category != 'g')
        return;
    switch (code) {
    case 'L': OnSessionLock(); break;
    case 'U': OnSessionUnlock(); break;
    case 'S': OnStateMessage(in); break;
    case '^': OnRemoteCaretPos(in); break;
    case 'e': OnErrorMessage(in); break;
    case 'h': OnHelloMessage(in); break;
    case 'q': OnQueryMessage(in); break;
    case 's': OnSetVariableMessage(in); break;
    case 'x': OnExecuteMessage(in); break;
    default:
        // Window, taskbar and process notifications are not used here.
        break;
    }
}

void VelisseProtocol::OnSessionLock()
{
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnSessionLock");
        return;
    }
    session->enableRemoteDesktopResize(false);
}

void VelisseProtocol::OnSessionUnlock()
{
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnSessionUnlock");
        return;
    }
    session->enableRemoteDesktopResize(true);
    // A resize the browser asked for while the session was locked.
    session->doResizeDesktop();
}

// Reports 0 as "Start" and 1 as "End" and ignores other values. The third state, "Active", comes
// from OnHelloMessage.
void VelisseProtocol::OnStateMessage(CAsciiInStream& in)
{
    unsigned int state = 0;
    if (!in.GetUInt32(state))
        return;
    auto session = m_session();
    if (!session)
        return;
    if (state == 0)
        session->ReportRdpState(QStringLiteral("Start"));
    else if (state == 1)
        session->ReportRdpState(QStringLiteral("End"));
}

void VelisseProtocol::OnRemoteCaretPos(CAsciiInStream& in)
{
    unsigned int id = 0;
    if (!in.GetUInt32(id))
        id = 0;  // an unreadable window id reports no caret
    // Bad fields do not drop the report. With id 0 the rectangle is not read and an empty one is
    // passed on; with another id an unreadable rectangle is reset to empty, so no half-read values
    // reach the browser.
    QRect rectangle;
    if (id != 0 && !in.GetXYWH(rectangle))
        rectangle = QRect();
    auto session = m_session();
    if (!session || !session->browserSessionAlive())
        return;
    session->CaretPos(id, rectangle);
}

void VelisseProtocol::OnErrorMessage(CAsciiInStream& in)
{
    unsigned int category = 0;
    unsigned int code = 0;
    QString text;
    QString second;
    // The category, code and first text are required. The second text may be absent, as its result
    // is not checked, and it is not passed on.
    if (!in.GetUInt32(category) || !in.GetUInt32(code) || !in.GetQString(text))
        return;
    in.GetQString(second);
    process_tsagent_text_message(ERROR_CATEGORY(category), code, text);
}

// Ends the session, but only for a fatal error and only when the client is not the web-to-host
// variant; other messages are dropped without a log line.
void VelisseProtocol::process_tsagent_text_message(ERROR_CATEGORY category, unsigned int code, const QString& text)
{
    auto session = m_session();
    if (!session || session->is_lv_client())
        return;
    if (category != ERROR_CATEGORY_FATAL)
        return;
    // The number is filled in first and the agent's text last. In this order a "%1" or "%2" inside
    // the text stays as it is and is not taken for a place to fill.
    const QString message = QCoreApplication::translate("VelisseProtocol", "Corvan Terminal Server Agent Error (%1): %2")
                                .arg(code)
                                .arg(text);
    session->rdp_error(message);
}

// Runs the opening exchange each time the agent says hello. The answering hello goes out first,
// ahead of the caret query, the monitor metrics and the application starts. Only the description
// must be readable; without it nothing is answered.
void VelisseProtocol::OnHelloMessage(CAsciiInStream& in)
{
    QString description;
    if (!in.GetQString(description))
        return;
    static const unsigned int kDefaults[4] = {5, 6, 1, 101};
    for (unsigned int fallback : kDefaults) {
        unsigned int value = 0;
        if (!in.GetUInt32(value))
            value = fallback;
    }
    QString unused;
    in.GetQString(unused);

    // Sent before the session is locked here, because SendHelloMessage takes its own lock and has
    // values for a session that is gone.
    SendHelloMessage();

    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnHelloMessage");
        return;
    }
    if (session->browserSessionAlive() && session->browserWantsCaret())
        RequireCaretPos();
    SendClientMonitorMetrics();
    // Type 1 starts the applications whatever the agent calls itself. With another type, a
    // description containing "-vdi" skips StartApps, so requests still waiting in the queue stay
    // there.
    if (session->seamlessType() == 1 || !description.contains(QLatin1String("-vdi")))
        StartApps();
    session->ReportRdpState(QStringLiteral("Active"));
    if (!session->uploadAllowed())
        session->DisableUpload();
    if (!session->downloadAllowed())
        session->DisableDownload();
}

void VelisseProtocol::OnQueryMessage(CAsciiInStream& in)
{
    QString name;
    if (!in.GetQString(name))
        return;
    // The answer is not written here: the session looks the name up and calls SendLvVar.
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnQueryMessage");
        return;
    }
    session->QueryLvVar(name);
}

void VelisseProtocol::OnSetVariableMessage(CAsciiInStream& in)
{
    QString name;
    QString value;
    if (!in.GetQString(name) || !in.GetQString(value))
        return;
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnSetVariableMessage");
        return;
    }
    // The variable is not stored; its one effect is this trace line. Both values are filled in by
    // a single arg call, so a "%2" inside the name is not replaced by the value.
    if (session->fileTransferTrace() == 1 && session->browserSessionAlive())
        session->DoWriteToLog(QStringLiteral("dbgFT VelisseProtocol::OnSetVariableMessage '%1', '%2'").arg(name, value));
}

// Decides which agent URLs may reach the browser: http and https with a host, and mailto, which
// has none. Other schemes such as "file" or "javascript" are refused. A URL of exactly
// kAgentUrlMaxLength UTF-16 units still passes the length check.
bool VelisseProtocol::isAllowedAgentUrl(const QString& url)
{
    if (url.isEmpty() || url.size() > kAgentUrlMaxLength)
        return false;
    // Control characters are looked for in the raw text, before the parser sees it.
    for (const QChar c : url) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    // StrictMode makes the parser reject malformed text; its default mode would try to correct it,
    // and the URL judged would then differ from the text passed on.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !parsed.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

void VelisseProtocol::OnExecuteMessage(CAsciiInStream& in)
{
    QString url;
    QString second;
    QString third;
    unsigned int a = 0;
    unsigned int b = 0;
    // All five fields must be readable, though only the URL is used below. A line cut short is
    // dropped as a whole.
    if (!in.GetQString(url) || !in.GetQString(second) || !in.GetQString(third) || !in.GetUInt32(a) ||
        !in.GetUInt32(b))
        return;
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnExecuteMessage");
        return;
    }
    // The agent is a program in the remote session, not an authenticated
    // party: only web and mail links reach the user's browser.
    if (!isAllowedAgentUrl(url)) {
        // The return value of refused() decides whether this refusal is logged. The log line holds
        // only the scheme, cut to 32 characters, and the length, so the agent's full text does not
        // reach the log.
        if (m_refusedUrls.refused())
            qWarning().noquote() << "Agent URL refused: scheme" << QUrl(url).scheme().left(32) << "length"
                                 << url.size();
        return;
    }
    m_refusedUrls.taken();
    if (!session->RedirectUrl(url))
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "OnExecuteMessage");
}

// ---------------------------------------------------------------- sending

unsigned int VelisseProtocol::get_window_drag_value(const QChar& c)
{
    // 'f' gives 0 and 's' gives 1. Anything else gives 2, including the null character of a
    // session where no drag option is set.
    if (c == QLatin1Char('f'))
        return 0;
    if (c == QLatin1Char('s'))
        return 1;
    return 2;
}

// Maps the show character to the number in a StartApp line: '+' gives 3, '-' and '_' give 2, and
// any other character gives 1.
unsigned int VelisseProtocol::get_show_window_value(const QChar& c)
{
    if (c == QLatin1Char('+'))
        return 3;
    if (c == QLatin1Char('-') || c == QLatin1Char('_'))
        return 2;
    return 1;
}

// Answers -1 for a session that is gone, the same value a live session gives when no type was set,
// so callers cannot tell the two apart.
int VelisseProtocol::getSeamlessType()
{
    auto session = m_session();
    if (!session) {
        CHANNEL_LOG_LOCK_FAILED(kLockSource, "getSeamlessType");
        return -1;
    }
    return session->seamlessType();
}

void VelisseProtocol::SendHelloMessage()
{
    QString description;
    QChar drag;
    // Without a session the hello is still built: the description stays empty, the drag character
    // is null and so becomes 2, and the seamless type is -1, which the cast to unsigned turns into
    // 4294967295.
    if (auto session = m_session()) {
        description = QStringLiteral("%1 for %2 ver %3 (%4) on %5")
                          .arg(session->CorvanFerrowClient(), QStringLiteral("Web Browser"),
                               QStringLiteral("9.2.2.59404"), QString::number(0), QSysInfo::prettyProductName());
        drag = session->windowDragCharacter();
    }
    const QString text = QStringLiteral("%1 started successfully %2")
                             .arg(description, QDateTime::currentDateTime().toString(Qt::ISODate));
    CAsciiOutStream out(kLineBytes, kUtf8);
    const bool ok = out.PutChar('h') && out.PutWideString(text) && out.PutUInt32(7) &&
                    out.PutUInt32(get_window_drag_value(drag)) &&
                    out.PutUInt32(static_cast<unsigned int>(getSeamlessType())) && out.PutUInt32(5) &&
                    out.PutUInt32(7) && out.PutUInt32(0) && out.PutUInt32(0) && out.Finalize();
    (void)ok;  // an unfinished line still goes out
    // A refused field holds the hello back, whereas a line that is merely unfinished is written.
    if (out.HasRefusedField()) {
        qWarning() << "Agent hello not sent: its text would split the line";
        return;
    }
    m_requests.write(out);
}

void VelisseProtocol::RequireCaretPos()
{
    CAsciiOutStream out(kLineBytes, kUtf8);
    out.PutChar('^');
    // Written directly, not through add: the hello exchange asks for the caret before StartApps
    // runs, and add would leave the query in the queue until then.
    m_requests.write(out);
}

// Writes the answer to a variable query at once, even while the applications have not started. The
// result is 0 on every path, so it does not tell whether the answer was sent.
int VelisseProtocol::SendLvVar(const QString& name, const QString& value)
{
    if (auto session = m_session()) {
        if (session->fileTransferTrace() == 1 && session->browserSessionAlive())
            session->DoWriteToLog(QStringLiteral("dbgFT VelisseProtocol::SendLvVar '%1', '%2'").arg(name, value));
    }
    CAsciiOutStream out(kLineBytes, kUtf8);
    out.PutChar('v') && out.PutWideString(name) && out.PutWideString(value) && out.Finalize();
    if (out.HasRefusedField()) {
        qWarning() << "Variable answer not sent: a field would split the line";
        return 0;
    }
    m_requests.write(out);
    return 0;
}

// ---------------------------------------------------------------- requests

void VelisseProtocol::StartApps()
{
    auto session = m_session();
    if (!session)
        return;
    // Set before the starts below, so that add writes the first application's line at once.
    // Otherwise it would be appended behind the requests already waiting.
    m_requests.setAppsStarted();

    AgentConnectionSettings settings;
    if (!session->connectionSettings(settings))
        return;  // no context: the queue stays for the next hello

    // StartApp sets the flag, so an agent that says hello again, for instance after a new
    // connection, does not get the configured application a second time. A working directory of
    // "-assoc" is a marker that selects a file association.
    if (!m_firstAppSent) {
        if (settings.shellWorkingDirectory == QLatin1String("-assoc"))
            StartFileAssoc(settings.remoteApplicationProgram, settings.remoteApplicationCmdLine,
                           settings.connectionName);
        else
            StartApp(settings.remoteApplicationProgram, settings.remoteApplicationCmdLine,
                     settings.shellWorkingDirectory, session->showWindowCharacter(), settings.connectionName);
    }

    // The waiting requests follow the first application and go ahead of the desktop application.
    m_requests.releasePending();

    if (session->seamlessType() == 1 && !settings.desktopApplication.isEmpty()) {
        const QByteArray line = settings.desktopApplication.toUtf8();
        char program[kCommandPartBytes];
        char arguments[kCommandPartBytes];
        // Split as UTF-8 and converted back below, so names outside ASCII survive. A failed split
        // skips only the desktop application, since the first application and the queue have been
        // handled by now.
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
    // Cuts up to two leading bars: "|calc" and "||calc" both become "calc". A third bar remains
    // after the cut, and the request is dropped below.
    QString name = program;
    if (name.startsWith(QLatin1Char('|'))) {
        name.remove(0, 1);
        if (name.startsWith(QLatin1Char('|')))
            name.remove(0, 1);
    }
    if (name.isEmpty() || name == kNoRemoteProgram || name.startsWith(QLatin1Char('|')))
        return;

    // An empty title falls back to the session's client name; if the session is gone as well, the
    // caption stays empty.
    QString caption = title;
    if (caption.isEmpty()) {
        if (auto session = m_session())
            caption = session->CorvanFerrowClient();
    }

    CAsciiOutStream out(kLineBytes, kUtf8);
    // Each Put runs only if the one before it succeeded, so the fields keep their places. The
    // leading character is 'X' for the first start and 'x' for the later ones.
    out.PutChar(m_firstAppSent ? 'x' : 'X') && out.PutWideString(name) && out.PutWideString(arguments) &&
        out.PutWideString(workingDirectory) && out.PutUInt32(get_show_window_value(showWindow)) &&
        out.PutWideString(caption) && out.Finalize();
    // add would refuse the line too, but the check has to come before the flag: a refused start
    // would otherwise count as the first, and the next hello would not try it again.
    if (out.HasRefusedField()) {
        qWarning("Agent request StartApp not sent: a field holds a line break or NUL");
        return;
    }
    m_firstAppSent = true;
    m_requests.add(out, "StartApp");
}

void VelisseProtocol::StartFileAssoc(const QString& program, const QString& commandLine, const QString& title)
{
    // An association without a program is dropped before a line is built, so it does not enter the
    // queue either.
    if (program.isEmpty() || program == kNoRemoteProgram)
        return;
    CAsciiOutStream out(kLineBytes, kUtf8);
    // The agent reads this field as Latin-1 (outside it: "?").
    out.PutChar('a') && out.PutWideString(program) && out.PutString(commandLine.toLatin1()) &&
        out.PutWideString(title) && out.Finalize();
    m_requests.add(out, "StartFileAssoc");
}

void VelisseProtocol::FileTransfer(const QString& commandLine)
{
    auto session = m_session();
    if (!session)
        return;
    if (session->fileTransferTrace() == 1 && session->browserSessionAlive())
        session->DoWriteToLog(QStringLiteral("dbgFT VelisseProtocol::FileTransfer remote_cmd_line '%1'").arg(commandLine));
    CAsciiOutStream out(kLineBytes, kUtf8);
    // Same field order as a StartApp line, with "<FileTransfer>" as the program, an empty working
    // directory and the show value 1. It leaves m_firstAppSent alone, so a transfer does not count
    // as the first start.
    out.PutChar('x') && out.PutString("<FileTransfer>") && out.PutWideString(commandLine) && out.PutString("") &&
        out.PutUInt32(1) && out.PutWideString(session->CorvanFerrowClient()) && out.Finalize();
    m_requests.add(out, "FileTransfer");
}

void VelisseProtocol::OpenUrls(const QString& urls)
{
    CAsciiOutStream out(kLineBytes, kUtf8);
    // Puts one 'u' line per URL into a single stream, so "a;b" makes two lines that are queued or
    // written together. Empty parts are kept by the split. As add judges the stream as a whole,
    // one refused URL drops the others with it.
    for (const QString& url : urls.split(QLatin1Char(';'))) {
        if (!(out.PutChar('u') && out.PutWideString(url) && out.PutInt32(0) && out.Finalize()))
            break;
    }
    m_requests.add(out, "OpenUrls");
}

void VelisseProtocol::SetLocale(uint32_t localeId)
{
    CAsciiOutStream out(kLineBytes, kUtf8);
    out.PutChar('c') && out.PutUInt32(localeId) && out.Finalize();
    // Before the applications start, the locale waits in the queue like any other request and
    // keeps its place among them.
    m_requests.add(out, "SetLocale");
}

void VelisseProtocol::SaveScreenCount(int count)
{
    // Must come before the rectangles: an index not below the count is ignored with a warning. A
    // negative count is taken as 0.
    m_monitors.setCount(count);
}

void VelisseProtocol::SaveClientMonitorMetrics(const QRect& rect, int index)
{
    // The layout turns the inclusive edges into exclusive ones: a right edge of 1919 is kept as
    // 1920.
    m_monitors.setMonitor(rect, index);
}
