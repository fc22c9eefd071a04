/*
 * The tests give byte ranges to JsonLexer and JsonParser and judge the outcome as text. Good input
 * goes through parse() and is compared in the canonical form of the resulting QVariant; bad input
 * goes through parseError(), which returns the single message the parse logged before it threw. A
 * few tests drive the lexer directly, to check its end pointer, its scratch buffers and its token
 * names. The last one changes the process's numeric locale and LOCPATH, so it has to put both back
 * before it ends.
 */
#include "InstrTestSupport.h"

#include "gateway/instructions/JsonReader.h"

#include <QProcess>

#include <clocale>
#include <cstdlib>
#include <typeinfo>

using namespace CrvJson;

namespace {

// The lexer gets pointers into text and not a copy, so text has to stay alive until Parse returns.
// Leaving requireEof false means that whatever follows the first value is not looked at.
QVariant parse(const QByteArray& text, bool requireEof = false)
{
    // The end comes from size() and not from a terminator, so a NUL byte inside the text reaches
    // the lexer as input. The false turns off the constructor's check of the byte at the end.
    JsonLexer lexer(text.constData(), text.constData() + text.size(), false);
    JsonParser parser(lexer);
    return parser.Parse(requireEof);
}

// The message of the one error the parse logs; empty when it succeeds.
QString parseError(const QByteArray& text, bool requireEof = false)
{
    // The capture has to be in place before the parse logs, and it is still in scope when the
    // handler below reads the lines.
    DebugCapture capture;
    try {
        parse(text, requireEof);
    } catch (const std::exception& e) {
        // What propagates is a plain standard exception: handlers catch
        // std::exception and the text lives in the log line.
        EXPECT_TRUE(typeid(e) == typeid(std::exception)) << typeid(e).name();
        const QStringList errors = DebugCapture::jsonErrors();
        EXPECT_EQ(errors.size(), 1) << errors.join(QLatin1Char('|')).toStdString();
        // With no log line at all the placeholder is returned, so the caller's comparison fails
        // with a readable text instead of indexing an empty list.
        return errors.value(0, QStringLiteral("<no log line>"));
    }
    return QString();
}

// The common tail of the messages for a token that cannot start a value; the cases below put the
// token's name in front of it.
const char* const kExpectValue = ".  Expect {, [, null, true, false, <string>, or <number>";

} // namespace

TEST(JsonReader, ValuesOfEveryKind)
{
    // Numbers are expected as the nearest double in up to 17 digits. Near 1.2e18 doubles lie 256
    // apart, so 1234567890123456789 cannot be kept exactly and shows as 1.2345678901234568e+18.
    // The case with 300 zeros after the point is 10^-301, which checks that a digit so far along
    // still counts.
    const struct {
        QByteArray text;
        const char* expected;
    } cases[] = {
        {"[1,2]", "[1,2]"},
        {" \t\r\n\v\f[ ]", "[]"},
        {"{}", "{}"},
        {"null", "null"},
        {"[true,false,null]", "[true,false,null]"},
        {"[\"\"]", "[\"\"]"},
        {"[[1,[2]],{\"a\":[3]}]", "[[1,[2]],{\"a\":[3]}]"},
        // A repeated key keeps the last value.
        {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
        // RFC 8259 numbers: sign, fraction and exponent forms.
        {"[-1.5e3,0,10,0.25,2E+2,5e-1,1e+0]", "[-1500,0,10,0.25,200,0.5,1]"},
        {"{\"a\":-7}", "{\"a\":-7}"},
        {"[1e-400]", "[0]"},  // too small for a double: zero, as for any reader
        // However long a number is, all of it is converted.
        {"[1234567890123456789]", "[1.2345678901234568e+18]"},
        {"[12345678901234567890]", "[1.2345678901234567e+19]"},
        {"[-1.2345678901234567e-300]", "[-1.2345678901234568e-300]"},
        {"[3.14159265358979323846264338327950288]", "[3.1415926535897931]"},
        {"[0." + QByteArray(300, '0') + "1]", "[1.0000000000000001e-301]"},
        // Plain and escaped strings; UTF-8 is decoded.
        {"[\"caf\xc3\xa9\"]", "[\"caf\\u00e9\"]"},
        {"[\"a\\\"b\\/c\\\\d\"]", "[\"a\\u0022b/c\\u005cd\"]"},
        {"[\"\\b\\f\\n\\r\\t\"]", "[\"\\u0008\\u000c\\u000a\\u000d\\u0009\"]"},
        // A raw tab (or any control byte but CR and LF) is accepted.
        {"[\"a\tb\"]", "[\"a\\u0009b\"]"},
        // "\u" escapes, as JSON.stringify writes them.
        {"[\"\\u0041\\u00e9\\u20AC\"]", "[\"A\\u00e9\\u20ac\"]"},
        {"[\"\\u0000x\"]", "[\"\\u0000x\"]"},
        {"[\"\\ud83d\\ude00\"]", "[\"\\ud83d\\ude00\"]"},
        // Surrogates without their partner cannot be UTF-8: U+FFFD each.
        {"[\"\\ud800\"]", "[\"\\ufffd\"]"},
        {"[\"\\udc00x\"]", "[\"\\ufffdx\"]"},
        {"[\"\\ud800\\u0041\"]", "[\"\\ufffdA\"]"},
        {"[\"\\ud800\\ud800\\udc00\"]", "[\"\\ufffd\\ud800\\udc00\"]"},
        // Without requireEof nothing after the first value is read.
        {"[1] [2", "[1]"},
        {"[1]]]", "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Caught for each case, so that one input that throws is reported under its own trace and
        // the rest still run.
        try {
            EXPECT_EQ(canonical(parse(c.text)), QString::fromUtf8(c.expected));
        } catch (const std::exception&) {
            ADD_FAILURE() << "threw";
        }
    }
}

// The text tells which step gave up. In "[1,]" the bracket is a good token in a place where a
// value must start, so it is named; in "[1 2]" the second number stands where a comma or bracket
// must follow; "[#]" never becomes a token at all.
TEST(JsonReader, ErrorsCarryTheirOwnTexts)
{
    // Overflow is an error while underflow is not: 1e309 and a 1 with 400 zeros exceed the largest
    // double, about 1.8e308, but 1e-400 is read as 0 in the test above. A NUL byte inside a string
    // counts as the end of the input, unlike other raw control bytes. Those inputs pass an
    // explicit size, because QByteArray would otherwise stop at the NUL.
    const struct {
        QByteArray text;
        QString message;
    } cases[] = {
        {"[1,]", QStringLiteral("Unexpected token: CloseSquare") + kExpectValue},
        {"", QStringLiteral("Unexpected token: Eof") + kExpectValue},
        {"[", QStringLiteral("Unexpected token: Eof") + kExpectValue},
        {"[:]", QStringLiteral("Unexpected token: Colon") + kExpectValue},
        {"[1 2]", QStringLiteral("Unexpected token")},
        {"[1", QStringLiteral("Unexpected token")},
        {"{1:2}", QStringLiteral("Unexpected token")},
        {"{\"a\" 1}", QStringLiteral("Unexpected token")},
        {"{\"a\":1 \"b\":2}", QStringLiteral("Unexpected token")},
        {"[-]", QStringLiteral("Invalid number")},
        {"[- 1]", QStringLiteral("Invalid number")},
        // What the C library would read but JSON has no number for.
        {"[-inf]", QStringLiteral("Invalid number")},
        {"[-infinity]", QStringLiteral("Invalid number")},
        {"[-nan]", QStringLiteral("Invalid number")},
        {"[-0x10]", QStringLiteral("Expect 'true', 'false', or 'null'")},  // the number ends at "0"
        {"[0x1p9]", QStringLiteral("Expect 'true', 'false', or 'null'")},
        {"[007]", QStringLiteral("Unexpected token")},  // "0", then a second number
        {"[1.]", QStringLiteral("Invalid number")},
        {"[1.e5]", QStringLiteral("Invalid number")},
        {"[1e]", QStringLiteral("Invalid number")},
        {"[1e+]", QStringLiteral("Invalid number")},
        {"[.5]", QStringLiteral("Unexpected character: expect one of: '[', '{', '\"', <string>, or <number>")},
        {"[+1]", QStringLiteral("Unexpected character: expect one of: '[', '{', '\"', <string>, or <number>")},
        // Too large for a double.
        {"[1e309]", QStringLiteral("Invalid number")},
        {"[-1" + QByteArray(400, '0') + "]", QStringLiteral("Invalid number")},
        {"[nullx]", QStringLiteral("Expect 'true', 'false', or 'null'")},
        {"[NULL]", QStringLiteral("Expect 'true', 'false', or 'null'")},
        {"[True]", QStringLiteral("Expect 'true', 'false', or 'null'")},
        {"[nul]", QStringLiteral("Expect 'true', 'false', or 'null'")},
        {"[fals]", QStringLiteral("Expect 'true', 'false', or 'null'")},
        {"[#]", QStringLiteral("Unexpected character: expect one of: '[', '{', '\"', <string>, or <number>")},
        {QByteArray("[\0]", 3), QStringLiteral("Unexpected character: expect one of: '[', '{', '\"', <string>, or <number>")},
        {"['a']", QStringLiteral("Unexpected character: expect one of: '[', '{', '\"', <string>, or <number>")},
        {"[\"\\q\"]", QStringLiteral("Unsupported escape sequence")},
        {"[\"\\x41\"]", QStringLiteral("Unsupported escape sequence")},
        {"[\"abc", QStringLiteral("EOF in string starting")},
        {QByteArray("[\"a\0b\"]", 7), QStringLiteral("EOF in string starting")},
        {"[\"\\", QStringLiteral("EOF in string starting")},
        {"[\"\\n", QStringLiteral("EOF in string starting")},
        {"[\"a\nb\"]", QStringLiteral("Unterminated string starting")},
        {"[\"a\rb\"]", QStringLiteral("Unterminated string starting")},
        // An escape earlier in the same string takes the decoding path.
        {"[\"\\ta\nb\"]", QStringLiteral("Newline in string starting")},
        {"[\"\\\n\"]", QStringLiteral("Newline in string starting")},
        {"[\"\\u12G4\"]", QStringLiteral("Invalid \\u escape sequence")},
        {"[\"\\u-123\"]", QStringLiteral("Invalid \\u escape sequence")},
        {"[\"\\u12", QStringLiteral("EOF in string starting")},
        {"[\"\\ud800\\u00\"]", QStringLiteral("Invalid \\u escape sequence")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseError(c.text), c.message);
    }
}

// Trailing blanks are skipped and the next token must then be the end. In "{} {" the extra brace
// alone is enough to fail; it need not begin a complete value.
TEST(JsonReader, RequireEofReadsOneMoreToken)
{
    EXPECT_EQ(parseError("[1] ", true), QString());
    EXPECT_EQ(parseError("[1] 2", true), QStringLiteral("Unexpected token"));
    EXPECT_EQ(parseError("{} {", true), QStringLiteral("Unexpected token"));
}

TEST(JsonReader, ConstructorChecksTheEndNulOnlyWhenAsked)
{
    // The array holds five bytes: the four written and the closing NUL. The end text + 3 points at
    // the "x", the end text + 4 at the NUL, so the check concerns the byte at the end pointer and
    // not the last byte of the range.
    const char text[] = "[1]x";
    DebugCapture capture;
    EXPECT_THROW(JsonLexer(text, text + 3, true), std::exception);
    EXPECT_EQ(DebugCapture::jsonErrors(), QStringList{QStringLiteral("Input does not end with a null")});
    // Constructing it is the whole check: an exception here would fail the test.
    JsonLexer withNul(text, text + 4, true);
    JsonLexer unchecked(text, text + 3, false);
    JsonParser parser(unchecked);
    // Even with requireEof the "x" causes no error, since it lies at the end pointer and so
    // outside the input.
    EXPECT_EQ(canonical(parser.Parse(true)), QStringLiteral("[1]"));
}

// Keyword and number matching stop at the given end, even where the byte
// after it would continue the word.
TEST(JsonReader, NeverReadsPastTheGivenEnd)
{
    // The range covers "true" only. Were the "x" looked at, the word would be refused just as
    // "[nullx]" is.
    const char text[] = "truex";
    JsonLexer lexer(text, text + 4, false);
    EXPECT_EQ(lexer.Next().type, JsonToken::True);
    EXPECT_EQ(lexer.Next().type, JsonToken::Eof);

    const char number[] = "12345";
    // Two of the five digits are in range, so the value must be 12 and not 12345.
    JsonLexer numbers(number, number + 2, false);
    const JsonToken token = numbers.Next();
    EXPECT_EQ(token.type, JsonToken::Number);
    EXPECT_EQ(token.value, 12.0);

    const char open[] = "[\"ab\"]";
    DebugCapture capture;
    // The range ends just before the closing quote. The string must fail as unfinished although
    // the very next byte in memory would complete it.
    JsonLexer strings(open, open + 4, false);
    EXPECT_EQ(strings.Next().type, JsonToken::OpenSquare);
    EXPECT_THROW(strings.Next(), std::exception);
    EXPECT_EQ(DebugCapture::jsonErrors(), QStringList{QStringLiteral("EOF in string starting")});
}

// Arrays and objects are both held to kMaxNestingDepth: exactly that many levels parse, one more
// fails.
TEST(JsonReader, NestingDeeperThanTheLimitFailsInsteadOfExhaustingTheStack)
{
    // Builds balanced text, for instance nested(2, '[', ']', "1") gives "[[1]]", so that depth is
    // the only thing that can be wrong with it.
    auto nested = [](int depth, char open, char close, const QByteArray& inner) {
        return QByteArray(depth, open) + inner + QByteArray(depth, close);
    };
    EXPECT_EQ(parseError(nested(kMaxNestingDepth, '[', ']', "1")), QString());
    EXPECT_EQ(parseError(nested(kMaxNestingDepth + 1, '[', ']', "1")), QStringLiteral("JSON nested too deeply"));
    QByteArray objects;
    // The <= makes one object more than the limit, matched by the kMaxNestingDepth + 1 closing
    // braces below.
    for (int i = 0; i <= kMaxNestingDepth; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(parseError(objects + "1" + QByteArray(kMaxNestingDepth + 1, '}')),
              QStringLiteral("JSON nested too deeply"));
    // Far past the limit: the parse stops at the limit, whatever follows.
    EXPECT_EQ(parseError(QByteArray(1 << 20, '[')), QStringLiteral("JSON nested too deeply"));
}

// A request for 2000 bytes gets another buffer than one for 1000. The larger buffer is kept: 1500
// bytes are served from it again, while 10 bytes go back to the first one. Comparing the pointers
// shows this without a look inside the lexer.
TEST(JsonReader, LongEscapedStringsUseTheReusedHeapBuffer)
{
    const char text[] = "";
    // An empty range will do, because this lexer is never asked for a token.
    JsonLexer lexer(text, text, false);
    char* inlineBuffer = lexer.getTempBuffer(1000);
    char* heap = lexer.getTempBuffer(2000);
    EXPECT_NE(heap, inlineBuffer);
    EXPECT_EQ(lexer.getTempBuffer(1500), heap);
    EXPECT_EQ(lexer.getTempBuffer(10), inlineBuffer);

    // Every hundredth character is an escaped newline, so 3000 characters take 3030 bytes of
    // input. The 30 newlines and the length of 3000 show that no part is lost or doubled in the
    // larger buffer.
    QByteArray body;
    for (int i = 0; i < 3000; ++i)
        body += (i % 100 == 0) ? "\\n" : "x";
    const QVariant value = parse("[\"" + body + "\"]");
    const QString decoded = value.toList().value(0).toString();
    EXPECT_EQ(decoded.size(), 3000);
    EXPECT_EQ(decoded.count(QLatin1Char('\n')), 30);
}

TEST(JsonReader, TokenNames)
{
    EXPECT_STREQ(JsonToken::TokenName(JsonToken::Invalid), "Invalid");
    EXPECT_STREQ(JsonToken::TokenName(JsonToken::CloseSquare), "CloseSquare");
    EXPECT_STREQ(JsonToken::TokenName(JsonToken::CloseCurly), "CloseCurly");
    // 13 stands for a value without a name of its own; the lookup must answer with the fallback
    // text.
    EXPECT_STREQ(JsonToken::TokenName(JsonToken::JsonTokenType(13)), "Illegal Token Value");
}

// A server whose locale writes decimal commas still reads the browser's
// decimal points. The locale is compiled into a folder of the test's own.
TEST(JsonReader, NumbersUseTheDecimalPointWhateverTheLocale)
{
    // The folder is removed when dir leaves scope, on the skipping paths too.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    // localedef exits with 1 when it had warnings but still wrote its output, so only higher codes
    // count as failure. A program that is not installed or takes over a minute also skips the
    // test.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() > 1)
        GTEST_SKIP() << "localedef could not build de_DE";
    // Kept so that both ways out below, the skip and the normal end, can put it back.
    const QByteArray oldPath = qgetenv("LOCPATH");
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    // LOCPATH has to be set before this call, which is when the C library looks for the locale.
    // Only the numeric category changes.
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!switched) {
        qputenv("LOCPATH", oldPath);
        GTEST_SKIP() << "de_DE locale not usable";
    }
    // Evidence that the switch worked: strtod reads "1,5" as 1.5 with a decimal comma but stops at
    // 1 in the "C" locale. Without it the parse could pass while testing nothing.
    const double local = std::strtod("1,5", nullptr);
    QString parsed;
    // An exception must not leave the test here, or the locale and LOCPATH would stay changed for
    // the tests that run later in this process.
    try {
        parsed = canonical(parse("[1.5,-0.25e1]"));
    } catch (const std::exception&) {
        parsed = QStringLiteral("threw");
    }
    // Both are restored before the expectations, so a failing one is already reported under the
    // normal locale.
    std::setlocale(LC_NUMERIC, "C");
    qputenv("LOCPATH", oldPath);
    EXPECT_EQ(local, 1.5) << "the locale did not take effect";
    EXPECT_EQ(parsed, QStringLiteral("[1.5,-2.5]"));
}
