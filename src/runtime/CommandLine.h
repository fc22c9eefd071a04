#pragma once

// The option-table parser: matches a command-line style argument list
// (such as /size:1024x768 or +clipboard) against a table of option rows and
// marks in each row whether, where and with which value it was given.

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>
#include <QVector>

// The settings record of one RDP connection; defined by the RDP layer. The
// parser only hands the pointer to the filters and to the session check.
class rdpSettings;

struct COMMAND_LINE_ARGUMENT {
    COMMAND_LINE_ARGUMENT() = default;
    COMMAND_LINE_ARGUMENT(const QString& name, uint64_t flags, const QString& format, const QString& defaultValue,
                          const QString& value, int64_t index, const QString& alias, const QString& text,
                          bool spare)
        : name(name), flags(flags), format(format), defaultValue(defaultValue), value(value), index(index),
          alias(alias), text(text), spare(spare) {}

    QString name;          // as written after the prefix
    uint64_t flags = 0;    // ARG_* below; the parser adds the two presence bits
    QString format;        // form of the value, for help output
    QString defaultValue;  // for help output and the table's owner; never copied into value
    QString value;         // set by the parser
    int64_t index = -1;    // argument position where the option was last found
    QString alias;         // second accepted name, or empty
    QString text;          // help text
    bool spare = false;    // filled by the table, neither read nor written here
};

// Row flags.
constexpr uint64_t ARG_NO_VALUE = 0x1;
constexpr uint64_t ARG_VALUE_REQUIRED = 0x2;
constexpr uint64_t ARG_VALUE_OPTIONAL = 0x4;
constexpr uint64_t ARG_VALUE_BOOL = 0x8;
constexpr uint64_t ARG_PRINT = 0x200;
constexpr uint64_t ARG_PRINT_HELP = 0x400;
constexpr uint64_t ARG_PRINT_VERSION = 0x800;
constexpr uint64_t ARG_VALUE_PRESENT = 0x40000000;
constexpr uint64_t ARG_PRESENT = 0x80000000;

// Parser flags.
constexpr uint32_t PARSE_PREFIX_NONE = 0x1;
constexpr uint32_t PARSE_PREFIX_SLASH = 0x2;
constexpr uint32_t PARSE_PREFIX_DASH = 0x4;
constexpr uint32_t PARSE_PREFIX_DOUBLE_DASH = 0x8;
constexpr uint32_t PARSE_PREFIX_PLUS_MINUS = 0x10;
constexpr uint32_t PARSE_ENABLE_DISABLE = 0x20;
constexpr uint32_t PARSE_SEPARATOR_COLON = 0x100;
constexpr uint32_t PARSE_SEPARATOR_EQUAL = 0x200;
// Reserved: a value in the following argument. Not acted on.
constexpr uint32_t PARSE_SEPARATOR_SPACE = 0x400;

// Results.
constexpr int PARSE_ERROR = -1000;
constexpr int PARSE_PRINT = -2001;
constexpr int PARSE_PRINT_HELP = -2002;
constexpr int PARSE_PRINT_VERSION = -2003;

// Truth values stored in ARG_VALUE_BOOL rows given without a value.
extern const QString BoolValueTrue;   // "true"
extern const QString BoolValueFalse;  // the empty text

// Called before an argument is parsed: negative reports the argument (it is
// parsed all the same), n > 0 consumes it and the next n arguments, 0 parses.
using CommandLinePreFilter =
    std::function<int(const std::shared_ptr<rdpSettings>& settings, int index, const QStringList& arguments)>;
// Called with each matched row; the result is not acted on.
using CommandLinePostFilter =
    std::function<int(const std::shared_ptr<rdpSettings>& settings, COMMAND_LINE_ARGUMENT* row)>;

// Whether the RDP session that owns the settings still exists. The
// connection settings answer it (through rdpSettings::RdpSession()); an
// empty check vouches for nothing, so the parse answers PARSE_ERROR.
using CommandLineSessionCheck = std::function<bool(const std::shared_ptr<rdpSettings>& settings)>;

// Parses arguments[1..] (arguments[0] is the program name) against `table`,
// changed in place. 0, PARSE_ERROR (empty list, or the settings' session is
// gone by `sessionCheck`), PARSE_PRINT_HELP for a list of only the program
// name, or the PARSE_PRINT* code of a row carrying ARG_PRINT*, which ends
// the parse.
// Problems with single arguments are reported (cmdline_error) and never
// change the result. A report shows an argument's prefix and name but never
// its value ("/pw:secret" is reported as "/pw:***").
int CommandLineParseArguments(const QStringList& arguments, QVector<COMMAND_LINE_ARGUMENT>& table, uint32_t flags,
                              const std::shared_ptr<rdpSettings>& settings, const CommandLineSessionCheck& sessionCheck,
                              const CommandLinePreFilter& preFilter, const CommandLinePostFilter& postFilter);

// The first row whose name or alias equals `name` (case-sensitive); null for
// none and for an empty name.
COMMAND_LINE_ARGUMENT* CommandLineFindArgument(QVector<COMMAND_LINE_ARGUMENT>& table, const QString& name);
// The same over a static table ended by a row with an empty name.
const COMMAND_LINE_ARGUMENT* CommandLineFindArgument(const COMMAND_LINE_ARGUMENT* table, const QString& name);
// The row after `row` in a static table, or null at its end row.
const COMMAND_LINE_ARGUMENT* CommandLineFindNextArgument(const COMMAND_LINE_ARGUMENT* row);

// One warning: the function's signature, a blank, and the report quoted.
void cmdline_error(std::shared_ptr<rdpSettings> settings, const QString& message);
