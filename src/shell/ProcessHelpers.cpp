/*
 * Finds the executable's path and the process name, from the application object when there is one
 * and from /proc/self/exe or that path before; the start-up hooks beside them do nothing, and the
 * process shares one setup object.
 */
#include "shell/ProcessHelpers.h"

#include "shell/HallmoorSetup.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <limits.h>
#include <unistd.h>

const QString dirSeperator = QStringLiteral("/");

bool socket_startup()
{
    return true;
}

void socket_cleanup()
{
}

void hide_local_language_bar(bool, bool)
{
}

void SetRegistryForURLRedirectionFirstTime()
{
}

QString normalizedInput(const QString& text)
{
    QString result = text.trimmed();
    result.replace(QChar(0x00A5), QLatin1Char('\\'));
    return result;
}

QString executableFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the length n bounds the conversion below.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return QString();
    return QString::fromLocal8Bit(buffer, int(n));
}

QString appDirPath()
{
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationDirPath();
}

QString fileInAppPath(const QString& name)
{
    return QFileInfo(executableFilePath()).absolutePath() + dirSeperator + name;
}

QString applicationName()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationName();
    return QFileInfo(executableFilePath()).fileName();
}

HallmoorSetup& HallmoorSetup::activeSetup()
{
    // Built on the first call; C++ runs this initialisation once even when threads race.
    static HallmoorSetup setup;
    return setup;
}
