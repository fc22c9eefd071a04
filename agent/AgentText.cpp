/*
 * Turns raw values into text and back: base64 arguments, wait statuses, backtrace lines and
 * numbers. The functions that return std::string may allocate. The two number formatters instead
 * share FixedText, which fills the caller's buffer, and putUnsigned, which feeds it digits; each
 * path through them must end with finish(), which writes the terminator. Number text that does not
 * fit is cut off silently.
 */
#include "agent/AgentText.h"

#include <cxxabi.h>
#include <limits.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Appends text to out while room is left (one byte is kept for the NUL).
struct FixedText {
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    // With capacity 8 the last character goes to index 6, leaving index 7 for the NUL; with
    // capacity 0 nothing is stored. length counts stored characters only, so finish() reports the
    // cut length, not the length needed.
    void put(char c)
    {
        if (length + 1 < capacity)
            out[length++] = c;
    }
    void put(const char* s)
    {
        while (*s)
            put(*s++);
    }
    std::size_t finish()
    {
        if (capacity > 0)
            out[length < capacity ? length : capacity - 1] = '\0';
        return length;
    }
};

void putUnsigned(FixedText& text, unsigned long long value, int minDigits = 1)
{
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are sent in reverse below. The do loop runs once even for
    // 0, which thus prints "0". With minDigits 2, 7 becomes "07".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 24);
    while (n < minDigits && n < 24)
        digits[n++] = '0';
    while (n > 0)
        text.put(digits[--n]);
}

double powerOfTen(int exponent)
{
    double result = 1.0;
    double factor = exponent < 0 ? 0.1 : 10.0;
    for (int i = 0; i < std::abs(exponent); ++i)
        result *= factor;
    return result;
}

} // namespace

std::string base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned int bits = 0;
    int bitCount = 0;
    for (unsigned char c : text) {
        const int value = base64Value(c);
        if (value < 0)
            break;
        // For "TWE=", 19 and 22 make 12 bits holding 1238: the top eight give 77 ('M') and the low
        // four, 6, wait. Adding 4 makes 388 in 10 bits, which gives 97 ('a'); "=" then ends the
        // loop and the two leftover bits are dropped.
        bits = (bits << 6) | static_cast<unsigned int>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
            bits &= (1u << bitCount) - 1;
        }
    }
    return out;
}

std::string describeWaitStatus(int status)
{
    // The tests are independent of each other, so a status can carry several
    // of these words.
    std::string text;
    auto add = [&text](const std::string& word) {
        if (!text.empty())
            text += ' ';
        text += word;
    };
    if (WIFEXITED(status))
        add("exited (status " + std::to_string(WEXITSTATUS(status)) + ")");
    if (WIFSIGNALED(status))
        add("signaled");
    if (WTERMSIG(status) != 0)
        add("term");
    if (WCOREDUMP(status))
        add("coredump");
    if (WIFSTOPPED(status))
        add("stopped");
    if (WSTOPSIG(status) != 0)
        add("stop");
    if (WIFCONTINUED(status))
        add("continued");
    if (text.empty())
        add("unknown (" + std::to_string(status) + ")");
    return text;
}

bool isValidGuid(const std::string& guid)
{
    if (guid.empty() || guid == "." || guid.size() > NAME_MAX)
        return false;
    // ".." is refused anywhere in the name, so "a..b" fails too.
    return guid.find('/') == std::string::npos && guid.find("..") == std::string::npos;
}

std::string formatStackFrame(const std::string& line)
{
    const std::size_t firstPlus = line.find('+');
    const std::size_t close = firstPlus == std::string::npos ? std::string::npos : line.find(')', firstPlus);
    if (close == std::string::npos)
        return line;
    // Searching backwards from the ")" skips a "+" or "(" in the module path: in
    // "libstdc++.so.6(_Znwm+0x1c)" the first "+" belongs to the path, but the last one before ")"
    // starts the offset.
    const std::size_t open = line.rfind('(', close);
    const std::size_t plus = line.rfind('+', close);
    if (open == std::string::npos || plus == std::string::npos || open >= plus)
        return line;

    const std::string module = line.substr(0, open);
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    const std::string offset = line.substr(plus + 1, close - plus - 1);
    std::string name = mangled;
    int status = 0;
    // The demangler returns a malloc buffer that the caller must free; a name it rejects, such as
    // main, stays as it was.
    char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled)
        name = demangled;
    std::free(demangled);
    return module + " : " + name + " " + offset;
}

std::size_t formatDecimal(long long value, char* out, std::size_t capacity)
{
    FixedText text{out, capacity};
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        text.put('-');
        // Negating in unsigned arithmetic also covers LLONG_MIN, whose magnitude
        // 9223372036854775808 does not fit a long long.
        magnitude = 0ull - magnitude;
    }
    putUnsigned(text, magnitude);
    return text.finish();
}

std::size_t formatDefaultFloat(double value, char* out, std::size_t capacity)
{
    FixedText text{out, capacity};
    if (std::isnan(value)) {
        text.put("nan");
        return text.finish();
    }
    if (value < 0) {
        text.put('-');
        value = -value;
    }
    if (std::isinf(value)) {
        text.put("inf");
        return text.finish();
    }
    if (value == 0) {
        text.put('0');
        return text.finish();
    }

    // Six significant digits: mantissa in [100000, 999999] and the decimal
    // exponent of its first digit, corrected when rounding carries over.
    constexpr int precision = 6;
    int exponent = static_cast<int>(std::floor(std::log10(value)));
    long long mantissa = std::llround(value / powerOfTen(exponent - (precision - 1)));
    // 999999.7 starts with exponent 5 and rounds to 1000000, seven digits; with exponent 6 it
    // becomes 100000 and prints as "1e+06".
    if (mantissa >= 1000000) {
        ++exponent;
        mantissa = std::llround(value / powerOfTen(exponent - (precision - 1)));
    } else if (mantissa < 100000) {
        --exponent;
        mantissa = std::llround(value / powerOfTen(exponent - (precision - 1)));
    }

    char digits[precision];
    for (int i = precision - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + mantissa % 10);
        mantissa /= 10;
    }
    int significant = precision;
    while (significant > 1 && digits[significant - 1] == '0')
        --significant;

    if (exponent < -4 || exponent >= precision) {
        text.put(digits[0]);
        if (significant > 1) {
            text.put('.');
            for (int i = 1; i < significant; ++i)
                text.put(digits[i]);
        }
        text.put('e');
        text.put(exponent < 0 ? '-' : '+');
        putUnsigned(text, static_cast<unsigned long long>(std::abs(exponent)), 2);
        return text.finish();
    }

    if (exponent < 0) {
        // 0.00123 has exponent -3, so two zeros go before the digits 123.
        text.put("0.");
        for (int i = -1; i > exponent; --i)
            text.put('0');
        for (int i = 0; i < significant; ++i)
            text.put(digits[i]);
        return text.finish();
    }
    // The whole part must ignore significant: for 1500 that is 2, yet the two zeros after 1 and 5
    // still have to be printed.
    for (int i = 0; i <= exponent; ++i)
        text.put(digits[i]);
    if (significant > exponent + 1) {
        text.put('.');
        for (int i = exponent + 1; i < significant; ++i)
            text.put(digits[i]);
    }
    return text.finish();
}
