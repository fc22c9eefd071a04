/*
 * Puts a real PortavoSession between recording fakes and lets tests read what it did. The fakes
 * write to logs that the fixture shares with them, so a test can read results without reaching
 * into the session. Non-urgent frames wait in the pending list until a flush moves them to the
 * written list and calls the session back. Qt messages go through a process-wide handler into one
 * shared list, which each new capture empties.
 */
#include "SessionFakes.h"

#include <QMutexLocker>

namespace sessiontest {

void FakeSocket::DoFlushDownstream()
{
    ++m_log->flushes;
    if (m_log->pending.isEmpty())
        return;
    // Measured before the list is cleared, or the fallback would be 0. A flushReport of 0 is
    // itself a report; only a negative one selects the pending size.
    const long count = m_log->flushReport >= 0 ? m_log->flushReport : pendingSize();
    m_log->written << m_log->pending;
    // Cleared before the callback, so a flush started from inside it cannot write the same frames
    // twice.
    m_log->pending.clear();
    if (session)
        session->OnPendingSendCallback(count);
}

int FakeSocket::pendingSize() const
{
    int size = 0;
    for (const SentFrame& frame : m_log->pending)
        size += frame.bytes.size();
    return size;
}

void SessionFixture::makeSession()
{
    SessionServices services;
    // The session keeps its services: they must not keep the RDP session.
    std::weak_ptr<FakeRdpSession> rdpSession = rdp;
    std::shared_ptr<MachineLog> machine = machineLog;
    std::shared_ptr<FlowLog> flow = flowLog;
    services.makeStateMachine = [rdpSession, machine](std::shared_ptr<PortavoSession>) {
        return std::make_shared<FakeStateMachine>(rdpSession.lock(), machine);
    };
    services.makeFlowControl = [flow](PortavoSession*) { return std::make_unique<FakeFlowControl>(flow); };
    services.makeImageCompressor = compressorOf(rdpSession);
    if (soundCoding)
        services.soundCoding = soundCoding;
    if (clock)
        services.clock = clock;
    auto fake = std::make_unique<FakeSocket>(socketLog);
    fake->budget = connectionBudget;
    // Taken before the move below, which leaves `fake` null.
    socket = fake.get();
    session = std::make_shared<PortavoSession>(std::move(fake), services);
    // Set before init(), so that a flush during initialisation already finds its callback target.
    socket->session = session.get();
    session->init();
}

QList<QByteArray> SessionFixture::texts() const
{
    QList<QByteArray> out;
    for (const SentFrame& frame : socketLog->written) {
        if (!frame.binary)
            out << frame.bytes;
    }
    return out;
}

QList<SentFrame> SessionFixture::takeWritten()
{
    QList<SentFrame> out = socketLog->written;
    socketLog->written.clear();
    return out;
}

void SessionFixture::dropRdpSession()
{
    static_cast<FakeStateMachine*>(session->stateMachine().get())->drop();
    rdp.reset();
}

namespace {
QMutex s_mutex;
QStringList s_messages;
QtMessageHandler s_previous = nullptr;

void handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&s_mutex);
    s_messages << message;
}
} // namespace

MessageCapture::MessageCapture()
{
    QMutexLocker lock(&s_mutex);
    s_messages.clear();
    s_previous = qInstallMessageHandler(handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(s_previous);
}

QStringList MessageCapture::messages() const
{
    QMutexLocker lock(&s_mutex);
    return s_messages;
}

bool MessageCapture::contains(const QString& part) const
{
    // messages() hands out a copy, so the search runs without holding the lock.
    for (const QString& message : messages()) {
        if (message.contains(part))
            return true;
    }
    return false;
}

} // namespace sessiontest
