#pragma once

// The secured copy of a setup text: the web tier keeps the settings of a
// prepared connection and the property behaviour of every setting. Both are
// fetched over HTTP(S) from a list of base URLs read from a local XML file,
// and the browser's lines are merged with the secured lines setting by
// setting before the setup parser sees them.
//
// The replies are outside input: readSecuredReply and mergeSecuredSetup are
// pure functions over bytes and lines so they can be fuzzed and tested alone.
//
// The downloading classes have headers of their own: Downloader.h,
// FerrowfileDownloader.h and SecuredSetupStep.h.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The reading of one reply: kind "PropertyBehavior" fills `out` with
// "name:behaviour" entries, kind "FerrowFile" with the secured lines. False
// when the reply is rejected.
bool readSecuredReply(const QByteArray& body, const QString& kind, QStringList& out, bool log);

// The merge of the browser's lines with the secured lines under the property
// list; returns the lines to parse.
QStringList mergeSecuredSetup(const QStringList& properties, QStringList clientLines, QStringList serverLines,
                              bool log);

// The setup request path for a connection id (RFC 3986 percent-encoding).
QString securedSetupPath(const QString& connectionId);
extern const char kSecuredPropertyPath[];
extern const char kDefaultServerListPath[];
