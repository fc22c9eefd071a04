#pragma once

// A stand-in for the RDP session the keyboard mapper types through. It
// records what reaches the host as short texts, keeps the session's
// pressed-key table the way the session does, and answers the setup and
// settings questions from fields a test sets.
//
// Events: "+2a" press (flags 0), "-2a" release (flags 0xC000), "2a@4000"
// any other flags, "U+00E9" a Unicode key event, "numlock on"/"numlock off"
// (and "lock 20 on" for other keys) a lock synchronisation asked, "wait 30"
// a wait (the key-up delay, the locale change), "agent locale 407" the
// seamless agent asked to switch the layout.

#include "session/keyboard/IKeyboardSession.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

class RecordingKeyboardSession : public IKeyboardSession {
public:
    void rdp_send_scancode(unsigned short flags, unsigned char scancode) override
    {
        if (flags == 0)
            events.append(QStringLiteral("+%1").arg(scancode, 2, 16, QLatin1Char('0')));
        else if (flags == 0xC000)
            events.append(QStringLiteral("-%1").arg(scancode, 2, 16, QLatin1Char('0')));
        else
            events.append(QStringLiteral("%1@%2").arg(scancode, 2, 16, QLatin1Char('0')).arg(flags, 0, 16));
        // A key is held from its press until its release; repeats (0x4000
        // without 0x8000) keep it held.
        pressed[scancode] = (flags & 0x8000) == 0;
    }
    void rdp_send_unicode(unsigned short character) override
    {
        events.append(QStringLiteral("U+") + QString::number(character, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    bool is_remote_key_pressed(unsigned char scancode) const override { return pressed[scancode]; }
    void syncLock(unsigned char virtualKey, bool on) override
    {
        const QString state = on ? QStringLiteral("on") : QStringLiteral("off");
        if (virtualKey == 144)
            events.append(QStringLiteral("numlock ") + state);
        else
            events.append(QStringLiteral("lock %1 ").arg(virtualKey) + state);
    }
    int keyUpDelayMs() const override { return keyUpDelay; }
    void sleepMs(int milliseconds) override { events.append(QStringLiteral("wait %1").arg(milliseconds)); }
    QString GetWcVar(const QString& name) const override
    {
        return variables.value(name, QStringLiteral("#NULL#"));
    }
    std::optional<uint32_t> contextKeyboardLayout() const override { return contextLayout; }
    QString applicationDir() const override { return appDir; }
    std::optional<QList<LanguageParams>> detectLanguages() const override { return languages; }
    int localeChangeWaitMs() const override { return localeChangeWait; }
    void SetAgentLocale(uint32_t localeId) override
    {
        events.append(QStringLiteral("agent locale %1").arg(localeId, 0, 16));
    }

    // What the browser's own key events do: straight to the host, through
    // the same bookkeeping. Not recorded.
    void browserKey(unsigned short flags, unsigned char scancode)
    {
        rdp_send_scancode(flags, scancode);
        events.removeLast();
    }
    bool anyKeyDown() const
    {
        for (bool down : pressed)
            if (down)
                return true;
        return false;
    }

    QStringList events;
    std::array<bool, 256> pressed{};
    int keyUpDelay = 30;
    QMap<QString, QString> variables;
    std::optional<uint32_t> contextLayout;
    QString appDir;
    // None: the session has no context.
    std::optional<QList<LanguageParams>> languages;
    int localeChangeWait = 500;
};
