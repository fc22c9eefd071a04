/*
 * Turns an argument list into marks on the caller's table of option rows. An argument first passes
 * the optional pre-filter, then loses its prefix and any enable or disable word, is split at the
 * separator and looked up by name or alias. The row found takes the position, value and presence
 * bits, goes to the optional post-filter, and ends the parse early if it carries a print flag.
 * Problems with single arguments are logged and the loop goes on.
 */
#include "runtime/CommandLine.h"

#include <algorithm>

#include <QDebug>

const QString BoolValueTrue = QStringLiteral("true");
const QString BoolValueFalse;

namespace {
bool sessionAlive(const std::shared_ptr<rdpSettings>& settings, const CommandLineSessionCheck& check) {
    // The order matters: a null record never reaches the check, and calling an empty std::function
    // would throw.
    return settings && check && check(settings);
}

// Length of the option prefix of `argument`, or -1 when the argument is not
// an option under these flags.
int prefixLength(const QString& argument, uint32_t flags) {
    // A null character stands in for the missing first one, so an empty argument matches no prefix
    // and at(0) is not called on it.
    const QChar first = argument.isEmpty() ? QChar() : argument.at(0);
    if (first == QLatin1Char('/') && (flags & PARSE_PREFIX_SLASH)) return 1;
    // "--size" gives 2, but a bare "--" gives 1 and leaves "-" as the keyword, because two dashes
    // count as a prefix only with text after them.
    if (first == QLatin1Char('-') && (flags & PARSE_PREFIX_DASH))
        return argument.size() >= 3 && argument.at(1) == QLatin1Char('-') && (flags & PARSE_PREFIX_DOUBLE_DASH) ? 2 : 1;
    if ((first == QLatin1Char('-') || first == QLatin1Char('+')) && (flags & PARSE_PREFIX_PLUS_MINUS)) return 1;
    return (flags & PARSE_PREFIX_NONE) ? 0 : -1;
}

// Position of the separator in `keyword` under these flags, or -1.
int separatorIndex(const QString& keyword, uint32_t flags) {
    int separator = -1;
    // A colon wins over an equal sign: with both flags "size:a=b" splits at 4 and the value keeps
    // its "=".
    if (flags & PARSE_SEPARATOR_COLON) separator = keyword.indexOf(QLatin1Char(':'));
    if (separator < 0 && (flags & PARSE_SEPARATOR_EQUAL)) separator = keyword.indexOf(QLatin1Char('='));
    return separator;
}

// Stands for a value in the reports: the same argument list carries the
// logon, gateway and redirection passwords, and a mistyped option name must
// not put one of them in the log.
const QString MaskedValue = QStringLiteral("***");

// `argument` as the reports show it: prefix and name kept, a non-empty value
// replaced by the mask.
QString maskedArgument(const QString& argument, uint32_t flags) {
    // The pre-filter can have an argument reported before its prefix is checked, so -1 for a
    // non-option is raised to 0 here.
    const int prefix = std::max(prefixLength(argument, flags), 0);
    const int separator = separatorIndex(argument.mid(prefix), flags);
    if (separator < 0) return argument;
    // For "/pw:secret" the prefix is 1 and the separator 2, so the value starts at 4 and "/pw:" is
    // kept.
    const int valueStart = prefix + separator + 1;
    if (valueStart >= argument.size()) return argument;
    return argument.left(valueStart) + MaskedValue;
}
} // namespace

void cmdline_error(std::shared_ptr<rdpSettings>, const QString& message) {
    // The quoting of the message stream escapes quotes, backslashes and line
    // breaks in the report.
    qWarning() << "void cmdline_error(std::shared_ptr<rdpSettings>, const QString&)" << message;
}

COMMAND_LINE_ARGUMENT* CommandLineFindArgument(QVector<COMMAND_LINE_ARGUMENT>& table, const QString& name) {
    // Without this test an empty name would match the first row that has no alias.
    if (name.isEmpty()) return nullptr;
    // The pointer returned points into the vector's own storage, so it holds only until the table
    // is resized or reassigned.
    for (COMMAND_LINE_ARGUMENT& row : table)
        if (row.name == name || row.alias == name) return &row;
    return nullptr;
}

const COMMAND_LINE_ARGUMENT* CommandLineFindArgument(const COMMAND_LINE_ARGUMENT* table, const QString& name) {
    if (!table || name.isEmpty()) return nullptr;
    // The end row is what stops this loop; a table without one would be read past its end.
    for (const COMMAND_LINE_ARGUMENT* row = table; !row->name.isEmpty(); ++row)
        if (row->name == name || row->alias == name) return row;
    return nullptr;
}

const COMMAND_LINE_ARGUMENT* CommandLineFindNextArgument(const COMMAND_LINE_ARGUMENT* row) {
    if (!row || row->name.isEmpty()) return nullptr;
    const COMMAND_LINE_ARGUMENT* next = row + 1;
    return next->name.isEmpty() ? nullptr : next;
}

int CommandLineParseArguments(const QStringList& arguments, QVector<COMMAND_LINE_ARGUMENT>& table, uint32_t flags,
                              const std::shared_ptr<rdpSettings>& settings, const CommandLineSessionCheck& sessionCheck,
                              const CommandLinePreFilter& preFilter, const CommandLinePostFilter& postFilter) {
    if (arguments.isEmpty()) return PARSE_ERROR;
    // Asked once, before the loop, and ahead of the help case: a lone program name with no live
    // session gives PARSE_ERROR.
    if (!sessionAlive(settings, sessionCheck)) return PARSE_ERROR;
    if (arguments.size() == 1) return PARSE_PRINT_HELP;

    for (qint64 i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(static_cast<int>(i));

        if (preFilter) {
            const int consumed = preFilter(settings, static_cast<int>(i), arguments);
            if (consumed > 0) {
                // With 1 returned at position 3, i becomes 4 here and 5 after the loop's step, so
                // 3 and 4 are both skipped.
                i += consumed;  // the loop's ++i steps past the last consumed one
                continue;
            }
            if (consumed < 0)
                cmdline_error(settings,
                              QStringLiteral("Wrong command line argument \"%1\"").arg(maskedArgument(argument, flags)));
        }

        const int prefix = prefixLength(argument, flags);
        if (prefix < 0) continue;
        // Nothing but a prefix, such as "/". The empty name then matches no row, so the argument
        // is also reported as unknown.
        if (prefix >= argument.size())
            cmdline_error(settings, QStringLiteral("Wrong command line argument \"%1\":\n missing keyword").arg(argument));

        QString keyword = argument.mid(prefix);
        enum { NoToggle, ToggleOn, ToggleOff } toggle = NoToggle;
        // The word is cut before the lookup, so "/disable-x" finds row "x"; under this flag a row
        // whose own name starts with "enable-" can't be reached.
        if (flags & PARSE_ENABLE_DISABLE) {
            if (keyword.startsWith(QLatin1String("enable-"))) {
                keyword.remove(0, 7);
                toggle = ToggleOn;
            } else if (keyword.startsWith(QLatin1String("disable-"))) {
                keyword.remove(0, 8);
                toggle = ToggleOff;
            }
        }

        const int separator = separatorIndex(keyword, flags);
        const QString name = separator < 0 ? keyword : keyword.left(separator);
        const QString value = separator < 0 ? QString() : keyword.mid(separator + 1);

        COMMAND_LINE_ARGUMENT* row = CommandLineFindArgument(table, name);
        if (!row) {
            cmdline_error(settings, QStringLiteral("Unknown command line argument \"%1\"").arg(maskedArgument(argument, flags)));
            continue;
        }
        row->index = i;

        // "/x" and "/x:" both arrive with an empty value and are treated alike.
        if (!value.isEmpty()) {
            // The report doesn't stop the value from being stored. The arg() overload with several
            // texts fills the markers in one pass, so a "%2" typed in the argument stays as it is.
            if (row->flags & ARG_NO_VALUE)
                cmdline_error(settings,
                              QStringLiteral("Wrong command line argument \"%1\"\n unexpected value \"%2\" for \"%3\"")
                                  .arg(maskedArgument(argument, flags), MaskedValue, name));
            row->flags |= ARG_PRESENT | ARG_VALUE_PRESENT;
            row->value = value;
        } else {
            if (row->flags & ARG_VALUE_REQUIRED)
                cmdline_error(settings, QStringLiteral("Wrong command line argument \"%1\":\n missing value for \"%2\"")
                                            .arg(argument, name));
            row->flags |= ARG_PRESENT;
            // Tested before ARG_VALUE_BOOL, so a row with both flags gets "1".
            if (row->flags & ARG_NO_VALUE) {
                row->value = QStringLiteral("1");
                row->flags |= ARG_VALUE_PRESENT;
            } else if (row->flags & ARG_VALUE_BOOL) {
                bool truth;
                // Under PARSE_ENABLE_DISABLE the sign is ignored and only "disable-" gives false;
                // otherwise "-x" is false while "+x" and "/x" are true.
                if (flags & PARSE_ENABLE_DISABLE)
                    truth = toggle != ToggleOff;
                else
                    truth = !argument.startsWith(QLatin1Char('-'));
                row->value = truth ? BoolValueTrue : BoolValueFalse;
                row->flags |= ARG_VALUE_PRESENT;
            }
        }

        // Runs before the print flags are looked at, so the filter also sees the row that ends the
        // parse.
        if (postFilter) postFilter(settings, row);

        if (row->flags & ARG_PRINT) return PARSE_PRINT;
        if (row->flags & ARG_PRINT_HELP) return PARSE_PRINT_HELP;
        if (row->flags & ARG_PRINT_VERSION) return PARSE_PRINT_VERSION;
    }
    return 0;
}
