/*
 * Carries each call of the browser gateway to the session part that answers it: the host
 * connection, the input, the heartbeat, the channel relay, or the context and its channel manager.
 * The adapter keeps nothing but its session reference, so context, settings and surface are
 * fetched anew on each call and may be absent on one call and present on the next. Where one of
 * them is absent, the call answers null, false, None or an empty list, or does nothing. Channel
 * and clipboard calls share two private lookups, channels() and clipboard(), which make that check
 * for them.
 */
#include "session/RdpSideAdapter.h"

#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "session/RdpSession.h"
#include "session/SocketWrapper.h"

namespace sessionadapters {

// Looked up through the main socket on each call, so the answer follows the connection as it comes
// and goes. Null while there is no main socket; the pointer carries no ownership.
IHostLink* RdpSideAdapter::hostLink()
{
    SocketWrapper* main = m_session.hostConnection().mainSocket();
    return main ? main->hostLink() : nullptr;
}

void RdpSideAdapter::parse()
{
    // The local shared pointer holds the context for the whole parse, even if the session lets go
    // of its own reference while a PDU is being handled.
    if (const std::shared_ptr<rdpContext> context = m_session.context())
        m_session.hostConnection().parse(context);
}

IDebugSwitches& RdpSideAdapter::debugFlags()
{
    return m_session.debugFlags();
}

IFrameDetection* RdpSideAdapter::frameDetector()
{
    const std::shared_ptr<ISessionSurface> surface = m_session.surface();
    // The local reference to the surface ends with this return, so the raw pointer does not keep
    // the surface alive for the caller.
    return surface ? surface->frameDetector() : nullptr;
}

std::shared_ptr<IDrawingSurface> RdpSideAdapter::drawingSurface() const
{
    return m_session.surfaces().drawing;
}

void RdpSideAdapter::markXorCursor()
{
    if (const std::shared_ptr<ISessionSurface> surface = m_session.surface())
        surface->ui_has_xor_cursor();
}

std::shared_ptr<ISeamlessAgent> RdpSideAdapter::seamlessAgent() const
{
    return m_session.seamlessParts().agent;
}

std::shared_ptr<IKeyboardMapper> RdpSideAdapter::keyboardMapper() const
{
    return m_session.input().keyboardMapper();
}

std::weak_ptr<RdpApi> RdpSideAdapter::rdpApiReference() const
{
    return m_session.rdpApi();
}

std::weak_ptr<PortavoSession> RdpSideAdapter::browserSessionReference() const
{
    return m_session.browserSession();
}

bool RdpSideAdapter::hasConnectionContext() const
{
    return m_session.context() != nullptr;
}

// A context without its rdp part counts as None, just like no context. Connecting stands for
// whatever state is not CS_ACTIVE, so it does not tell how far the connection sequence has come.
IRdpSide::EngineState RdpSideAdapter::engineState() const
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    if (!context || !context->rdp())
        return EngineState::None;
    return context->rdp()->connectionState() == CS_ACTIVE ? EngineState::Active : EngineState::Connecting;
}

void RdpSideAdapter::setEngineActive()
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // Without a context or its rdp part the request is dropped, not remembered: engineState() goes
    // on answering None, and a connection made later does not start out active.
    if (context && context->rdp())
        context->rdp()->SetConnectionState(CS_ACTIVE);
}

bool RdpSideAdapter::isBrowserReported() const
{
    return m_session.isBrowserReported();
}

void RdpSideAdapter::clearBrowserReported()
{
    m_session.setBrowserReported(false);
}

// Answers a copy of the setup as it is now, with textOnly reduced to 1 or 0. A caller that keeps
// the view does not see later changes to the session's setup.
RdpSetupView RdpSideAdapter::setupView() const
{
    const RdpSetup& setup = m_session.setup();
    RdpSetupView view;
    view.textOnly = setup.textOnly ? 1 : 0;
    view.imageCompression = setup.imageCompression;
    view.bulkCompression = setup.bulkCompression;
    view.renderMode = setup.renderMode;
    return view;
}

bool RdpSideAdapter::connectionImageSettings(int& quality, int& losslessType) const
{
    const std::shared_ptr<rdpSettings> s = m_session.settings();
    // On false both output arguments keep what the caller put in them, so they may be read only
    // after a true answer or when set beforehand.
    if (!s)
        return false;
    quality = int(s->ImageQuality);
    losslessType = int(s->TrueLosslessType);
    return true;
}

bool RdpSideAdapter::fileUploadAllowed() const
{
    return m_session.uploadAllowed();
}

bool RdpSideAdapter::fileDownloadAllowed() const
{
    return m_session.downloadAllowed();
}

void RdpSideAdapter::mark_logged_in()
{
    m_session.mark_logged_in();
}

void RdpSideAdapter::HeartbeatReceived()
{
    m_session.heartbeat().HeartbeatReceived();
}

void RdpSideAdapter::HeartbeatCheck(unsigned long long now)
{
    m_session.heartbeat().HeartbeatCheck(now);
}

void RdpSideAdapter::SetResizeDesktop(unsigned int width, unsigned int height)
{
    m_session.SetResizeDesktop(width, height);
}

bool RdpSideAdapter::canResizeRemoteDesktop() const
{
    return m_session.canResizeRemoteDesktop();
}

void RdpSideAdapter::setDisplayState(int depth, int width, int height)
{
    // A reference, so the three assignments change the session's own state. The values are stored
    // as given, without a range check.
    rdpState& state = m_session.displayState();
    state.ColorDepth = depth;
    state.Width = width;
    state.Height = height;
}

// The native client's whole PDUs and frame acknowledgements.

bool RdpSideAdapter::rdp_send_pdu(unsigned short type, const ByteArray& data)
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The leading :: picks the free function; the bare name would find this class's member of the
    // same name, which takes no rdp part. The checks run left to right, so rdp() is dereferenced
    // only once it is known to be there.
    return context && context->rdp() && ::rdp_send_pdu(*context->rdp(), type, data);
}

bool RdpSideAdapter::rdp_send_data_pdu(unsigned short type, const ByteArray& data)
{
    // The share data header's pduType2 is one byte (MS-RDPBCGR 2.2.8.1.1.1.2).
    if (type > 0xFF) {
        // Refusing comes before the cast below, which would keep only the low byte: type 0x11F
        // would go out as 0x1F, a different PDU. 0xFF is the largest type that passes.
        qWarning("A browser data PDU of type %u is refused: the type does not fit its byte", unsigned(type));
        return false;
    }
    const std::shared_ptr<rdpContext> context = m_session.context();
    return context && context->rdp() && ::rdp_send_data_pdu(*context->rdp(), uint8_t(type), data);
}

void RdpSideAdapter::SurfaceFrameAcknowledge(unsigned int frameId)
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The acknowledgement needs the context, its rdp part and that part's update object. If one is
    // missing, it is dropped and the caller is not told.
    if (context && context->rdp() && context->rdp()->update())
        context->rdp()->update()->SurfaceFrameAcknowledge(frameId);
}

// The browser's channel data and clipboard.

IRdpChannels* RdpSideAdapter::channels() const
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The pointer outlives the local context reference, so it is good only while the session
    // itself keeps the context. The methods here use it at once and never store it.
    return context ? context->channels.get() : nullptr;
}

IRdpClipboardChannel* RdpSideAdapter::clipboard() const
{
    IRdpChannels* manager = channels();
    // Null has two causes that callers cannot tell apart: no channel manager, or a manager that
    // has no clipboard channel.
    return manager ? manager->clipboardChannel() : nullptr;
}

bool RdpSideAdapter::rdp_send_channel_data(int channelId, const unsigned char* data, int length)
{
    IRdpChannels* manager = channels();
    // The sign is tested before the cast, since a length of -1 would turn into the largest size_t
    // value. A length of 0 is passed on to the manager.
    return manager && length >= 0 && manager->browser_send_channel_data(channelId, data, size_t(length));
}

bool RdpSideAdapter::rdp_send_channel_data(const char* channelName, const unsigned char* data, int length)
{
    IRdpChannels* manager = channels();
    // A null name is refused here, because QByteArray would turn it into an empty name and the
    // manager would be asked for a channel without one.
    return manager && channelName && length >= 0 &&
           manager->browser_send_channel_data(QByteArray(channelName), data, size_t(length));
}

bool RdpSideAdapter::drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length)
{
    IRdpChannels* manager = channels();
    // The length is unsigned already, so unlike the two calls above no sign test is needed.
    return manager && manager->browser_write_dvc_data(channelId, data, length);
}

bool RdpSideAdapter::hasClipboardChannel() const
{
    // True only for this moment. The clipboard calls below therefore look the channel up again
    // themselves and do not rely on an earlier answer.
    return clipboard() != nullptr;
}

void RdpSideAdapter::cliprdr_send_text_format_list()
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_text_format_list();
}

void RdpSideAdapter::setClipboardRequestedFormat(unsigned int format)
{
    // Hands over the format only. This call and cliprdr_send_format_data_request() are not tied
    // together here, so a caller that needs both makes both.
    if (IRdpClipboardChannel* channel = clipboard())
        channel->setRequestedFormatId(format);
}

void RdpSideAdapter::cliprdr_send_format_data_request(unsigned int format)
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_format_data_request(format);
}

void RdpSideAdapter::cliprdr_send_format_data_response(const void* data, unsigned int length)
{
    // Without a clipboard channel the data is dropped, and the void result gives the caller no
    // sign of it.
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_format_data_response(data, length);
}

// The browser gateway's input calls.

void RdpSideAdapter::rdpMouseMoveEvent(const QPoint& position, const QPoint& offset)
{
    // The input calls test for no context here, as the host input entry points they end in do
    // nothing without one.
    m_session.input().rdpMouseMoveEvent(position, offset);
}

void RdpSideAdapter::rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                                   unsigned short kind)
{
    m_session.input().rdpMouseEvent(flags, position, offset, kind);
}

void RdpSideAdapter::rdp_send_scancode(unsigned short flags, unsigned char scancode)
{
    m_session.input().rdp_send_scancode(flags, scancode);
}

void RdpSideAdapter::rdp_send_unicode(unsigned short ch)
{
    m_session.input().rdp_send_unicode(ch);
}

void RdpSideAdapter::rdpSynchronizeEvent(unsigned int flags)
{
    m_session.input().rdpSynchronizeEvent(flags);
}

void RdpSideAdapter::rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y)
{
    m_session.input().rdpFocusInEvent(toggleStates, x, y);
}

void RdpSideAdapter::rdpTouchBeginEvent(short id, short x, short y)
{
    m_session.input().rdpTouchBeginEvent(id, x, y);
}

void RdpSideAdapter::rdpTouchUpdateEvent(short id, short x, short y)
{
    m_session.input().rdpTouchUpdateEvent(id, x, y);
}

void RdpSideAdapter::rdpTouchEndEvent(short id, short x, short y)
{
    m_session.input().rdpTouchEndEvent(id, x, y);
}

void RdpSideAdapter::TouchRefresh(unsigned long long now, bool debugTouch)
{
    m_session.input().TouchRefresh(now, debugTouch);
}

void RdpSideAdapter::AutoDetectLocale(unsigned short ch)
{
    m_session.input().AutoDetectLocale(ch);
}

QList<unsigned short> RdpSideAdapter::unicodesToIgnore() const
{
    const std::shared_ptr<rdpSettings> s = m_session.settings();
    // The caller gets a list of its own, which stays valid when the settings go away. Without
    // settings it is empty, so nothing is ignored.
    return s ? QList<unsigned short>(s->UnicodesToIgnore) : QList<unsigned short>();
}

QList<unsigned short> RdpSideAdapter::scancodesToIgnore() const
{
    const std::shared_ptr<rdpSettings> s = m_session.settings();
    return s ? QList<unsigned short>(s->ScancodesToIgnore) : QList<unsigned short>();
}

// The browser's sound answers and microphone.

void RdpSideAdapter::setAudioMode(int mode)
{
    m_session.channelRelay().setAudioMode(mode);
}

bool RdpSideAdapter::sendTrainingConfirm(unsigned short timestamp, unsigned short packSize)
{
    // The answer is the relay's own; the adapter adds no check of the connection.
    return m_session.channelRelay().sendTrainingConfirm(timestamp, packSize);
}

bool RdpSideAdapter::sendWaveConfirm(unsigned short timestamp, unsigned char blockNo)
{
    return m_session.channelRelay().sendWaveConfirm(timestamp, blockNo);
}

bool RdpSideAdapter::audin_receive_wave_data(int channelId, const QByteArray& wave)
{
    // The gateway keeps the browser's id in an int; a dynamic channel id is
    // an unsigned 32-bit number (MS-RDPEDYC 2.2.2.1).
    return m_session.channelRelay().audin_receive_wave_data(uint32_t(channelId), wave);
}

} // namespace sessionadapters
