#pragma once

// Which channels and redirected devices one RDP connection gets. The
// post-filter runs for every argument the option parser recognised (every
// occurrence, in list order) and handles the device, channel, printer and
// single sign-on options; the add-in choice turns the settings into the
// channel lists once the host connection is up.

#include "runtime/CommandLine.h"

#include <QString>
#include <QStringList>

#include <memory>

class IClientSession;
class rdpContext;
class rdpSettings;

// ---- value readings ---------------------------------------------------------

// "on", "yes", "true" or "1" in any letter case.
bool parseBoolOptionValue(const QString& value);
// "off", "no", "false" or "0" in any letter case.
bool isFalseOptionValue(const QString& value);
// The value of a recognised row as the handlers read it. The parser stores
// the empty text for a boolean row given as "-name"; that reads as "false",
// so "-clipboard" switches clipboard redirection off under every reading.
QString rdpc_option_value(const COMMAND_LINE_ARGUMENT& row);

// The boolean key `name` of section "Features" of the server configuration,
// true when missing. When it is false, the session's browser is closed with
// "Unsupported feature : <name>".
bool isFeatureEnabled(const char* name, const std::weak_ptr<IClientSession>& session);

// Peer kinds from the browser's hello, through the settings' protocol engine:
// an accelerated client declared client type 1; a new one also speaks RDP
// protocol version 3 or more (it is not relayed raw).
bool rdpc_is_accelerated_client(const std::shared_ptr<rdpSettings>& settings);
bool rdpc_is_new_accelerated_client(const std::shared_ptr<rdpSettings>& settings);

// ---- post-filter and devices --------------------------------------------------

// `session` is the settings' contract of the record's session: a
// forbidden device option closes its browser, the drive words "U" and "D"
// set its transfer permissions. -1000 when the feature policy forbids a
// device option, else 0.
int rdpc_client_command_line_post_filter(const std::shared_ptr<rdpSettings>& settings,
                                         const std::shared_ptr<IClientSession>& session, COMMAND_LINE_ARGUMENT* row);

// Element 0 the device word ("drive", "printer", "smartcard", "serial"),
// then name and path (or driver). 1 for a known word, 0 for an unknown one,
// -1 for fewer than two elements. The drive names "U" and "D" are no
// devices: they allow the session's uploads and downloads.
int rdpc_client_add_device_channel(const std::shared_ptr<rdpSettings>& settings,
                                   const std::shared_ptr<IClientSession>& session, const QStringList& parameters);

// ---- add-in choice -------------------------------------------------------------

// Fills the settings' static and dynamic channel collections and loads the
// static add-ins through the context's channel manager.
void rdpc_client_load_addins(const std::shared_ptr<rdpContext>& context);

// ---- the xrdp run-time scripts --------------------------------------------------

// Lower-case hex MD5 of the file's content; empty (and logged) when the file
// cannot be read.
QString fileChecksum(const QString& path);

// Writes "#!/bin/bash", a line feed and the text to a new file that only the
// server's user can read, write or run (mode 0700), inside a directory of
// the system temporary folder that only that user can enter. Answers the
// path; empty (and logged) on failure. The directory is checked, not
// trusted: it must be a real directory owned by this user with no access
// for others.
QString createTemporaryFile(const QString& text);

// Whether a client name may go into the run-time script: 1 to 64
// characters, none of them a control character.
bool isValidScriptClientName(const QString& name);
// The text in single quotes for the shell, each quote written as '\''.
QString shellSingleQuoted(const QString& text);

// The run-time user script of the xrdp application: exports CLIENTNAME (the
// given name, else the browser's client id) unless the remote session has
// one, and puts "-userscript <checksum> <path> " in front of `out`. A name
// that is not valid is not written (the script then exports an empty
// name); quoting keeps any name from being read as shell text.
void AddRuntimeUserScript(const QString& name, const std::shared_ptr<IClientSession>& session, QString& out);
