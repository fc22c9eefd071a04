/*
 * Builds each trace message in a string owned by the calling thread, then hands it to qDebug().
 * The end markers take the text from that thread's record, not from the stream passed in, so
 * header, text and marker belong on one thread.
 */
#include "shell/Trace.h"

#include <QThreadStorage>
#include <QTime>

namespace {

struct TraceRecord {
    QString text;
    // Must follow text, whose address it takes and which has to outlive it.
    QDebug stream{&text};
};

QThreadStorage<TraceRecord*>& traceStorage()
{
    static QThreadStorage<TraceRecord*> storage;
    return storage;
}

TraceRecord& record()
{
    QThreadStorage<TraceRecord*>& storage = traceStorage();
    if (!storage.hasLocalData())
        storage.setLocalData(new TraceRecord);
    return *storage.localData();
}

QString takeText()
{
    TraceRecord& r = record();
    const QString text = r.text;
    r.text.clear();
    return text;
}

void emitDebug(const QString& text)
{
    qDebug().noquote().nospace() << text;
}

} // namespace

QDebug& traceStream()
{
    return record().stream;
}

QDebug& operator<<(QDebug& stream, const StartOfDebugMessage& start)
{
    if (start.file) {
        stream << start.file << ":" << start.line << "(" << start.function << ")";
    } else {
        stream << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1().constData()
               << start.function;
    }
    return stream;
}

QDebug& operator<<(QDebug& stream, const EndOfDebugMessage&)
{
    emitDebug(takeText());
    return stream;
}

QDebug& operator<<(QDebug& stream, const EndOfSessionAssertion&)
{
    const QString text = takeText();
    emitDebug(text);
    // takeText has already emptied the buffer, so the thread's next message starts clean after the
    // throw.
    throw SessionCorruptedException(text);
    return stream;
}
