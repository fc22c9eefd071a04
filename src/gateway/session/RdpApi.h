#pragma once

// The one object through which the browser protocol meets the rest of the
// server: inbound operations (named after the browser's instruction, prefix
// On) and encoders (named after the outgoing instruction), in six families
// of a header each. Every family holds the browser session weakly and locks
// it for each call. A part that sends into one family holds that family
// only, through a pointer that shares this object's life.

#include "gateway/session/RdpApiAudio.h"
#include "gateway/session/RdpApiClipboard.h"
#include "gateway/session/RdpApiControl.h"
#include "gateway/session/RdpApiDisplay.h"
#include "gateway/session/RdpApiProtocol.h"
#include "gateway/session/RdpApiUserInput.h"
#include "runtime/ByteArray.h"

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <type_traits>

class PortavoSession;

class RdpApi {
public:
    using Protocol = RdpApiProtocol;
    using Control = RdpApiControl;
    using Display = RdpApiDisplay;
    using Audio = RdpApiAudio;
    using UserInput = RdpApiUserInput;
    using Clipboard = RdpApiClipboard;
    using tWAVEFORMATEX = Audio::tWAVEFORMATEX;

    explicit RdpApi(const std::shared_ptr<PortavoSession>& session)
        : m_session(session), protocol(session), control(session), display(session), audio(session),
          userInput(session), clipboard(session)
    {
    }

    std::weak_ptr<PortavoSession> m_session;
    Protocol protocol;
    Control control;
    Display display;
    Audio audio;
    UserInput userInput;
    Clipboard clipboard;
};

// One family of the object under a pointer that shares the object's life:
// a weak copy of it expires with the object. Null for no object.
template <typename Family>
std::shared_ptr<Family> rdpApiFamily(const std::shared_ptr<RdpApi>& api, Family RdpApi::*member)
{
    return api ? std::shared_ptr<Family>(api, &((*api).*member)) : nullptr;
}
