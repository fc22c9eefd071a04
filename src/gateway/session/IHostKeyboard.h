#pragma once

#include <QList>

#include <memory>

class IKeyboardMapper;

// The keyboard of the host as the browser side types on it: key and
// character events, lock keys, focus, and the session's keyboard layout.
class IHostKeyboard {
public:
    virtual ~IHostKeyboard() = default;

    // Keyboard events (MS-RDPBCGR 2.2.8.1.1.3.1.1.1 and .2), flags unchanged.
    virtual void rdp_send_scancode(unsigned short flags, unsigned char scanCode) = 0;
    virtual void rdp_send_unicode(unsigned short code) = 0;
    // Lock keys (MS-RDPBCGR 2.2.8.1.1.3.1.1.5): 0x01 scroll, 0x02 num,
    // 0x04 caps, 0x08 kana lock.
    virtual void rdpSynchronizeEvent(unsigned int flags) = 0;
    virtual void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y) = 0;
    // May switch the session's keyboard layout by the character typed.
    virtual void AutoDetectLocale(unsigned short character) = 0;
    // The session's keyboard locale mapper; null while it has none.
    virtual std::shared_ptr<IKeyboardMapper> keyboardMapper() const = 0;
    // The connection's own lists of codes to ignore (its settings' options
    // "unicodes-to-ignore" and "scancodes-to-ignore"); empty while there is
    // no connection context.
    virtual QList<unsigned short> unicodesToIgnore() const = 0;
    virtual QList<unsigned short> scancodesToIgnore() const = 0;
};
