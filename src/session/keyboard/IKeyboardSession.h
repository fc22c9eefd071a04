#pragma once

// What the keyboard locale mapper and the keyboard locale detection need of
// the RDP session that owns them: the session's key injection (scan codes
// with their flags, Unicode key events, lock-key synchronisation and its
// picture of which keys are held at the host), the setup's key-up delay and
// a way to wait, the setup variables and settings the keyboard layout choice
// reads, the folder the layout tables and the language table lie in, and
// what a switch of the keyboard language tells the remote session. The
// session implements it (preferably by a small adapter it owns) and hands
// the mapper and the detection a weak pointer; whose session is gone sends
// nothing.

#include "rdp/settings/Settings.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class IKeyboardSession {
public:
    virtual ~IKeyboardSession() = default;

    // ---- key injection
    // One keyboard event with RDP keyboard flags (MS-RDPBCGR 2.2.8.1.1.3.1.1.1:
    // 0x8000 release, 0x4000 key was down, 0x0100 extended); bit 7 of the
    // scancode marks an extended (E0) key. The mapper presses with flags 0
    // and releases with 0xC000.
    virtual void rdp_send_scancode(unsigned short flags, unsigned char scancode) = 0;
    // One Unicode keyboard event for a character no key of the layout gives.
    virtual void rdp_send_unicode(unsigned short character) = 0;
    // Whether the session has pressed the key (scancode byte as sent, bit 7
    // kept) at the host and not released it. A repeated press (flag 0x4000
    // without 0x8000) leaves a held key pressed; only a release clears it,
    // so that modifiers held by the user are released and restored around a
    // synthesized key while the browser repeats them.
    virtual bool is_remote_key_pressed(unsigned char scancode) const = 0;
    // Makes the host's lock state of the virtual key (144 Num Lock, 20 Caps
    // Lock, 145 Scroll Lock) equal to on, with one synchronize event when it
    // differs.
    virtual void syncLock(unsigned char virtualKey, bool on) = 0;

    // ---- the setup's key-up delay and the session's wait
    // The setup's "key up delay" in milliseconds (default 30): how long a
    // synthesized key stays down.
    virtual int keyUpDelayMs() const = 0;
    // Holds the input that follows for that long; the session's thread goes
    // on meanwhile (tests record instead).
    virtual void sleepMs(int milliseconds) = 0;

    // ---- what the keyboard locale detection reads and calls
    // The detectable keyboard languages of the current RDP context's
    // settings (client option "kbd-detect-languages"), in their order; none
    // when the session has no context.
    virtual std::optional<QList<LanguageParams>> detectLanguages() const = 0;
    // The server configuration's "LocaleChangeWaitMs" of section "General"
    // (default 500): how long the remote layout switch is given before the
    // typed character goes.
    virtual int localeChangeWaitMs() const = 0;
    // Asks the seamless agent in the remote session to switch its keyboard
    // layout; an agent that is not running queues or drops it.
    virtual void SetAgentLocale(uint32_t localeId) = 0;

    // ---- what the keyboard layout choice reads
    // A variable of the session's setup text; "#NULL#" when not set.
    virtual QString GetWcVar(const QString& name) const = 0;
    // The keyboard layout of the current RDP context's settings; none when
    // the session has no context.
    virtual std::optional<uint32_t> contextKeyboardLayout() const = 0;
    // The executable's directory, where "kbl/" and "lang.txt" are.
    virtual QString applicationDir() const = 0;
};
