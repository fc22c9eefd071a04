// Pure text helpers of the agent.
#include "agent/AgentText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

// A closing group of two characters carries 12 bits and gives one byte; three carry 18 bits and
// give two bytes. The leftover bits are dropped.
TEST(AgentText, Base64DecodesAndStopsQuietly)
{
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"L2Jpbi9scw==", "/bin/ls"},
        {"L2Jpbi9scw", "/bin/ls"}, // padding is optional
        {"L2Jpbi9sc3Q=", "/bin/lst"},
        {"L2Jpbi9sc3Q", "/bin/lst"},
        {"TWFu", "Man"},
        {"TWE", "Ma"},
        {"TQ", "M"},
        {"T", ""},              // a lone final character gives nothing
        {"TWFu!TWFu", "Man"},   // stops at the first foreign character
        {"TWFu=TWFu", "Man"},   // and at the first "="
        {"+/+/", "\xfb\xff\xbf"},
        {"", ""},
        {"\xc3\xa9TWFu", ""},   // non-ASCII stops at once
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64Decode(c.in), c.out) << c.in;
}

TEST(AgentText, DescribesWaitStatuses)
{
    // The words add up from separate bit tests on the Linux wait layout. With SIGSTOP as 19, the
    // fourth case is 0x137F: nonzero low seven bits give "term", a low byte of exactly 0x7F
    // "stopped" and a nonzero high byte "stop". In 0x0100 the low bits are zero, hence "exited",
    // yet the high byte still adds "stop".
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {SIGKILL, "signaled term"},
        {SIGSEGV | 0x80, "signaled term coredump"},
        {0x0000, "exited (status 0)"},
        {0x7F | (SIGSTOP << 8), "term stopped stop"},
        {0xFFFF, "term coredump stop continued"},
        {0x0100, "exited (status 1) stop"}, // the tests are independent of each other
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeWaitStatus(c.status), c.text) << c.status;
}

TEST(AgentText, GuidMustBeOnePlainPathComponent)
{
    for (const char* good : {"0f8fad5b-d9cb-469f-a165-70867728950e", "{ABC}", "a.b", "session_1"})
        EXPECT_TRUE(isValidGuid(good)) << good;
    // The 256-character name is one over the usual 255-byte limit for a file name. A trailing ".."
    // is refused as well, while the single inner dot of "a.b" passes.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                   std::string("a/b"), std::string("/etc/passwd"), std::string("x.."),
                                   std::string(256, 'g')})
        EXPECT_FALSE(isValidGuid(bad)) << bad;
}

TEST(AgentText, FormatsStackFrames)
{
    // A frame without a symbol leaves its place empty, hence the two spaces after the colon. Lines
    // lacking a well-ordered "(...+...)" part come back unchanged.
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"./agent(_ZN3foo3barEi+0x1f) [0x55d0c0a0b1f]", "./agent : foo::bar(int) 0x1f"},
        {"/lib/libc.so.6(__libc_start_main+0x85) [0x7f00]", "/lib/libc.so.6 : __libc_start_main 0x85"},
        {"./agent(+0x104134) [0x55d0c0a0b1f]", "./agent :  0x104134"},
        {"./agent [0x55d0c0a0b1f]", "./agent [0x55d0c0a0b1f]"},
        {"odd)(+", "odd)(+"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatStackFrame(c.line), c.text) << c.line;
}

TEST(AgentText, FormatsFloatsLikePrintfG)
{
    // The values sit around the points where %g changes form: 999999.4 rounds to 999999, but
    // 999999.6 rounds up to 1e+06, and 0.00001234 falls below the fixed range and becomes
    // 1.234e-05.
    for (double value : {7.6432, 0.0, 1.0, 15.5, 123456.0, 1234567.0, 0.5, 0.000123456, 0.00001234, 999999.4,
                         999999.6, 62.7931, 1e-9, 3.0e12, -2.25, 100.0, 0.1, 1024.0}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", value);
        char actual[64];
        const std::size_t length = formatDefaultFloat(value, actual, sizeof actual);
        EXPECT_STREQ(actual, expected) << value;
        EXPECT_EQ(length, std::string(expected).size());
    }
    // Four bytes leave room for three characters and the terminator, so the text is cut and still
    // terminated.
    char small[4];
    formatDefaultFloat(7.6432, small, sizeof small);
    EXPECT_STREQ(small, "7.6");

    // This value needs more than 32 bits, and zero must still produce one digit.
    char digits[32];
    formatDecimal(-1234567890123LL, digits, sizeof digits);
    EXPECT_STREQ(digits, "-1234567890123");
    formatDecimal(0, digits, sizeof digits);
    EXPECT_STREQ(digits, "0");
}

} // namespace
