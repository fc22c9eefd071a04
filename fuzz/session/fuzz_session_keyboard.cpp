// The keyboard locale mapper driven like a browser session drives it:
// layouts switched, characters typed with any Caps Lock state, browser key
// codes turned into scancodes and pressed, repeated and released, layouts
// detected from typed characters, and maps made of the input searched, over
// a session that keeps the host's pressed-key table. Invariants: typing a
// character leaves every modifier as it was and no key newly held; once the
// browser has released its keys, nothing the mapper pressed stays down.
#include "KeyboardFakes.h"
#include "session/keyboard/LocaleDetector.h"
#include "session/keyboard/LocaleMapper.h"

#include "rdp/locale/BuiltinKeyboardMaps.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr unsigned int kRandomMapId = 0x7E001;   // a kbl file of arbitrary cells
constexpr unsigned int kModifierMapId = 0x7E002; // characters on the modifier keys
constexpr unsigned int kNoMapId = 0x7E003;       // no file

const unsigned char kModifiers[] = {0x2A, 0x36, 0x1D, 0x9D, 0x38, 0xB8};

void writeKbl(const QString& dir, unsigned int id, const QByteArray& bytes)
{
    QFile file(QStringLiteral("%1/kbl/%2.kbl").arg(dir).arg(id, 8, 16, QLatin1Char('0')));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// The folder with the two kbl files, made once for the run.
const QString& applicationDir()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("kbl")))
            std::abort();
        QByteArray random(static_cast<int>(kKeyboardMapBytes), '\0');
        uint32_t state = 0x2545F491;
        for (int i = 0; i < random.size(); i += 2) {
            state = state * 1103515245u + 12345u;
            // Mostly small values so that typed characters meet them, some
            // dead keys, some anything.
            const uint32_t pick = state >> 16;
            int16_t value = static_cast<int16_t>(pick % 4 == 0 ? pick : (pick % 4 == 1 ? -(int(pick % 0x300)) : pick % 0x300));
            qToLittleEndian<qint16>(value, random.data() + i);
        }
        writeKbl(dir.path(), kRandomMapId, random);
        QByteArray modifiers(static_cast<int>(kKeyboardMapBytes), '\0');
        int value = 'a';
        for (int plane = 0; plane < 2; ++plane)
            for (int row = 0; row < 8; ++row)
                for (unsigned char key : kModifiers)
                    qToLittleEndian<qint16>(static_cast<qint16>(value++), modifiers.data() + 2 * (plane * 2048 + row * 256 + key));
        writeKbl(dir.path(), kModifierMapId, modifiers);
        return true;
    }();
    (void)made;
    static const QString path = dir.path();
    return path;
}

const std::vector<unsigned int>& layouts()
{
    static const std::vector<unsigned int> ids = [] {
        std::vector<unsigned int> list;
        for (size_t i = 0; i < BuiltinKeyboardLayoutTableCount; ++i)
            list.push_back(BuiltinKeyboardLayoutTable[i].layoutId);
        list.insert(list.end(), {kRandomMapId, kModifierMapId, kNoMapId, 0x411, 0x1040D});
        return list;
    }();
    return ids;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

const unsigned short kBrowserFlags[] = {0x0000, 0x4000, 0xC000, 0x8000, 0x0100, 0x4100};

// The search of a map made of the input's cells: a match is the first cell
// equal to the value in the search order (planes from the given one, rows 0
// to 7 in plane 0 and 0 to 6 in plane 1, scancodes 1 to 255).
void searchMap(Input& in)
{
    QByteArray map(static_cast<int>(kKeyboardMapBytes), '\0');
    const int cells = in.u8() % 32;
    for (int i = 0; i < cells; ++i) {
        const int index = in.u16() % 4096;
        qToLittleEndian<qint16>(static_cast<qint16>(in.u16()), map.data() + 2 * index);
    }
    // A dead key (negative) or a character (1 to 0xFFFF): a character
    // from 0x8000 up never matches, though its 16 bits equal a dead-key cell.
    const uint16_t bits = in.u16();
    const uint8_t mode = in.u8();
    const int value = (mode & 2) != 0 ? int(bits) : int(static_cast<int16_t>(bits));
    const bool firstPlane = (mode & 1) != 0;
    bool plane = firstPlane;
    int row = -1;
    const int scancode = LocaleMapper::findScancode(map, value, plane, row);
    auto cell = [&map](int p, int r, int sc) {
        return qFromLittleEndian<qint16>(map.constData() + 2 * (p * 2048 + r * 256 + sc));
    };
    int expectedPlane = -1, expectedRow = -1, expected = 0;
    for (int p = firstPlane ? 1 : 0; p < 2 && expected == 0; ++p)
        for (int r = 0; r < (p == 0 ? 8 : 7) && expected == 0; ++r)
            for (int sc = 1; sc < 256 && expected == 0; ++sc)
                if (value != 0 && cell(p, r, sc) == value) {
                    expected = sc;
                    expectedPlane = p;
                    expectedRow = r;
                }
    if (scancode != expected)
        std::abort();
    if (expected == 0 ? (plane != firstPlane || row != -1) : (plane != (expectedPlane == 1) || row != expectedRow))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto session = std::make_shared<RecordingKeyboardSession>();
    session->appDir = applicationDir();
    auto mapper = std::make_shared<LocaleMapper>(session);
    LocaleDetector detector(session, mapper);
    Input in(data, size);
    session->keyUpDelay = in.u8() % 3;
    session->localeChangeWait = in.u8() % 3;
    // What the browser holds by its own key events.
    std::array<bool, 256> browserHeld{};

    while (in.more()) {
        session->events.clear();
        switch (in.u8() % 8) {
        case 0:
            mapper->setLocale(layouts()[in.u8() % layouts().size()], false);
            break;
        case 1: {
            const unsigned short ch = in.u16();
            const uint8_t mode = in.u8();
            const std::array<bool, 256> before = session->pressed;
            mapper->sendUnicodeChar(ch, mode & 7, (mode >> 3) % 3 - 1);
            for (unsigned char key : kModifiers)
                if (session->pressed[key] != before[key])
                    std::abort();
            for (int key = 0; key < 256; ++key)
                if (session->pressed[key] && !before[key])
                    std::abort();
            break;
        }
        case 2: {
            // A browser key by its key code and location, as the scancode
            // handler sends it.
            const unsigned short keyCode = in.u16();
            const unsigned int location = in.u8() % 4;
            const unsigned short flags = kBrowserFlags[in.u8() % 6];
            const unsigned char scancode = static_cast<unsigned char>(mapper->htmlToWinScanCode(keyCode, location) & 0xFF);
            session->rdp_send_scancode(flags, scancode);
            browserHeld[scancode] = (flags & 0x8000) == 0;
            break;
        }
        case 3: {
            // A browser key sent by its scancode.
            const unsigned char scancode = in.u8();
            const unsigned short flags = kBrowserFlags[in.u8() % 6];
            session->rdp_send_scancode(flags, scancode);
            browserHeld[scancode] = (flags & 0x8000) == 0;
            break;
        }
        case 4: {
            const unsigned short ch = in.u16();
            const uint8_t mode = in.u8();
            bool plane = (mode & 1) != 0;
            int row = -1;
            const int scancode = mapper->getScancode(ch, plane, row, (mode & 2) != 0);
            if (scancode < 0 || scancode > 255 || (scancode != 0 && (row < 0 || row > 7 || (plane && row == 7))))
                std::abort();
            break;
        }
        case 5:
            // Any layout id, as the setup may name one: most have no map.
            mapper->setLocale(static_cast<unsigned int>(in.u16() | (in.u16() << 16)), false);
            break;
        case 6: {
            // The setup's detectable languages, then a character typed.
            QList<LanguageParams> languages;
            const int count = in.u8() % 4;
            for (int i = 0; i < count; ++i) {
                LanguageParams language;
                language.LanguageId = layouts()[in.u8() % layouts().size()];
                language.RangeStart = in.u16();
                language.RangeEnd = in.u16();
                languages.append(language);
            }
            session->languages = languages;
            const unsigned short ch = in.u16();
            detector.AutoDetectLocale(ch);
            mapper->sendUnicodeChar(ch, 0, 0);
            break;
        }
        case 7:
            searchMap(in);
            break;
        }
    }

    // The browser lets go of what it holds; nothing else may stay down.
    for (int key = 0; key < 256; ++key)
        if (browserHeld[key])
            session->rdp_send_scancode(0xC000, static_cast<unsigned char>(key));
    if (session->anyKeyDown())
        std::abort();
    return 0;
}
