#pragma once

// The one JSON string encoder of the outgoing instructions. Every text the
// server writes into an instruction goes through it, so that text from the
// RDP host or the browser cannot end its string early or break the list
// (RFC 8259 section 7: quotation mark, reverse solidus and the control
// characters U+0000 to U+001F must be escaped).

#include <QByteArray>
#include <QString>

// The text with backslash, double quote and every control character
// escaped, ready to stand between two double quotes.
QString fixEscapeChars(const QString& text);

// Appends the UTF-8 bytes as a JSON string: a double quote, the escaped
// bytes and a double quote. Bytes of 0x80 and above pass unchanged.
void appendJsonString(QByteArray& out, const QByteArray& utf8);
