// The language table beside the executable ("lang.txt"), read for the
// keyboard layout of a setup that names none: the input's first line is the
// language asked for, the rest the table. A layout found must come from a
// line that names the language, so the table holds the language's text.
#include "session/keyboard/LocaleMapper.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int newline = input.indexOf('\n');
    const QString language = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    QByteArray table = newline < 0 ? QByteArray() : input.mid(newline + 1);

    QBuffer device(&table);
    if (!device.open(QIODevice::ReadOnly | QIODevice::Text))
        std::abort();
    const unsigned int layout = LocaleMapper::layoutOfLanguage(language, device);
    // Read as text, the table loses its carriage returns. Decoded whole,
    // past any NUL byte.
    QByteArray withoutReturns = table;
    withoutReturns.replace('\r', QByteArray());
    auto holds = [&language](const QByteArray& bytes) {
        return QString::fromUtf8(bytes.constData(), bytes.size()).contains(language);
    };
    if (layout != 0 && (language.isEmpty() || (!holds(table) && !holds(withoutReturns))))
        std::abort();
    return 0;
}
