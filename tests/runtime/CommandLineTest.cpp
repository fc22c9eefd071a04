/*
 * Runs the command line parser over small argument lists and checks what it leaves behind: flags,
 * values and indexes in the rows of an argument table, its result code, and the warnings it logs.
 * The fixture holds the table, the settings pointer, a session check and the message capture, and
 * its parse() hands them to the parser. Parsing changes the table in place and warnings pile up in
 * the capture, so loops over cases reset what they inspect before the next call. A bad argument is
 * reported as a warning while the parse still answers 0; negative results are not expected for it.
 */
#include "runtime/CommandLine.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "MessageCapture.h"

// The settings record belongs to a higher layer; the parser only passes the
// pointer around, so an empty stand-in is enough here.
class rdpSettings {};

namespace {

constexpr uint32_t ClientFlags = PARSE_PREFIX_SLASH | PARSE_PREFIX_PLUS_MINUS | PARSE_SEPARATOR_COLON;  // 0x112
// Captured warnings begin with the signature of the function that logs them, so renaming
// cmdline_error or changing its parameters makes the report checks fail.
const char* const ReportPrefix = "void cmdline_error(std::shared_ptr<rdpSettings>, const QString&) ";

// Returns a new table by value, with indexes at -1 and no presence flags set. The row "app" starts
// with the value "kept", so a test can tell a value left alone from one that was cleared. The rows
// "v" and "help" also answer to the aliases "server" and "?".
QVector<COMMAND_LINE_ARGUMENT> clientTable() {
    return {
        {"size", ARG_VALUE_REQUIRED, "<w>x<h>", "1024x768", "", -1, "", "Screen size", true},
        {"clipboard", ARG_VALUE_BOOL, "", "true", "", -1, "", "Clipboard redirection", true},
        {"workarea", ARG_NO_VALUE, "", "", "", -1, "", "Work area", false},
        {"v", ARG_VALUE_REQUIRED, "<server>", "", "", -1, "server", "Server host", true},
        {"app", ARG_VALUE_OPTIONAL, "", "", "kept", -1, "", "Remote application", true},
        {"help", ARG_VALUE_OPTIONAL | ARG_PRINT_HELP, "", "", "", -1, "?", "Help", true},
        {"version", ARG_VALUE_OPTIONAL | ARG_PRINT_VERSION, "", "", "", -1, "", "Version", true},
        {"buildconfig", ARG_PRINT, "", "", "", -1, "", "Build configuration", true},
    };
}

class RuntimeCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads sessionAlive when the parser calls it, so a test can end the session
        // between two parses by flipping the flag. It also verifies that the parser passes on the
        // very settings pointer it was given.
        check = [this](const std::shared_ptr<rdpSettings>& s) {
            EXPECT_EQ(s, settings);
            return sessionAlive;
        };
    }

    // Results land in the member table, where row() finds them. A second parse without a new table
    // starts from the marks of the first.
    int parse(const QStringList& args, uint32_t flags = ClientFlags, const CommandLinePreFilter& pre = nullptr,
              const CommandLinePostFilter& post = nullptr) {
        return CommandLineParseArguments(args, table, flags, settings, check, pre, post);
    }
    // The lookup result is dereferenced unchecked, and an unknown name gives null, so pass only
    // names that clientTable() contains.
    const COMMAND_LINE_ARGUMENT& row(const char* name) { return *CommandLineFindArgument(table, name); }

    std::shared_ptr<rdpSettings> settings = std::make_shared<rdpSettings>();
    bool sessionAlive = true;
    CommandLineSessionCheck check;
    QVector<COMMAND_LINE_ARGUMENT> table = clientTable();
    MessageCapture capture;
};

} // namespace

TEST_F(RuntimeCommandLineTest, ResultCodesForDegenerateListsAndAGoneSession) {
    EXPECT_EQ(parse({}), PARSE_ERROR);
    // A program name without arguments asks for the help text, whereas a list without even that is
    // an error.
    EXPECT_EQ(parse({"prog"}), PARSE_PRINT_HELP);

    sessionAlive = false;
    EXPECT_EQ(parse({"prog", "/size:1x1"}), PARSE_ERROR);
    EXPECT_EQ(parse({"prog"}), PARSE_ERROR);  // the session is checked before the help rule
    EXPECT_EQ(row("size").flags & ARG_PRESENT, 0u);

    sessionAlive = true;
    // The check compares its argument with the fixture's settings and would record a failure for
    // null. The null pointer therefore has to be refused before the check is asked.
    EXPECT_EQ(CommandLineParseArguments({"prog", "/size:1x1"}, table, ClientFlags, nullptr, check, nullptr, nullptr),
              PARSE_ERROR);
    check = nullptr;  // not wired: nothing can vouch for the session
    EXPECT_EQ(parse({"prog", "/size:1x1"}), PARSE_ERROR);
    // The refused parses must leave no trace in the table, so a caller cannot mistake a half-done
    // parse for given options.
    EXPECT_EQ(row("size").flags & ARG_PRESENT, 0u);
}

TEST_F(RuntimeCommandLineTest, ClientSyntaxValuesPresenceAndReports) {
    struct Case {
        const char* argument;
        const char* rowName;  // null: no row may become present
        const char* value;
        uint64_t presence;
        const char* report;  // null: no report
    };
    // ARG_PRESENT says that the option was seen, ARG_VALUE_PRESENT that it ended up with a value.
    // "-clipboard" sets both although its value is empty, because empty is how a switched-off
    // option reads.
    const uint64_t both = ARG_PRESENT | ARG_VALUE_PRESENT;
    // The argument is split at its first colon, so "/size:1024:768" keeps "1024:768" as its value.
    // A required value that is missing or empty is reported and leaves ARG_PRESENT alone. The
    // value "%2%3" looks like QString::arg placeholders and must reach the row literally, without
    // disturbing the report text.
    const std::vector<Case> cases = {
        {"/size:1024:768", "size", "1024:768", both, nullptr},
        {"+clipboard", "clipboard", "true", both, nullptr},
        {"/clipboard", "clipboard", "true", both, nullptr},
        {"-clipboard", "clipboard", "", both, nullptr},
        {"/clipboard:off", "clipboard", "off", both, nullptr},
        {"/workarea", "workarea", "1", both, nullptr},
        {"/workarea:1", "workarea", "1", both,
         "\"Wrong command line argument \\\"/workarea:***\\\"\\n unexpected value \\\"***\\\" for \\\"workarea\\\"\""},
        {"/size", "size", "", ARG_PRESENT,
         "\"Wrong command line argument \\\"/size\\\":\\n missing value for \\\"size\\\"\""},
        {"/size:", "size", "", ARG_PRESENT, "missing value for"},
        {"/server:host", "v", "host", both, nullptr},
        {"/app", "app", "kept", ARG_PRESENT, nullptr},  // neither flag: the value stays
        {"x", nullptr, "", 0, nullptr},                 // no prefix: skipped silently
        {"/nosuch", nullptr, "", 0, "\"Unknown command line argument \\\"/nosuch\\\"\""},
        {"/Size:1x1", nullptr, "", 0, "Unknown command line argument"},  // names are case-sensitive
        {"/", nullptr, "", 0, "\"Wrong command line argument \\\"/\\\":\\n missing keyword\""},
        {"/workarea:%2%3", "workarea", "%2%3", both, "unexpected value \\\"***\\\" for \\\"workarea\\\""},
    };
    for (const Case& c : cases) {
        table = clientTable();
        capture.warnings.clear();
        EXPECT_EQ(parse({"prog", c.argument}), 0) << c.argument;
        for (const COMMAND_LINE_ARGUMENT& r : table) {
            // The null test must come first: cases that expect no row have no name to compare
            // with.
            const bool expected = c.rowName && r.name == c.rowName;
            if (!expected) {
                EXPECT_EQ(r.flags & (ARG_PRESENT | ARG_VALUE_PRESENT), 0u) << c.argument << " marked " << r.name.toStdString();
                continue;
            }
            EXPECT_EQ(r.value, c.value) << c.argument;
            EXPECT_EQ(r.flags & (ARG_PRESENT | ARG_VALUE_PRESENT), c.presence) << c.argument;
            // The index is the position in the whole argument list, where the program name takes
            // 0.
            EXPECT_EQ(r.index, 1) << c.argument;
        }
        if (c.report) {
            ASSERT_GE(capture.warnings.size(), 1) << c.argument;
            // Only the first warning is compared, and it must carry the text of the case. A case
            // without a report requires complete silence.
            EXPECT_TRUE(capture.warnings[0].startsWith(ReportPrefix)) << capture.warnings[0].toStdString();
            EXPECT_TRUE(capture.warnings[0].contains(c.report)) << capture.warnings[0].toStdString();
        } else {
            EXPECT_TRUE(capture.warnings.isEmpty()) << c.argument << ": " << capture.warnings.join("|").toStdString();
        }
    }
}

// The argument list carries passwords (/p:, /gp:, the redirection password):
// whichever way an argument is reported, its value stays out of the log.
TEST_F(RuntimeCommandLineTest, ReportsShowTheNameButMaskTheValue) {
    // The flags choose which prefixes and separator apply, since the mask has to start at the
    // right character: after '=' for "--pw=s3cret", after ':' for "/pw:s3cret".
    // rejectedByPreFilter sends the argument through the report for refused arguments instead of
    // the one for unknown names.
    struct Case {
        uint32_t flags;
        const char* argument;
        bool rejectedByPreFilter;
        const char* report;
    };
    const uint32_t dashes = PARSE_PREFIX_DASH | PARSE_PREFIX_DOUBLE_DASH | PARSE_SEPARATOR_EQUAL;
    const uint32_t toggles = PARSE_PREFIX_SLASH | PARSE_ENABLE_DISABLE | PARSE_SEPARATOR_COLON;
    // Everything behind the first separator is masked as one piece, so "/pw:s3cret:s3cret" becomes
    // "/pw:***" and a password that itself contains a colon does not show its tail. "/:s3cret" is
    // masked even though it has no name.
    const std::vector<Case> cases = {
        {ClientFlags, "/pw:s3cret", false, "\"Unknown command line argument \\\"/pw:***\\\"\""},
        {ClientFlags, "+pw:s3cret", false, "\"Unknown command line argument \\\"+pw:***\\\"\""},
        {ClientFlags, "/pw:s3cret:s3cret", false, "\"Unknown command line argument \\\"/pw:***\\\"\""},
        {ClientFlags, "/:s3cret", false, "\"Unknown command line argument \\\"/:***\\\"\""},
        {ClientFlags, "/workarea:s3cret", false,
         "\"Wrong command line argument \\\"/workarea:***\\\"\\n unexpected value \\\"***\\\" for \\\"workarea\\\"\""},
        {dashes, "--pw=s3cret", false, "\"Unknown command line argument \\\"--pw=***\\\"\""},
        {toggles, "/enable-pw:s3cret", false, "\"Unknown command line argument \\\"/enable-pw:***\\\"\""},
        {ClientFlags, "/v:s3cret", true, "\"Wrong command line argument \\\"/v:***\\\"\""},
        {ClientFlags, "user:s3cret", true, "\"Wrong command line argument \\\"user:***\\\"\""},  // not an option
        // Nothing to hide: the argument is shown as given.
        {ClientFlags, "/pw:", false, "\"Unknown command line argument \\\"/pw:\\\"\""},
        {ClientFlags, "/pw", true, "\"Wrong command line argument \\\"/pw\\\"\""},
    };
    for (const Case& c : cases) {
        table = clientTable();
        capture.warnings.clear();
        // A negative answer has the argument reported as wrong, and parsing then continues with
        // it. Zero leaves it to the parser without a report.
        const CommandLinePreFilter reject = [&](const std::shared_ptr<rdpSettings>&, int, const QStringList&) {
            return c.rejectedByPreFilter ? -1 : 0;
        };
        EXPECT_EQ(parse({"prog", c.argument}, c.flags, reject), 0) << c.argument;
        // A refused argument may be reported again when it is parsed, as an unknown name is.
        // Joining the warnings searches them all for the secret.
        const QString all = capture.warnings.join("|");
        EXPECT_FALSE(all.contains("s3cret")) << all.toStdString();
        EXPECT_TRUE(all.contains(c.report)) << c.argument << ": " << all.toStdString();
    }
}

TEST_F(RuntimeCommandLineTest, OtherPrefixAndSeparatorFlags) {
    struct Case {
        uint32_t flags;
        const char* argument;
        const char* rowName;
        const char* value;
    };
    // With both separators enabled, the one that comes first splits the argument: "/size:a=b" has
    // the value "a=b". With PARSE_ENABLE_DISABLE, "enable-" and "disable-" are cut from the name
    // and decide between "true" and an empty value. A bare name then means "true" whatever its
    // prefix, so "-clipboard" turns the option on here, while under ClientFlags it turns it off.
    const std::vector<Case> cases = {
        {PARSE_PREFIX_DASH | PARSE_PREFIX_DOUBLE_DASH | PARSE_SEPARATOR_EQUAL, "--size=5x5", "size", "5x5"},
        {PARSE_PREFIX_DASH | PARSE_SEPARATOR_COLON, "-size:5x5", "size", "5x5"},
        {PARSE_PREFIX_DASH | PARSE_SEPARATOR_COLON, "--size:5x5", nullptr, ""},  // "-size" is no row
        {PARSE_PREFIX_SLASH | PARSE_SEPARATOR_COLON | PARSE_SEPARATOR_EQUAL, "/size=5x5", "size", "5x5"},
        {PARSE_PREFIX_SLASH | PARSE_SEPARATOR_COLON | PARSE_SEPARATOR_EQUAL, "/size:a=b", "size", "a=b"},
        {PARSE_PREFIX_SLASH, "/size:5x5", nullptr, ""},  // no separator enabled
        {PARSE_PREFIX_NONE | PARSE_SEPARATOR_COLON, "size:5x5", "size", "5x5"},
        {PARSE_PREFIX_NONE | PARSE_SEPARATOR_COLON, "/size:5x5", nullptr, ""},  // "/" is part of the name
        {PARSE_PREFIX_SLASH | PARSE_ENABLE_DISABLE, "/enable-clipboard", "clipboard", "true"},
        {PARSE_PREFIX_SLASH | PARSE_ENABLE_DISABLE, "/disable-clipboard", "clipboard", ""},
        {PARSE_PREFIX_SLASH | PARSE_ENABLE_DISABLE, "/clipboard", "clipboard", "true"},
        {PARSE_PREFIX_PLUS_MINUS | PARSE_ENABLE_DISABLE, "-clipboard", "clipboard", "true"},  // the toggle rules
    };
    for (const Case& c : cases) {
        table = clientTable();
        EXPECT_EQ(parse({"prog", c.argument}, c.flags), 0) << c.argument;
        // One argument can mark at most one row, so it does not matter that the loop keeps the
        // last match. The pointer refers into table and is good until the next case replaces it.
        const COMMAND_LINE_ARGUMENT* present = nullptr;
        for (const COMMAND_LINE_ARGUMENT& r : table)
            if (r.flags & ARG_PRESENT) present = &r;
        if (!c.rowName) {
            EXPECT_EQ(present, nullptr) << c.argument;
            continue;
        }
        ASSERT_NE(present, nullptr) << c.argument;
        EXPECT_EQ(present->name, c.rowName) << c.argument;
        EXPECT_EQ(present->value, c.value) << c.argument;
    }
}

TEST_F(RuntimeCommandLineTest, PreFilterConsumesOrReportsAndFiltersSeeTheSettings) {
    std::vector<int> asked;
    // A positive answer n makes the parser skip this argument and the n after it. Answering 2 at
    // index 1 skips 1, 2 and 3, so the filter is next asked about index 4. The list it receives is
    // the complete one, program name included.
    auto pre = [&](const std::shared_ptr<rdpSettings>& s, int index, const QStringList& args) {
        EXPECT_EQ(s, settings);
        EXPECT_EQ(args.size(), 6);
        asked.push_back(index);
        if (index == 1) return 2;   // consumes 1, 2 and 3
        if (index == 4) return -1;  // reported, then parsed normally
        return 0;
    };
    std::vector<QString> posted;
    // Called for a row once its argument has been parsed. The skipped "/workarea" and "+clipboard"
    // do not reach it, while "v" does, despite being reported by the pre-filter.
    auto post = [&](const std::shared_ptr<rdpSettings>& s, COMMAND_LINE_ARGUMENT* r) {
        EXPECT_EQ(s, settings);
        posted.push_back(r->name);
        return -1000;  // not acted on
    };
    EXPECT_EQ(parse({"prog", "/size:1x1", "/workarea", "+clipboard", "/v:h", "/size:2x2"}, ClientFlags, pre, post), 0);
    EXPECT_EQ(asked, (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(posted, (std::vector<QString>{"v", "size"}));
    // The first "/size" was consumed at index 1, so value and index must come from the one at 5.
    EXPECT_EQ(row("size").value, "2x2");
    EXPECT_EQ(row("size").index, 5);
    EXPECT_EQ(row("workarea").flags & ARG_PRESENT, 0u);
    ASSERT_EQ(capture.warnings.size(), 1);
    EXPECT_TRUE(capture.warnings[0].contains("Wrong command line argument \\\"/v:***\\\"\""));

    table = clientTable();
    asked.clear();
    // Index 1 plus 100 lies far beyond the three arguments. The parser must stop at the end of the
    // list, and it still answers 0.
    EXPECT_EQ(parse({"prog", "/size:1x1", "/v:h"}, ClientFlags, [&](auto&, int i, auto&) { asked.push_back(i); return 100; }), 0);
    EXPECT_EQ(asked, std::vector<int>{1});  // consuming past the end just ends the parse
}

TEST_F(RuntimeCommandLineTest, PrintRowsEndTheParseAfterTheirPostFilter) {
    struct Case {
        const char* argument;
        int result;
    };
    // The result code follows from the row's print flag and not from its name, which is why the
    // alias "?" answers the same as "help".
    const std::vector<Case> cases = {{"/help", PARSE_PRINT_HELP}, {"/?", PARSE_PRINT_HELP},
                                     {"/version", PARSE_PRINT_VERSION}, {"/buildconfig", PARSE_PRINT}};
    for (const Case& c : cases) {
        table = clientTable();
        QStringList posted;
        auto post = [&](const std::shared_ptr<rdpSettings>&, COMMAND_LINE_ARGUMENT* r) {
            posted << r->name;
            return 0;
        };
        EXPECT_EQ(parse({"prog", "/workarea", c.argument, "/size:1x1"}, ClientFlags, nullptr, post), c.result) << c.argument;
        // The two entries are "workarea" and the print row itself. The post-filter thus runs for
        // the print row before the parse returns, and a caller can still act on it.
        EXPECT_EQ(posted.size(), 2) << c.argument;
        EXPECT_EQ(row("size").flags & ARG_PRESENT, 0u) << c.argument << ": arguments after it stay unparsed";
    }
}

TEST(RuntimeCommandLineTable, FindInStaticTables) {
    // A static table carries no length, so a last row with an empty name marks its end. Without
    // that row a search for an unknown name would run past the array.
    static const COMMAND_LINE_ARGUMENT rows[] = {
        {"a", ARG_NO_VALUE, "", "", "", -1, "", "", false},
        {"b", ARG_NO_VALUE, "", "", "", -1, "bee", "", false},
        {"", 0, "", "", "", -1, "", "", false},
    };
    EXPECT_EQ(CommandLineFindArgument(rows, "bee"), &rows[1]);
    EXPECT_EQ(CommandLineFindArgument(rows, "B"), nullptr);
    EXPECT_EQ(CommandLineFindArgument(rows, ""), nullptr);  // never the empty alias of a row
    // Steps from a row to its neighbour and answers null when that is the end row. Asked about the
    // end row itself it also answers null, without looking at memory behind the table.
    EXPECT_EQ(CommandLineFindNextArgument(&rows[0]), &rows[1]);
    EXPECT_EQ(CommandLineFindNextArgument(&rows[1]), nullptr);
    EXPECT_EQ(CommandLineFindNextArgument(&rows[2]), nullptr);
}
