/*
 * Translates both ways between the browser's instructions and the session. The inbound methods,
 * named On, pass their arguments to the session, its socket or the RDP side, while the others
 * encode an outbound instruction by making a message builder on the stack and adding the arguments
 * in the order they are sent. The session is held weakly, so a method locks it for the call and
 * sends nothing once it has gone. Protocol instructions are immediate, except the two that belong
 * to a frame.
 */
#include "gateway/session/RdpApi.h"

#include "gateway/instructions/InstructionLogText.h"
#include "gateway/session/JsonText.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"

#include <QStringList>

// ---------------------------------------------------------------------------
// Protocol: inbound

bool RdpApi::Protocol::isClientVersionSupported(unsigned long major, unsigned long minor, unsigned long build,
                                                unsigned long revision)
{
    // A client that sends no version passes.
    if (major == 0 && minor == 0 && build == 0 && revision == 0)
        return true;
    if (major <= 6)
        return false;
    if (major == 7 && minor <= 2)
        return false;
    return true;
}

void RdpApi::Protocol::OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                               unsigned long revision, const QString& userAgent, ClientType type,
                               NativeRdpProtocol level, const QString& features)
{
    // A refused client gets only the Close: no Hello is sent and the session's onHello does not
    // run.
    if (!isClientVersionSupported(major, minor, build, revision)) {
        Close(QStringLiteral("Client version not supported. Please upgrade."));
        return;
    }
    // Type and level are passed as arguments because the session is told of them only in the next
    // step.
    Hello(type, level);
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onHello(name, major, minor, build, revision, userAgent, type, level, features);
}

void RdpApi::Protocol::OnGoodbye(const QString& text)
{
    // Only hands the text to the socket as UTF-8; this method does not itself close the session.
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->socket().OnGoodbye(text.toUtf8());
}

void RdpApi::Protocol::OnNativeRdp(const QByteArray& bytes)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // Raw bytes bypass the RDP stack and its security layer: only the
    // native client that announced native RDP support may send them.
    if (session->clientType() != kNativeClient || session->nativeRdpProtocol() <= 0) {
        qDebug("%s", "RdpApi::Protocol::OnNativeRdp: refused for a client without native RDP support");
        return;
    }
    session->socket().DoSendUpstream(bytes);
}

void RdpApi::Protocol::OnKeepAlive1()
{
    // Answers with the same instruction that PortavoSessionManager::OnKeepAlive sends.
    Keepalive();
}

// ---------------------------------------------------------------------------
// Protocol: encoders

void RdpApi::Protocol::binaryOnly(const char* longName, const char* shortName, const QByteArray& data)
{
    // Common path of NativeRdp, NativeRdpOrders and ServerDataBlocks, whose single argument is a
    // block of bytes. They differ only in their names; the bytes go out as an octet stream and are
    // not looked at here.
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, longName, shortName, true);
    builder.addBinaryData(data, CodecInfo::octetStream());
}

void RdpApi::Protocol::noArguments(const char* longName, const char* shortName)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // The builder looks unused but must stay: with no arguments to add, making and destroying it
    // is all that produces the instruction.
    ProtocolMsgBuilder builder(session, longName, shortName, true);
}

void RdpApi::Protocol::NativeRdp(const QByteArray& pdu)
{
    binaryOnly("NativeRdp", "R", pdu);
}

void RdpApi::Protocol::NativeRdpOrders(const QByteArray& orders)
{
    binaryOnly("NativeRdpOrders", "N", orders);
}

void RdpApi::Protocol::ServerDataBlocks(const QByteArray& blocks)
{
    binaryOnly("ServerDataBlocks", "SDB", blocks);
}

void RdpApi::Protocol::SvcData(int channelId, const QByteArray& data)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "SvcData", "S", true);
    // The order of the add calls is the order of the arguments on the wire, so the channel number
    // has to stay ahead of its bytes, as in DvcData.
    builder.addNumber(channelId);
    builder.addBinaryData(data, CodecInfo::octetStream());
}

void RdpApi::Protocol::DvcCaps(unsigned int version, unsigned int charge0, unsigned int charge1,
                               unsigned int charge2, unsigned int charge3)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "DvcCaps", "DCP", true);
    // All four charges go out whatever the version says, so the instruction has five arguments in
    // every case.
    builder.addNumber(version);
    builder.addNumber(charge0);
    builder.addNumber(charge1);
    builder.addNumber(charge2);
    builder.addNumber(charge3);
}

void RdpApi::Protocol::DvcCreate(int channelId, const QByteArray& name)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "DvcCreate", "DCR", true);
    builder.addNumber(channelId);
    // The channel name comes from the host.
    builder.addByteArray(name);
}

void RdpApi::Protocol::DvcData(int channelId, const QByteArray& data)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "DvcData", "D", true);
    builder.addNumber(channelId);
    builder.addBinaryData(data, CodecInfo::octetStream());
}

void RdpApi::Protocol::DvcClose(int channelId)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "DvcClose", "DCL", true);
    builder.addNumber(channelId);
}

void RdpApi::Protocol::MultiTouchSupported()
{
    noArguments("MultiTouchSupported", "MTS");
}

void RdpApi::Protocol::MultiTouchSuspend()
{
    noArguments("MultiTouchSuspend", "MTP");
}

void RdpApi::Protocol::MultiTouchResume()
{
    noArguments("MultiTouchResume", "MTR");
}

void RdpApi::Protocol::AutoReconnectCookie(const QByteArray& cookie)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "AutoReconnectCookie", "ARC", true);
    // Base64 turns the cookie into plain ASCII, so any byte value can travel as text: 16 bytes
    // become 24 characters.
    builder.addByteArray(cookie.toBase64());
}

void RdpApi::Protocol::Hello(ClientType type, NativeRdpProtocol level)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // The first three names are offered to every client. A native client with level 3 or higher
    // gets RDP and LZ4 as well; one with level 2, or a client of another type, gets the short
    // list.
    QString capabilities = QStringLiteral("RemoteApp,NSC,RFX");
    if (type == kNativeClient && level > 2)
        capabilities += QStringLiteral(",RDP,LZ4");
    ProtocolMsgBuilder builder(session, "Hello", "H", true);
    builder.addString(QString::fromLatin1(CorvanHTML5ServerName()));
    builder.addNumber(9);
    builder.addNumber(2);
    builder.addNumber(2);
    builder.addNumber(59404);
    builder.addString(capabilities);
}

void RdpApi::Protocol::FramesPerSecond(int fps)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // Not immediate: the instruction becomes part of the frame and keeps its place among the
    // frame's other instructions.
    ProtocolMsgBuilder builder(session, "FramesPerSecond", "FPS", false);
    builder.addNumber(fps);
}

void RdpApi::Protocol::SurfaceFrameMarker(unsigned int a, unsigned int b)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // Part of the frame too. An immediate marker would go to the other buffer and lose its place
    // among the instructions it belongs with.
    ProtocolMsgBuilder builder(session, "SurfaceFrameMarker", "SFM", false);
    builder.addNumber(a);
    builder.addNumber(b);
}

void RdpApi::Protocol::Close(const QString& reason)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // An empty reason is not logged, but the Close is still sent. Escaping applies to the log copy
    // alone; the browser gets the text as it was passed in.
    if (!reason.isEmpty())
        session->socket().writeLog(QStringLiteral("Closing client session. Reason: ") + escapeControlsForLog(reason));
    ProtocolMsgBuilder builder(session, "Close", "C", true);
    builder.addString(reason);
}

void RdpApi::Protocol::Keepalive()
{
    noArguments("Keepalive", "K");
}

void RdpApi::Protocol::Redirect(unsigned int sessionId, const QString& host, const QString& loadBalanceInfo,
                                const QString& user, const QString& domain, const QString& password)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // A setup text of the redirection target, one line each; the browser's
    // JSON reader sees the line feeds as "\n".
    QByteArray text = "redirectedSessionId:i:" + QByteArray::number(sessionId) + '\n';
    text += "serverHostname:s:" + host.toUtf8() + '\n';
    // Empty optional fields are left out rather than sent without a value. With session 5, host
    // h1, user ann and the rest empty, the lines are redirectedSessionId:i:5, serverHostname:s:h1
    // and redirectionUsername:s:ann, each ended by a line feed.
    if (!loadBalanceInfo.isEmpty())
        text += "loadBalanceInfo:s:" + loadBalanceInfo.toUtf8() + '\n';
    text += "redirectionUsername:s:" + user.toUtf8() + '\n';
    if (!domain.isEmpty())
        text += "redirectionDomain:s:" + domain.toUtf8() + '\n';
    if (!password.isEmpty()) {
        // The password is encoded as UTF-16 with the low byte first, whatever the byte order of
        // the machine, and ends with a two-byte zero. "Ab" becomes the bytes 41 00 62 00 00 00,
        // which is QQBiAAAA in base64. A character outside the basic plane is two QChars and so
        // takes four bytes.
        QByteArray utf16;
        for (const QChar c : password) {
            utf16.append(char(c.unicode() & 0xFF));
            utf16.append(char(c.unicode() >> 8));
        }
        utf16.append('\0');
        utf16.append('\0');
        text += "redirectionPassword:s:" + utf16.toBase64() + '\n';
    }
    ProtocolMsgBuilder builder(session, "Redirect", "RD", true);
    // The host is sent twice, as an argument of its own and within the setup text, so both must
    // come from the same value.
    builder.addString(host);
    builder.addByteArray(text);
}

// ---------------------------------------------------------------------------
// Control

void RdpApi::Control::OnPacketSize(unsigned long a, unsigned long b, unsigned long c, unsigned long long d)
{
    // The first three values are narrowed to unsigned int, which drops upper bits where unsigned
    // long is wider; the fourth keeps its full width.
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onPacketSize(static_cast<unsigned int>(a), static_cast<unsigned int>(b),
                              static_cast<unsigned int>(c), d);
}

void RdpApi::Control::OnConfig(const QByteArray& setup)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onConfig(setup);
}

void RdpApi::Control::OnUploadFile(const QString& id, unsigned long size, const QString& name)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onUploadFile(id, size, name);
}

void RdpApi::Control::OnUploadToFolder(const QString& id, unsigned long size)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onUploadToFolder(id, size);
}

void RdpApi::Control::OnDownloadFile()
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onDownloadFile();
}

void RdpApi::Control::Title(const QString& title)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Title", "T");
    builder.addString(title);
}

void RdpApi::Control::ServerSettings(int osMajorType, int osMinorType)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "ServerSettings", "SS");
    // Both values are turned into decimal text here and added as byte arrays, whereas DesktopSize
    // and Open hand theirs to addNumber.
    builder.addByteArray(QByteArray::number(osMajorType));
    builder.addByteArray(QByteArray::number(osMinorType));
}

void RdpApi::Control::Message(const QString& text, bool error)
{
    // Logged before the session is locked, so a message whose session has already gone still
    // leaves a trace.
    qDebug("void RdpApi::Control::Message(const QString&, bool) %s %s", error ? "true" : "false",
           qPrintable(escapeControlsForLog(text)));
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Message", "M");
    builder.addString(text);
    // Added as a literal, without quotes, so that the flag is a JSON boolean and not a string.
    builder.addLiteral(error ? "true" : "false");
}

void RdpApi::Control::State(const QString& a, const QString& b, const QString& c)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "State", "S");
    builder.addString(a);
    builder.addString(b);
    builder.addString(c);
}

void RdpApi::Control::configLiteral(const QByteArray& object)
{
    // Expects a finished JSON object and adds it as it stands, so quoting and escaping are the
    // caller's task. The bool, int and text forms of Config get theirs from objectOfOne.
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Config", "C");
    builder.addLiteral(object);
}

namespace {

QByteArray objectOfOne(const QByteArray& key, const QByteArray& jsonValue)
{
    // The key is quoted and escaped here, but jsonValue is inserted as it is and must already be
    // valid JSON. Key fileUpload with value false gives {"fileUpload":false}.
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

void RdpApi::Control::Config(const QByteArray& key, const char* value)
{
    // A null value is sent as the empty string, so key k gives {"k":""}. This overload is needed
    // for text: without it a string literal would silently convert to bool and be sent as true.
    QByteArray quoted;
    appendJsonString(quoted, QByteArray(value ? value : ""));
    configLiteral(objectOfOne(key, quoted));
}

QString RdpApi::Control::configEcho(const QByteArray& setup)
{
    // Makes the copy of the setup that Config returns to the browser, leaving out the lines that
    // name accounts, domains or secrets. A line passes only if it has the form name:type:value, so
    // desktopwidth:i:1024 is kept, while a line with fewer than two colons is dropped without
    // notice.
    QString echo;
    const QStringList lines = QString::fromUtf8(setup).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // The last piece after a final line feed is no line.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        const int first = line.indexOf(QLatin1Char(':'));
        const int second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0)
            continue;
        // The prefix runs through the second colon, and only it is tested below. A value that
        // happens to contain one of the words therefore does not remove its line: for
        // shell:s:domain.exe the prefix is shell:s: and the line stays.
        const QString prefix = line.left(second + 1).trimmed();
        const QString lower = prefix.toLower();
        // Looks for the words anywhere in the lower-case prefix, so longer names are caught as
        // well: redirectionUsername:s: contains username and is dropped.
        if (lower.contains(QLatin1String("username")) || lower.contains(QLatin1String("domain"))
            || lower.contains(QLatin1String("password")))
            continue;
        // The colon is searched again because trimming may have moved it: in a line of two spaces
        // and a:s:x it is at index 3, but at index 1 in the trimmed prefix. The name goes to the
        // check in its original case.
        if (isSecretKeyName(prefix.left(prefix.indexOf(QLatin1Char(':')))))
            continue;
        // The line is copied untrimmed, and each kept line gets a line feed, even a last one that
        // had none in the setup.
        echo += line + QLatin1Char('\n');
    }
    return echo;
}

void RdpApi::Control::Config(const QByteArray& setup)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ControlMsgBuilder builder(session, "Config", "C");
    // Uses the same instruction name as configLiteral, but with the filtered setup as one string
    // argument in place of a JSON object.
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

void RdpApi::Control::Open(int type, const QString& url, const QString& id)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    // An empty address sends nothing, so the browser is never told to open one.
    if (!session || url.isEmpty())
        return;
    ControlMsgBuilder builder(session, "Open", "O");
    builder.addNumber(type);
    builder.addString(url);
    builder.addString(id);
}

void RdpApi::Control::DisableUpload()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    {
        // The inner scope destroys this builder before Config makes its own, so the first
        // instruction is finished before the second begins.
        ControlMsgBuilder builder(session, "DisableUpload", "DU");
    }
    // The browser is told twice, by the instruction and by the fileUpload setting. Config locks
    // the session again for itself.
    Config(QByteArray("fileUpload"), false);
}

void RdpApi::Control::DisableDownload()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    {
        ControlMsgBuilder builder(session, "DisableDownload", "DD");
    }
    // Same order as in DisableUpload: the instruction is finished first, then the fileDownload
    // setting follows.
    Config(QByteArray("fileDownload"), false);
}

// ---------------------------------------------------------------------------
// Audio

void RdpApi::Audio::OnTraining(unsigned long timestamp, unsigned long packSize)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // The session's RDP side has to exist and be connected before a confirmation is sent. Only a
    // missing one leaves a debug line; one that is not connected is passed over silently.
    std::shared_ptr<RdpSide> rdp = session->rdpSession();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d OnTraining", __LINE__);
        return;
    }
    if (!rdp->isConnected())
        return;
    // The confirmation goes through this object's own weak pointer, not the one tested above, so
    // it needs a lock of its own. The casts keep the low 16 bits: a timestamp of 65540 is sent as
    // 4.
    if (std::shared_ptr<RdpSide> own = m_rdpSession.lock())
        own->sendTrainingConfirm(static_cast<unsigned short>(timestamp), static_cast<unsigned short>(packSize));
}

void RdpApi::Audio::OnPlay(unsigned long timestamp, unsigned long blockNo)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    std::shared_ptr<RdpSide> rdp = session->rdpSession();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d OnPlay", __LINE__);
        return;
    }
    if (!rdp->isConnected())
        return;
    // The same two steps as in OnTraining, but the block number keeps only its low 8 bits, so 257
    // is confirmed as 1.
    if (std::shared_ptr<RdpSide> own = m_rdpSession.lock())
        own->sendWaveConfirm(static_cast<unsigned short>(timestamp), static_cast<unsigned char>(blockNo));
}
