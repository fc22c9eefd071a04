#pragma once

// The keyboard locale mapper of one RDP session. The browser reports keys
// as browser key codes with their location, or as typed characters (UTF-16
// code units); the host expects scancodes of the keyboard layout the
// session announced. The mapper turns key codes into scancodes, and types a
// character by finding it in the character map of the active layout: the
// key and modifier row that give it, pressed with exactly those modifiers
// held; an accented letter as a dead key and its base letter; anything
// else as a Unicode key event.
//
// Character maps are the built-in ones (rdp/locale/BuiltinKeyboardMaps.h)
// or layout table files beside the executable, "kbl/" + the layout id as
// eight lower-case hexadecimal digits + ".kbl", exactly 8192 bytes in the
// same form. They are cached for the whole process under one mutex, up to
// kMaxCachedKeyboardMaps ids, and never removed. Everything else runs on
// the session's thread.

#include "gateway/session/SessionContract.h"
#include "session/keyboard/IKeyboardSession.h"

#include <QByteArray>
#include <QList>
#include <QMap>

class QIODevice;

#include <cstdint>
#include <memory>
#include <mutex>

// Which keyboard value the settings ask of _GetKeyboardType.
enum KbdTypeFlag : int {
    kKbdType = 0,
    kKbdSubType = 1,
    kKbdFunctionKeys = 2,
};

class LocaleMapper final : public IKeyboardMapper {
public:
    // A composed character typed as a dead key (its accent character) and a
    // base character.
    struct DeadKeySeq {
        unsigned short deadKey = 0;
        unsigned short base = 0;
    };

    // The id a mapper starts with (US English); no layout is set yet.
    static constexpr unsigned int kInitialLayout = 1033;
    // Layout ids come from the browser's setup, and a whole family of ids
    // shares one built-in map (0x40D's, whatever the high bits): past this
    // many cached ids, far more than there are layouts, a new id's map is
    // used without being kept.
    static constexpr int kMaxCachedKeyboardMaps = 512;
    // The setup's key-up delay holds the session's thread once per typed
    // key; it is cut to this, below the shortest auto-repeat delay a host
    // uses (250 ms), so that no key repeats and no typed text stalls the
    // session.
    static constexpr int kMaxKeyUpDelayMs = 200;
    // Ids whose map the process keeps.
    static int cachedMapCount();

    explicit LocaleMapper(std::weak_ptr<IKeyboardSession> session);

    // Activates a layout: its cached map, else its built-in map, else its kbl
    // file; without any of them characters are looked up in the US English
    // map only. A layout whose file is missing or has the wrong size is not
    // remembered, so the next call tries the file again. The bool is not
    // used.
    void setLocale(unsigned int id, bool useScancodes);
    unsigned int layoutId() const { return m_layoutId; }
    // Whether setLocale has run.
    bool layoutSet() const { return m_layoutSet; }
    // Whether the mapper has a map of its active layout.
    bool hasActiveMap() const { return !m_map.isEmpty(); }
    // The active map's bytes (shared with the cache); empty when none.
    const QByteArray& activeMap() const { return m_map; }

    // The scancode (bit 7 marks an extended key) that types ch, 0 when none.
    // plane is the first plane to search (true: Caps Lock on) and receives
    // the plane ch was found in; row receives the modifier row (bits: Shift
    // 1, Ctrl 2, Alt 4). Searches the active map, then the US English map.
    // Before setLocale only a forced search looks. Dead-key cells never
    // match a character.
    int getScancode(unsigned short ch, bool& plane, int& row, bool force) override;
    // The search of one map in the kbl form for value: a character (1 to
    // 0xFFFF), or a dead key as its negated accent character. Planes from
    // the given one up, rows 0 to 7 in plane 0 and 0 to 6 in plane 1,
    // scancodes 1 to 255: the first equal cell wins and sets plane and row.
    // 0 when nothing matches (plane and row unchanged); 0 is never a value.
    static int findScancode(const QByteArray& map, int value, bool& plane, int& row);

    // Types one character; capsLock > 0 means the host's Caps Lock is on.
    void sendUnicodeChar(unsigned short ch, int extraModifiers, int capsLock) override;
    // Types ch as its dead key and base character when the layout has both.
    // Both keys are searched from the plane of the host's Caps Lock state,
    // as sendUnicodeChar searches a key of its own: a capital typed with
    // Caps Lock on must not get Shift as well, which would make it small.
    bool sendWithDeadKey(unsigned short ch, bool capsLock = false);
    // Presses and releases the key with exactly the modifiers asked held
    // (bits: Shift 1, Ctrl 2, Alt 4), then puts every modifier back as it
    // was. The bool is not used.
    void fakeScancodes(unsigned char scancode, bool plane, int modifiers);

    // The scancode of a browser key code (location 2 right-hand key, 3
    // numeric keypad); keypad keys first set the host's Num Lock as they
    // need it. Unknown key codes come back unchanged; callers keep the low
    // byte.
    int htmlToWinScanCode(unsigned short keyCode, unsigned int location) override;
    void setNumpad(bool on);

    bool isRemoteKeyPressed(unsigned char scancode) const;
    // Presses the key when it is up and wanted, releases it when it is down
    // and not wanted.
    void syncKey(bool wanted, unsigned char scancode);
    // Not wanted: both keys up (right first). Wanted: the left one down,
    // unless either already is.
    void syncBothKeys(bool wanted, unsigned char left, unsigned char right);
    bool isJapanese() const;

    // The composed characters the dead keys give, made once at program
    // start and read-only afterwards.
    static const QMap<unsigned short, DeadKeySeq>& deadKeys();

    // ---- the session's keyboard facts for a setup that names none
    // The layout of the language the environment and the setup name, from
    // the language table "lang.txt" beside the executable; 0 when none.
    unsigned int _GetKeyboardLayout() const;
    // The layout of the first line of a language table that names the
    // language exactly: lines of a quoted name, a comma and a hexadecimal
    // layout id, optionally followed by "/" and a comment. 0 when no line
    // matches or the matching line's value is not hexadecimal.
    static unsigned int layoutOfLanguage(const QString& language, QIODevice& table);
    unsigned int _GetCodePage() const;
    // From the context settings' keyboard layout: the type (7 for the
    // Japanese 106/109-key layout, else 4), the subtype (2 for it, else 0),
    // the number of function keys (12); 0 for anything else or without a
    // context.
    int _GetKeyboardType(KbdTypeFlag which) const;

private:
    int getScancodeOf(int value, bool& plane, int& row, bool force) const;
    void keyPress(IKeyboardSession& session, unsigned char scancode);
    void keyRelease(IKeyboardSession& session, unsigned char scancode);

    static void mapDeadKey(unsigned short composed, unsigned short deadKey, unsigned short base);
    static void mapDeadKeys();

    std::weak_ptr<IKeyboardSession> m_session;
    // The active map, shared with the cache entry; empty when none.
    QByteArray m_map;
    unsigned int m_layoutId = kInitialLayout;
    bool m_layoutSet = false;

    static QMap<unsigned int, QByteArray> g_maps;
    // The distinct built-in maps in g_maps, whose bytes the entries share;
    // under m_mux.
    static QList<QByteArray> g_builtinMaps;
    static std::mutex m_mux;
    static QMap<unsigned short, DeadKeySeq> st_deadKeyMap;
    static const bool st_deadKeysMapped;
};
