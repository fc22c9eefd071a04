/*
 * Compares the text made by the hex formatting, dump and printf helpers with exact expected
 * strings. Returned text is checked directly, often from a table of cases, while wsrt_HexDump,
 * which only logs, is observed through a MessageCapture and wprintfx through captured stdout. The
 * tests share no state.
 */
#include "runtime/HexText.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "MessageCapture.h"

namespace {
// Gives h0x an enum argument besides the plain integers: value 14 at width 4 must read 0x000E.
enum RdpBinaryBlobTypes { BB_ANY_BLOB = 0x0000, BB_DATA_BLOB = 0x0001, BB_SCOPE_BLOB = 0x000E };
} // namespace

// The width is a minimum: short values get leading zeros, longer ones keep all digits. A negative
// int prints as its 32-bit pattern, so -1 gives eight F digits even at width 2.
TEST(RuntimeHexText, FixedWidthNumbers) {
    struct Case {
        QByteArray actual;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {hex<unsigned char>(5, 2), "05"},
        {hex<unsigned char>(5, 0), "5"},
        {hex<unsigned int>(0x12345, 2), "12345"},  // never cut
        {hex<unsigned short>(0xABCD, 8), "0000ABCD"},
        {h0x<unsigned short>(0xAB, 4), "0x00AB"},
        {h0x<unsigned short>(0xABCD, 2), "0xABCD"},
        {h0x<int>(-1, 2), "0xFFFFFFFF"},
        {h0x<int>(26, 4), "0x001A"},
        {h0x<RdpBinaryBlobTypes>(BB_SCOPE_BLOB, 4), "0x000E"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);

    EXPECT_EQ(s_h0x<unsigned char>(255, 2), "0xFF");
    EXPECT_EQ(s_h0x<unsigned int>(26, 4), "0x001A");
    EXPECT_EQ(s_h0x<int>(-1, 8), "0xFFFFFFFF");
    EXPECT_EQ(s_h0x<int>(-1, 0), "0xFFFFFFFF");
    EXPECT_EQ(s_h0x<int>(0, 0), "0x0");
    EXPECT_EQ(s_h0x<unsigned short>(0xABCD, 2), "0xABCD");
}

TEST(RuntimeHexText, DumpLayout) {
    const QByteArray header = "\nSend 4\n>" + QByteArray(90, '-') + "\n";
    const unsigned char four[] = {0x41, 0x42, 0x00, 0xFF};
    // The hex part is 48 columns, three for each of 16 bytes. Four bytes fill 12, so 36 blanks
    // follow. In the text part 0x00 shows as a blank and 0xFF as a dot.
    EXPECT_EQ(wsrt_HexDumpText(four, 4), header + "41 42 00 FF " + QByteArray(36, ' ') + "AB .\n");

    // Zero and negative lengths print the heading with the number as given, but no rows.
    EXPECT_EQ(wsrt_HexDumpText(four, 0), "\nSend 0\n>" + QByteArray(90, '-') + "\n");
    EXPECT_EQ(wsrt_HexDumpText(four, -3), "\nSend -3\n>" + QByteArray(90, '-') + "\n");

    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>('a' + i);
    const QList<QByteArray> sixteen = wsrt_HexDumpText(bytes, 16).split('\n');
    ASSERT_EQ(sixteen.size(), 5);  // "", "Send 16", dashes, one line, ""
    EXPECT_EQ(sixteen[3], "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 abcdefghijklmnop");
    const QList<QByteArray> seventeen = wsrt_HexDumpText(bytes, 17).split('\n');
    ASSERT_EQ(seventeen.size(), 6);
    // Byte 17 is 'q' (0x71) and opens a second row: 3 columns used, 45 blanks.
    EXPECT_EQ(seventeen[4], "71 " + QByteArray(45, ' ') + "q");
}

TEST(RuntimeHexText, DumpIsOneQuotedDebugMessage) {
    const unsigned char bytes[] = {'"', '\\', 0x7F};
    MessageCapture capture;
    wsrt_HexDump(bytes, 3);
    ASSERT_EQ(capture.debugs.size(), 1);
    // The logged text is quoted, so line breaks, the quote and the backslash appear escaped. Three
    // bytes use 9 columns, leaving 39 blanks.
    const QString expected = "\"\\nSend 3\\n>" + QString(90, '-') + "\\n22 5C 7F " + QString(39, ' ') + "\\\"\\\\.\\n\"";
    EXPECT_EQ(capture.debugs[0], expected);
}

TEST(RuntimeHexText, BinToHexString) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    struct Case {
        int length;
        bool withSpace;
        const char* expected;
    };
    const std::vector<Case> cases = {{2, true, "0A FF "}, {2, false, "0AFF"}, {0, true, ""}, {-5, false, ""}};
    for (const Case& c : cases) {
        char* text = wsrt_BinToHexString(bytes, c.length, c.withSpace);
        // Even an empty result is an allocated string, which the caller must free.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.expected);
        std::free(text);
    }
}

TEST(RuntimeHexText, PrintfReturnsTheCharacterCount) {
    testing::internal::CaptureStdout();
    const int n = wprintfx("%s=%d\n", "x", 42);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=42\n");
    EXPECT_EQ(n, 5);
}
