/*
 * Splits a range of UTF-8 bytes into JSON tokens, one per call, as the parser asks for them. The
 * first byte after white space selects how a token is read, and the read position moves past it
 * only when the token is complete. Strings with escapes and all numbers pass through one scratch
 * buffer, whose content is copied into the token before the next use. A NUL byte stands for the
 * end of input in the lookahead helpers, so a real NUL inside a string is refused as well. Errors
 * leave by exception, and no token is returned for them.
 */
#include "gateway/instructions/JsonLexer.h"

#include "gateway/instructions/JsonException.h"
#include "runtime/HexText.h"

#include <QDebug>
#include <QHash>
#include <QList>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace CrvJson {

namespace {

// The C library's isspace in the C locale, independent of the process locale.
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Plain comparisons do not depend on the locale and, unlike isdigit, accept the negative char
// values that UTF-8 bytes above 0x7F can have.
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The browser writes numbers with a full stop whatever the server's locale
// says, so conversion always uses the C locale's decimal separator.
locale_t cNumericLocale()
{
    // Created on first use, by one thread only, and kept for the life of the process. It is null
    // if creation fails, which lexNumber allows for.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

// ---- lexer ----

JsonLexer::JsonLexer(const char* begin, const char* end, bool requireNul)
    : m_begin(begin), m_pos(begin), m_end(end), m_tokenStart(begin)
{
    std::memset(m_inlineBuffer, 0, sizeof m_inlineBuffer);
    // This reads the byte at end itself, so with requireNul set, end must point at readable
    // memory.
    if (requireNul && *end != '\0')
        fail("Input does not end with a null");
}

// Since this never returns, the code after a call needs no return, and a switch case that ends in
// it needs no break.
void JsonLexer::fail(const char* message)
{
    if (m_quiet)
        throw QuietError();
    ThrowException(message);
}

char JsonLexer::peek(int ahead) const
{
    // Comparing the remaining distance avoids forming a pointer beyond the end. With 3 bytes left,
    // peek(2) reads the last one and peek(3) gives NUL.
    return m_end - m_pos > ahead ? m_pos[ahead] : '\0';
}

// A request of up to 1000 bytes gets the inline array, a larger one the heap buffer, which is kept
// for reuse. Old content is not carried over, and the next call may hand out the same memory, so
// only one use at a time is possible.
char* JsonLexer::getTempBuffer(int size)
{
    if (size <= int(sizeof m_inlineBuffer))
        return m_inlineBuffer;
    if (m_heapCapacity >= size)
        return m_heapBuffer.get();
    // The old buffer goes before the larger one is allocated.
    m_heapBuffer.reset();
    // Set to zero before the allocation, so that if new throws, the capacity does not describe a
    // buffer that is gone.
    m_heapCapacity = 0;
    m_heapBuffer.reset(new char[size_t(size)]);
    m_heapCapacity = size;
    return m_heapBuffer.get();
}

void JsonLexer::SkipWhiteSpace()
{
    while (m_pos < m_end && isJsonSpace(*m_pos))
        ++m_pos;
}

bool JsonLexer::AtEof()
{
    // Asking for the end moves the read position past white space, and position() changes with it.
    SkipWhiteSpace();
    return m_pos >= m_end;
}

JsonToken JsonLexer::Next()
{
    JsonToken token;
    SkipWhiteSpace();
    // Set after the white space, so tokenStart() gives the token's own first byte. At the end of
    // input, repeated calls keep returning Eof.
    m_tokenStart = m_pos;
    if (m_pos >= m_end) {
        token.type = JsonToken::Eof;
        return token;
    }
    const char c = *m_pos;
    switch (c) {
    case '[':
        token.type = JsonToken::OpenSquare;
        ++m_pos;
        return token;
    case ']':
        token.type = JsonToken::CloseSquare;
        ++m_pos;
        return token;
    case '{':
        token.type = JsonToken::OpenCurly;
        ++m_pos;
        return token;
    case '}':
        token.type = JsonToken::CloseCurly;
        ++m_pos;
        return token;
    case ':':
        token.type = JsonToken::Colon;
        ++m_pos;
        return token;
    case ',':
        token.type = JsonToken::Comma;
        ++m_pos;
        return token;
    case '"':
        lexString(token);
        return token;
    default:
        break;
    }
    // A minus sign is enough to choose the number path; lexNumber then insists on a digit after
    // it.
    if (isAsciiDigit(c) || c == '-') {
        lexNumber(token);
        return token;
    }
    if (isAsciiAlpha(c)) {
        lexKeyword(token);
        return token;
    }
    fail("Unexpected character: expect one of: '[', '{', '\"', <string>, or <number>");
}

void JsonLexer::lexString(JsonToken& token)
{
    if (peek() != '"')
        fail("Expected quote mark");
    const char* start = m_pos + 1;
    const char* p = start;
    // Most of the work is saved when a string has no escape: it is converted straight from the
    // input without the scratch buffer. For "abc" the scan stops at the closing quote with a
    // length of 3.
    while (p < m_end && *p != '\\' && *p != '"' && *p != '\r' && *p != '\n' && *p != '\0')
        ++p;
    if (p >= m_end || *p == '\0')
        fail("EOF in string starting");
    if (*p == '"') {
        token.type = JsonToken::String;
        token.text = QString::fromUtf8(start, int(p - start));
        m_pos = p + 1;
        return;
    }
    if (*p == '\r' || *p == '\n')
        fail("Unterminated string starting");
    // The scan stopped at a backslash. Decoding starts over from the opening quote, as m_pos has
    // not moved yet.
    decodeEscapedString(token);
}

void JsonLexer::decodeEscapedString(JsonToken& token)
{
    // The decoded text is never longer than its escaped form, so a buffer of
    // the remaining input always suffices.
    const int size = int(m_end - m_pos);
    char* const buffer = getTempBuffer(size);
    int out = 0;
    auto put = [&](char byte) {
        if (out >= size)
            fail("String with escape sequence is too long");
        buffer[out++] = byte;
    };
    // Writes one code point as UTF-8 in one to four bytes. U+20AC takes the third branch: 0xE0 |
    // 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    auto putCodePoint = [&](char32_t cp) {
        if (cp < 0x80) {
            put(char(cp));
        } else if (cp < 0x800) {
            put(char(0xC0 | (cp >> 6)));
            put(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(char(0xE0 | (cp >> 12)));
            put(char(0x80 | ((cp >> 6) & 0x3F)));
            put(char(0x80 | (cp & 0x3F)));
        } else {
            put(char(0xF0 | (cp >> 18)));
            put(char(0x80 | ((cp >> 12) & 0x3F)));
            put(char(0x80 | ((cp >> 6) & 0x3F)));
            put(char(0x80 | (cp & 0x3F)));
        }
    };
    const char* p = m_pos + 1;
    auto at = [&](const char* q) { return q < m_end ? *q : '\0'; };
    // Four hexadecimal digits after "\u" at q; -1 when one is not a digit.
    auto readHex4 = [&](const char* q) {
        // A character that is no digit ends the string through fail, so what is returned lies
        // between 0 and 0xFFFF. "20AC" builds up as 2, 32, 522, 8364.
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = at(q + i);
            if (h == '\0')
                fail("EOF in string starting");
            const int v = hexDigitValue(h);
            if (v < 0)
                fail("Invalid \\u escape sequence");
            value = value * 16 + v;
        }
        return value;
    };
    for (;;) {
        const char c = at(p);
        if (c == '"') {
            ++p;
            break;
        }
        if (c == '\0')
            fail("EOF in string starting");
        if (c == '\r' || c == '\n')
            fail("Newline in string starting");
        if (c != '\\') {
            put(c);
            ++p;
            continue;
        }
        const char e = at(p + 1);
        switch (e) {
        case '"':
        case '/':
        case '\\':
            put(e);
            break;
        case 'b':
            put('\b');
            break;
        case 'f':
            put('\f');
            break;
        case 'n':
            put('\n');
            break;
        case 'r':
            put('\r');
            break;
        case 't':
            put('\t');
            break;
        case '\0':
            fail("EOF in string starting");
        case '\r':
        case '\n':
            fail("Newline in string starting");
        case 'u': {
            // RFC 8259 section 7: a character outside the BMP is a UTF-16
            // surrogate pair of two escapes. A surrogate without its partner
            // (JSON.stringify writes those) cannot be UTF-8 and becomes U+FFFD.
            const int unit = readHex4(p + 2);
            // The whole escape is passed here: backslash, "u" and four digits. This case therefore
            // leaves by continue and skips the step of 2 below.
            p += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF && at(p) == '\\' && at(p + 1) == 'u') {
                const int low = readHex4(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    putCodePoint(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                    p += 6;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit <= 0xDFFF)
                putCodePoint(0xFFFD);
            else
                putCodePoint(char32_t(unit));
            continue;
        }
        default:
            fail("Unsupported escape sequence");
        }
        p += 2;
    }
    token.type = JsonToken::String;
    token.text = QString::fromUtf8(buffer, out);
    m_pos = p;
}

void JsonLexer::lexNumber(JsonToken& token)
{
    if (m_pos >= m_end)
        fail("Unexpected EOF");
    // RFC 8259 section 6: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    // The span is found here, so that nothing the C library would read
    // beyond the grammar (hexadecimal forms, "inf", "nan") becomes a number.
    const char* p = m_pos;
    auto digits = [&]() {
        const char* first = p;
        while (p < m_end && isAsciiDigit(*p))
            ++p;
        return p > first;
    };
    if (*p == '-')
        ++p;
    // A leading zero stands alone. "012" yields the number 0 and leaves "12" as the next token,
    // which the parser refuses inside an array or object.
    if (p < m_end && *p == '0')
        ++p;
    else if (!digits())
        fail("Invalid number");
    if (p < m_end && *p == '.') {
        ++p;
        if (!digits())
            fail("Invalid number");
    }
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < m_end && (*p == '+' || *p == '-'))
            ++p;
        if (!digits())
            fail("Invalid number");
    }
    const int length = int(p - m_pos);
    // The conversion needs a terminating NUL, which the input range need not have after the
    // number, hence the copy with one extra byte.
    char* const buffer = getTempBuffer(length + 1);
    std::memcpy(buffer, m_pos, size_t(length));
    buffer[length] = '\0';
    char* stop = nullptr;
    const locale_t c = cNumericLocale();
    // The fallback follows the process locale. Where that uses a decimal comma, "1.5" stops after
    // the "1", and the check of stop below rejects it instead of accepting a wrong value.
    const double value = c ? strtod_l(buffer, &stop, c) : std::strtod(buffer, &stop);
    // Too large for a double: instruction arguments are later converted to
    // integers, which an infinity would make undefined.
    if (stop != buffer + length || !std::isfinite(value))
        fail("Invalid number");
    m_pos = p;
    token.type = JsonToken::Number;
    token.value = value;
}

void JsonLexer::lexKeyword(JsonToken& token)
{
    auto matches = [&](const char* word, int length) {
        if (m_end - m_pos < length || std::memcmp(m_pos, word, size_t(length)) != 0)
            return false;
        // The word must end here, so "nullable" and "true1" are refused. At the end of input peek
        // gives NUL, which ends the word too.
        const char after = peek(length);
        return !isAsciiAlpha(after) && !isAsciiDigit(after);
    };
    if (matches("null", 4)) {
        token.type = JsonToken::Null;
        m_pos += 4;
    } else if (matches("true", 4)) {
        token.type = JsonToken::True;
        m_pos += 4;
    } else if (matches("false", 5)) {
        token.type = JsonToken::False;
        m_pos += 5;
    } else {
        fail("Expect 'true', 'false', or 'null'");
    }
}

} // namespace CrvJson
