#pragma once

// What of a browser frame may reach a trace or log line. Frames carry the
// session's setup text (passwords, tokens, PINs), typed characters, clipboard
// data and raw input PDUs; a traced frame keeps its shape and hides those.
// The values of credentials are replaced by "***", keyed on their names
// without regard to case, and outside text never brings a line break into
// the log.

#include <QByteArray>
#include <QString>

// True for a key, setup-line name or client option name whose value is a
// credential: passwords, PINs, tokens, tickets, cookies, secrets.
bool isSecretKeyName(const QString& name);

// The text with the values of secret setup lines ("password:s:x" becomes
// "password:s:***", "/p:x" becomes "/p:***") and of secret "name=value"
// pairs (URL queries, cookie texts) replaced by "***".
QString maskSecretsInText(const QString& text);

// True for instructions whose arguments are the user's input or data:
// keyboard characters and scan codes, clipboard contents and the PDUs and
// channel data that the browser passes through to the host. The channel is
// chosen by its first letter, as the endpoint chooses it.
bool instructionCarriesPrivateData(const QString& channel, const QString& name);

// One string argument of an instruction as it may be logged.
QString argumentForLog(const QString& channel, const QString& name, const QString& argument);

// Control characters made visible ("\r", "\n", "\u001B"), so that outside
// text cannot start a new log line.
QString escapeControlsForLog(const QString& text);

// A whole browser text frame as it may be traced or logged: unchanged where
// nothing is secret. The arguments of private instructions become "***",
// secret object members and setup lines are masked, and whatever follows a
// byte that cannot be read as JSON is not shown.
QString frameForLog(const QByteArray& frame);
