/*
 * Decides from the name in front of the first colon whether a line holds a secret, and masks the
 * value if so.
 */
#include "settings/SetupLog.h"

#include "settings/RdpSetup.h"

#include <QRegularExpression>

bool isSecretSetupName(const QString& name)
{
    const QString n = name.trimmed();
    // The short client options of the user and gateway passwords.
    if (n == QLatin1String("p") || n == QLatin1String("gp"))
        return true;
    // Most words match anywhere in the name, as in "html password"; "BrokerData" must start it,
    // and "t1" or "t2" must end it after a blank or hyphen.
    static const QRegularExpression pattern(
        QStringLiteral("password|pwd|passwd|secret|token|ticket|cookie|^BrokerData|[ -]t[12]$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(n).hasMatch();
}

QString setupLineForLog(const QString& line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return line;
    QString name = line.left(colon).trimmed();
    if (name.size() > 1 && (name[0] == QLatin1Char('/') || name[0] == QLatin1Char('+') || name[0] == QLatin1Char('-')))
        name.remove(0, 1);
    if (!isSecretSetupName(name))
        return line;
    // The setup form keeps its type letter; any other form only its name.
    const QString prefix = RdpSetup::splitLine(line).first;
    // A prefix "html password:s:" has its colon third from the end and the name before it, so the
    // type letter survives. "/p:x" fails the comparison and becomes "/p:***".
    if (prefix.size() >= 3 && prefix.at(prefix.size() - 3) == QLatin1Char(':')
        && prefix.left(prefix.size() - 3).trimmed() == name)
        return prefix + QStringLiteral("***");
    return line.left(colon) + QStringLiteral(":***");
}

QStringList setupLinesForLog(const QStringList& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines)
        out.append(setupLineForLog(line));
    return out;
}
