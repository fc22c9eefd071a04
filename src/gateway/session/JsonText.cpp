/*
 * Scans UTF-8 bytes once, copying stretches that need no escape in bulk and writing an escape
 * between them; the QString variant reuses that scan and drops the outer quotes.
 */
#include "gateway/session/JsonText.h"

namespace {

const char kHex[] = "0123456789abcdef";

// The escape of one ASCII character, or null when it passes unchanged.
const char* shortEscape(unsigned char c)
{
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
    }
}

bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

} // namespace

void appendJsonString(QByteArray& out, const QByteArray& utf8)
{
    out.append('"');
    const char* data = utf8.constData();
    const int size = utf8.size();
    int run = 0;
    for (int i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (!needsEscape(c))
            continue;
        // Flushes the bytes since the last escape; the length is 0 when two escaped characters are
        // adjacent.
        out.append(data + run, i - run);
        run = i + 1;
        if (const char* escape = shortEscape(c)) {
            out.append(escape);
        } else {
            const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], 0};
            out.append(unicode);
        }
    }
    out.append(data + run, size - run);
    out.append('"');
}

QString fixEscapeChars(const QString& text)
{
    QByteArray quoted;
    appendJsonString(quoted, text.toUtf8());
    // Empty text yields just the two quotes, so the length here is 0.
    return QString::fromUtf8(quoted.constData() + 1, quoted.size() - 2);
}
