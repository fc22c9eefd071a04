#pragma once

// The automatic switch of a session's keyboard language from the characters
// the user types. The setup may list keyboard languages with a character
// range each (client option "kbd-detect-languages"); a typed character that
// falls into a listed range makes that language the session's keyboard
// locale: the mapper types with its layout from then on, the seamless agent
// in the remote session is asked to switch the host's layout, and the
// session's thread waits "LocaleChangeWaitMs" so that the switch has taken
// effect before the character itself is sent.

#include "session/keyboard/IKeyboardSession.h"

#include <cstdint>
#include <memory>

class LocaleMapper;

class LocaleDetector {
public:
    LocaleDetector(std::weak_ptr<IKeyboardSession> session, std::shared_ptr<LocaleMapper> mapper);

    // Called with every typed character before it is typed. The first
    // listed language whose range (first and last character included) holds
    // ch becomes the keyboard locale, unless it already is; nothing happens
    // without a context, without a list or when no range holds ch.
    void AutoDetectLocale(unsigned short ch);

    // The keyboard locale the detection last switched to; 0 before any.
    uint32_t currentLocale() const { return m_currentLocale; }

private:
    std::weak_ptr<IKeyboardSession> m_session;
    std::shared_ptr<LocaleMapper> m_mapper;
    uint32_t m_currentLocale = 0;
};
