#pragma once

#include "gateway/instructions/JsonToken.h"

#include <memory>

namespace CrvJson {

class JsonLexer {
public:
    // The input is [begin, end). With requireNul the byte at end must be NUL
    // (the caller's guarantee is checked); the lexer itself never reads at or
    // past end either way.
    JsonLexer(const char* begin, const char* end, bool requireNul);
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

    // Strings longer than the inline buffer are decoded here.
    std::unique_ptr<char[]> m_heapBuffer;
    int m_heapCapacity = 0;
    char m_inlineBuffer[1000];
    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    const char* m_tokenStart;
    bool m_quiet = false;
};

} // namespace CrvJson
