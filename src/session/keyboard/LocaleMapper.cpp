#include "session/keyboard/LocaleMapper.h"

#include "rdp/locale/BuiltinKeyboardMaps.h"

#include <QDebug>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <utility>

// The session that owns the mapper is gone.
#define KEYBOARD_LOG_LOCK_FAILED(operation) \
    qDebug("lock not acquired: %s %d %s", __FILE__, __LINE__, operation)

QMap<unsigned int, QByteArray> LocaleMapper::g_maps;
QList<QByteArray> LocaleMapper::g_builtinMaps;
std::mutex LocaleMapper::m_mux;
QMap<unsigned short, LocaleMapper::DeadKeySeq> LocaleMapper::st_deadKeyMap;
// After st_deadKeyMap in this file, so the map exists when it is filled.
const bool LocaleMapper::st_deadKeysMapped = (LocaleMapper::mapDeadKeys(), true);

namespace {

// The modifier keys, left and right (bit 7: extended key).
constexpr unsigned char kLeftShift = 0x2A;
constexpr unsigned char kRightShift = 0x36;
constexpr unsigned char kLeftCtrl = 0x1D;
constexpr unsigned char kRightCtrl = 0x9D;
constexpr unsigned char kLeftAlt = 0x38;
constexpr unsigned char kRightAlt = 0xB8;

// RDP keyboard flags of a press and a release (MS-RDPBCGR 2.2.8.1.1.3.1.1.1:
// KBDFLAGS_RELEASE | KBDFLAGS_DOWN).
constexpr unsigned short kPressFlags = 0;
constexpr unsigned short kReleaseFlags = 0xC000;

constexpr unsigned char kNumLockKey = 144;
constexpr unsigned short kYenSign = 0x00A5;
constexpr unsigned short kBackslash = 0x005C;

constexpr int kPlaneCells = kKeyboardMapRows * kKeyboardMapScancodes;

// The built-in US English map, the fallback of every search.
const QByteArray& usEnglishMap()
{
    static const QByteArray map = builtinKeyboardMap(0x409);
    return map;
}

// The layout table file of an id beside the executable; empty unless it has
// exactly the size of a map.
QByteArray readKblFile(const QString& applicationDir, unsigned int id)
{
    if (applicationDir.isEmpty())
        return QByteArray();
    QFile file(QStringLiteral("%1/kbl/%2.kbl").arg(applicationDir).arg(id, 8, 16, QLatin1Char('0')));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // One byte more than a map is enough to tell a longer file.
    QByteArray bytes = file.read(static_cast<qint64>(kKeyboardMapBytes) + 1);
    if (static_cast<size_t>(bytes.size()) != kKeyboardMapBytes)
        return QByteArray();
    return bytes;
}

// A browser key code and the scancode it gives; numpad tells whether the
// host's Num Lock is set first (1 on, 0 off, -1 left alone).
struct KeyCodeEntry {
    unsigned short keyCode;
    unsigned short scancode;
    int numpad;
};

// The numeric keypad (location 3): digits and decimal point with Num Lock
// on, the navigation keys with it off, and the keypad's Enter.
constexpr KeyCodeEntry kKeypadKeys[] = {
    {48, 82, 1},  {49, 79, 1},  {50, 80, 1},  {51, 81, 1},  {52, 75, 1},  {53, 76, 1},  {54, 77, 1},
    {55, 71, 1},  {56, 72, 1},  {57, 73, 1},  {190, 83, 1}, {12, 76, 0},  {33, 73, 0},  {34, 81, 0},
    {35, 79, 0},  {36, 71, 0},  {37, 75, 0},  {38, 72, 0},  {39, 77, 0},  {40, 80, 0},  {45, 82, 0},
    {46, 83, 0},  {13, 0x9C, -1},
};

// The right-hand Ctrl, Alt and Shift (location 2).
constexpr KeyCodeEntry kRightHandKeys[] = {
    {17, 0x9D, -1},
    {18, 0xB8, -1},
    {16, 54, -1},
};

// Every other location.
constexpr KeyCodeEntry kGeneralKeys[] = {
    {8, 14, -1},    {9, 15, -1},    {12, 76, -1},   {13, 28, -1},   {16, 42, -1},   {17, 29, -1},
    {18, 56, -1},   {19, 69, -1},   {20, 58, -1},   {27, 1, -1},    {28, 121, -1},  {29, 123, -1},
    {32, 57, -1},   {33, 0xC9, -1}, {34, 0xD1, -1}, {35, 0xCF, -1}, {36, 0xC7, -1}, {37, 0xCB, -1},
    {38, 0xC8, -1}, {39, 0xCD, -1}, {40, 0xD0, -1}, {43, 78, -1},   {45, 0xD2, -1}, {46, 0xD3, -1},
    {48, 11, -1},   {49, 2, -1},    {50, 3, -1},    {51, 4, -1},    {52, 5, -1},    {53, 6, -1},
    {54, 7, -1},    {55, 8, -1},    {56, 9, -1},    {57, 10, -1},   {65, 30, -1},   {66, 48, -1},
    {67, 46, -1},   {68, 32, -1},   {69, 18, -1},   {70, 33, -1},   {71, 34, -1},   {72, 35, -1},
    {73, 23, -1},   {74, 36, -1},   {75, 37, -1},   {76, 38, -1},   {77, 50, -1},   {78, 49, -1},
    {79, 24, -1},   {80, 25, -1},   {81, 16, -1},   {82, 19, -1},   {83, 31, -1},   {84, 20, -1},
    {85, 22, -1},   {86, 47, -1},   {87, 17, -1},   {88, 45, -1},   {89, 21, -1},   {90, 44, -1},
    {96, 82, 1},    {97, 79, 1},    {98, 80, 1},    {99, 81, 1},    {100, 75, 1},   {101, 76, 1},
    {102, 77, 1},   {103, 71, 1},   {104, 72, 1},   {105, 73, 1},   {110, 83, 1},   {106, 55, -1},
    {107, 78, -1},  {109, 74, -1},  {111, 0xB5, -1}, {112, 59, -1}, {113, 60, -1},  {114, 61, -1},
    {115, 62, -1},  {116, 63, -1},  {117, 64, -1},  {118, 65, -1},  {119, 66, -1},  {120, 67, -1},
    {121, 68, -1},  {122, 87, -1},  {123, 88, -1},  {144, 0xC5, -1}, {145, 70, -1}, {186, 39, -1},
    {187, 13, -1},  {188, 51, -1},  {189, 12, -1},  {190, 52, -1},  {191, 53, -1},  {192, 41, -1},
    {219, 26, -1},  {220, 43, -1},  {221, 27, -1},  {222, 40, -1},  {226, 125, -1},
};

template <size_t N>
const KeyCodeEntry* findKeyCode(const KeyCodeEntry (&table)[N], unsigned short keyCode)
{
    for (const KeyCodeEntry& entry : table)
        if (entry.keyCode == keyCode)
            return &entry;
    return nullptr;
}

// One line of the language table: a quoted language name, a comma and a
// hexadecimal keyboard layout id, optionally followed by "/" and a comment.
// The name without its quotes and the value text, both trimmed; a line
// without a comma has neither.
std::pair<QString, QString> splitLangLine(const QString& line)
{
    const int comma = line.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const QString name = line.mid(1, qMax(0, comma - 2)).trimmed();
    const int slash = line.indexOf(QLatin1Char('/'), comma + 1);
    const QString value = line.mid(comma + 1, slash < 0 ? -1 : slash - comma - 1).trimmed();
    return {name, value};
}

// The line's layout id when its name is the language exactly; 0 when the
// name differs or the value is not hexadecimal.
unsigned int processLangLine(const QString& language, const QString& line)
{
    const std::pair<QString, QString> parts = splitLangLine(line);
    if (parts.first.isEmpty() || parts.first != language)
        return 0;
    bool ok = false;
    const unsigned int value = parts.second.toUInt(&ok, 16);
    return ok ? value : 0;
}

// The name setlocale(LC_ALL, "") answers for the environment, worked out
// on a locale object of its own: the process's locale is process state that
// every connection thread shares, and setting it while another thread
// formats or parses a number is not safe. Empty when the environment names
// a locale that is not installed. Categories that differ give the C
// library's composite name, in its order.
QString environmentLocaleName()
{
    const locale_t environment = newlocale(LC_ALL_MASK, "", locale_t(nullptr));
    if (environment == locale_t(nullptr))
        return QString();
    static const struct {
        int category;
        const char* name;
    } kCategories[] = {
        {LC_CTYPE, "LC_CTYPE"},
        {LC_NUMERIC, "LC_NUMERIC"},
        {LC_TIME, "LC_TIME"},
        {LC_COLLATE, "LC_COLLATE"},
        {LC_MONETARY, "LC_MONETARY"},
        {LC_MESSAGES, "LC_MESSAGES"},
        {LC_PAPER, "LC_PAPER"},
        {LC_NAME, "LC_NAME"},
        {LC_ADDRESS, "LC_ADDRESS"},
        {LC_TELEPHONE, "LC_TELEPHONE"},
        {LC_MEASUREMENT, "LC_MEASUREMENT"},
        {LC_IDENTIFICATION, "LC_IDENTIFICATION"},
    };
    QStringList parts;
    QString first;
    bool same = true;
    for (const auto& c : kCategories) {
        const char* value = nl_langinfo_l(_NL_LOCALE_NAME(c.category), environment);
        const QString name = QString::fromLocal8Bit(value ? value : "");
        if (parts.isEmpty())
            first = name;
        same = same && name == first;
        parts << QLatin1String(c.name) + QLatin1Char('=') + name;
    }
    freelocale(environment);
    return same ? first : parts.join(QLatin1Char(';'));
}

} // namespace

LocaleMapper::LocaleMapper(std::weak_ptr<IKeyboardSession> session) : m_session(std::move(session)) {}

void LocaleMapper::setLocale(unsigned int id, bool)
{
    m_layoutId = id;
    m_layoutSet = true;

    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    const QString applicationDir = session ? session->applicationDir() : QString();

    std::lock_guard<std::mutex> lock(m_mux);
    const auto cached = g_maps.constFind(id);
    if (cached != g_maps.constEnd() && !cached->isEmpty()) {
        m_map = *cached;
        return;
    }
    QByteArray map = builtinKeyboardMap(id);
    if (!map.isEmpty()) {
        // Many ids share one built-in map (every id of the Hebrew family
        // has 0x40D's), and the layout id comes from the browser's setup:
        // the cache, which is never emptied, keeps one copy of each map's
        // bytes, not one per id.
        bool known = false;
        for (const QByteArray& builtin : g_builtinMaps) {
            if (builtin == map) {
                map = builtin;
                known = true;
                break;
            }
        }
        if (!known)
            g_builtinMaps.append(map);
    } else {
        map = readKblFile(applicationDir, id);
    }
    if (static_cast<size_t>(map.size()) == kKeyboardMapBytes) {
        if (g_maps.size() < kMaxCachedKeyboardMaps)
            g_maps.insert(id, map);
        m_map = map;
    } else {
        m_map.clear();
    }
}

int LocaleMapper::findScancode(const QByteArray& map, int value, bool& plane, int& row)
{
    if (value == 0 || static_cast<size_t>(map.size()) != kKeyboardMapBytes)
        return 0;
    const char* cells = map.constData();
    for (int p = plane ? 1 : 0; p < kKeyboardMapPlanes; ++p) {
        const int rows = p == 0 ? kKeyboardMapRows : kKeyboardMapRows - 1;
        for (int r = 0; r < rows; ++r) {
            for (int sc = 1; sc < kKeyboardMapScancodes; ++sc) {
                const int index = p * kPlaneCells + r * kKeyboardMapScancodes + sc;
                if (qFromLittleEndian<qint16>(cells + 2 * index) == value) {
                    plane = p == 1;
                    row = r;
                    return sc;
                }
            }
        }
    }
    return 0;
}

int LocaleMapper::getScancodeOf(int value, bool& plane, int& row, bool force) const
{
    if (!m_layoutSet && !force)
        return 0;
    if (!m_map.isEmpty()) {
        if (const int sc = findScancode(m_map, value, plane, row))
            return sc;
    }
    return findScancode(usEnglishMap(), value, plane, row);
}

int LocaleMapper::getScancode(unsigned short ch, bool& plane, int& row, bool force)
{
    // A character is compared as the unsigned value it is: a cell of -0xB4
    // (the acute dead key) is 0xFF4C as 16 bits and must not type U+FF4C.
    return getScancodeOf(ch, plane, row, force);
}

void LocaleMapper::sendUnicodeChar(unsigned short ch, int extraModifiers, int capsLock)
{
    bool plane = capsLock > 0;
    int row = 0;
    if (const int sc = getScancode(ch, plane, row, false)) {
        fakeScancodes(static_cast<unsigned char>(sc), plane, extraModifiers | row);
        return;
    }
    if (sendWithDeadKey(ch, plane))
        return;
    // The yen key of Japanese keyboards is the backslash of Windows' layout.
    if (ch == kYenSign && isJapanese())
        ch = kBackslash;
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session) {
        KEYBOARD_LOG_LOCK_FAILED("sendUnicodeChar");
        return;
    }
    session->rdp_send_unicode(ch);
}

bool LocaleMapper::sendWithDeadKey(unsigned short ch, bool capsLock)
{
    const auto found = st_deadKeyMap.constFind(ch);
    if (found == st_deadKeyMap.constEnd() || found->deadKey == 0)
        return false;
    bool deadPlane = capsLock;
    int deadRow = 0;
    const int deadSc = getScancodeOf(-static_cast<int>(found->deadKey), deadPlane, deadRow, false);
    if (deadSc == 0)
        return false;
    bool basePlane = capsLock;
    int baseRow = 0;
    const int baseSc = getScancodeOf(found->base, basePlane, baseRow, false);
    if (baseSc == 0)
        return false;
    fakeScancodes(static_cast<unsigned char>(deadSc), deadPlane, deadRow);
    fakeScancodes(static_cast<unsigned char>(baseSc), basePlane, baseRow);
    return true;
}

void LocaleMapper::fakeScancodes(unsigned char scancode, bool, int modifiers)
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session) {
        // Without a session nothing can be pressed, modifiers included.
        KEYBOARD_LOG_LOCK_FAILED("fakeScancodes");
        return;
    }
    const bool shift = (modifiers & 1) != 0;
    const bool ctrl = (modifiers & 2) != 0;
    const bool alt = (modifiers & 4) != 0;

    const bool leftShift = isRemoteKeyPressed(kLeftShift);
    const bool leftCtrl = isRemoteKeyPressed(kLeftCtrl);
    const bool leftAlt = isRemoteKeyPressed(kLeftAlt);
    const bool rightShift = isRemoteKeyPressed(kRightShift);
    const bool rightCtrl = isRemoteKeyPressed(kRightCtrl);
    const bool rightAlt = isRemoteKeyPressed(kRightAlt);

    syncBothKeys(shift, kLeftShift, kRightShift);
    syncBothKeys(ctrl, kLeftCtrl, kRightCtrl);
    syncBothKeys(alt, kLeftAlt, kRightAlt);

    keyPress(*session, scancode);
    const int delay = std::min(session->keyUpDelayMs(), kMaxKeyUpDelayMs);
    if (delay > 0)
        session->sleepMs(delay);
    keyRelease(*session, scancode);

    syncKey(rightAlt, kRightAlt);
    syncKey(rightCtrl, kRightCtrl);
    syncKey(rightShift, kRightShift);
    syncKey(leftAlt, kLeftAlt);
    syncKey(leftCtrl, kLeftCtrl);
    syncKey(leftShift, kLeftShift);
}

int LocaleMapper::htmlToWinScanCode(unsigned short keyCode, unsigned int location)
{
    const KeyCodeEntry* entry = nullptr;
    if (location == 3)
        entry = findKeyCode(kKeypadKeys, keyCode);
    else if (location == 2)
        entry = findKeyCode(kRightHandKeys, keyCode);
    if (!entry)
        entry = findKeyCode(kGeneralKeys, keyCode);
    if (!entry)
        return keyCode;
    if (entry->numpad >= 0)
        setNumpad(entry->numpad == 1);
    return entry->scancode;
}

void LocaleMapper::setNumpad(bool on)
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session) {
        KEYBOARD_LOG_LOCK_FAILED("setNumpad");
        return;
    }
    session->syncLock(kNumLockKey, on);
}

bool LocaleMapper::isRemoteKeyPressed(unsigned char scancode) const
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session) {
        KEYBOARD_LOG_LOCK_FAILED("isRemoteKeyPressed");
        return false;
    }
    return session->is_remote_key_pressed(scancode);
}

void LocaleMapper::syncKey(bool wanted, unsigned char scancode)
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session) {
        KEYBOARD_LOG_LOCK_FAILED("syncKey");
        return;
    }
    const bool down = session->is_remote_key_pressed(scancode);
    if (wanted && !down)
        keyPress(*session, scancode);
    else if (!wanted && down)
        keyRelease(*session, scancode);
}

void LocaleMapper::syncBothKeys(bool wanted, unsigned char left, unsigned char right)
{
    if (!wanted) {
        syncKey(false, right);
        syncKey(false, left);
        return;
    }
    if (isRemoteKeyPressed(left) || isRemoteKeyPressed(right))
        return;
    syncKey(true, left);
}

bool LocaleMapper::isJapanese() const
{
    return (m_layoutId & 0xFFF) == 0x411;
}

void LocaleMapper::keyPress(IKeyboardSession& session, unsigned char scancode)
{
    session.rdp_send_scancode(kPressFlags, scancode);
}

void LocaleMapper::keyRelease(IKeyboardSession& session, unsigned char scancode)
{
    session.rdp_send_scancode(kReleaseFlags, scancode);
}

const QMap<unsigned short, LocaleMapper::DeadKeySeq>& LocaleMapper::deadKeys()
{
    return st_deadKeyMap;
}

void LocaleMapper::mapDeadKey(unsigned short composed, unsigned short deadKey, unsigned short base)
{
    if (st_deadKeyMap.contains(composed))
        qDebug() << "static void LocaleMapper::mapDeadKey(UINT16, UINT16, UINT16)" << "already have" << composed;
    st_deadKeyMap.insert(composed, DeadKeySeq{deadKey, base});
}

void LocaleMapper::mapDeadKeys()
{
    struct DeadKey {
        unsigned short accent;
        char16_t combiningMark;
        const char16_t* bases;
    };
    static const DeadKey kDeadKeys[] = {
        {0x005E, 0x0302, u"AEIOUaeiouCcGgHhJjSsWwYy"},
        {0x0060, 0x0300, u"AEIOUaeiouNnWwYy"},
        {0x00B4, 0x0301, u"AEIOUYaeiouyCcLlNnRrSsZzg\u00C6\u00E6MmWw"},
        {0x007E, 0x0303, u"ANOanoIiUu"},
        {0x00A8, 0x0308,
         u"AEIOUaeiouyY\u0410\u0430\u04D8\u04D9\u0416\u0436\u0417\u0437\u0418\u0438\u041E\u043E\u0423\u0443"
         u"\u0427\u0447\u042B\u044BWw"},
    };
    for (const DeadKey& dead : kDeadKeys) {
        for (const char16_t* base = dead.bases; *base; ++base) {
            QString pair;
            pair.append(QChar(static_cast<ushort>(*base)));
            pair.append(QChar(static_cast<ushort>(dead.combiningMark)));
            const QString composed = pair.normalized(QString::NormalizationForm_C);
            // Every listed base has a precomposed form; anything else could
            // not be typed as one character.
            if (composed.size() == 1)
                mapDeadKey(composed.at(0).unicode(), dead.accent, static_cast<unsigned short>(*base));
        }
    }
}

unsigned int LocaleMapper::_GetKeyboardLayout() const
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    if (!session) {
        KEYBOARD_LOG_LOCK_FAILED("_GetKeyboardLayout");
        return 0;
    }

    QString name = environmentLocaleName();
    if (name.isEmpty())
        name = QString::fromLocal8Bit(qgetenv("LANG"));
    const QByteArray ctype = qgetenv("LC_CTYPE");
    if (!ctype.isEmpty())
        name = QString::fromLocal8Bit(ctype);
    const QByteArray keyboardLanguage = qgetenv("KBD_LANG");
    if (!keyboardLanguage.isEmpty())
        name = QString::fromLocal8Bit(keyboardLanguage);
    const QString setupLayout = session->GetWcVar(QStringLiteral("RDP_KeyboardLayout"));
    if (!setupLayout.isEmpty() && setupLayout != QLatin1String("#NULL#"))
        name = setupLayout;

    // "de_DE.UTF-8" is the language "de_DE"; ".x" stays as it is.
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);

    const QString applicationDir = session->applicationDir();
    if (applicationDir.isEmpty())
        return 0;
    QFile table(applicationDir + QStringLiteral("/lang.txt"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    return layoutOfLanguage(name, table);
}

unsigned int LocaleMapper::layoutOfLanguage(const QString& language, QIODevice& table)
{
    while (!table.atEnd()) {
        QString line = QString::fromUtf8(table.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (const unsigned int layout = processLangLine(language, line))
            return layout;
    }
    return 0;
}

unsigned int LocaleMapper::_GetCodePage() const
{
    return _GetKeyboardLayout();
}

int LocaleMapper::_GetKeyboardType(KbdTypeFlag which) const
{
    std::shared_ptr<IKeyboardSession> session = m_session.lock();
    const std::optional<uint32_t> layout = session ? session->contextKeyboardLayout() : std::nullopt;
    if (!layout) {
        KEYBOARD_LOG_LOCK_FAILED("_GetKeyboardType");
        return 0;
    }
    // The Japanese 106/109-key keyboard (MS-RDPBCGR 2.2.1.3.2: keyboardType 7).
    const bool japanese106 = *layout == 0xE0010411;
    switch (which) {
    case kKbdType:
        return japanese106 ? 7 : 4;
    case kKbdSubType:
        return japanese106 ? 2 : 0;
    case kKbdFunctionKeys:
        return 12;
    }
    return 0;
}

int LocaleMapper::cachedMapCount()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return g_maps.size();
}
