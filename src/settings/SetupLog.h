#pragma once

// What of a setup or argument line may go to the log. Passwords, tokens,
// tickets, cookies and the secured-copy id are credentials: a log line keeps
// the key and hides the value. The content logs of setup texts and secured
// copies write their lines through setupLineForLog.

#include <QString>
#include <QStringList>

// True for a setup name (the key without its type letter and colons) or a
// client option name (without its "/", "+" or "-") that carries a secret.
bool isSecretSetupName(const QString& name);

// The line as it may be logged: unchanged, or with the value of a secret
// key replaced by "***" ("html password:s:***", "/p:***").
QString setupLineForLog(const QString& line);
// Lines as they may be logged: the values of secret keys hidden.
QStringList setupLinesForLog(const QStringList& lines);
