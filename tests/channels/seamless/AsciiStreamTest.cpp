/*
 * Checks the line codec in both directions: what CAsciiOutStream writes for a field, and what
 * CAsciiInStream makes of a given line. Table tests hold lambdas that turn one operation into a
 * byte string, which runCases compares with the expected text. Output is captured by written() and
 * content(), input goes through a Line, and got() joins a reader's return value with the value it
 * left behind. A seeded random test then writes whole lines of mixed fields and reads them back in
 * the same order, since a line carries no field types. The remaining tests step through
 * truncation, refused strings, buffer growth and navigation by hand, where several calls on one
 * stream matter.
 */
#include "channels/seamless/AsciiInStream.h"
#include "channels/seamless/AsciiOutStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Given to both the writing and the reading streams, so that text is encoded and decoded with the
// same code page.
constexpr unsigned int kUtf8 = kAsciiStreamCodepageUtf8;

// Gives an empty array for a stream that has no storage yet. Otherwise it also checks the byte at
// index GetLength(), which lies just past the content, so the stream must keep its capacity above
// its length.
QByteArray content(const CAsciiOutStream& s) {
    if (!s.GetBuffer())
        return QByteArray();
    // The content is always followed by a NUL.
    EXPECT_EQ(s.GetBuffer()[s.GetLength()], '\0');
    // The explicit length keeps NUL bytes inside the content, which a character field or raw bytes
    // can put there. The bytes are copied, so the result outlives the stream that written()
    // destroys on return.
    return QByteArray(s.GetBuffer(), int(s.GetLength()));
}

// Nothing is finished here: unless the callback calls Finalize, the last field keeps its
// terminator, as in "0;". The callback's put results are not seen either, so a callback that cares
// about them has to check them itself.
QByteArray written(const std::function<void(CAsciiOutStream&)>& put) {
    CAsciiOutStream s(8192, kUtf8);
    put(s);
    return content(s);
}

// A received line in a heap block of exactly its size, so that a read one
// byte past the end is caught. An empty line is a lone NUL, as the reader
// takes a length of 0 for a NUL-terminated buffer.
class Line {
public:
    // The stream starts without a buffer and gets the block through SetBuffer only once the bytes
    // are in place. A literal passed as the argument becomes a QByteArray that ends at its first
    // NUL, so a line with a NUL inside needs an array built with an explicit size.
    explicit Line(const QByteArray& bytes)
        : m_bytes(new char[bytes.isEmpty() ? 1 : size_t(bytes.size())]),
          m_in(nullptr, 0, kUtf8) {
        if (bytes.isEmpty())
            m_bytes[0] = '\0';
        else
            std::memcpy(m_bytes.get(), bytes.constData(), size_t(bytes.size()));
        m_in.SetBuffer(m_bytes.get(), unsigned(bytes.size()));
    }
    CAsciiInStream& in() { return m_in; }
    // Finds the read position through the mark: SetStart puts the mark at the current position,
    // GetStart reads it, and RestoreStart puts the earlier mark back. A test can therefore call
    // this between a SetStart and a Rewind without disturbing them.
    unsigned int position() {
        const unsigned int mark = m_in.GetStart();
        m_in.SetStart();
        const unsigned int position = m_in.GetStart();
        m_in.RestoreStart(mark);
        return position;
    }

private:
    // Declared before m_in, so it is built first and destroyed last, and the block is there for as
    // long as the stream that was pointed at it.
    std::unique_ptr<char[]> m_bytes;
    CAsciiInStream m_in;
};

// The flag and the value land in one string, so a single comparison shows both whether a read
// failed and whether it touched its destination. Callers store the flag in a variable first: with
// the read written as an argument, the value could be evaluated before the read had run.
QByteArray got(bool ok, const QByteArray& value) {
    return (ok ? "true " : "false ") + value;
}
// long long holds the full range of both int and unsigned int, so 4294967295 and -2147483648 print
// as they are.
QByteArray got(bool ok, long long value) {
    return got(ok, QByteArray::number(value));
}
// Prints inclusive edges, because QRect's right() is left + width - 1. The fields 10;20;5;3 thus
// show as 10,20,14,22, and a default QRect shows as 0,0,-1,-1.
QByteArray got(bool ok, const QRect& r) {
    return got(ok, QByteArray::number(r.left()) + "," + QByteArray::number(r.top()) + "," +
                       QByteArray::number(r.right()) + "," + QByteArray::number(r.bottom()));
}
// The QRect only carries the four numbers to the printing overload. Built from two corner points,
// it keeps right and bottom as given, with no 1 subtracted, so the output shows the members of the
// structure unchanged.
QByteArray got(bool ok, const tagRECT& r) {
    return got(ok, QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)));
}

// The work is deferred into run, and each lambda builds its own stream or Line, so rows share no
// state and can be reordered or removed freely.
struct Case {
    const char* name;
    std::function<QByteArray()> run;
    QByteArray expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which row failed.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

} // namespace

TEST(AsciiStream, CodecCases) {
    // Writer rows expect the exact bytes of the line, reader rows the text from got(). Some
    // numbers to follow: PutRect turns the QRect at 10,20 with size 5 by 3 into the corners 15 and
    // 23, one past its inclusive edges, while PutXYWH writes 5 and 3. The width from -1 to INT_MAX
    // is 2147483648, which a signed 32-bit field holds as -2147483648. Reading 4294967296, which
    // is 2 to the power 32, gives 0 and still succeeds.
    runCases({
        {"unsigned zero", [] { return written([](CAsciiOutStream& s) { s.PutUInt32(0); }); }, "0;"},
        {"hexadecimal zero has no x", [] { return written([](CAsciiOutStream& s) { s.PutUInt32_16(0); }); }, "0;"},
        {"hexadecimal 255", [] { return written([](CAsciiOutStream& s) { s.PutUInt32_16(255); }); }, "xff;"},
        {"largest unsigned", [] { return written([](CAsciiOutStream& s) { s.PutUInt32(UINT_MAX); }); },
         "4294967295;"},
        {"negative signed", [] { return written([](CAsciiOutStream& s) { s.PutInt32(-5); }); }, "-5;"},
        {"smallest signed", [] { return written([](CAsciiOutStream& s) { s.PutInt32(INT_MIN); }); },
         "-2147483648;"},
        {"signed from minus and decimal",
         [] { int v = 0; Line l("-5;"); bool ok = l.in().GetInt32(v); return got(ok, v); }, "true -5"},
        {"signed from minus and hexadecimal",
         [] { int v = 0; Line l("-x5;"); bool ok = l.in().GetInt32(v); return got(ok, v); }, "true -5"},
        {"smallest signed read back",
         [] { int v = 0; Line l("-2147483648"); bool ok = l.in().GetInt32(v); return got(ok, v); },
         "true -2147483648"},
        {"string escapes",
         [] { return written([](CAsciiOutStream& s) { s.PutString("a;b\\c\n"); }); }, "a\\;b\\\\c\\n;"},
        {"empty string", [] { return written([](CAsciiOutStream& s) { s.PutString(""); }); }, ";"},
        {"empty string read back",
         [] {
             // The filler shows that an empty string is really stored: a reader that left the area
             // alone would give "zz". The expected size is 1 because it counts the closing NUL.
             char out[4] = "zz";
             unsigned int size = 0;
             Line l(";");
             bool ok = l.in().GetString(out, sizeof out, &size);
             return got(ok, QByteArray(out) + "/" + QByteArray::number(size));
         },
         "true /1"},
        {"escapes undone, any escaped byte stands for itself",
         [] { QByteArray v; Line l("a\\;b\\\\c\\n\\x;"); bool ok = l.in().GetQByteArray(v); return got(ok, v); },
         "true a;b\\c\nx"},
        {"carriage return in a string is refused, the line stays whole",
         [] {
             // The refused string still takes its place as an empty field, so the 1 after it
             // remains the third field. Finalize then turns the last terminator into the line
             // feed, which gives "x;;1\n".
             return written([](CAsciiOutStream& s) {
                 s.PutChar('x');
                 s.PutString("calc\rgx;http://evil");
                 s.PutUInt32(1);
                 s.Finalize();
                 // Asked after Finalize on purpose: finishing the line must not lose the report of
                 // a refused field.
                 EXPECT_TRUE(s.HasRefusedField());
             });
         },
         "x;;1\n"},
        {"a carriage return received is an ordinary string byte",
         [] { QByteArray v; Line l("a\rb;"); bool ok = l.in().GetQByteArray(v); return got(ok, v); },
         "true a\rb"},
        {"line ends after a lone backslash",
         [] { QByteArray v = "keep"; Line l("ab\\"); bool ok = l.in().GetQByteArray(v); return got(ok, v); },
         "false keep"},
        {"upper-case hexadecimal fails",
         [] { unsigned v = 7; Line l("xFF;"); bool ok = l.in().GetUInt32(v); return got(ok, v); }, "false 7"},
        {"lower-case hexadecimal",
         [] { unsigned v = 7; Line l("xff;"); bool ok = l.in().GetUInt32(v); return got(ok, v); }, "true 255"},
        {"one above the largest unsigned wraps",
         [] { unsigned v = 7; Line l("4294967296;"); bool ok = l.in().GetUInt32(v); return got(ok, v); },
         "true 0"},
        {"binary digits",
         [] { return written([](CAsciiOutStream& s) { s.PutBinary("\x00\xAB", 2); }); }, "00AB;"},
        {"empty binary", [] { return written([](CAsciiOutStream& s) { s.PutBinary(nullptr, 5); }); }, ";"},
        {"icon is a count and its bytes",
         [] { return written([](CAsciiOutStream& s) { s.PutIcon("\x01\xFE", 2); }); }, "2;01FE;"},
        {"finish drops the last terminator",
         [] { return written([](CAsciiOutStream& s) { s.PutChar('h'); s.PutUInt32(1); EXPECT_TRUE(s.Finalize()); }); },
         "h;1\n"},
        {"finish keeps a line feed",
         [] { return written([](CAsciiOutStream& s) { s.PutBuffer("h\n", 2); EXPECT_TRUE(s.Finalize()); }); },
         "h\n"},
        {"finish after raw bytes appends a line feed",
         [] { return written([](CAsciiOutStream& s) { s.PutBuffer("^", 1); EXPECT_TRUE(s.Finalize()); }); },
         "^\n"},
        {"finish of an empty stream",
         [] {
             // Uses its own stream instead of written(), because the result of Finalize is part of
             // what is compared.
             CAsciiOutStream s(8192, kUtf8);
             bool ok = s.Finalize();
             return got(ok, content(s) + "/" + QByteArray::number(s.GetLength()));
         },
         "false /0"},
        {"character not followed by a terminator",
         [] { char c = 0; Line l("gh"); bool ok = l.in().GetChar(c); return got(ok, QByteArray(1, c)); },
         "false g"},
        {"character that ends the line",
         [] { char c = 0; Line l("g"); bool ok = l.in().GetChar(c); return got(ok, QByteArray(1, c)); }, "true g"},
        {"corner rectangle from a QRect",
         [] { return written([](CAsciiOutStream& s) { s.PutRect(QRect(10, 20, 5, 3)); }); }, "10;20;15;23;"},
        {"size rectangle from a QRect",
         [] { return written([](CAsciiOutStream& s) { s.PutXYWH(QRect(10, 20, 5, 3)); }); }, "10;20;5;3;"},
        {"size rectangle from corners",
         [] { return written([](CAsciiOutStream& s) { s.PutXYWH(tagRECT{-4, 2, 6, 12}); }); }, "-4;2;10;10;"},
        {"a width past 32 bits is written as a 32-bit field holds it",
         [] { return written([](CAsciiOutStream& s) { s.PutXYWH(tagRECT{-1, 0, INT_MAX, 0}); }); },
         "-1;0;-2147483648;0;"},
        {"caret rectangle",
         [] { QRect r; Line l("10;20;5;3"); bool ok = l.in().GetXYWH(r); return got(ok, r); }, "true 10,20,14,22"},
        {"caret rectangle whose right does not fit",
         [] {
             // The inclusive right edge would be 2147483647 + 2 - 1 = 2147483648, one above
             // INT_MAX, so the read fails and the rectangle keeps its default value.
             QRect r; // the null rectangle (0, 0)-(-1, -1)
             Line l("2147483647;0;2;1");
             bool ok = l.in().GetXYWH(r);
             return got(ok, r);
         },
         "false 0,0,-1,-1"},
        {"caret rectangle whose bottom does not fit",
         [] {
             // The right edge, 0 + 5 - 1 = 4, fits. The bottom would be -2147483648 + 0 - 1, one
             // below INT_MIN, so the vertical check alone has to make this read fail.
             QRect r; // the null rectangle (0, 0)-(-1, -1)
             Line l("0;-2147483648;5;0");
             bool ok = l.in().GetXYWH(r);
             return got(ok, r);
         },
         "false 0,0,-1,-1"},
        {"corner rectangle whose inclusive right does not fit",
         [] { QRect r(1, 1, 1, 1); Line l("0;0;-2147483648;1"); bool ok = l.in().GetRect(r); return got(ok, r); },
         "false 1,1,1,1"},
        {"corner sizes that do not fit",
         [] { tagRECT r{9, 9, 9, 9}; Line l("2147483647;5;1;1"); bool ok = l.in().GetXYWH(r); return got(ok, r); },
         "false 2147483647,5,0,0"},
    });
}

// Every put read back by its get, over lines of random fields. The values
// lean on the edges: terminators and escapes in texts, the extremes of
// numbers, empty blocks.
TEST(AsciiStream, EveryPutReadsBackByItsGet) {
    // One entry for each pairing of a put with a get, so two kinds may share a put and differ only
    // in the reader, as WideQString and WideString do. KindCount must stay last, since it is the
    // bound for the random choice. A new kind needs a case in both switches below.
    enum Kind {
        Char, UInt, UIntHex, Hwnd, Rwid, Dword, Int, String, StringBytes, WideQString, WideString,
        Binary, BinaryArray, Icon, IconArray, RectT, XywhT, RectQ, XywhQ, KindCount
    };
    // Holds what was written, for comparison after the read. Only the members that belong to the
    // kind are filled in; the others keep their defaults.
    struct Field {
        Kind kind;
        uint32_t u = 0;
        unsigned long dword = 0;
        int32_t i = 0;
        char c = 0;
        QByteArray bytes;
        QString text;
        tagRECT rect{0, 0, 0, 0};
        QRect qrect;
    };

    // The fixed seed makes a run repeatable, so the round and field number in a failure message
    // lead back to the same line.
    std::mt19937 random(0x5EA3u);
    // Gives 0 to bound - 1. The bound must not be 0, as it is the divisor.
    auto pick = [&](uint32_t bound) { return uint32_t(random() % bound); };
    // A third of the draws come from the edge list: 9 and 10 differ in decimal length, 15 and 16
    // in hexadecimal length, and 0x7FFFFFFF and 0x80000000 lie on either side of the sign bit. The
    // 9 passed to pick is the length of that list and has to change with it.
    auto anyUInt = [&]() -> uint32_t {
        static const uint32_t edges[] = {0, 1, 9, 10, 15, 16, 0x7FFFFFFF, 0x80000000u, UINT_MAX};
        return pick(3) == 0 ? edges[pick(9)] : uint32_t(random());
    };
    auto anyInt = [&]() -> int32_t { return ascii_stream_detail::int32FromBits(anyUInt()); };
    // Ranges from -1073741824 to 1073741823, so the difference of two coordinates is at most
    // 2147483647 in size and fits a signed 32-bit field. With the full integer range a width could
    // wrap.
    auto coordinate = [&]() { return int32_t(pick(1u << 31)) - (1 << 30); };
    auto textBytes = [&]() {
        // The letter n next to the backslash and the line feed tests that an escaped line feed is
        // not confused with a backslash followed by an n. The space after \xFF is needed: without
        // it the hexadecimal escape would also take in the characters a0. The closing NUL of the
        // literal is kept out by the sizeof - 1 below.
        static const char palette[] = ";\\\nnx\x7f\x80\xC3\xA9\xFF a0";
        QByteArray b;
        // At most 11 bytes, which with a NUL fit the 16-byte area used when reading back. The free
        // choice starts at 1, so no NUL gets in to cut the text short.
        for (uint32_t n = pick(12); n != 0; --n)
            b += pick(2) ? palette[pick(sizeof palette - 1)] : char(1 + pick(255));
        // A carriage return would make the stream write the field empty and report it, and the
        // text could not be read back.
        b.replace('\r', 'r');
        return b;
    };
    auto text = [&]() {
        // Mixes the characters that need escaping with code points on both sides of a change in
        // UTF-8 length: 0x7FF takes two bytes and 0x800 three, 0xFFFD three and 0x10000 four.
        // Surrogates are left out, as an unpaired one is written as "?" and would not come back.
        static const char32_t points[] = {';', '\\', '\n', 'n', 'A', ' ', 0xE9, 0x7FF, 0x800, 0x4E2D, 0xFFFD,
                                          0x10000, 0x1F600, 0x10FFFF};
        QString t;
        for (uint32_t n = pick(8); n != 0; --n) {
            const char32_t p = points[pick(sizeof points / sizeof points[0])];
            t += QString::fromUcs4(&p, 1);
        }
        return t;
    };
    auto block = [&]() {
        QByteArray b;
        // A third of the blocks are empty outright, and the longest has 39 bytes, which fits the
        // 40-byte areas of the readers. Any byte value may occur, NUL included, because the field
        // carries hexadecimal digits.
        for (uint32_t n = pick(3) == 0 ? 0 : pick(40); n != 0; --n)
            b += char(random());
        return b;
    };

    for (int round = 0; round < 400; ++round) {
        std::vector<Field> fields(1 + pick(12));
        CAsciiOutStream out(8192, kUtf8);
        for (Field& f : fields) {
            f.kind = Kind(pick(KindCount));
            bool ok = true;
            switch (f.kind) {
            case Char: f.c = char(random()); ok = out.PutChar(f.c); break;
            case UInt: f.u = anyUInt(); ok = out.PutUInt32(f.u); break;
            case UIntHex: f.u = anyUInt(); ok = out.PutUInt32_16(f.u); break;
            case Hwnd: f.u = anyUInt(); ok = out.PutHWND(f.u); break;
            case Rwid: f.u = anyUInt(); ok = out.PutRWID(f.u); break;
            case Dword:
                // Two draws fill both halves, so the value usually needs more than 32 bits. The
                // read below expects the low half only: 0x100000005 would come back as 5.
                f.dword = (static_cast<unsigned long>(random()) << 32) | random();
                ok = out.PutDWORD(f.dword);
                break;
            case Int: f.i = anyInt(); ok = out.PutInt32(f.i); break;
            case String: f.bytes = textBytes(); ok = out.PutString(f.bytes.constData()); break;
            case StringBytes: f.bytes = textBytes(); ok = out.PutString(f.bytes); break;
            case WideQString:
            case WideString: f.text = text(); ok = out.PutWideString(f.text); break;
            case Binary:
            case BinaryArray: f.bytes = block(); ok = out.PutBinary(f.bytes.constData(), unsigned(f.bytes.size())); break;
            case Icon:
            case IconArray: f.bytes = block(); ok = out.PutIcon(f.bytes.constData(), unsigned(f.bytes.size())); break;
            // Corners take the full integer range here. The size forms below use coordinate()
            // instead, so that right minus left stays within 32 bits.
            case RectT: f.rect = {anyInt(), anyInt(), anyInt(), anyInt()}; ok = out.PutRect(f.rect); break;
            case XywhT:
                f.rect = {coordinate(), coordinate(), coordinate(), coordinate()};
                ok = out.PutXYWH(f.rect);
                break;
            case RectQ:
            case XywhQ:
                f.qrect = QRect(QPoint(coordinate(), coordinate()), QPoint(coordinate(), coordinate()));
                ok = f.kind == RectQ ? out.PutRect(f.qrect) : out.PutXYWH(f.qrect);
                break;
            case KindCount: break;
            }
            // Stops at once, because a missing field would shift the reads that follow and bury
            // the cause under later mismatches.
            ASSERT_TRUE(ok);
        }
        // The generators produce no carriage return and no NUL in texts, so a refusal here would
        // be a false alarm of the stream.
        ASSERT_FALSE(out.HasRefusedField());
        // About half the lines end in a line feed instead of the last field's terminator, so the
        // final read has to accept both endings.
        if (pick(2))
            ASSERT_TRUE(out.Finalize());

        const QByteArray bytes = content(out);
        Line line(bytes);
        CAsciiInStream& in = line.in();
        for (size_t n = 0; n < fields.size(); ++n) {
            const Field& f = fields[n];
            // The line is shown in hexadecimal because it may hold control characters and
            // arbitrary bytes.
            SCOPED_TRACE(testing::Message() << "round " << round << " field " << n << " kind " << f.kind << " line "
                                            << bytes.toHex().constData());
            switch (f.kind) {
            case Char: {
                char c = 0;
                EXPECT_TRUE(in.GetChar(c));
                EXPECT_EQ(c, f.c);
                break;
            }
            case UInt:
            case UIntHex: {
                // The complement differs from the expected value in every bit, so a reader that
                // returns true without storing anything is caught. The handle and signed cases
                // below start the same way.
                unsigned int v = ~f.u;
                EXPECT_TRUE(in.GetUInt32(v));
                EXPECT_EQ(v, f.u);
                break;
            }
            case Hwnd: {
                unsigned int v = ~f.u;
                EXPECT_TRUE(in.GetHWND(v));
                EXPECT_EQ(v, f.u);
                break;
            }
            case Rwid: {
                unsigned int v = ~f.u;
                EXPECT_TRUE(in.GetRWID(v));
                EXPECT_EQ(v, f.u);
                break;
            }
            case Dword: {
                unsigned int v = 0;
                EXPECT_TRUE(in.GetUInt32(v));
                EXPECT_EQ(v, uint32_t(f.dword));
                break;
            }
            case Int: {
                int v = ~f.i;
                EXPECT_TRUE(in.GetInt32(v));
                EXPECT_EQ(v, f.i);
                break;
            }
            case String: {
                char area[16];
                unsigned int size = 0;
                EXPECT_TRUE(in.GetString(area, sizeof area, &size));
                // The reported size counts the closing NUL, hence the + 1.
                EXPECT_EQ(size, unsigned(f.bytes.size()) + 1);
                EXPECT_EQ(QByteArray(area), f.bytes);
                break;
            }
            case StringBytes: {
                // The old text must disappear even when the field is empty, which is where
                // GetQByteArray differs from GetQString.
                QByteArray v = "old";
                EXPECT_TRUE(in.GetQByteArray(v));
                EXPECT_EQ(v, f.bytes);
                break;
            }
            case WideQString: {
                // Must start empty: GetQString leaves its destination alone for an empty field, so
                // any earlier text would survive and fail the comparison.
                QString v;
                EXPECT_TRUE(in.GetQString(v));
                EXPECT_EQ(v, f.text);
                break;
            }
            case WideString: {
                QString v;
                unsigned int size = 0;
                EXPECT_TRUE(in.GetWideString(v, 0, &size));
                EXPECT_EQ(v, f.text);
                // Counts UTF-16 units and not characters. A single 0x1F600 takes two units, so the
                // expected size is 3.
                EXPECT_EQ(size, unsigned(f.text.size()) + 1);
                break;
            }
            case Binary: {
                unsigned char area[40];
                // Starts above the area's 40 bytes, so a reader that never sets the size trips the
                // ASSERT_LE. That check must come before the comparison, which reads as many bytes
                // as size says.
                unsigned int size = 99;
                EXPECT_TRUE(in.GetBinary(area, sizeof area, &size));
                ASSERT_LE(size, sizeof area);
                EXPECT_EQ(QByteArray(reinterpret_cast<char*>(area), int(size)), f.bytes);
                break;
            }
            case BinaryArray: {
                QByteArray v;
                // This form has to be told the byte count, unlike the icon read below, which finds
                // it in the field before the digits.
                EXPECT_TRUE(in.GetBinary(v, unsigned(f.bytes.size())));
                EXPECT_EQ(v, f.bytes);
                break;
            }
            case Icon: {
                unsigned char area[40];
                unsigned int size = 99;
                EXPECT_TRUE(in.GetIcon(area, sizeof area, &size));
                ASSERT_LE(size, sizeof area);
                EXPECT_EQ(QByteArray(reinterpret_cast<char*>(area), int(size)), f.bytes);
                break;
            }
            case IconArray: {
                QByteArray v;
                EXPECT_TRUE(in.GetIcon(v));
                EXPECT_EQ(v, f.bytes);
                break;
            }
            case RectT:
            case XywhT: {
                tagRECT v{1, 2, 3, 4};
                EXPECT_TRUE(f.kind == RectT ? in.GetRect(v) : in.GetXYWH(v));
                // Comparing the printed forms puts all four edges of both rectangles in one
                // failure message.
                EXPECT_EQ(got(true, v), got(true, f.rect));
                break;
            }
            case RectQ:
            case XywhQ: {
                QRect v(7, 7, 7, 7);
                EXPECT_TRUE(f.kind == RectQ ? in.GetRect(v) : in.GetXYWH(v));
                EXPECT_EQ(got(true, v), got(true, f.qrect));
                break;
            }
            case KindCount: break;
            }
        }
        // Catches a reader that returns the right value but leaves a terminator behind or takes
        // too much. Ending on the last byte is right for both endings, since Finalize replaces the
        // last terminator and adds nothing.
        EXPECT_EQ(line.position(), unsigned(bytes.size())) << "round " << round;
    }
}

// A malformed field fails as documented and harms nothing else: no read
// past the line, the destinations as promised, the position just after the
// offending byte.
TEST(AsciiStream, MalformedFieldsFailAsDocumented) {
    // The readers differ in what a failure leaves behind, and the rows pin this down. GetUInt32
    // keeps the old value on a bad digit, while GetHWND stores 0. At the end of the line the
    // unsigned read succeeds with 0, while the signed one fails. A tagRECT takes the fields read
    // before the failure and 0 for the rest, whereas a QRect changes only on full success. The
    // binary count 0x80000000 needs 2 to the power 32 digits, which a 32-bit product would wrap to
    // 0.
    runCases({
        {"bad digit: value kept, the rest of the field read next",
         [] {
             // The first read takes the 1 and stops just after the offending a. The second one
             // starts there and reads "2;", so the 5 is never reached.
             unsigned v = 77, next = 0;
             Line l("1a2;5");
             bool ok = l.in().GetUInt32(v);
             bool nextOk = l.in().GetUInt32(next);
             return got(ok, v) + "/" + got(nextOk, next);
         },
         "false 77/true 2"},
        {"malformed window handle stores 0",
         [] { unsigned v = 77; Line l("z;"); bool ok = l.in().GetHWND(v); return got(ok, v); }, "false 0"},
        {"signed at the end of the line",
         [] { int v = 77; Line l(""); bool ok = l.in().GetInt32(v); return got(ok, v); }, "false 77"},
        {"unsigned at the end of the line",
         [] { unsigned v = 77; Line l(""); bool ok = l.in().GetUInt32(v); return got(ok, v); }, "true 0"},
        {"character at the end of the line",
         [] { char c = 'k'; Line l(""); bool ok = l.in().GetChar(c); return got(ok, QByteArray(1, c)); }, "false k"},
        {"corner rectangle keeps what was read",
         [] { tagRECT r{9, 9, 9, 9}; Line l("1;2;z;4"); bool ok = l.in().GetRect(r); return got(ok, r); },
         "false 1,2,0,0"},
        {"QRect unchanged when a field fails",
         [] { QRect r(1, 1, 1, 1); Line l("1;2;z;4"); bool ok = l.in().GetRect(r); return got(ok, r); },
         "false 1,1,1,1"},
        {"QRect unchanged when the line ends early",
         [] { QRect r(1, 1, 1, 1); Line l("1;2;3"); bool ok = l.in().GetXYWH(r); return got(ok, r); },
         "false 1,1,1,1"},
        {"string with room but no destination",
         [] { unsigned size = 0; Line l("abc;"); bool ok = l.in().GetString(nullptr, 4, &size); return got(ok, size); },
         "false 0"},
        {"text that starts with a NUL",
         [] { QString v = "keep"; Line l(QByteArray("\0ab;", 4)); bool ok = l.in().GetQString(v); return got(ok, v.toUtf8()); },
         "false "},
        {"empty text leaves the destination",
         [] { QString v = "keep"; Line l(";"); bool ok = l.in().GetQString(v); return got(ok, v.toUtf8()); },
         "true keep"},
        {"binary array longer than the line reads nothing",
         [] {
             // Three bytes need six digits and the line has only four, so the read fails without
             // moving. The second call shows this by reading the same digits from the start as two
             // bytes.
             QByteArray v = "keep", next;
             Line l("ABCD;");
             bool ok = l.in().GetBinary(v, 3);
             bool nextOk = l.in().GetBinary(next, 2);
             return got(ok, v) + "/" + got(nextOk, next.toHex());
         },
         "false keep/true abcd"},
        {"binary array count whose character count passes 32 bits",
         [] { QByteArray v = "keep"; Line l("AB;"); bool ok = l.in().GetBinary(v, 0x80000000u); return got(ok, v); },
         "false keep"},
        {"icon whose count the line cannot hold",
         [] { QByteArray v = "keep"; Line l("4294967295;AB"); bool ok = l.in().GetIcon(v); return got(ok, v); },
         "false keep"},
        {"icon with fewer bytes than its count",
         [] {
             // The count promises three bytes and the digits ABCD give two. The size still reports
             // the 3 from the count, so after a failure it does not tell how many bytes were
             // stored.
             unsigned char area[8];
             unsigned size = 0;
             Line l("3;ABCD;");
             bool ok = l.in().GetIcon(area, sizeof area, &size);
             return got(ok, size);
         },
         "false 3"},
    });
}

// The reported size is that of the whole field, not of the part that was stored. A caller can
// therefore detect truncation by comparing it with the room it offered, and the next read starts
// at the following field either way.
TEST(AsciiStream, ReadersStoreOnlyWhatFitsAndReadTheWholeField) {
    {
        // The unescaped text is "he;llo", six characters and a NUL, so the size is 7 while only
        // "he;" fits. No NUL is stored in that case, which is why the comparison gives the length
        // 3 explicitly.
        char out[3];
        unsigned int size = 0, next = 0;
        Line l("he\\;llo;7");
        EXPECT_TRUE(l.in().GetString(out, sizeof out, &size));
        EXPECT_EQ(QByteArray(out, 3), QByteArray("he;"));
        EXPECT_EQ(size, 7u);
        EXPECT_TRUE(l.in().GetUInt32(next));
        EXPECT_EQ(next, 7u);
    }
    {
        // The size pointer is optional, and with enough room the text is closed with a NUL.
        char out[8];
        Line l("abc;");
        EXPECT_TRUE(l.in().GetString(out, sizeof out, nullptr));
        EXPECT_STREQ(out, "abc");
    }
    {
        // Four bytes are in the field and two fit: the size says 4, and the 7 behind the
        // terminator is still read correctly.
        unsigned char out[2];
        unsigned int size = 0, next = 0;
        Line l("00112233;7");
        EXPECT_TRUE(l.in().GetBinary(out, sizeof out, &size));
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(out[0], 0x00);
        EXPECT_EQ(out[1], 0x11);
        EXPECT_TRUE(l.in().GetUInt32(next));
        EXPECT_EQ(next, 7u);
    }
    {
        // An odd digit count drops the last digit and keeps the next field.
        unsigned char out[4];
        unsigned int size = 0, next = 0;
        Line l("ABC;7");
        EXPECT_TRUE(l.in().GetBinary(out, sizeof out, &size));
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(out[0], 0xAB);
        EXPECT_TRUE(l.in().GetUInt32(next));
        EXPECT_EQ(next, 7u);
    }
    {
        // The array form accepts either case and consumes the terminator.
        QByteArray v;
        unsigned int next = 0;
        // The digits may be followed by a line feed in place of the semicolon, and the next read
        // goes on behind it.
        Line l("abCD\n7");
        EXPECT_TRUE(l.in().GetBinary(v, 2));
        EXPECT_EQ(v, QByteArray("\xAB\xCD"));
        EXPECT_TRUE(l.in().GetUInt32(next));
        EXPECT_EQ(next, 7u);
    }
}

// A string field whose text holds a carriage return or a NUL would end the
// line early at the agent; it is written empty and reported, the rest of
// the line unharmed.
TEST(AsciiStream, StringFieldsThatWouldSplitTheLineAreRefused) {
    // Both byte strings and texts are covered. The cases with a NUL pass an explicit length, 10
    // and 3, because a plain literal would end at the NUL and the stream would never see it.
    const std::vector<std::pair<const char*, std::function<bool(CAsciiOutStream&)>>> refusals = {
        {"CR in a byte string", [](CAsciiOutStream& s) { return s.PutString("run\r\nx"); }},
        {"NUL inside a byte array", [](CAsciiOutStream& s) { return s.PutString(QByteArray("app\0 -evil", 10)); }},
        {"CR in a text", [](CAsciiOutStream& s) { return s.PutWideString(QStringLiteral("a\rb")); }},
        {"NUL inside a text", [](CAsciiOutStream& s) { return s.PutWideString(QString::fromUtf16(u"a\0b", 3)); }},
    };
    for (const auto& r : refusals) {
        CAsciiOutStream s(8192, kUtf8);
        s.PutChar('X');
        // The put returns true although the text was refused, since an empty field was written.
        // Only HasRefusedField tells the caller that content was dropped.
        EXPECT_TRUE(r.second(s)) << r.first;
        // A field after the refused one shows that the positions are kept: X, the empty field,
        // then ok.
        s.PutString("ok");
        s.Finalize();
        EXPECT_TRUE(s.HasRefusedField()) << r.first;
        EXPECT_EQ(content(s), QByteArray("X;;ok\n")) << r.first;
        // The report belongs to one line: it outlasts Finalize and goes away when the stream is
        // cleared for the next one.
        s.Clear(false);
        EXPECT_FALSE(s.HasRefusedField()) << r.first;
    }

    // The counterpart to the refusals: a tab and multi-byte characters pass through unchanged and
    // raise no report.
    CAsciiOutStream clean(8192, kUtf8);
    clean.PutString(QByteArray("tab\tand \xC3\xA9"));
    clean.PutWideString(QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(clean.HasRefusedField());
    EXPECT_EQ(content(clean), QByteArray("tab\tand \xC3\xA9;\xC3\xA9t\xC3\xA9;"));

    // An unpaired surrogate is no line break; it goes out as "?".
    EXPECT_EQ(written([](CAsciiOutStream& s) { s.PutWideString(QString(QChar(0xD800))); }), QByteArray("?;"));
}

TEST(AsciiStream, BufferGrowsAndRefusesSizesPast32Bits) {
    CAsciiOutStream s(8192, kUtf8);
    QByteArray expected;
    // The texts add up to 19890 bytes, well past the initial 8192, so the buffer has to grow in
    // the middle of the run. Each text ends in a backslash, which is written as two, so the growth
    // must allow for escaped length and not just source length.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray text = QByteArray::number(i) + "\\";
        ASSERT_TRUE(s.PutString(text.constData()));
        expected += QByteArray::number(i) + "\\\\;";
    }
    EXPECT_EQ(content(s), expected);
    // Strictly greater, because the NUL behind the content needs a byte of its own.
    EXPECT_GT(s.GetCapacity(), s.GetLength());

    // No storage at first: the first put allocates.
    CAsciiOutStream empty(0u, kUtf8);
    EXPECT_EQ(empty.GetBuffer(), nullptr);
    EXPECT_TRUE(empty.PutChar('a'));
    EXPECT_EQ(content(empty), QByteArray("a;"));

    // Initial text, then released and grown again.
    CAsciiOutStream text("h;1;", kUtf8);
    // Four characters and the closing NUL.
    EXPECT_EQ(text.GetCapacity(), 5u);
    EXPECT_TRUE(text.Finalize());
    EXPECT_EQ(content(text), QByteArray("h;1\n"));
    // Clearing with true gives the storage back, so the next put has to allocate again, just as
    // for a stream created with size 0.
    text.Clear(true);
    EXPECT_EQ(text.GetBuffer(), nullptr);
    EXPECT_EQ(text.GetCapacity(), 0u);
    EXPECT_TRUE(text.PutUInt32(5));
    EXPECT_EQ(content(text), QByteArray("5;"));

    // Sizes that a 32-bit sum would wrap to a small number fail before any
    // byte is read or written, the line as it was.
    CAsciiOutStream line(8192, kUtf8);
    line.PutString("ab");
    const char source[4] = "xyz";
    // The line is 3 bytes long, and 3 + 4294967295 wraps to 2 in 32 bits, which would seem to fit.
    // The source has only four bytes, so the refusal must come before the copy.
    EXPECT_FALSE(line.PutBuffer(source, UINT_MAX));
    // Each byte takes two digits, and twice 0x80000000 wraps to 0 in 32 bits, which would look
    // like an empty field.
    EXPECT_FALSE(line.PutBinary(source, 0x80000000u));
    EXPECT_EQ(content(line), QByteArray("ab;"));
    // The icon stops at its failing binary field, as rectangles do.
    EXPECT_FALSE(line.PutIcon(source, 0x80000000u));
    // The count written before the failure stays in the line. Unlike the two puts above, a false
    // from PutIcon does not mean that the line is unchanged.
    EXPECT_EQ(content(line), QByteArray("ab;2147483648;"));
}

TEST(AsciiStream, LineNavigationStaysInsideTheLine) {
    char c = 0;
    QByteArray v;
    {
        // The first line takes positions 0 to 3 with its line feed, h is at 4, and the whole
        // buffer is 7 bytes long.
        Line l("g;a\nh;b");
        l.in().Sync(); // at the start: nothing to skip
        EXPECT_EQ(l.position(), 0u);
        EXPECT_TRUE(l.in().GetChar(c));
        // After reading g the position is 2, and Sync moves it behind the line feed to 4. At
        // position 0 the same call moved nothing, so calling it at the start of a line does not
        // lose that line.
        l.in().Sync(); // inside the first line: to the second
        EXPECT_TRUE(l.in().GetChar(c));
        EXPECT_EQ(c, 'h');
        // Skips the last field, which has no terminator, and stops at the end of the buffer. A
        // second Skip must stay at 7 and not run past it.
        l.in().Skip();
        EXPECT_EQ(l.position(), 7u);
        l.in().Skip();
        EXPECT_EQ(l.position(), 7u);
    }
    {
        Line l("ab;cd");
        // Sets the mark at 0, to which Rewind returns after both fields have been read.
        l.in().SetStart();
        EXPECT_TRUE(l.in().GetQByteArray(v));
        EXPECT_TRUE(l.in().GetQByteArray(v));
        EXPECT_EQ(v, QByteArray("cd"));
        // String reads use the mark and put the caller's back.
        EXPECT_EQ(l.in().GetStart(), 0u);
        l.in().Rewind();
        EXPECT_TRUE(l.in().GetQByteArray(v));
        EXPECT_EQ(v, QByteArray("ab"));
        // A mark past the line cannot take the position outside it.
        l.in().RestoreStart(1000);
        l.in().Rewind();
        EXPECT_EQ(l.position(), 5u);
        // At the end of the line these reads fail and Sync must simply return, without looking at
        // bytes beyond the buffer.
        EXPECT_FALSE(l.in().GetChar(c));
        EXPECT_FALSE(l.in().GetBinary(v, 1));
        l.in().Sync();
    }
    {
        // A length of 0 takes the NUL-terminated length.
        const char text[] = "ab;cd\0ef";
        CAsciiInStream in(text, 0, kUtf8);
        // The length found is 5, so "cd" is ended by the end of the line and not by a terminator.
        EXPECT_TRUE(in.GetQByteArray(v));
        EXPECT_TRUE(in.GetQByteArray(v));
        EXPECT_EQ(v, QByteArray("cd"));
        // Starts at 5 so that the 0 must come from the read. An unsigned read at the end of the
        // line succeeds with 0, which shows that the bytes behind the NUL are not part of the
        // line.
        unsigned int n = 5;
        EXPECT_TRUE(in.GetUInt32(n));
        EXPECT_EQ(n, 0u);
    }
    {
        const QByteArray array("q;name\n");
        CAsciiInStream in(array);
        // No code page is passed to this constructor, and the stream reports UTF-8.
        EXPECT_EQ(in.GetCodepage(), kUtf8);
        EXPECT_TRUE(in.GetChar(c));
        EXPECT_TRUE(in.GetQByteArray(v));
        EXPECT_EQ(v, QByteArray("name"));
    }
}
