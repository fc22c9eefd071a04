#pragma once

#include <QString>

// Hooks of the ported client code that have a fixed behaviour in this server.
bool socket_startup();
void socket_cleanup();
void hide_local_language_bar(bool hide, bool restore);
void SetRegistryForURLRedirectionFirstTime();

// A path text as the user typed it: trimmed, with every yen sign (U+00A5,
// the backslash of Japanese keyboards) turned into a backslash.
QString normalizedInput(const QString& text);

// The separator of the paths built under the application directory.
extern const QString dirSeperator;

// The full path of the running executable, also before the application
// object exists (read from /proc/self/exe).
QString executableFilePath();

// The directory of the running executable without a trailing separator; empty
// before the application object exists.
QString appDirPath();

// The directory of the running executable, a separator and the name.
QString fileInAppPath(const QString& name);

// The application name: the application object's when there is one, else
// the executable's file name.
QString applicationName();
