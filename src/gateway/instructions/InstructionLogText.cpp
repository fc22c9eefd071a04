/*
 * Turns browser frames and instruction arguments into text for a trace or log line, with
 * credentials and private input replaced by "***". A frame goes through a one-use FrameMasker,
 * which walks its JSON tokens, collects byte ranges with their substitute texts, and finally joins
 * the untouched bytes and the substitutes. Three functions decide what is hidden, for frames and
 * single arguments alike: isSecretKeyName by name, instructionCarriesPrivateData by instruction,
 * and maskSecretsInText line by line within a string. Masking has to come before control
 * characters are escaped, because it needs the real line breaks.
 */
#include "gateway/instructions/InstructionLogText.h"

#include "gateway/instructions/JsonLexer.h"
#include "gateway/instructions/JsonParser.h"
#include "gateway/instructions/JsonToken.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVector>

namespace {

const QString kMask = QStringLiteral("***");

// "smartcardPin", "user_pin", "PIN code" hold the word "pin"; "spinner" does not.
QStringList nameWords(const QString& name)
{
    QString spaced;
    spaced.reserve(name.size() * 2);
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A word also starts where an upper-case letter follows a lower-case one: "smartcardPin"
        // gives "smartcard" and "pin". "PINCode" has no such place and stays one word, "pincode",
        // which isSecretKeyName lists as well.
        if (i > 0 && c.isUpper() && name.at(i - 1).isLower())
            spaced += QLatin1Char(' ');
        spaced += c.isLetterOrNumber() ? c.toLower() : QChar(QLatin1Char(' '));
    }
    return spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Writes decoded text back as a JSON string literal, so that a masked string still fits its place
// in the frame. Quotes, backslashes and characters below 0x20 are escaped again, since the lexer
// had resolved them.
QString jsonQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString maskLine(const QString& line)
{
    // A setup line "name:t:value", or a client option "/name:value".
    const int colon = line.indexOf(QLatin1Char(':'));
    // In "password:s:x" the colon is at 8, so 11 characters are kept, type letter and second colon
    // included. In "/p:x" only one character follows the colon, so the cut is right after it. An
    // empty value gets the mask too.
    if (colon > 0 && isSecretKeyName(line.left(colon))) {
        const QStringRef rest = line.midRef(colon + 1);
        if (rest.size() >= 2 && rest.at(0).isLetter() && rest.at(1) == QLatin1Char(':'))
            return line.left(colon + 3) + kMask;
        return line.left(colon + 1) + kMask;
    }
    // "name=value" pairs of URL queries, cookie texts and option lists, and
    // client options ("/p:value") later in a command line.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z0-9_.\\-]+)(\\s*=\\s*)([^&;,\\s]*)"));
    static const QRegularExpression option(QStringLiteral("(?:^|\\s)([/+-][A-Za-z][A-Za-z0-9_-]*)(:)(\\S*)"));
    QString out = line;
    // The second pattern works on the result of the first, so `copied` restarts at 0 for each. In
    // "/u:joe /p:abc" the first colon belongs to "/u", which is not secret; the option pass then
    // gives "/u:joe /p:***".
    for (const QRegularExpression* pattern : {&pair, &option}) {
        QString next;
        int copied = 0;
        QRegularExpressionMatchIterator it = pattern->globalMatch(out);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // Skipped matches are not lost: `copied` stays put, and the next masked value or the
            // tail copies their text along.
            if (!isSecretKeyName(m.captured(1)) || m.capturedLength(3) == 0 || m.captured(3) == kMask)
                continue;
            next += out.midRef(copied, m.capturedStart(3) - copied);
            next += kMask;
            copied = m.capturedEnd(3);
        }
        if (copied > 0)
            out = next + out.midRef(copied);
    }
    return out;
}

// Walks a frame token by token and notes which byte ranges the log text
// shows differently. Nothing here validates: the real parse does that.
class FrameMasker {
public:
    explicit FrameMasker(const QByteArray& frame)
        : m_frame(frame), m_lexer(frame.constData(), frame.constData() + frame.size(), false)
    {
        m_lexer.setQuiet(true);
    }

    // Ends normally at the end of the frame or early through QuietError; the replacements
    // collected until then are used in both cases. Only an opening bracket that is the very first
    // token is read as the instruction list.
    QString run()
    {
        try {
            bool first = true;
            for (;;) {
                const CrvJson::JsonToken token = next();
                if (token.type == CrvJson::JsonToken::Eof)
                    break;
                if (first && token.type == CrvJson::JsonToken::OpenSquare)
                    instructionList();
                else
                    value(token, 0);
                first = false;
            }
        } catch (const CrvJson::JsonLexer::QuietError&) {
            hideRest();
        }
        return assemble();
    }

private:
    struct Replacement {
        int begin;
        int end;
        QString text;
    };

    // Every token is read through here, so m_start is the start of the latest one. A caller that
    // needs that offset must take it before reading on.
    CrvJson::JsonToken next()
    {
        CrvJson::JsonToken token = m_lexer.Next();
        m_start = m_lexer.tokenStart();
        return token;
    }

    // For a 40-byte frame that fails at byte 30, the log text ends in "...(10 bytes not shown)".
    void hideRest()
    {
        // Inside a value being hidden, everything from that value's start.
        const int from = m_pendingHide >= 0 ? m_pendingHide : m_lexer.tokenStart();
        m_out.append({from, m_frame.size(), QStringLiteral("...(%1 bytes not shown)").arg(m_frame.size() - from)});
    }

    // The top-level list: channel, name and arguments, three by three.
    void instructionList()
    {
        QString channel;
        QString name;
        for (int index = 0;; ++index) {
            CrvJson::JsonToken token = next();
            while (token.type == CrvJson::JsonToken::Comma)
                token = next();
            if (token.type == CrvJson::JsonToken::CloseSquare || token.type == CrvJson::JsonToken::Eof)
                return;
            // Commas do not count, so the index alone tells the role: ["u","u",["a"]] sets channel
            // and name to "u", and the list at index 2 comes out as ["***"]. A channel or name
            // that is not a string becomes empty rather than keeping the previous triple's.
            const int role = index % 3;
            if (role == 0)
                channel = token.type == CrvJson::JsonToken::String ? token.text : QString();
            else if (role == 1)
                name = token.type == CrvJson::JsonToken::String ? token.text : QString();
            if (role == 2 && token.type == CrvJson::JsonToken::OpenSquare)
                arguments(instructionCarriesPrivateData(channel, name));
            else
                value(token, 1);
        }
    }

    void arguments(bool hide)
    {
        for (;;) {
            CrvJson::JsonToken token = next();
            while (token.type == CrvJson::JsonToken::Comma)
                token = next();
            if (token.type == CrvJson::JsonToken::CloseSquare || token.type == CrvJson::JsonToken::Eof)
                return;
            if (hide)
                hidden(token, 2);
            else
                value(token, 2);
        }
    }

    // Replaces the whole value that starts with the token by "***".
    void hidden(const CrvJson::JsonToken& token, int depth)
    {
        // Taken before skip(), which moves m_start when the value is a list or an object.
        const int begin = m_start;
        const int outer = m_pendingHide;
        // If skip() throws, this stays set and hideRest() hides from the start of the value;
        // otherwise the part already walked would appear in the log.
        if (outer < 0)
            m_pendingHide = begin;
        skip(token, depth);
        m_pendingHide = outer;
        m_out.append({begin, m_lexer.position(), QStringLiteral("\"***\"")});
    }

    // Reads up to the bracket that closes the value, so that the lexer's position is then its end.
    // A scalar has been read completely with its token.
    void skip(const CrvJson::JsonToken& token, int depth)
    {
        if (token.type != CrvJson::JsonToken::OpenSquare && token.type != CrvJson::JsonToken::OpenCurly)
            return;
        enter(depth);
        const auto close = token.type == CrvJson::JsonToken::OpenSquare ? CrvJson::JsonToken::CloseSquare
                                                                         : CrvJson::JsonToken::CloseCurly;
        for (;;) {
            const CrvJson::JsonToken inner = next();
            if (inner.type == close || inner.type == CrvJson::JsonToken::Eof)
                return;
            skip(inner, depth + 1);
        }
    }

    void value(const CrvJson::JsonToken& token, int depth)
    {
        switch (token.type) {
        case CrvJson::JsonToken::String: {
            const QString masked = maskSecretsInText(token.text);
            // Strings without a secret keep their original bytes, escapes included.
            if (masked != token.text)
                m_out.append({m_start, m_lexer.position(), jsonQuoted(masked)});
            return;
        }
        case CrvJson::JsonToken::OpenSquare:
            enter(depth);
            list(depth + 1);
            return;
        case CrvJson::JsonToken::OpenCurly:
            enter(depth);
            object(depth + 1);
            return;
        default:
            return;
        }
    }

    void list(int depth)
    {
        for (;;) {
            const CrvJson::JsonToken inner = next();
            if (inner.type == CrvJson::JsonToken::CloseSquare || inner.type == CrvJson::JsonToken::Eof)
                return;
            if (inner.type != CrvJson::JsonToken::Comma)
                value(inner, depth);
        }
    }

    void object(int depth)
    {
        for (;;) {
            CrvJson::JsonToken token = next();
            if (token.type == CrvJson::JsonToken::CloseCurly || token.type == CrvJson::JsonToken::Eof)
                return;
            if (token.type == CrvJson::JsonToken::Comma)
                continue;
            if (token.type != CrvJson::JsonToken::String) {
                value(token, depth);
                continue;
            }
            const bool secret = isSecretKeyName(token.text);
            // A missing colon is tolerated: the token after the key is then taken as its value.
            CrvJson::JsonToken member = next();
            if (member.type == CrvJson::JsonToken::Colon)
                member = next();
            if (member.type == CrvJson::JsonToken::CloseCurly || member.type == CrvJson::JsonToken::Eof)
                return;
            if (secret)
                hidden(member, depth);
            else
                value(member, depth);
        }
    }

    // Bounds the recursion of value(), list(), object() and skip(), so deep nesting cannot exhaust
    // the stack. It throws what run() already catches, so a frame nested too deeply is cut off
    // there like an unreadable one.
    void enter(int depth)
    {
        if (depth >= CrvJson::kMaxNestingDepth)
            throw CrvJson::JsonLexer::QuietError();
    }

    // Relies on m_out being in frame order without overlaps, which the forward walk provides. The
    // offsets count bytes, so the pieces are cut from the frame before they are decoded. Escaping
    // them also turns line breaks between tokens into visible text.
    QString assemble() const
    {
        QString out;
        int copied = 0;
        for (const Replacement& r : m_out) {
            out += escapeControlsForLog(QString::fromUtf8(m_frame.constData() + copied, r.begin - copied));
            out += r.text;
            copied = r.end;
        }
        out += escapeControlsForLog(QString::fromUtf8(m_frame.constData() + copied, m_frame.size() - copied));
        return out;
    }

    // Only a reference: the frame must outlive the masker.
    const QByteArray& m_frame;
    CrvJson::JsonLexer m_lexer;
    QVector<Replacement> m_out;
    int m_start = 0;
    // Start of the value being hidden, or -1 outside one.
    int m_pendingHide = -1;
};

} // namespace

bool isSecretKeyName(const QString& name)
{
    QString n = name.trimmed();
    // One option sign is dropped, so "/p" and "p" are the same name.
    if (n.size() > 1 && (n[0] == QLatin1Char('/') || n[0] == QLatin1Char('+') || n[0] == QLatin1Char('-')))
        n.remove(0, 1);
    const QString lower = n.toLower();
    // The client options of the user and gateway passwords ("/p:", "/gp:").
    if (lower == QLatin1String("p") || lower == QLatin1String("gp"))
        return true;
    // These match anywhere in the name, so "accessToken" counts; short words that occur inside
    // harmless ones are compared as whole words below.
    static const char* const parts[] = {"password", "passwd", "passphrase", "pwd",       "secret",
                                        "token",    "ticket", "cookie",     "credential"};
    for (const char* part : parts) {
        if (lower.contains(QLatin1String(part)))
            return true;
    }
    // Broker data and the single sign-on tokens of the setup text
    // ("sso kerberos t1", "sso saml t2").
    static const QRegularExpression setupTokens(QStringLiteral("^brokerdata|[ _-]t[12]$"));
    if (setupTokens.match(lower).hasMatch())
        return true;
    // Takes `n`, not `lower`: the word split needs the original case.
    for (const QString& word : nameWords(n)) {
        if (word == QLatin1String("pin") || word == QLatin1String("pincode") || word == QLatin1String("pass"))
            return true;
    }
    return false;
}

QString maskSecretsInText(const QString& text)
{
    // "\r\n" comes first so that the pair is one separator. Separators are copied unchanged.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QString out;
    int from = 0;
    QRegularExpressionMatchIterator it = lineBreak.globalMatch(text);
    bool changed = false;
    auto addLine = [&](int end, const QString& separator) {
        const QString line = text.mid(from, end - from);
        const QString masked = maskLine(line);
        changed = changed || masked != line;
        out += masked;
        out += separator;
    };
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        addLine(m.capturedStart(), m.captured());
        from = m.capturedEnd();
    }
    // The last line has no break after it; a text without breaks is handled here alone.
    addLine(text.size(), QString());
    return changed ? out : text;
}

bool instructionCarriesPrivateData(const QString& channel, const QString& name)
{
    if (channel.isEmpty())
        return false;
    switch (channel.at(0).unicode()) {
    case 'u': // typed characters and scan codes
        return name == QLatin1String("u") || name == QLatin1String("s") || name == QLatin1String("S");
    case 'C': // clipboard contents
        return name == QLatin1String("d");
    case 'p': // PDUs, input PDUs and channel data passed through to the host
        // The size is tested first, so an empty name never reaches at(0).
        return name.size() == 1 && QStringLiteral("rinpdyf").contains(name.at(0));
    default:
        return false;
    }
}

QString argumentForLog(const QString& channel, const QString& name, const QString& argument)
{
    if (instructionCarriesPrivateData(channel, name))
        return kMask;
    // If "a:b\npassword:s:x" were escaped first, it would be one line named "a" and the password
    // would stay readable.
    return escapeControlsForLog(maskSecretsInText(argument));
}

QString escapeControlsForLog(const QString& text)
{
    QString out;
    bool changed = false;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c >= 0x20 && c != 0x7F) {
            if (changed)
                out += text.at(i);
            continue;
        }
        // Copying starts at the first control character; text without one is returned as it came.
        // A tab starts the copy too but stays a tab.
        if (!changed) {
            out.reserve(text.size() + 8);
            out = text.left(i);
            changed = true;
        }
        if (c == '\t')
            out += QLatin1Char('\t');
        else if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else
            out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
    }
    return changed ? out : text;
}

QString frameForLog(const QByteArray& frame)
{
    return FrameMasker(frame).run();
}
