#include "gateway/WebSocketRdpThread.h"

#include "gateway/LogRateLimit.h"
#include "gateway/TcpServer.h"
#include "shell/Signals.h"
#include "shell/Trace.h"
#include "shell/Version.h"

#include <QCoreApplication>
#include <QPointer>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PORTAVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORTAVO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef PORTAVO_ADDRESS_SANITIZER
#define PORTAVO_ADDRESS_SANITIZER 0
#endif

#include <malloc.h>

#include <unistd.h>

namespace {
thread_local WebSocketRdpThread* t_runningThread = nullptr;
} // namespace

WebSocketRdpThread* WebSocketRdpThread::running()
{
    return t_runningThread;
}

void WebSocketRdpThread::run()
{
    t_runningThread = this;
    const qint64 descriptor = m_socketDescriptor;
    TcpServer* const listener = m_listener;
    const QString sessionName = QStringLiteral("%1 RDP session").arg(QLatin1String(CorvanHTML5ServerName()));

    // Whatever one connection throws ends that connection only: it is logged
    // with the call stack, its objects are destroyed (which closes its
    // socket) and the thread goes back to the pool.
    QPointer<QObject> connection;
    bool adopted = false;
    try {
        connection = listener->connectionFactory()(qintptr(descriptor), listener, sessionName);
        adopted = true;
        exec();
    } catch (const std::bad_alloc& e) {
        qCritical("Exception std::badAlloc %s", e.what());
        printStackTrace();
    } catch (const SessionCorruptedException& e) {
        qCritical("Exception SessionCorruptedException %s", qPrintable(e.message()));
        printStackTrace();
    } catch (const std::exception& e) {
        printStackTrace();
        qCritical("Exception std::exception %s", e.what());
    } catch (...) {
        qCritical("Exception unknown");
        printStackTrace();
    }

    try {
        delete connection.data();
    } catch (...) {
        qCritical("Exception unknown while ending connection %lld", descriptor);
    }
    if (!adopted)
        ::close(int(descriptor));
    // Objects of this connection that asked to be deleted go now, while the
    // thread is still ours: a reused thread starts clean.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!trimFreedHeap())
        listener->trimHeapLater();
    listener->threadDone(this, descriptor);
}

bool trimFreedHeap(bool evenIfTrimmedLately)
{
    // A session leaves megabytes of freed memory in the allocator (its
    // screen image, its buffers, its thread's arena); without a trim the
    // process keeps the peak of all sessions it ever held. A trim walks
    // every arena under its lock, so the connections of a burst that end
    // together would queue behind each other's trims for seconds: one trim
    // at a time and at most one per interval for the whole process, and the
    // listener makes up for the skipped ones (TcpServer::trimHeapLater).
    static LogRateLimit* const gate = new LogRateLimit(kHeapTrimIntervalMs);
    int skipped = 0;
    if (!gate->allow(steadyClockMs(), skipped) && !evenIfTrimmedLately)
        return false;
    // Under AddressSanitizer the allocator is the sanitizer's: glibc's
    // arenas were never set up, and trimming them reads through null links.
#if defined(__GLIBC__) && !PORTAVO_ADDRESS_SANITIZER
    malloc_trim(0);
#endif
    return true;
}
