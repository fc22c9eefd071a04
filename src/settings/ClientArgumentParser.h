#pragma once

// The RDP client argument list of one connection turned into its settings
// record: the table parser, the option effects in table order, then the
// final checks and derived settings.

#include "runtime/CommandLine.h"
#include "settings/ClientFinalSteps.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class IClientSession;
class rdpSettings;

constexpr int kClientParseFailed = -1000;
constexpr int kClientParseHelp = -2002;
constexpr int kClientParseVersion = -2003;

// The option step of the parse: copies the option table into `table`,
// parses the list against it with the post-filter and, unless the list asks
// for the help or the version text, applies the present rows in table
// order. PARSE_PRINT_HELP or PARSE_PRINT_VERSION when it asks (nothing is
// applied), else the rows' result (0, or the first PARSE_ERROR).
int rdpc_client_parse_and_apply_options(const QStringList& arguments, const std::shared_ptr<rdpSettings>& settings,
                                        const std::shared_ptr<IClientSession>& session,
                                        QVector<COMMAND_LINE_ARGUMENT>& table);

// Fills the settings record from the list; `session` is the settings'
// contract of the record's session (the parse fails without it). 0 on
// success; kClientParseFailed, kClientParseHelp or kClientParseVersion.
int rdpc_client_parse_command_line_arguments(const QStringList& arguments, const std::shared_ptr<rdpSettings>& settings,
                                             const std::shared_ptr<IClientSession>& session);

// Writes the version lines to standard output; answers 1.
int rdpc_client_print_version();
