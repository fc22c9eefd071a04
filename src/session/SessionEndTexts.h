#pragma once

// The words of a session's end: the name of every end reason, the user
// text the state machine shows when the session is cancelled, and the text
// of an RDP disconnect reason (the host's error-info code).

#include "shell/SessionEnd.h"

#include <QString>

// The enumerator name of the reason ("eConnectFailed"); empty for 4, whose
// name was never given a text; "(missing description)" outside 0 to 26.
QString GetMessageText(int type);

// True for the codes that carry no disconnect reason of their own: 0 (none)
// and the error-info codes 11 and 12 (the user disconnected or logged off).
bool isMessageInfoIgnored(int code);

// The text of an RDP disconnect reason (MS-RDPBCGR 2.2.5.1.1 errorInfo).
QString disconnectReasonText(int code);

// Details are shown only when they are simple text: no character in
// U+0590 to U+10FF (right-to-left and complex scripts) and none above
// U+FB0F.
bool isSimpleText(const QString& text);

// What the user text of a stored reason depends on besides the reason.
struct StateMessageFacts {
    // The session had reached the connected state.
    bool hasBeenConnected = false;
    // The host did not announce multi-monitor support; the disconnect
    // reasons 1 and 2 are then left out.
    bool hostLacksMultiMonitor = false;
    QString hostType;        // the word for the host ("host")
    QString hostName;        // the RDP host of the current connection
    QString connectAddress;  // where the session connects: gateway or host
    int connectPort = 0;
};

// The user text of the reason (type, details, code), assembled by the rules
// of the state machine: the reason's fixed text, the details and the
// disconnect reason each on a line of their own, and for a session that had
// been connected the host's name first (or the generic text when nothing
// else would be shown).
QString formatStateMessage(SessionMessageType type, const QString& details, int code,
                           const StateMessageFacts& facts);
