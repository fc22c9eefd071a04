#pragma once

#include "shell/SessionCorruptedException.h"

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

// The calling thread's trace stream.
QDebug& traceStream();

QDebug& operator<<(QDebug& stream, const StartOfDebugMessage& start);
QDebug& operator<<(QDebug& stream, const EndOfDebugMessage&);
QDebug& operator<<(QDebug& stream, const EndOfSessionAssertion&);
