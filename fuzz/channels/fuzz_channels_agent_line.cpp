// A line from the seamless-window agent, which any program in the remote
// session can write: the whole input is one received line, read with every
// getter of CAsciiInStream. Each getter runs alone over the whole line, then
// a mixed pass picks the next getter (or a mark operation) from the byte at
// the position. The line is libFuzzer's own block of exactly its size, so a
// read past its end is caught.
//
// Invariants: the position never leaves the line; a string or block never
// decodes to more bytes than its field took; a decoded string written again
// reads back the same, or is refused only for a CR or a NUL; the QRect
// getters leave the rectangle alone when they fail. Then the bytes go
// through the agent protocol (protocolPass), which must keep its own lines
// whole, hand the browser exactly the allowed URLs and log one line per run
// of refused ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "channels/agent/VelisseProtocol.h"
#include "channels/seamless/AsciiInStream.h"
#include "channels/seamless/AsciiOutStream.h"
#include "runtime/Stream.h"

#include "AgentFakes.h"

#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxLine = 8192; // one outgoing message's buffer; larger adds nothing

void check(bool condition) {
    if (!condition)
        std::abort();
}

unsigned int position(CAsciiInStream& in) {
    const unsigned int mark = in.GetStart();
    in.SetStart();
    const unsigned int at = in.GetStart();
    in.RestoreStart(mark);
    return at;
}

void reencode(const QByteArray& decoded) {
    CAsciiOutStream out(8192, kAsciiStreamCodepageUtf8);
    check(out.PutString(decoded));
    if (out.HasRefusedField()) {
        check(decoded.contains('\r') || decoded.contains('\0'));
        check(out.GetLength() == 1);
        return;
    }
    CAsciiInStream again(out.GetBuffer(), out.GetLength(), kAsciiStreamCodepageUtf8);
    QByteArray back;
    check(again.GetQByteArray(back));
    check(back == decoded);
    check(position(again) == out.GetLength());
}

enum Op {
    Char, UInt10, UInt16, UInt, Hwnd, Rwid, Int, String, StringMeasure, ByteArray, Text, WideText, Binary,
    BinaryArray, Icon, IconArray, RectT, XywhT, RectQ, XywhQ,
    GetterCount, // the mark operations follow; they join only the mixed pass
    Skip = GetterCount, Sync, SetStart, Rewind, RestoreStart, OpCount
};

void run(CAsciiInStream& in, Op op, unsigned int length, unsigned char selector) {
    const unsigned int before = position(in);
    const unsigned int left = length - before;
    char c;
    unsigned int u;
    int i;
    QByteArray bytes;
    QString text;
    tagRECT rect;
    switch (op) {
    case Char: in.GetChar(c); break;
    case UInt10: in.GetUInt32_10(u); break;
    case UInt16: in.GetUInt32_16(u); break;
    case UInt: in.GetUInt32(u); break;
    case Hwnd: in.GetHWND(u); break;
    case Rwid: in.GetRWID(u); break;
    case Int: in.GetInt32(i); break;
    case String: {
        char area[8];
        unsigned int size = 0;
        if (in.GetString(area, selector % 9, &size))
            check(size - 1 <= position(in) - before);
        break;
    }
    case StringMeasure: {
        unsigned int size = 0;
        if (in.GetString(nullptr, 0, &size))
            check(size - 1 <= position(in) - before);
        break;
    }
    case ByteArray:
        if (in.GetQByteArray(bytes)) {
            check(unsigned(bytes.size()) <= position(in) - before);
            reencode(bytes);
        }
        break;
    case Text: in.GetQString(text); break;
    case WideText: in.GetWideString(text, 0, &u); break;
    case Binary: {
        unsigned char area[16];
        unsigned int size = 0;
        if (in.GetBinary(area, selector % 17, &size))
            check(size <= (position(in) - before) / 2);
        break;
    }
    case BinaryArray:
        if (in.GetBinary(bytes, selector % 8 + (selector & 0x80 ? left / 2 : 0)))
            check(unsigned(bytes.size()) <= (position(in) - before) / 2);
        break;
    case Icon: {
        unsigned char area[16];
        in.GetIcon(area, selector % 17, &u);
        break;
    }
    case IconArray:
        if (in.GetIcon(bytes))
            check(unsigned(bytes.size()) <= (position(in) - before) / 2);
        break;
    case RectT: in.GetRect(rect); break;
    case XywhT: in.GetXYWH(rect); break;
    case RectQ:
    case XywhQ: {
        const QRect sentinel(QPoint(1, 2), QPoint(3, 4));
        QRect r = sentinel;
        if (!(op == RectQ ? in.GetRect(r) : in.GetXYWH(r)))
            check(r == sentinel);
        break;
    }
    case Skip: in.Skip(); break;
    case Sync: in.Sync(); break;
    case SetStart: in.SetStart(); break;
    case Rewind: in.Rewind(); break;
    case RestoreStart: in.RestoreStart(selector & 1 ? selector * 64u : ~0u); break;
    case OpCount: break;
    }
    check(position(in) <= length);
}

} // namespace

namespace {

// The protocol's lines at the default level go into the recording session's
// calls, in their order among the browser calls; nothing is printed.
FakeAgentSession* s_logged = nullptr;

void keepLine(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (s_logged && (type == QtWarningMsg || type == QtCriticalMsg))
        s_logged->calls << QStringLiteral("log ") + text;
}

// What the protocol must do with the agent's execute lines in one message,
// read here with the same getters: each allowed URL reaches the browser,
// and of a run of refused ones only the first is logged; the run goes on
// from the message before (`open`) until a URL is taken.
QStringList expectedUrlCalls(const char* bytes, size_t size, bool& open) {
    QStringList out;
    size_t from = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at < size && bytes[at] != '\0' && bytes[at] != '\n' && bytes[at] != '\r')
            continue;
        const size_t begin = from;
        from = at + 1;
        // Empty lines are skipped (a reader of length 0 would measure to a NUL).
        if (at == begin)
            continue;
        CAsciiInStream in(bytes + begin, unsigned(at - begin), kAsciiStreamCodepageUtf8);
        char category = 0, code = 0;
        QString url, second, third;
        unsigned int a = 0, b = 0;
        if (!in.GetChar(category) || !in.GetChar(code) || category != 'g' || code != 'x' ||
            !in.GetQString(url) || !in.GetQString(second) || !in.GetQString(third) || !in.GetUInt32(a) ||
            !in.GetUInt32(b))
            continue;
        if (VelisseProtocol::isAllowedAgentUrl(url)) {
            out << QStringLiteral("url ") + url;
            open = false;
        } else {
            if (!open)
                out << QStringLiteral("log Agent URL refused");
            open = true;
        }
    }
    return out;
}

} // namespace

// The same bytes as the agent's channel messages, twice in a row (an agent
// that repeats itself), through one protocol with a recording session, as
// the channel hands a session's messages to one protocol: whatever the
// agent writes, the server's own lines stay whole, exactly the allowed URLs
// reach the browser, and a run of refused URLs costs one log line however
// many messages it spans.
void protocolPass(const uint8_t* data, size_t size) {
    static const bool installed = (qInstallMessageHandler(keepLine), true);
    (void)installed;
    auto session = std::make_shared<FakeAgentSession>();
    session->seamless = int(data[0] % 5) - 1;
    session->wantsCaret = (data[0] & 0x10) != 0;
    session->settings.remoteApplicationProgram = QStringLiteral("||calc.exe");
    VelisseProtocol protocol(lockOf(session));
    protocol.OpenUrls(QStringLiteral("https://a.example/;"));
    // A block of exactly the message's size, so a read past it is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    QStringList expected;
    bool open = false;
    s_logged = session.get();
    for (int message = 0; message < 2; ++message) {
        wStreamView view(copy.get(), uint32_t(size));
        protocol.ProcessChannelData(&view);
        check(Stream_Left(&view) == 0);
        expected += expectedUrlCalls(reinterpret_cast<const char*>(data), size, open);
    }
    s_logged = nullptr;
    for (const QByteArray& w : session->writes) {
        check(!w.contains('\r'));
        const bool whole = w == "^;" || w.endsWith('\n') || w.endsWith(QByteArray("\n\0", 2));
        check(whole);
    }
    QStringList urlCalls;
    for (const QString& call : session->calls) {
        if (call.startsWith(QLatin1String("url "))) {
            check(VelisseProtocol::isAllowedAgentUrl(call.mid(4)));
            urlCalls << call;
        } else if (call.startsWith(QLatin1String("log Agent URL refused"))) {
            urlCalls << QStringLiteral("log Agent URL refused");
        }
    }
    check(urlCalls == expected);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxLine)
        return 0;
    const char* line = reinterpret_cast<const char*>(data);
    const unsigned int length = unsigned(size);

    for (int op = 0; op < GetterCount; ++op) {
        CAsciiInStream in(line, length, kAsciiStreamCodepageUtf8);
        for (unsigned int n = 0; n <= length && position(in) < length; ++n)
            run(in, Op(op), length, data[position(in)]);
        // Every getter takes at least one byte while bytes are left, except
        // the binary array form, which reads nothing when its count is
        // longer than the rest.
        check(position(in) == length || op == BinaryArray);
    }

    CAsciiInStream in(line, length, kAsciiStreamCodepageUtf8);
    for (unsigned int n = 0; n < 4 * length + 16; ++n) {
        const unsigned int at = position(in);
        const unsigned char selector = at < length ? data[at] : uint8_t(n);
        run(in, Op((selector + n) % OpCount), length, selector);
    }

    protocolPass(data, size);
    return 0;
}
