/*
 * Passes inbound browser calls on to the matching group of the session's RdpApi: protocol,
 * control, user input, audio or clipboard. Every operation first fetches the api through api() and
 * does nothing when there is none, so a call that comes too early or too late is dropped and not
 * queued. Arguments go on unchanged; limits and permissions are left to the operations behind the
 * api.
 */
#include "gateway/session/SessionRdpApiInbound.h"

#include "gateway/session/PortavoSession.h"

// Asks the session anew for each call and caches nothing, so a changed or dropped api is noticed
// at the next call. A null session gives null, which the callers treat as nothing to do. The
// returned shared pointer keeps the api alive while a handler runs, even if that handler makes the
// session let go of it.
std::shared_ptr<RdpApi> SessionRdpApiInbound::api() const
{
    return m_session ? m_session->rdpApi() : nullptr;
}

// ---------------------------------------------------------------------------
// Protocol

void SessionRdpApiInbound::OnHello(const QString& name, unsigned long major, unsigned long minor,
                                   unsigned long build, unsigned long revision, const QString& userAgent,
                                   RdpApi::Protocol::ClientType type, RdpApi::Protocol::NativeRdpProtocol level,
                                   const QString& features)
{
    // SessionEndpoint reaches the same operation for channel "p", name "h", but converts its
    // arguments from a list; here they arrive already typed.
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnHello(name, major, minor, build, revision, userAgent, type, level, features);
}

void SessionRdpApiInbound::OnGoodbye(const QString& text)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnGoodbye(text);
}

void SessionRdpApiInbound::OnNativeRdp(const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnNativeRdp(bytes);
}

// The session drops the bytes when the RDP side has no connection context.
void SessionRdpApiInbound::OnChannelData(int id, const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnChannelData(id, bytes);
}

// A null name may pass through here: PortavoSession::onChannelData tests for it before use.
void SessionRdpApiInbound::OnChannelData(const char* name, const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnChannelData(name, bytes);
}

// The session takes a whole PDU only from a native client with a native RDP level above 0. It also
// narrows the type to 16 bits, so 65537 would go out as 1.
void SessionRdpApiInbound::OnPdu(int type, const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnPdu(type, bytes);
}

// Held to the same native client test as OnPdu, through wholePduTarget().
void SessionRdpApiInbound::OnDataPdu(int type, const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnDataPdu(type, bytes);
}

// The id is signed here but cast to unsigned further on, so -1 would become 4294967295.
void SessionRdpApiInbound::OnDvcData(int id, const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnDvcData(id, bytes);
}

// Has no effect on the host: the session's handler for it is empty, as input travels by the
// UserInput operations.
void SessionRdpApiInbound::OnFastpathInputPdus(int count, const QByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnFastpathInputPdus(count, bytes);
}

// Unlike the channel data calls, this needs no connection context, only an RDP side.
void SessionRdpApiInbound::OnClientLoggedIn()
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnClientLoggedIn();
}

// The session ignores this from a web browser. For a native client it stores the display values
// first, then sets the active state if there is a connection context.
void SessionRdpApiInbound::OnClientStartDisplay(int depth, int width, int height)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnClientStartDisplay(depth, width, height);
}

void SessionRdpApiInbound::OnClientRedirectAudio(int mode, const QByteArray& codec)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnClientRedirectAudio(mode, codec);
}

void SessionRdpApiInbound::OnClientRedirectAudin(int format, const QByteArray& codec)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnClientRedirectAudin(format, codec);
}

void SessionRdpApiInbound::OnAudin(const ByteArray& bytes)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnAudin(bytes);
}

void SessionRdpApiInbound::OnKeepAlive1()
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnKeepAlive1();
}

// Dropped by the session when there is no connection context.
void SessionRdpApiInbound::OnSurfaceFrameAcknowledge(unsigned int frameId)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnSurfaceFrameAcknowledge(frameId);
}

// Passed to the RDP side without a test for a connection context, unlike the frame acknowledgement
// above.
void SessionRdpApiInbound::OnHeartbeat()
{
    if (std::shared_ptr<RdpApi> a = api())
        a->protocol.OnHeartbeat();
}

// ---------------------------------------------------------------------------
// Control

void SessionRdpApiInbound::OnPacketSize(unsigned long packetNumber, unsigned long logicalSize,
                                        unsigned long physicalSize, unsigned long long sentTime)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnPacketSize(packetNumber, logicalSize, physicalSize, sentTime);
}

// The session stores the size even when a side is 0, but goes on to the resize step only when both
// are non-zero: 0 by 768 is stored and nothing more.
void SessionRdpApiInbound::OnResizeDesktop(unsigned int width, unsigned int height)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnResizeDesktop(width, height);
}

void SessionRdpApiInbound::OnConfig(const QByteArray& setup)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnConfig(setup);
}

// Neither id nor name is tested in this layer; PortavoSession::onUploadFile holds the rules for
// what may enter the agent's command line.
void SessionRdpApiInbound::OnUploadFile(const QString& id, unsigned long size, const QString& name)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnUploadFile(id, size, name);
}

void SessionRdpApiInbound::OnDownloadFile()
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnDownloadFile();
}

void SessionRdpApiInbound::OnUploadToFolder(const QString& id, unsigned long size)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnUploadToFolder(id, size);
}

// With an agent present, text holding a NUL or a carriage return makes the session send a warning
// in place of the request.
void SessionRdpApiInbound::OnOpenUrls(const QString& urls)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnOpenUrls(urls);
}

// The NUL and carriage return rule of OnOpenUrls applies to the program, arguments and working
// directory; one bad text stops the whole start.
void SessionRdpApiInbound::OnStartApp(const QString& program, const QString& arguments,
                                      const QString& workingDirectory, const QChar& showWindow)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->control.OnStartApp(program, arguments, workingDirectory, showWindow);
}

// ---------------------------------------------------------------------------
// UserInput

void SessionRdpApiInbound::OnMouseMove(unsigned short x, unsigned short y)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnMouseMove(x, y);
}

void SessionRdpApiInbound::OnMouseWheel(unsigned short x, unsigned short y, int delta)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnMouseWheel(x, y, delta);
}

void SessionRdpApiInbound::OnMouseButton(unsigned short x, unsigned short y, unsigned short button, bool down)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnMouseButton(x, y, button, down);
}

void SessionRdpApiInbound::OnKeyboardUnicode(unsigned short code)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnKeyboardUnicode(code);
}

void SessionRdpApiInbound::OnKeyboardScanCode(unsigned long flags, unsigned short code, unsigned long location,
                                              bool inexact)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnKeyboardScanCode(flags, code, location, inexact);
}

void SessionRdpApiInbound::OnRdpSynchronize(unsigned int flags)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnRdpSynchronize(flags);
}

void SessionRdpApiInbound::OnFocusIn(short toggleStates, unsigned short x, unsigned short y)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnFocusIn(toggleStates, x, y);
}

void SessionRdpApiInbound::OnTouchUpdate(short id, short x, short y)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnTouchUpdate(id, x, y);
}

// Begin, update and end each fetch the api separately, so if it goes away in mid-touch the later
// steps are dropped without notice to the caller.
void SessionRdpApiInbound::OnTouchBegin(short id, short x, short y)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnTouchBegin(id, x, y);
}

void SessionRdpApiInbound::OnTouchEnd(short id, short x, short y)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->userInput.OnTouchEnd(id, x, y);
}

// ---------------------------------------------------------------------------
// Audio

void SessionRdpApiInbound::OnTraining(unsigned long timestamp, unsigned long packSize)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->audio.OnTraining(timestamp, packSize);
}

void SessionRdpApiInbound::OnPlay(unsigned long timestamp, unsigned long blockNo)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->audio.OnPlay(timestamp, blockNo);
}

// ---------------------------------------------------------------------------
// Clipboard

void SessionRdpApiInbound::OnFormatList(const QString& formats)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->clipboard.OnFormatList(formats);
}

void SessionRdpApiInbound::OnFormatRequest(const QString& format)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->clipboard.OnFormatRequest(format);
}

// The call carries no format name, unlike OnFormatRequest, so the bytes arrive without a label.
void SessionRdpApiInbound::OnData(const QByteArray& data)
{
    if (std::shared_ptr<RdpApi> a = api())
        a->clipboard.OnData(data);
}
