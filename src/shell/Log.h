#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <cstdarg>
#include <cstdio>

// A formatted log line that waits for the configuration to be loaded.
class QueuedMessage {
public:
    QueuedMessage(int type, const QString& line) : m_type(type), m_line(line) {}
    int GetType() const { return m_type; }
    const QString& GetMessage() const { return m_line; }

private:
    int m_type;
    QString m_line;
};

// Message types are Qt's: 0 debug, 1 warning, 2 critical, 3 fatal, 4 info.
const char* logTypeName(int type);

// One complete log line: "yy/MM/dd hh:mm:ss.zzz | <thread> | <Type>: <text>\n".
QString formatLogLine(const QDateTime& utcTime, unsigned long threadId, int type,
                      const QString& text);

// The log file name used when the configuration names none.
QString defaultLogFilename();

void WriteToLogFile(int type, const QString& text);
void WriteToLogFile(int type, const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

void QueueMessage(int type, const QString& line);
bool PopQueue(int& type, QString& line);
bool IsQueueEmpty();
void DumpLogQueue();

// Writes one finished line: the standard-error copy, the level filter, the file.
void LogLine(const QString& file, int type, const QString& line);
// Rotates the file to one older generation (".2") when it has grown past
// "MaxLogSize".
void CheckLogLength(const QString& file);

// Writes a message in the common form: the function signature, a blank and
// the text in double quotes. Code that runs while the log handles a message
// (the configuration lookups of the log itself) cannot go through Qt again,
// which would drop it to standard error; such messages go to the log directly.
void logFunctionMessage(QtMsgType type, const char* function, const QString& text);

void myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
void onErrorQtMessage(const char* file, int line, bool fatal, int type, const QString& message);
void onErrorQt(const char* file, int line, bool fatal, const char* format, va_list args);

// The target of the ported code's diagnostic prints to a standard stream:
// they are not wanted in a service, so nothing is printed.
int redirected_fprintf(const char* file, int line, FILE* stream, const char* format, ...);

// The process-wide error hook of the ported runtime code.
using OnErrorHook = void (*)(const char* file, int line, bool fatal, const char* format, va_list args);
extern OnErrorHook OnError;

// The log file's mode: the log holds connection data, so it is not readable
// by every local user.
constexpr unsigned kLogFileMode = 0640;
