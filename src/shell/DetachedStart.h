#pragma once

#include <QString>

// The start of a service as a detached copy of the program. The launcher
// hands the copy the write end of a pipe (its number in the environment
// variable QTSERVICE_START_REPORT_FD, beside the QTSERVICE_RUN mark); the
// copy writes one line on it once its start-up is over. A copy that ends
// before that only closes the pipe, so the launcher learns of the failure
// and of the copy's exit status.
struct DetachedStart {
    // Empty when the copy reported its start; else what became of it.
    QString reason;
};

// Starts `program` with argv[1..argc-1] in the root folder, in a session of
// its own, and waits until the copy reports its start, ends, or `timeoutMs`
// pass (the copy then goes on, and the wait is reported as the reason).
DetachedStart startDetachedService(const QString& program, int argc, char** argv, int timeoutMs = 60000);

// In the copy: the report descriptor, taken out of the environment so that
// later children do not inherit it; -1 when no launcher waits.
int takeStartReportDescriptor();
// Tells the waiting launcher that the start-up is over, and closes the pipe.
void reportStarted(int descriptor);
