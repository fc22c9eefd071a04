/*
 * Builds the text that tells the user why a session ended. formatStateMessage gathers up to three
 * parts, each starting on a new line: the fixed text of the reason, the caller's details if
 * isSimpleText accepts them, and the text of the disconnect code unless that code is passed over.
 * For a session that had been connected it then adds a heading, or a general text if nothing was
 * gathered. No state is kept between calls; what varies comes in with the arguments.
 */
#include "session/SessionEndTexts.h"

#include "shell/Translations.h"


namespace {

// Indexed by the message type's number, so the order here must follow the enum: an entry put in at
// the wrong place shifts the names after it. The array's size comes from the count, so one entry
// too many does not compile, but one too few leaves a null pointer at the end.
const char* const kMessageNames[kSessionMessageTypeCount] = {
    "eNoMessage",
    "eFailedToLoadLibrary",
    "eCmdLineMissingParamater",
    "eCmdLineMissingWardlinkGwHostname",
    "", // eCmdLineMissingWardlinkGwCredentials: its name text was left empty
    "eCmdLineArgError",
    "eFailedToInitializeUI",
    "eClosedByRdpProtocol",
    "eClosedByPortavo",
    "eClosedByAccessClient",
    "eClosedByWardlinkGW",
    "eClosedByUser",
    "eClosedByWebSocket",
    "eConnectFailed",
    "eReconnectFailed",
    "eRemoteAppNotSupported",
    "eAuthenticationError",
    "eSslHandshakeError",
    "eRdpNegotiationError",
    "eLicenseError",
    "eFallbackSucceeded",
    "eFallbackFailed",
    "eDecompressionError",
    "eSessionExpired",
    "eHeartbeat",
    "eProxyError",
    "eSecureFerrowError",
};

QString unableToConnectTo()
{
    return TR(STR_UNABLE_TO_CONNECT_TO);
}

// The fixed text of a reason with its placeholders filled; empty for the
// reasons that have none.
QString fixedText(int type, const StateMessageFacts& f)
{
    switch (type) {
    case eFailedToLoadLibrary:
        return QStringLiteral("Failed to load library ");
    case eCmdLineMissingParamater:
        return QStringLiteral("Missing remote computer parameter.\nPlease contact your system administrator.");
    case eCmdLineMissingWardlinkGwHostname:
        return QStringLiteral("Missing Wardlink hostname");
    case eCmdLineMissingWardlinkGwCredentials:
        return QStringLiteral("Missing Wardlink credentials");
    case eCmdLineArgError:
        return QStringLiteral("Illegal configuration: ");
    case eFailedToInitializeUI:
        return QStringLiteral("Failed to initialize UI");
    case eClosedByWardlinkGW:
        return unableToConnectTo() + QStringLiteral(" %1\n").arg(f.connectAddress);
    case eConnectFailed:
        // The call to arg binds before the plus, so a percent sign in the translated text is not
        // taken for a placeholder. The three values are filled in one pass, so a "%2" inside the
        // host type stays as it is. With type "RDP", address "pc1" and port 3389 this adds: RDP
        // "pc1:3389".
        return unableToConnectTo()
               + QStringLiteral(" %1 \"%2:%3\"").arg(f.hostType, f.connectAddress, QString::number(f.connectPort));
    case eRemoteAppNotSupported:
        return QStringLiteral("The Portavo does not support Remote App.\nTo use Remote App, please upgrade to the "
                              "most recent version of Portavo.");
    case eSslHandshakeError:
        return QStringLiteral("SSL handshake failed:\n%1 %2").arg(unableToConnectTo(), f.connectAddress);
    case eRdpNegotiationError:
        return QStringLiteral("RDP negotiation failed.\nPlease contact your System Administrator.");
    case eLicenseError:
        return QStringLiteral("License error: ");
    case eFallbackSucceeded:
        return QStringLiteral("Failed connecting in acceleration mode.\n\nYou are connected using non-accelerated "
                              "mode.");
    case eFallbackFailed:
        return unableToConnectTo() + QStringLiteral(" %1: \"%2\"\n").arg(f.hostType, f.hostName)
               + QStringLiteral("\nTried connecting in both accelerated and non-accelerated modes.");
    case eDecompressionError:
        return QStringLiteral("Decompression error");
    case eSessionExpired:
        return QStringLiteral("Session expired");
    case eHeartbeat:
        return QStringLiteral("Client heartbeat failure");
    // Reasons such as eClosedByUser or eHeartbeat's neighbour eProxyError have no fixed text;
    // their message consists of the details and the code's text alone.
    default:
        return QString();
    }
}

} // namespace

QString GetMessageText(int type)
{
    // The check must come before the table is read. The credentials reason is in range but has an
    // empty name, so an empty result does not mean an unknown type.
    if (type < 0 || type >= kSessionMessageTypeCount)
        return QStringLiteral("(missing description)");
    return QString::fromLatin1(kMessageNames[type]);
}

bool isMessageInfoIgnored(int code)
{
    // Code 0 has no case in disconnectReasonText and would read "Unknown reason."; 11 and 12 are
    // the user's own disconnect and logoff. The texts for those two remain available to a direct
    // caller.
    return code == 0 || code == 11 || code == 12;
}

QString disconnectReasonText(int code)
{
    switch (code) {
    case -1:
        return QStringLiteral("No information available.");
    case 1:
        return QStringLiteral("The disconnection was initiated by an administrative tool on the server in another "
                              "session.");
    case 2:
        return QStringLiteral("The disconnection was due to a forced logoff initiated by an administrative tool on "
                              "the server in another session.");
    case 3:
        return QStringLiteral("The idle session limit timer on the server has elapsed.");
    case 4:
        return QStringLiteral("The active session limit timer on the server has elapsed.");
    case 5:
        return QStringLiteral("The session was replaced.");
    case 6:
        return QStringLiteral("The server is out of memory.");
    case 7:
        return QStringLiteral("The server denied the connection.");
    case 8:
        return QStringLiteral("The server denied the connection for security reason.");
    case 9:
        return QStringLiteral("The connection was denied because the user account is not authorized for remote "
                              "login.");
    case 11:
        return QStringLiteral("User initiated disconnect.");
    case 12:
        return QStringLiteral("User initiated logoff.");
    case 256:
        return QStringLiteral("Server licensing error.");
    case 257:
        return QStringLiteral("A Terminal Server License Server could not be found to provide a license.");
    case 258:
        return QStringLiteral("There are no Client Access Licenses available for the target remote computer.");
    case 259:
        return QStringLiteral("Invalid licensing message.");
    case 260:
        return QStringLiteral("Hardware id doesn't match software license.");
    case 261:
        return QStringLiteral("Client license error.");
    case 262:
        return QStringLiteral("Network error during licensing protocol.");
    case 263:
        return QStringLiteral("Licensing protocol was not completed.");
    case 264:
        return QStringLiteral("Incorrect client license encryption.");
    case 265:
        return QStringLiteral("Can't upgrade license.");
    case 266:
        return QStringLiteral("The server is not licensed to accept remote connections.");
    case 273:
        return QStringLiteral("Unable to connect to host.");
    // This code, 4399 and 4502 lie inside the range tested under default and keep their own text
    // only because they have cases here; 4400, for example, gets the general protocol error text.
    case 4398:
        return QStringLiteral("The server-side graphics subsystem failed to reset.");
    case 4399:
        return QStringLiteral("The server-side graphics subsystem is in an error state and unable to continue "
                              "graphics encoding.");
    case 4502:
        return QStringLiteral("Unable to connect to host, protocol security negotiation or connection failure.");
    default:
        // MS-RDPBCGR 2.2.5.1.1: the protocol errors lie in 0x1001 to 0x7FFE.
        if (code >= 4097 && code <= 32766)
            return QStringLiteral("Internal protocol error.");
        // Reached by codes outside that range without a case, such as 0, 10 or 32767.
        return QStringLiteral("Unknown reason.");
    }
}

bool isSimpleText(const QString& text)
{
    // By code point: a character beyond the 16-bit range is above U+FB0F
    // too, although each of its surrogates alone is not.
    for (uint c : text.toUcs4()) {
        // Both ends of the first range are refused: U+05D0 fails, while U+00E9 and U+4E2D pass.
        // One such character refuses the whole text; an empty text passes.
        if ((c >= 0x0590 && c <= 0x10FF) || c > 0xFB0F)
            return false;
    }
    return true;
}

QString formatStateMessage(SessionMessageType type, const QString& details, int code,
                           const StateMessageFacts& facts)
{
    QString text = fixedText(type, facts);
    // Details that are refused are left out whole, and the message is built as if none had been
    // given. The fixed text and the code's text are not tested this way.
    if (!details.isEmpty() && isSimpleText(details)) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += details;
    }
    // For a host without multi-monitor support codes 1 and 2 add no line either; other codes still
    // do. Type eSessionExpired with code 3 and no details gives "Session expired", then the idle
    // limit text on the next line.
    if (!isMessageInfoIgnored(code) && !(facts.hostLacksMultiMonitor && (code == 1 || code == 2))) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += disconnectReasonText(code);
    }
    // This step must come last, since it depends on whether the parts above left any text. A
    // session that never connected gets those parts alone, which may be an empty string.
    if (facts.hasBeenConnected) {
        // The heading's placeholders are filled before the gathered text is appended, so percent
        // signs in the details stay untouched. The three types excluded here keep their text
        // without a heading.
        if (!text.isEmpty()) {
            if (type != eClosedByPortavo && type != eClosedByAccessClient && type != eFallbackSucceeded)
                text = QStringLiteral("The session with %1 \"%2\" has been disconnected.\n")
                           .arg(facts.hostType, facts.hostName)
                       + text;
        } else if (type != eClosedByRdpProtocol && type != eClosedByUser) {
            // Reached, for example, by eClosedByWebSocket with code 0 and no details. With
            // eClosedByUser or eClosedByRdpProtocol the text stays empty instead, so callers can
            // get an empty string even after a connected session.
            text = QStringLiteral("Your Remote Desktop session has ended, possibly for one of the following "
                                  "reasons:\n\nThe Administrator has ended the session.\nAn error occurred while "
                                  "the connection was being established.\nA network problem occurred.");
        }
    }
    return text;
}
