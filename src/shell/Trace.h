#pragma once

#include <QDebug>
#include <QString>

// Header of a trace message: the tracing function, optionally the source file
// (without directory) and line.
struct StartOfDebugMessage {
    StartOfDebugMessage(const char* function, const char* file = nullptr, int line = -1)
        : function(function), file(file), line(file ? line : -1) {}
    const char* function;
    const char* file;
    int line;
};

// Ends a trace message: the collected text goes to the log as one debug message.
struct EndOfDebugMessage {};

// Ends a trace message and then throws SessionCorruptedException with its text.
struct EndOfSessionAssertion {};

// Thrown where a session's state is found inconsistent. It derives from no
// standard exception on purpose: a handler for std::exception must not take
// it for an ordinary failure; the places that end a session catch it by name.
class SessionCorruptedException {
public:
    explicit SessionCorruptedException(const QString& message) : m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The calling thread's trace stream.
QDebug& traceStream();

QDebug& operator<<(QDebug& stream, const StartOfDebugMessage& start);
QDebug& operator<<(QDebug& stream, const EndOfDebugMessage&);
QDebug& operator<<(QDebug& stream, const EndOfSessionAssertion&);
