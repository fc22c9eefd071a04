#pragma once

#include "gateway/instructions/JsonLexer.h"
#include "gateway/instructions/JsonToken.h"

#include <QVariant>

namespace CrvJson {

// Arrays and objects nested deeper than this end the parse with an error
// instead of exhausting the connection thread's stack. Browser instruction
// frames nest four levels at most.
constexpr int kMaxNestingDepth = 64;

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
