/*
 * Builds a tree of QVariant values from the lexer's tokens by recursive descent. Each parse method
 * receives the first token of its value already read and leaves the lexer just behind the last
 * one, which is what lets them call each other. Arrays become QVariantList, objects QVariantHash,
 * and errors leave by exception without a partial result.
 */
#include "gateway/instructions/JsonParser.h"

#include "gateway/instructions/JsonException.h"

#include <QHash>
#include <QList>

namespace CrvJson {

namespace {

// Undoes the count that enterNested has already made, on return as well as when an exception
// passes through. It must be created directly after that call.
struct DepthGuard {
    explicit DepthGuard(int& depth) : m_depth(depth) {}
    ~DepthGuard() { --m_depth; }
    int& m_depth;
};

} // namespace

// ---- parser ----

QVariant JsonParser::Parse(bool requireEof)
{
    const QVariant value = ParseValue(m_lexer.Next());
    if (requireEof)
        Expect(m_lexer.Next(), JsonToken::Eof);
    return value;
}

void JsonParser::Expect(const JsonToken& token, JsonToken::JsonTokenType kind1, JsonToken::JsonTokenType kind2)
{
    if (token.type != kind1 && token.type != kind2)
        ThrowException("Unexpected token");
}

// Each nested array or object uses more of the call stack, so the limit bounds the recursion. Only
// open levels count: [[],[]] reaches a depth of 2.
void JsonParser::enterNested()
{
    if (++m_depth > kMaxNestingDepth)
        ThrowException("JSON nested too deeply");
}

QVariant JsonParser::ParseValue(const JsonToken& token)
{
    switch (token.type) {
    case JsonToken::Null:
        return ParseNull(token);
    case JsonToken::True:
    case JsonToken::False:
        return ParseBool(token);
    case JsonToken::Number:
        return ParseNumber(token);
    case JsonToken::String:
        return ParseString(token);
    case JsonToken::OpenSquare:
        return ParseArray(token);
    case JsonToken::OpenCurly:
        return ParseObject(token);
    // Closing brackets, commas, colons and Eof end up here. This is also what refuses [1,], where
    // the bracket arrives in place of a value.
    default: {
        const std::string message = std::string("Unexpected token: ") + JsonToken::TokenName(token.type)
                                    + ".  Expect {, [, null, true, false, <string>, or <number>";
        ThrowException(message.c_str());
    }
    }
}

QVariant JsonParser::ParseArray(const JsonToken&)
{
    enterNested();
    DepthGuard guard(m_depth);
    QVariantList list;
    JsonToken token = m_lexer.Next();
    // Only an empty array may close here; after a comma the loop demands a value.
    if (token.type == JsonToken::CloseSquare)
        return list;
    for (;;) {
        list.append(ParseValue(token));
        token = m_lexer.Next();
        Expect(token, JsonToken::CloseSquare, JsonToken::Comma);
        if (token.type == JsonToken::CloseSquare)
            return list;
        token = m_lexer.Next();
    }
}

QVariant JsonParser::ParseObject(const JsonToken&)
{
    enterNested();
    DepthGuard guard(m_depth);
    QVariantHash object;
    JsonToken token = m_lexer.Next();
    if (token.type == JsonToken::CloseCurly)
        return object;
    for (;;) {
        // After a comma this demands another key, so {"a":1,} is refused.
        Expect(token, JsonToken::String);
        const QString key = token.text;
        Expect(m_lexer.Next(), JsonToken::Colon);
        // A repeated key replaces the earlier value, and the order of the keys is not kept.
        object.insert(key, ParseValue(m_lexer.Next()));
        token = m_lexer.Next();
        Expect(token, JsonToken::CloseCurly, JsonToken::Comma);
        if (token.type == JsonToken::CloseCurly)
            return object;
        token = m_lexer.Next();
    }
}

QVariant JsonParser::ParseString(const JsonToken& token)
{
    return token.text;
}

QVariant JsonParser::ParseNumber(const JsonToken& token)
{
    // Whole numbers are stored as double too, exact up to 2^53.
    return token.value;
}

QVariant JsonParser::ParseBool(const JsonToken& token)
{
    return token.type == JsonToken::True;
}

QVariant JsonParser::ParseNull(const JsonToken&)
{
    // An invalid QVariant stands for null, which keeps it distinct from an empty string.
    return QVariant();
}

} // namespace CrvJson
