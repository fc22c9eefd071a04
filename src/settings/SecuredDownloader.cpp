/*
 * Turns JSON replies into lists of lines and merges them with the setup lines of the browser.
 * readSecuredReply takes one reply at a time: a property reply becomes entries of name and
 * behaviour, a file reply becomes setup lines. mergeSecuredSetup walks those entries and chooses
 * the browser's line or the server's for a setting, then carries over browser lines that are still
 * left. The functions share no mutable state, so the caller passes the results from one to the
 * next.
 */
#include "settings/SecuredDownloader.h"

#include "settings/SetupLog.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

// The extern declarations in the header give these two constants external linkage. Without that
// include before them, a const array at namespace scope would be private to this source and other
// users would fail to link.
const char kSecuredPropertyPath[] = "/CorvanVostra/action/GetSecuredFerrowFilePropertyInfo?requestVersion=1.0";
const char kDefaultServerListPath[] = "/usr/share/CorvanTandrel/PortavoConfig.xml";

namespace {

// A line matches setting `name` when it is the name, a colon and at least
// one more character.
bool matches(const QString& line, const QString& name)
{
    // The length test comes first so that at() stays in range. For the name "ab", the line "ab:"
    // fails because 3 is not greater than 3, and "abc:s:1" fails because index 2 holds "c".
    return line.size() > name.size() + 1 && line.startsWith(name) && line.at(name.size()) == QLatin1Char(':');
}

// Gives the index of the first match, or -1; later duplicates stay in the list when a caller
// removes that one.
int firstMatch(const QStringList& lines, const QString& name)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (matches(lines.at(i), name))
            return i;
    }
    return -1;
}

// "name:type:value" with a non-empty value.
bool hasValue(const QString& line)
{
    // Only the third part is examined: "a:s:" splits into three parts with an empty last one and
    // has no value, while "a:s:x:y" counts through its "x".
    const QStringList parts = line.split(QLatin1Char(':'));
    return parts.size() > 2 && !parts.at(2).isEmpty();
}

// These texts name other functions than the ones below, so search for them, not for
// readSecuredReply or mergeSecuredSetup, when tracing a log line back to the code.
const char kReadPrefix[] = "bool FerrowfileDownloader::processFerrowParameters(QString)";
const char kMergePrefix[] = "QStringList FerrowfileDownloader::getFerrowSettings()";

} // namespace

// Checks the reply from the outside in and writes `out` only after the last check has passed, so a
// rejected reply leaves the caller's list as it was.
bool readSecuredReply(const QByteArray& body, const QString& kind, QStringList& out, bool log)
{
    // Malformed JSON gives a null document, whose object() is empty, so it ends in the same branch
    // as a literal "{}".
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    if (root.isEmpty()) {
        if (log)
            qDebug().noquote() << kReadPrefix << "rootObject is empty " << "{}";
        return false;
    }
    const QJsonValue data = root.value(QLatin1String("DATA"));
    // A missing DATA member is undefined, not null, so it passes this test. It is turned away
    // below, where toObject() makes an empty object of it, as it does of a string, a number or an
    // array.
    if (data.isNull()) {
        if (log)
            qDebug().noquote() << kReadPrefix << "response is null " << "null";
        return false;
    }
    const QJsonObject response = data.toObject();
    if (response.isEmpty()) {
        if (log)
            qDebug().noquote() << kReadPrefix << "responseObject is empty " << "{}";
        return false;
    }
    // QJsonObject keeps its members in ascending order.
    const QStringList keys = response.keys();
    if (log)
        qDebug().noquote() << kReadPrefix << "keys " << keys.join(QLatin1Char(',')) << keys.size();
    // The list cannot be empty here, as an empty response was rejected above. Because of the
    // sorting, the expected member must sort first: beside "FerrowFile", a member "Alpha" causes a
    // rejection, while a member "Status" is ignored.
    const QString& first = keys.first();

    if (kind == QLatin1String("FerrowFile")) {
        if (first != kind) {
            if (log)
                qDebug().noquote() << kReadPrefix << "incorrect ferrowFileKey: " << first;
            return false;
        }
        const QString text = response.value(first).toString();
        if (text.isEmpty()) {
            if (log)
                qDebug().noquote() << kReadPrefix << "ferrow file is empty";
            return false;
        }
        static const QRegularExpression lineEnds(QStringLiteral("[\r\n]"));
        // Each "\r" and "\n" is a separator of its own, so "a\r\nb" has an empty piece in the
        // middle; skipping empty parts leaves "a" and "b" and also drops blank lines.
        out = text.split(lineEnds, Qt::SkipEmptyParts);
        if (log) {
            // The text itself is shown line by line, secrets hidden.
            qDebug().noquote() << kReadPrefix << "ferrowFile " << setupLinesForLog(out).join(QLatin1Char('\n'));
            qDebug().noquote() << kReadPrefix << "ferrowFile " << setupLinesForLog(out);
        }
        return true;
    }
    if (kind == QLatin1String("PropertyBehavior")) {
        if (first != kind) {
            if (log)
                qDebug().noquote() << kReadPrefix << "incorrect Property Key " << first;
            return false;
        }
        const QJsonObject behaviours = response.value(first).toObject();
        out.clear();
        for (auto it = behaviours.begin(); it != behaviours.end(); ++it)
            out.append(it.key() + QLatin1Char(':') + it.value().toString());
        if (log)
            qDebug() << kReadPrefix << "schemeSettings: " << out;
        return true;
    }
    qCritical().noquote() << kReadPrefix << "incorrect code in Portavo";
    if (log)
        qCritical().noquote() << kReadPrefix << "incorrect code in Portavo";
    return false;
}

// Takes the client and server lists by value because it removes lines from them as they are used.
// The result follows the order of `properties` first, then the order of the remaining browser
// lines.
QStringList mergeSecuredSetup(const QStringList& properties, QStringList client, QStringList server, bool log)
{
    QStringList result;
    for (const QString& entry : properties) {
        if (log)
            qDebug().noquote() << kMergePrefix << "string " << entry;
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() != 2) {
            if (log)
                qDebug() << kMergePrefix << "incorrect scheme setup" << parts;
            continue;
        }
        const QString& name = parts.at(0);
        const QString& behaviour = parts.at(1);
        // Both positions are found before anything is removed. They stay valid through the round
        // because at most one line is taken from each list.
        const int serverAt = firstMatch(server, name);
        const int clientAt = firstMatch(client, name);

        if (behaviour.contains(QLatin1String("hideFromClient")) || behaviour.contains(QLatin1String("readOnlyInClient"))) {
            // A server-only setting never takes the browser's value.
            if (serverAt < 0) {
                qDebug() << kMergePrefix << "not found in ferrow file from server: " << parts;
            } else {
                if (log)
                    qDebug() << kMergePrefix << "merge of ferrow file of server: " << parts;
                result.append(server.takeAt(serverAt));
            }
            if (clientAt >= 0) {
                qDebug().noquote() << kMergePrefix << "found also in ferrow file from client";
                client.removeAt(clientAt);
            }
            continue;
        }

        // For an ordinary setting a browser line with a value wins: with client "audio:i:1" and
        // server "audio:i:0" the result gets "audio:i:1", and the server's line is dropped.
        if (clientAt >= 0 && hasValue(client.at(clientAt))) {
            if (log)
                qDebug().noquote() << kMergePrefix << "merge from ferrow file from client: "
                                   << setupLineForLog(client.at(clientAt));
            result.append(client.takeAt(clientAt));
            if (serverAt >= 0)
                server.removeAt(serverAt);
        } else if (clientAt >= 0) {
            if (log)
                qDebug().noquote() << kMergePrefix
                                   << "empty field in ferrow file from client, trying ferrow file from connect server: "
                                   << setupLineForLog(client.at(clientAt));
            // The browser's line has no value, so the server's line stands in for it, even if that
            // is empty too. The browser's line stays in `client`, where the last loop skips it for
            // its missing value.
            if (serverAt >= 0) {
                if (log)
                    qDebug().noquote() << kMergePrefix << "using ferrow file from connect server: "
                                       << setupLineForLog(client.at(clientAt));
                result.append(server.takeAt(serverAt));
            } else if (log) {
                qDebug().noquote() << kMergePrefix << "not found " << name;
            }
        } else {
            if (log)
                qDebug().noquote() << kMergePrefix
                                   << "setting not found in ferrow file from client, trying ferrow file from connect server: "
                                   << entry;
            if (serverAt >= 0) {
                if (log)
                    qDebug().noquote() << kMergePrefix << "got ferrow from connect server: " << name;
                result.append(server.at(serverAt));
            } else if (log) {
                qDebug().noquote() << kMergePrefix << "setting not found in ferrow file from client and server: " << name;
            }
        }
    }
    if (log) {
        qDebug() << kMergePrefix << "leftover connect settings unused: " << setupLinesForLog(server);
        qDebug() << kMergePrefix << "leftover ferrow settings unused: " << setupLinesForLog(client);
    }
    // Browser lines still left are kept if they have a value; server lines still left are not
    // added. qAsConst keeps the loop from detaching the implicitly shared list.
    for (const QString& line : qAsConst(client)) {
        if (!hasValue(line))
            continue;
        if (log)
            qDebug().noquote() << kMergePrefix << "adding ferrow value: " << setupLineForLog(line);
        result.append(line);
    }
    return result;
}

QString securedSetupPath(const QString& connectionId)
{
    // Encoding keeps the id inside its own query parameter: "a&b=1" becomes "a%26b%3D1". The
    // encoded bytes are plain ASCII, so fromLatin1 loses nothing.
    return QStringLiteral("/CorvanVostra/action/GetSecuredFerrowFile?requestVersion=1.0&connectionId=")
        + QString::fromLatin1(QUrl::toPercentEncoding(connectionId));
}
