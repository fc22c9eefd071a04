/*
 * Formats messages, holds them back until the configuration is ready, and then appends them to a
 * log file that is rotated by size. Qt messages come in through myMessageOutput, pass
 * onErrorQtMessage and reach WriteToLogFile, which either queues the line or first writes out the
 * queued ones and then the new one. Two mutexes guard the queue and the file; they are not held
 * together, and settings are read before the file mutex is taken.
 */
#include "shell/Log.h"

#include "shell/ProcessHelpers.h"
#include "shell/ServerConfiguration.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>

#include <atomic>
#include <exception>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

OnErrorHook OnError = nullptr;

namespace {

// Never destroyed: signal reports may be written while the process exits.
QMutex& logFileMutex()  // one line's open-write-close and the rotation
{
    static QMutex* mutex = new QMutex;
    return *mutex;
}

QMutex& queueMutex()  // the queue of lines made before the configuration
{
    static QMutex* mutex = new QMutex;
    return *mutex;
}

QQueue<QueuedMessage>& messageQueue()
{
    static QQueue<QueuedMessage>* queue = new QQueue<QueuedMessage>;
    return *queue;
}

// Set by the first message, so the log folder is checked once per process.
std::atomic<bool> s_logDirChecked{false};
// Counts the myMessageOutput calls running on this thread, so that logFunctionMessage can tell
// when it is called from inside the handler.
thread_local int t_handlerDepth = 0;

struct LogSettings {
    // The lowest type written to the file. At 1, debug lines (type 0) are left out.
    int level = 1;
    bool toStdErr = false;
    qint64 maxSize = 10000000;
};

LogSettings readLogSettings()
{
    LogSettings s;
    ServerConfiguration::GetValue(QStringLiteral("Logging"), QStringLiteral("LogLevel"), s.level, 1u);
    ServerConfiguration::GetValue(QStringLiteral("Logging"), QStringLiteral("LogAllToStdErr"), s.toStdErr, false);
    // Read into an int of its own, because the field is 64 bits wide, and then widened.
    int maxSize = 10000000;
    ServerConfiguration::GetValue(QStringLiteral("Logging"), QStringLiteral("MaxLogSize"), maxSize, 10000000u);
    s.maxSize = maxSize;
    return s;
}

// Continues after a short write or an interruption. Any other failure ends it silently, and the
// remaining bytes are dropped.
void writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

// Keeps one older generation. Runs under logFileMutex: two writers that both
// saw an oversized file would otherwise each rotate, and the second would
// delete the generation that the first had just made.
void rotateLockedIfTooLarge(const QByteArray& path, qint64 size, qint64 maxSize)
{
    // A file of exactly the limit stays; one byte more moves app.log to app.log.2 and replaces the
    // earlier one there.
    if (size <= maxSize)
        return;
    const QByteArray older = path + ".2";
    ::unlink(older.constData());
    ::rename(path.constData(), older.constData());
}

void logLine(const QString& file, int type, const QString& line, const LogSettings& settings)
{
    const QByteArray bytes = line.toUtf8();
    // Comes before the level test, so standard error gets lines of every type, each with its type
    // number in front.
    if (settings.toStdErr)
        writeAll(STDERR_FILENO, QByteArray::number(type) + ' ' + bytes);
    if (type < settings.level)
        return;

    const QByteArray path = QFile::encodeName(file);
    QMutexLocker lock(&logFileMutex());
    // Opened by path for each line, so the first line after a rotation creates a new file. Append
    // mode puts each write at the current end of the file.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) {
        // The line itself is not lost when the file cannot be opened: it goes to standard output,
        // and the notice to standard error.
        writeAll(STDERR_FILENO, "Could not open the log file " + path + '\n');
        writeAll(STDOUT_FILENO, bytes);
        return;
    }
    // The mode is set on every write, so a file made under a loose umask or
    // by an older version ends up with it too.
    ::fchmod(fd, kLogFileMode);
    writeAll(fd, bytes);
    struct stat st;
    // The size is taken after the write, so the line that crosses the limit still ends up in the
    // old file.
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (sized)
        rotateLockedIfTooLarge(path, st.st_size, settings.maxSize);
}

} // namespace

const char* logTypeName(int type)
{
    static const char* const names[] = {"Debug", "Warning", "Critical", "Fatal", "System"};
    // Numbers outside the table answer System, the same name as type 4, which is also Qt's number
    // for info messages.
    if (type < 0 || type > 4)
        return "System";
    return names[type];
}

QString formatLogLine(const QDateTime& utcTime, unsigned long threadId, int type, const QString& text)
{
    // Thread numbers shorter than 8 digits are padded on the left and longer ones are kept whole.
    // All three parts are filled in one pass, so a percent sign in the text is not taken for a
    // marker.
    return QStringLiteral("%1 | %2 | %3\n")
        .arg(utcTime.toString(QStringLiteral("yy/MM/dd hh:mm:ss.zzz")),
             QString::number(threadId).rightJustified(8, QLatin1Char(' ')),
             QStringLiteral("%1: %2").arg(QLatin1String(logTypeName(type)), text));
}

QString defaultLogFilename()
{
    return QStringLiteral("/var/log/corvan/") + applicationName() + QStringLiteral(".log");
}

void QueueMessage(int type, const QString& line)
{
    QMutexLocker lock(&queueMutex());
    messageQueue().enqueue(QueuedMessage(type, line));
}

bool PopQueue(int& type, QString& line)
{
    // The lock covers the removal of one entry only, so callers write the line after it is
    // released. On an empty queue the outputs stay unchanged.
    QMutexLocker lock(&queueMutex());
    if (messageQueue().isEmpty())
        return false;
    const QueuedMessage m = messageQueue().dequeue();
    type = m.GetType();
    line = m.GetMessage();
    return true;
}

bool IsQueueEmpty()
{
    QMutexLocker lock(&queueMutex());
    return messageQueue().isEmpty();
}

// Empties the queue to standard error without a level test or any settings, so it also works when
// the configuration never became ready.
void DumpLogQueue()
{
    int type = 0;
    QString line;
    while (PopQueue(type, line))
        writeAll(STDERR_FILENO, QByteArray::number(type) + ' ' + line.toUtf8());
}

// Writes directly, without the queue or the folder check. The line has to bring its own line
// break.
void LogLine(const QString& file, int type, const QString& line)
{
    logLine(file, type, line, readLogSettings());
}

void CheckLogLength(const QString& file)
{
    const LogSettings settings = readLogSettings();
    const QByteArray path = QFile::encodeName(file);
    QMutexLocker lock(&logFileMutex());
    struct stat st;
    // A file that does not exist yet needs no rotation, so a failed stat is ignored.
    if (::stat(path.constData(), &st) == 0)
        rotateLockedIfTooLarge(path, st.st_size, settings.maxSize);
}

void WriteToLogFile(int type, const QString& text)
{
    // Formatted before anything else, so a queued line keeps the time and thread of the moment it
    // was made.
    const QString line =
        formatLogLine(QDateTime::currentDateTimeUtc(), static_cast<unsigned long>(pthread_self()), type, text);

    QString fileName;
    ServerConfiguration::GetValue(QStringLiteral("Logging"), QStringLiteral("logFilename"), fileName,
                                  defaultLogFilename());

    // The exchange lets just one thread do the check. Only the last folder of the path is created,
    // so its parent has to exist.
    if (!s_logDirChecked.exchange(true) && !fileName.isEmpty()) {
        const QString dir = QFileInfo(fileName).absolutePath();
        if (!QDir(dir).exists() && !QDir().mkdir(dir))
            writeAll(STDERR_FILENO, "Could not create the log dir " + QFile::encodeName(dir) + '\n');
    }

    if (!ServerConfiguration::IsReady()) {
        QueueMessage(type, line);
        return;
    }
    // An empty file name turns logging off: waiting lines are discarded so that the queue does not
    // keep them, and this line is dropped as well.
    if (fileName.isEmpty()) {
        int t;
        QString l;
        while (PopQueue(t, l)) {
        }
        return;
    }
    // Configuration reads happen before the log's mutex is taken: they can
    // log themselves, and that mutex is not recursive.
    const LogSettings settings = readLogSettings();
    int queuedType = 0;
    QString queuedLine;
    // Older lines go first, to keep the order in which they were made. Each has its own type, so
    // the level now configured decides about it too.
    while (PopQueue(queuedType, queuedLine))
        logLine(fileName, queuedType, queuedLine, settings);
    logLine(fileName, type, line, settings);
}

void WriteToLogFile(int type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    WriteToLogFile(type, text);
}

void onErrorQtMessage(const char* file, int line, bool fatal, int type, const QString& message)
{
    WriteToLogFile(type, QStringLiteral("%1 (%2: %3)")
                             .arg(message, QString::fromUtf8(file ? file : ""))
                             .arg(line));
    // Thrown after the message has been passed on for logging, so the log can show what led to the
    // exception.
    if (fatal)
        throw new std::exception();
}

void myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Known framework warnings that say nothing about this server.
    if (type == QtWarningMsg &&
        (message.contains(QLatin1String("QPainter::setCompositionMode: Painter not active")) ||
         message.contains(QLatin1String("QStateMachine::postEvent: cannot post event when the state machine is not running")) ||
         message.contains(QLatin1String("QIODevice::write: device not open"))))
        return;
    // The depth has to go down on both ways out. If an exception left it raised, this thread would
    // bypass Qt's message functions from then on.
    ++t_handlerDepth;
    try {
        onErrorQtMessage(context.file, context.line, false, int(type), message);
    } catch (...) {
        --t_handlerDepth;
        throw;
    }
    --t_handlerDepth;
}

void logFunctionMessage(QtMsgType type, const char* function, const QString& text)
{
    QString quoted;
    // The temporary stream puts the text in quotes and is finished at the end of the statement; a
    // trailing blank is trimmed below. For the function open and the text a, the message is open
    // "a".
    QDebug(&quoted) << text;
    const QString message = QString::fromLatin1(function) + QLatin1Char(' ') + quoted.trimmed();
    // Already inside the handler, the message goes straight to the log instead of entering Qt's
    // message functions again.
    if (t_handlerDepth > 0) {
        onErrorQtMessage(nullptr, 0, false, int(type), message);
        return;
    }
    switch (type) {
    case QtDebugMsg:
        // Passed as an argument, not as the format, so percent signs in the message stay as they
        // are.
        qDebug("%s", qUtf8Printable(message));
        break;
    case QtInfoMsg:
        qInfo("%s", qUtf8Printable(message));
        break;
    case QtWarningMsg:
        qWarning("%s", qUtf8Printable(message));
        break;
    // Fatal messages are sent as critical too, because qFatal would end the process.
    default:
        qCritical("%s", qUtf8Printable(message));
        break;
    }
}

void onErrorQt(const char* file, int line, bool fatal, const char* format, va_list args)
{
    QString text;
    try {
        text = QString::vasprintf(format, args);
    } catch (...) {
        // If formatting throws, the raw format text is logged instead, so the message still leaves
        // a trace.
        text = QStringLiteral("Error formatting message '%1'").arg(QString::fromUtf8(format));
    }
    // Trimmed because formatLogLine adds the line break itself.
    onErrorQtMessage(file, line, fatal, QtDebugMsg, text.trimmed());
}

// Discards the output: the arguments are not formatted, and 0 is answered as the number of
// characters written.
int redirected_fprintf(const char*, int, FILE*, const char*, ...)
{
    return 0;
}
