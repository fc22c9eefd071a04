/*
 * Builds a fresh settings value from the server configuration on each call; nothing is cached
 * here.
 */
#include "gateway/session/SecureFileSettings.h"

#include "shell/ServerConfiguration.h"

#include <QtGlobal>

SecureFileSettings configuredSecureFileSettings()
{
    SecureFileSettings settings;
    ServerConfiguration::GetValue(QStringLiteral("Log"), QStringLiteral("LogSecureFerrowFile"), settings.log, 0);
    int timeout = 5;
    ServerConfiguration::GetValue(QStringLiteral("SERVER Side"), QStringLiteral("TimeOutForSecureFerrowFileDownload"),
                                  timeout, 5);
    // A configured 2 becomes 5, while 30 stays 30.
    settings.timeout = qMax(timeout, 5);
    return settings;
}
