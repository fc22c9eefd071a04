/*
 * Forwards each call on the host link to the socket wrapper it holds by reference, and keeps no
 * state of its own.
 */
#include "session/SocketHostLink.h"

#include "session/SessionHostConnection.h"
#include "session/SocketWrapper.h"

int SocketHostLink::read_bytes(char* data, int count)
{
    return m_wrapper.read_bytes(data, count);
}

int SocketHostLink::bytes_available() const
{
    return m_wrapper.bytes_available();
}

qint64 SocketHostLink::Send(const QByteArray& data)
{
    return m_wrapper.Send(data);
}

int SocketHostLink::writeUpstream(const char* bytes, int length)
{
    // Goes straight to the TCP layer, past the chain of layers that Send passes through.
    return m_wrapper.ferrowSocket().write(bytes, length);
}

void SocketHostLink::close()
{
    m_wrapper.close();
}

void SocketHostLink::turnFailed(std::exception_ptr failure)
{
    m_wrapper.browserTurnFailed(std::move(failure));
}

bool SocketHostLink::runHostPass(bool fromHost)
{
    SessionHostConnection& host = m_wrapper.hostConnection();
    return host.runBrowserPass(fromHost, host.GetAvailableBytes());
}
