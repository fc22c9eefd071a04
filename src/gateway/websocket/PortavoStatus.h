#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// Process-wide counters and facts of the running server, rendered as the
// XML document of the status page. Static members only.
class PortavoStatus {
public:
    PortavoStatus() = delete;

    static void SetStart();
    static void SetPorts(unsigned short* ports, int count);
    static void SetConnectionName(const char* name);
    static void IncreaseActiveSessionCount();
    static void DecreaseActiveSessionCount();
    static void IncreaseLoggedInSessionCount();
    static void DecreaseLoggedInSessionCount();
    static void IncreaseSerializedLoginFailureCount();
    static void SetSerializedLoginWaitMs(int ms);

    static QString GetFilename();
    static QString GetPorts();
    static QString GetStatusDataString();
    // Copies the UTF-8 document and a NUL when it fits; returns its length + 1.
    static int GetStatusData(char* buffer, int size);

    // Tests start from the initial state.
    static void ResetForTest();

    static QString Filename;

private:
    static QMutex s_counterMutex;
    static QMutex s_lastConnectionNameMutex;
    static quint64 s_countActiveSessions;
    static quint64 s_countLoggedInSessions;
    static quint64 s_countTotalSessions;
    static quint64 s_countSerializedLoginFailures;
    static quint64 s_countSerializedLoginWaitMs;
    static unsigned short s_ports[8];
    static int s_portsSize;
    static QString s_startTime;
    static QString s_lastConnectionName;
    static QDateTime s_lastConnectionTime;
};
