// The control family: the control instructions for the browser. The
// browser's set-up, packet-size, resize, file, URL and program requests are
// bound by the session to the parts that act on them.

#include "gateway/session/RdpApi.h"

#include "gateway/instructions/InstructionLogText.h"
#include "gateway/session/JsonText.h"
#include "gateway/session/ControlMsgBuilder.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"

#include <QStringList>

// ---------------------------------------------------------------------------
// Control

void RdpApi::Control::Title(const QString& title)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Title", "T");
    builder.addString(title);
}

// Both numbers are handed over as decimal text through addByteArray, unlike the sizes in
// DesktopSize, which go through addNumber.
void RdpApi::Control::ServerSettings(int osMajorType, int osMinorType)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "ServerSettings", "SS");
    builder.addByteArray(QByteArray::number(osMajorType));
    builder.addByteArray(QByteArray::number(osMinorType));
}

void RdpApi::Control::Message(const QString& text, bool error)
{
    // Logged before the session is locked, so the text reaches the log even when no browser
    // session is left to show it.
    qDebug("void RdpApi::Control::Message(const QString&, bool) %s %s", error ? "true" : "false",
           qPrintable(escapeControlsForLog(text)));
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Message", "M");
    builder.addString(text);
    builder.addLiteral(error ? "true" : "false");
}

void RdpApi::Control::State(const QString& state, const QString& host, const QString& negotiationFlags)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "State", "S");
    builder.addString(state);
    builder.addString(host);
    builder.addString(negotiationFlags);
}

// Sends the given bytes unquoted, so they must already be valid JSON. The three key and value
// forms of Config end here; each sends an object with a single member.
void RdpApi::Control::configLiteral(const QByteArray& object)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Config", "C");
    builder.addLiteral(object);
}

namespace {

// The key is quoted and escaped here, but the value is pasted in as it stands and must be JSON
// already. Key clipboard with value true gives {"clipboard":true}.
QByteArray objectOfOne(const QByteArray& key, const QByteArray& jsonValue)
{
    QByteArray object = "{";
    appendJsonString(object, key);
    object += ':' + jsonValue + '}';
    return object;
}

} // namespace

void RdpApi::Control::Config(const QByteArray& key, bool value)
{
    configLiteral(objectOfOne(key, value ? "true" : "false"));
}

void RdpApi::Control::Config(const QByteArray& key, int value)
{
    configLiteral(objectOfOne(key, QByteArray::number(value)));
}

// Without this overload a C string would convert to bool and be sent as true. A null pointer is
// sent as an empty string.
void RdpApi::Control::Config(const QByteArray& key, const char* value)
{
    QByteArray quoted;
    appendJsonString(quoted, QByteArray(value ? value : ""));
    configLiteral(objectOfOne(key, quoted));
}

// Works on lines of the form name:type:value. Of "desktopwidth:i:800" and "username:s:x", only the
// first can come through.
QString RdpApi::Control::configEcho(const QByteArray& setup)
{
    QString echo;
    const QStringList lines = QString::fromUtf8(setup).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // The last piece after a final line feed is no line.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        // A line without two colons has no recognisable name and type, so it is left out rather
        // than shown unchecked.
        const int first = line.indexOf(QLatin1Char(':'));
        const int second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0)
            continue;
        // Name and type with both colons, but not the value: "title:s:my domain" is not dropped
        // for the word in its value.
        const QString prefix = line.left(second + 1).trimmed();
        const QString lower = prefix.toLower();
        // Matched anywhere in the prefix and in any letter case, so "GatewayUsername:s:" is
        // dropped too.
        if (lower.contains(QLatin1String("username")) || lower.contains(QLatin1String("domain"))
            || lower.contains(QLatin1String("password")))
            continue;
        // The second test gets the bare name, up to the first colon and in its original letter
        // case.
        if (isSecretKeyName(prefix.left(prefix.indexOf(QLatin1Char(':')))))
            continue;
        // The untrimmed line is echoed, with its spaces and a carriage return if it has one. The
        // line feed lost in the split is put back, and a last line that had none gains one.
        echo += line + QLatin1Char('\n');
    }
    return echo;
}

// Uses the same instruction name as the key and value forms, but its argument is one string of
// setup lines instead of an object.
void RdpApi::Control::Config(const QByteArray& setup)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Config", "C");
    builder.addString(configEcho(setup));
}

void RdpApi::Control::DesktopSize(const QSize& size)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "DesktopSize", "DS");
    builder.addNumber(size.width());
    builder.addNumber(size.height());
}

// An empty URL sends nothing at all. RedirectUrl comes through here with type 3 and a null id.
void RdpApi::Control::Open(int type, const QString& url, const QString& id)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session || url.isEmpty())
        return;
    ControlMsgBuilder builder(session, "Open", "O");
    builder.addNumber(type);
    builder.addString(url);
    builder.addString(id);
}

// Tells the browser twice: by an instruction of its own and by the setting {"fileUpload":false}.
void RdpApi::Control::DisableUpload()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    {
        // The inner block ends this builder before Config creates the next one, so the two
        // instructions do not overlap.
        ControlMsgBuilder builder(session, "DisableUpload", "DU");
    }
    Config(QByteArray("fileUpload"), false);
}

void RdpApi::Control::DisableDownload()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    {
        // Ended by its own block before Config starts a second instruction, as in DisableUpload.
        ControlMsgBuilder builder(session, "DisableDownload", "DD");
    }
    Config(QByteArray("fileDownload"), false);
}
