/*
 * Sorts setup lines one at a time into the gateway's fields by their prefix, and keeps those it
 * does not recognise in otherLines.
 */
#include "settings/GwSetup.h"

#include "settings/PasswordCipher.h"
#include "settings/RdpSetup.h"

void GwSetup::processLine(const QString& line)
{
    const QPair<QString, QString> split = RdpSetup::splitLine(line);
    const QString& prefix = split.first;
    // Lines for which splitLine gives no prefix are dropped, not kept.
    if (prefix.isEmpty())
        return;
    if (prefix == QLatin1String("ferrow version:s:"))
        return;
    if (prefix == QLatin1String("wardlink hostname:s:"))
        hostname = split.second;
    else if (prefix == QLatin1String("username:s:"))
        username = split.second;
    else if (prefix == QLatin1String("password:s:"))
        password = getPassword(split.second);
    else
        otherLines.append(line);
}

void GwSetup::init()
{
    *this = GwSetup();
}
