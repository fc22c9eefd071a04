#include "session/keyboard/LocaleDetector.h"

#include "session/keyboard/LocaleMapper.h"

#include <utility>

LocaleDetector::LocaleDetector(std::weak_ptr<IKeyboardSession> session, std::shared_ptr<LocaleMapper> mapper)
    : m_session(std::move(session)), m_mapper(std::move(mapper))
{
}

void LocaleDetector::AutoDetectLocale(unsigned short ch)
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session)
        return;
    const std::optional<QList<LanguageParams>> languages = session->detectLanguages();
    if (!languages || languages->isEmpty())
        return;

    const LanguageParams* match = nullptr;
    for (const LanguageParams& language : *languages) {
        if (language.RangeStart <= ch && ch <= language.RangeEnd) {
            match = &language;
            break;
        }
    }
    if (!match || match->LanguageId == m_currentLocale)
        return;

    m_currentLocale = match->LanguageId;
    if (m_mapper)
        m_mapper->setLocale(m_currentLocale, m_mapper->layoutSet());
    session->SetAgentLocale(m_currentLocale);

    // The agent switches the host's layout on its own time; the character
    // must not reach the host before that. This stalls the session's thread.
    const int waitMs = session->localeChangeWaitMs();
    if (waitMs > 0)
        session->sleepMs(waitMs);
}
