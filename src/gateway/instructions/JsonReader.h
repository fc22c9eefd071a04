#pragma once

// The browser's text frames are JSON; this small reader turns one byte range
// into one QVariant tree (objects as QVariantHash, arrays as QVariantList,
// strings as QString, every number as a double, null as the invalid QVariant).
// Numbers follow the JSON grammar exactly; one too large for a double is an
// error.
// Errors are thrown through ThrowException, which logs the message at debug
// level and throws a plain std::exception.

#include <QString>
#include <QVariant>

#include <exception>

namespace CrvJson {

// Arrays and objects nested deeper than this end the parse with an error
// instead of exhausting the connection thread's stack. Browser instruction
// frames nest four levels at most.
constexpr int kMaxNestingDepth = 64;

// Writes the debug log line for the message, then throws std::exception.
[[noreturn]] void ThrowException(const char* message);
[[noreturn]] void ThrowException(const std::exception& e);

class JsonToken {
public:
    enum JsonTokenType {
        Invalid = 0,
        Eof = 1,
        Null = 2,
        True = 3,
        False = 4,
        Number = 5,
        Comma = 6,
        String = 7,
        Colon = 8,
        OpenSquare = 9,
        CloseSquare = 10,
        OpenCurly = 11,
        CloseCurly = 12,
    };

    static const char* TokenName(JsonTokenType type);

    JsonTokenType type = Invalid;
    QString text;       // String tokens
    double value = 0.0; // Number tokens
};

// Keeps no text: constructing one writes the log line of its message.
class JsonException : public std::exception {
public:
    explicit JsonException(const char* message);

    static void Assert(bool condition, const char* message);
    static void Assert(bool condition, const char* message, const char* position);
    static void Assert(bool condition, const char* message, const JsonToken& token);
};

class JsonLexer {
public:
    // The input is [begin, end). With requireNul the byte at end must be NUL
    // (the caller's guarantee is checked); the lexer itself never reads at or
    // past end either way.
    JsonLexer(const char* begin, const char* end, bool requireNul);
    ~JsonLexer();
    JsonLexer(const JsonLexer&) = delete;
    JsonLexer& operator=(const JsonLexer&) = delete;

    JsonToken Next();
    void SkipWhiteSpace();
    bool AtEof();
    char* getTempBuffer(int size);

    // Offset of the last token's first byte, and of the next unread byte.
    int tokenStart() const { return int(m_tokenStart - m_begin); }
    int position() const { return int(m_pos - m_begin); }

    // A quiet lexer throws QuietError and logs nothing: the frame masking of
    // the traces walks text that the real parse reports on itself.
    struct QuietError {};
    void setQuiet(bool quiet) { m_quiet = quiet; }

private:
    [[noreturn]] void fail(const char* message);
    char peek(int ahead = 0) const;
    void lexString(JsonToken& token);
    void lexNumber(JsonToken& token);
    void lexKeyword(JsonToken& token);
    void decodeEscapedString(JsonToken& token);

    char* m_heapBuffer = nullptr;
    int m_heapCapacity = 0;
    char m_inlineBuffer[1000];
    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    const char* m_tokenStart;
    bool m_quiet = false;
};

class JsonParser {
public:
    explicit JsonParser(JsonLexer& lexer) : m_lexer(lexer) {}

    QVariant Parse(bool requireEof);
    bool AtEof() { return m_lexer.AtEof(); }
    static void Expect(const JsonToken& token, JsonToken::JsonTokenType kind1,
                       JsonToken::JsonTokenType kind2 = JsonToken::Invalid);

    QVariant ParseValue(const JsonToken& token);
    QVariant ParseObject(const JsonToken& token);
    QVariant ParseArray(const JsonToken& token);
    QVariant ParseString(const JsonToken& token);
    QVariant ParseNumber(const JsonToken& token);
    QVariant ParseBool(const JsonToken& token);
    QVariant ParseNull(const JsonToken& token);

private:
    void enterNested();

    JsonLexer& m_lexer;
    int m_depth = 0;
};

} // namespace CrvJson
