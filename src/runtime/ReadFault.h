#pragma once

// Why a reader of outside input refused it, for a caller that reports the
// refusal itself together with what it was reading: the RDP connection
// sequence names the step in its one failure line. A reader handed a
// ReadFault writes its own line at debug level and notes its cause here;
// a reader handed none writes that line as a warning, the refusal's one
// line. The first cause noted stands: the readers that give up behind it
// only follow from it.

#include <QDebug>
#include <QString>

class ReadFault {
public:
    void note(const QString& cause)
    {
        if (m_cause.isEmpty())
            m_cause = cause;
    }
    const QString& cause() const { return m_cause; }
    void clear() { m_cause.clear(); }

private:
    QString m_cause;
};

// The line of a reader that refuses outside input: a warning, or detail at
// debug level when it is handed a fault to note the cause in.
QDebug Stream_RefusalLine(const ReadFault* fault);
// The same line for a refusal whose cause, handed a fault, is noted there.
QDebug Stream_RefusalLine(ReadFault* fault, const QString& cause);
