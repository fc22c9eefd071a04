/*
 * Passes calls from the connection code on to the part of the session that does the work. Browser
 * messages go to the session's JSON or binary reader, closing, keepalives and user messages go out
 * through its RdpApi object, and sound confirmations and the lost host go to the RDP side. No
 * state is kept here. A null session has no effect beyond, at most, a debug line.
 */
#include "gateway/session/PortavoSessionManager.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpSide.h"
#include "gateway/session/ISessionLifecycle.h"

#include <limits>

void PortavoSessionManager::OnClientData(std::shared_ptr<PortavoSession> session, const void* data,
                                         unsigned long length, bool binary)
{
    // A length beyond what a QByteArray holds is no message of a browser.
    if (!session || length > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return;
    // The check above makes the cast exact; a negative size would make QByteArray look for a
    // terminating zero instead. The constructor copies the bytes, so the caller's buffer need not
    // outlive the call.
    const QByteArray bytes(static_cast<const char*>(data), int(length));
    if (binary)
        session->processBinary(bytes);
    else
        session->processJSON(bytes);
}

void PortavoSessionManager::CloseClient(std::shared_ptr<PortavoSession> session, const char* reason)
{
    if (!session || session->rdpSide().connection.expired())
        return;
    // Without a reason the state machine is left alone, and the browser still gets a Close, with
    // an empty string.
    if (reason && session->stateMachine())
        session->stateMachine()->Cancel(eClosedByWebSocket, QString::fromUtf8(reason), 0);
    if (std::shared_ptr<RdpApi> api = session->rdpApi())
        api->protocol.Close(reason ? QString::fromUtf8(reason) : QString());
}

void PortavoSessionManager::OnKeepAlive(std::shared_ptr<PortavoSession> session)
{
    // The debug line stands for three cases: a null session, an RDP connection that has gone, and
    // an RdpApi object not made yet.
    if (session && !session->rdpSide().connection.expired() && session->rdpApi())
        session->rdpApi()->protocol.Keepalive();
    else
        qDebug("session was expired: PortavoSession %d OnKeepAlive", __LINE__);
}

void PortavoSessionManager::OnRdpServerLost(std::shared_ptr<PortavoSession> session)
{
    if (std::shared_ptr<IConnectionState> rdp = session ? session->rdpSide().connection.lock() : nullptr)
        rdp->clearBrowserReported();
}

void PortavoSessionManager::UserMessage(std::shared_ptr<PortavoSession> session, const char* text, bool error)
{
    if (!session || !session->rdpApi())
        return;
    // Unlike CloseClient, this asks for no live RDP connection, so a message can still be sent
    // after the host side has gone.
    session->rdpApi()->control.Message(QString::fromUtf8(text), error);
}

void PortavoSessionManager::OnAudioTraining(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                            unsigned short packSize)
{
    if (std::shared_ptr<IHostSound> rdp = session ? session->rdpSide().sound.lock() : nullptr)
        rdp->sendTrainingConfirm(timestamp, packSize);
}

void PortavoSessionManager::OnAudioPlay(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                        unsigned char blockNo)
{
    if (std::shared_ptr<IHostSound> rdp = session ? session->rdpSide().sound.lock() : nullptr)
        rdp->sendWaveConfirm(timestamp, blockNo);
}
