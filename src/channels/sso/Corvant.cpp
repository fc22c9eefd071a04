/*
 * Answers the host's single sign-on messages, which are XML in UTF-16LE. corvant_process_receive
 * decodes and parses a message, then passes it to process_receive_request or process_receive_ack
 * by the element it finds. A request is answered with an AuthenticationResponse holding entries
 * for the asked login types among Kerberos, OAuth and SAML whose credentials are at hand; an
 * acknowledgement is only logged. Credentials come from the connection, and the fallback OAuth
 * values from sso_server_values. No state is kept here between messages.
 */
#include "channels/sso/Corvant.h"

#include "channels/framework/ChannelLog.h"
#include "runtime/HexText.h"
#include "shell/ServerConfiguration.h"
#include "channels/sso/ICorvantConnection.h"
#include "channels/sso/CorvantPlugin.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// The configuration keeps the values of this section out of its log.
const char* const kSsoConfigSection = "Setup Secrets";
const char* const kSsoPlaceholderRefreshTokenKey = "SsoOAuthUserRefreshToken";
const char* const kSsoPlaceholderRefreshTokenDefault = "blank-grant";

namespace {

// The login types, in table order; "None" never matches.
const char* const st_LoginTypes[] = {"None", "UserPassword", "Kerberos", "SAML", "OAuth"};

const QString kXmlSchemaInstance = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

QString debugLine(const QString& text)
{
    return QStringLiteral("SSO-DEBUG: %1").arg(text);
}

// The message as UTF-16LE text, one final zero character dropped.
QString utf16Text(const uint8_t* data, size_t size)
{
    // The division ignores an odd last byte. The bytes 41 00 42 00 00 00 make three characters,
    // the last of them zero, and so the text AB.
    const size_t count = size / 2;
    QString text;
    text.resize(int(std::min<size_t>(count, size_t(INT32_MAX / 2))));
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(data[2 * size_t(i)] | (uint16_t(data[2 * size_t(i) + 1]) << 8)));
    if (!text.isEmpty() && text.back().unicode() == 0)
        text.chop(1);
    return text;
}

QByteArray utf16LeBytes(const QString& text)
{
    // Writes the low byte first whatever the machine's own order is, and adds neither a byte order
    // mark nor a final zero.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        bytes[2 * i] = char(c & 0xFF);
        bytes[2 * i + 1] = char(c >> 8);
    }
    return bytes;
}

bool process_receive_request(const QDomElement& request, ICorvantConnection& connection,
                             const SsoServerValues& server)
{
    const QDomNodeList lists = request.elementsByTagName(QStringLiteral("SupportedLoginTypes"));
    // A request with no such element, or with several, gets no response at all.
    if (lists.count() != 1)
        return false;
    const QString loginTypes = lists.at(0).toElement().text();

    if (!connection.sessionAlive()) {
        CHANNEL_LOG_LOCK_FAILED("corvant_main", "process_receive_request");
        return false;
    }
    const auto debug = [&connection](const QString& text) { connection.debug(debugLine(text)); };

    QString document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("AuthenticationResponse"));
    xml.writeAttribute(QStringLiteral("xmlns:i"), kXmlSchemaInstance);

    // Names are compared exactly and not trimmed: in "Kerberos, SAML" the second item starts with
    // a space and matches nothing. Entries follow the host's order, and a name listed twice is
    // answered twice.
    for (const QString& item : loginTypes.split(QLatin1Char(','))) {
        SsoCredentials c;
        // Credentials are fetched anew for each item. A failure leaves out that type alone, and
        // the response is still sent, even with no entries in it.
        if (!connection.credentials(c))
            continue;
        if (item == QLatin1String(st_LoginTypes[2])) {  // Kerberos
            // Both tickets are needed; with one missing the type is left out instead of being sent
            // half filled.
            if (c.kerberosServiceTicket.isEmpty() || c.kerberosTgt.isEmpty())
                continue;
            xml.writeStartElement(item);
            xml.writeTextElement(QStringLiteral("ServiceTicket"), c.kerberosServiceTicket);
            xml.writeTextElement(QStringLiteral("TGT"), c.kerberosTgt);
            xml.writeEndElement();
        } else if (item == QLatin1String(st_LoginTypes[4])) {  // OAuth
            QString user;
            QString refreshToken;
            // The presence of a token decides the branch. A token without the user name claim
            // leaves OAuth out and does not fall back on the server's user; the server's values
            // count only when the connection has no token.
            if (!c.oauthToken.isEmpty()) {
                user = claim_from_base64_Json(c.oauthToken, c.oauthUsernameClaim, debug);
                if (user.isEmpty())
                    continue;
                debug(QStringLiteral("Acquired OAuth token for %1").arg(user));
                refreshToken = c.oauthRefreshToken;
            } else {
                if (server.oauthUser.isEmpty())
                    continue;
                user = server.oauthUser;
                refreshToken = server.placeholderRefreshToken;
            }
            xml.writeStartElement(item);
            xml.writeTextElement(QStringLiteral("Username"), user);
            xml.writeTextElement(QStringLiteral("RefreshToken"), refreshToken);
            xml.writeEndElement();
        } else if (item == QLatin1String(st_LoginTypes[3])) {  // SAML
            if (c.samlUsername.isEmpty())
                continue;
            debug(QStringLiteral("Acquired SAML assertion for %1").arg(c.samlUsername));
            xml.writeStartElement(item);
            xml.writeTextElement(QStringLiteral("Username"), c.samlUsername);
            xml.writeTextElement(QStringLiteral("Token"), c.samlAssertion);
            xml.writeEndElement();
        }
        // "UserPassword", "None" and any other name: nothing.
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return connection.send(utf16LeBytes(document));
}

bool process_receive_ack(const QDomElement& ack, ICorvantConnection& connection)
{
    const QDomNodeList codes = ack.elementsByTagName(QStringLiteral("ErrorCode"));
    if (codes.count() != 1)
        return false;
    bool ok = false;
    // Text that is not a decimal number is logged as result 0, and the acknowledgement still
    // counts as handled.
    unsigned int code = codes.at(0).toElement().text().toUInt(&ok, 10);
    if (!ok)
        code = 0;
    connection.debug(debugLine(QStringLiteral("Result: ") + hexValue(code, 0)));
    return true;
}

}  // namespace

SsoServerValues sso_server_values()
{
    SsoServerValues values;
    // An unset variable gives an empty user, and process_receive_request then leaves OAuth out for
    // a connection without a token.
    values.oauthUser = QString::fromUtf8(qgetenv("OAUTH_USER"));
    ServerConfiguration::GetValue(QLatin1String(kSsoConfigSection), QLatin1String(kSsoPlaceholderRefreshTokenKey),
                                  values.placeholderRefreshToken, QLatin1String(kSsoPlaceholderRefreshTokenDefault));
    return values;
}

bool corvant_process_receive(const uint8_t* data, size_t size, ICorvantConnection& connection,
                             const SsoServerValues& server)
{
    // A null pointer is accepted with size 0 only. It becomes an empty text, which does not parse
    // as XML, so the result is false as well.
    if (!data && size)
        return false;
    // Tested before decoding, so an oversized message costs neither the conversion nor the parse.
    if (size > kCorvantMaxMessageBytes) {
        qWarning().noquote() << "SSO: a message of" << size << "bytes from the host, more than the"
                             << kCorvantMaxMessageBytes << "a sign-on message may have: refused";
        return false;
    }
    const QString text = data ? utf16Text(data, size) : QString();
    // The stream reader bounds entity expansion; no DTD is fetched.
    QXmlStreamReader reader(text);
    QDomDocument document;
    if (!document.setContent(&reader, false))
        return false;
    // The search covers the whole document, at any depth. Exactly one request is needed; with none
    // or several the message is tried as an acknowledgement, and false is returned if that does
    // not match either.
    const QDomNodeList requests = document.elementsByTagName(QStringLiteral("AuthenticationRequest"));
    if (requests.count() == 1) {
        const QDomElement request = requests.at(0).toElement();
        return process_receive_request(request, connection, server);
    }
    const QDomNodeList acks = document.elementsByTagName(QStringLiteral("AuthenticationAck"));
    if (acks.count() == 1)
        return process_receive_ack(acks.at(0).toElement(), connection);
    return false;
}

QString claim_from_base64_Json(const QString& token, const QString& claimName,
                               const std::function<void(const QString&)>& debug)
{
    // The claims are in the second of the parts separated by dots, so a token with fewer than two
    // parts has none to read.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    QByteArray payload = parts.at(1).toLatin1();
    // Token parts use the URL form of base64, with '-' and '_' and no padding, while fromBase64
    // reads the standard alphabet by default.
    payload.replace('_', '/');
    payload.replace('-', '+');
    // Fills the length up to a multiple of four: 6 characters get two signs, 7 get one. A
    // remainder of 1 cannot come from whole bytes and is left as it is.
    if (payload.size() % 4 == 2)
        payload.append("==");
    else if (payload.size() % 4 == 3)
        payload.append('=');
    QByteArray decoded = QByteArray::fromBase64(payload);
    const int zero = decoded.indexOf('\0');
    if (zero >= 0)
        decoded.truncate(zero);

    QJsonParseError error{};
    // The detour through QString replaces invalid UTF-8 sequences, so the parser gets well-formed
    // UTF-8.
    const QJsonDocument json = QJsonDocument::fromJson(QString::fromUtf8(decoded).toUtf8(), &error);
    // A claim that is not a string is converted: the number 42 comes back as the text 42, and null
    // as an empty text, which the caller takes as no user.
    if (error.error == QJsonParseError::NoError && json.isObject() && json.object().contains(claimName))
        return json.object().value(claimName).toVariant().toString();

    // The payload names the user and may carry more personal data: only
    // the claim names go to the log.
    if (debug) {
        debug(QStringLiteral("Could not find '%1' claim").arg(claimName));
        const QString names = json.isObject() ? json.object().keys().join(QStringLiteral(", "))
                                              : QStringLiteral("(not a JSON object)");
        debug(QStringLiteral("In OAuth token: claims %1").arg(names));
    }
    return QString();
}

// ---------------------------------------------------------------- plugin

int corvant_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints)
{
    return svc_plugin_entry<corvantPlugin>(entryPoints);
}
