#pragma once

// The keyboard layout of one RDP session: turns typed characters and the
// browser's key codes into scan codes of the session's keyboard layout.
class IKeyboardMapper {
public:
    virtual ~IKeyboardMapper() = default;
    // Sends a typed character to the host: as the layout's scan codes (with
    // the modifier keys it needs, shift taken as on when capsLock > 0), as a
    // dead-key sequence, or else as a Unicode keyboard event.
    virtual void sendUnicodeChar(unsigned short character, int flags, int capsLock) = 0;
    // The scan code of a browser key code; location 3 is the numeric keypad.
    // Callers use the low byte.
    virtual int htmlToWinScanCode(unsigned short keyCode, unsigned int location) = 0;
    // The scan code of the character in the current layout, 0 when it has
    // none; shift and modifiers tell which modifier keys it needs.
    virtual int getScancode(unsigned short character, bool& shift, int& modifiers, bool flag) = 0;
};
