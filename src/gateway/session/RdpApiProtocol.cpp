// The protocol family: the browser's hello, goodbye and native RDP
// messages and the protocol instructions for the browser. Its channel and
// set-up messages are bound by the session to the parts that act on them.

#include "gateway/session/RdpApi.h"

#include "gateway/instructions/InstructionLogText.h"
#include "gateway/session/JsonText.h"
#include "gateway/session/CodecInfo.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/ProtocolMsgBuilder.h"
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
    // Together with the test above, the lowest accepted version is 7.3: 7.2 is refused whatever
    // its build and revision, while 7.3 and 8.0 pass.
    if (major == 7 && minor <= 2)
        return false;
    return true;
}

// Answers the browser before the session learns of the hello: a refused version gets a Close and
// nothing else, an accepted one gets the server's Hello, and then the session takes over the
// announced values.
void RdpApi::Protocol::OnHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                               unsigned long revision, const QString& userAgent, ClientType type,
                               NativeRdpProtocol level, const QString& features)
{
    if (!isClientVersionSupported(major, minor, build, revision)) {
        // Close sends the refusal to the browser and logs it. Returning here keeps
        // session->onHello from running for a refused client.
        Close(QStringLiteral("Client version not supported. Please upgrade."));
        return;
    }
    // The reply uses the type and level from the message itself, since the session is handed them
    // only in the call below.
    Hello(type, level);
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->onHello(name, major, minor, build, revision, userAgent, type, level, features);
}

void RdpApi::Protocol::OnGoodbye(const QString& text)
{
    if (std::shared_ptr<PortavoSession> session = m_session.lock())
        session->socket().OnGoodbye(text.toUtf8());
}

void RdpApi::Protocol::OnNativeRdp(const QByteArray& bytes)
{
    // The lock is held in a local for the whole call, so the session outlives both the check and
    // the send.
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // Raw bytes bypass the RDP stack and its security layer: only the
    // native client that announced native RDP support may send them.
    if (session->clientType() != kNativeClient || session->profile().nativeRdpProtocol() <= 0) {
        qDebug("%s", "RdpApi::Protocol::OnNativeRdp: refused for a client without native RDP support");
        return;
    }
    // The bytes go upstream unchanged; nothing here parses or frames them.
    session->socket().DoSendUpstream(bytes);
}

// ---------------------------------------------------------------------------
// Protocol: encoders

void RdpApi::Protocol::binaryOnly(const char* longName, const char* shortName, const QByteArray& data)
{
    // The shared pointer keeps the session alive while the builder uses it. As in the other
    // encoders, a session that is already gone makes the call do nothing.
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // No encoder calls a send on its builder, so the message depends on the builder's lifetime:
    // keep it a named local and add every argument before the scope ends.
    ProtocolMsgBuilder builder(session, longName, shortName, true);
    builder.addBinaryData(data, CodecInfo::octetStream());
}

// For instructions that are complete with their name alone; constructing the builder is all that
// is needed.
void RdpApi::Protocol::noArguments(const char* longName, const char* shortName)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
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
    // Arguments carry no names here, so their order is the message's layout: the channel number
    // first, then the data.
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
    // Differs from SvcData only in the instruction's names; the channel number again precedes the
    // data.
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
    // Base64 turns the cookie's arbitrary bytes into plain ASCII, so it can travel as a text
    // argument instead of binary data. A cookie of 28 bytes becomes 40 characters.
    builder.addByteArray(cookie.toBase64());
}

// Called from OnHello once the version has passed. The capability list depends on the client: a
// native client at level 3 is told "RemoteApp,NSC,RFX,RDP,LZ4", while one at level 2, or a web
// browser at any level, gets only the first three.
void RdpApi::Protocol::Hello(ClientType type, NativeRdpProtocol level)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    QString capabilities = QStringLiteral("RemoteApp,NSC,RFX");
    if (type == kNativeClient && level > 2)
        capabilities += QStringLiteral(",RDP,LZ4");
    // The order of arguments is the server name, four numbers, then the capabilities; the optional
    // names extend the last string rather than adding an argument.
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
    // The last constructor argument is false here and in SurfaceFrameMarker, while the other
    // encoders of this family pass true.
    ProtocolMsgBuilder builder(session, "FramesPerSecond", "FPS", false);
    builder.addNumber(fps);
}

void RdpApi::Protocol::SurfaceFrameMarker(unsigned int frameAction, unsigned int frameId)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    ProtocolMsgBuilder builder(session, "SurfaceFrameMarker", "SFM", false);
    builder.addNumber(frameAction);
    builder.addNumber(frameId);
}

// Only tells the browser to close and logs why; the socket is not closed here.
void RdpApi::Protocol::Close(const QString& reason)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // An empty reason skips the log line, but the message below still goes out with an empty
    // string. The escaping applies to the log only: the browser receives the reason as it was
    // given.
    if (!reason.isEmpty())
        session->socket().writeLog(QStringLiteral("Closing client session. Reason: ") + escapeControlsForLog(reason));
    ProtocolMsgBuilder builder(session, "Close", "C", true);
    builder.addString(reason);
}

void RdpApi::Protocol::Keepalive()
{
    noArguments("Keepalive", "K");
}

// Builds the target's settings as "name:type:value" lines and sends them after the host. Load
// balancing, domain and password lines are left out when empty; session number, host and user
// lines are written regardless.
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
    if (!loadBalanceInfo.isEmpty())
        text += "loadBalanceInfo:s:" + loadBalanceInfo.toUtf8() + '\n';
    text += "redirectionUsername:s:" + user.toUtf8() + '\n';
    if (!domain.isEmpty())
        text += "redirectionDomain:s:" + domain.toUtf8() + '\n';
    // Without a password the line is omitted altogether, because the terminator added below would
    // otherwise give even an empty one a value.
    if (!password.isEmpty()) {
        QByteArray utf16;
        // Writes UTF-16 with the low byte first, whatever the byte order of the machine. A
        // character beyond U+FFFF is held as two QChars and so comes out as its surrogate pair.
        for (const QChar c : password) {
            utf16.append(char(c.unicode() & 0xFF));
            utf16.append(char(c.unicode() >> 8));
        }
        // Two zero bytes form one UTF-16 terminator, which is part of the encoded value. For "A"
        // the bytes are 41 00 00 00 in hexadecimal, and the base64 text is "QQAAAA==".
        utf16.append('\0');
        utf16.append('\0');
        // Base64 is needed because the UTF-16 bytes contain zeros and may contain a line feed,
        // which would break the one-line-per-setting text.
        text += "redirectionPassword:s:" + utf16.toBase64() + '\n';
    }
    ProtocolMsgBuilder builder(session, "Redirect", "RD", true);
    // The host goes out twice, as an argument of its own and inside the text as serverHostname, so
    // both must come from the same value.
    builder.addString(host);
    builder.addByteArray(text);
}
