/*
 * Carries the browser's sound answers, microphone sound, clipboard calls and agent messages to the
 * channels of the current connection. The sound channel and the agent sender are set from outside
 * and kept here, while the microphone and clipboard calls look up the channel manager in the
 * session's context each time, so they follow a change of context by themselves. Without a target
 * nothing is queued: the call does nothing or returns false.
 */
#include "session/SessionChannelRelay.h"

#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/settings/Settings.h"

#include <QDebug>

void SessionChannelRelay::clearSoundPlugin(IRdpSoundChannel* channel)
{
    if (m_soundPlugin == channel)
        m_soundPlugin = nullptr;
}

bool SessionChannelRelay::sendTrainingConfirm(unsigned short timestamp, unsigned short packSize)
{
    if (!m_soundPlugin) {
        qDebug("training answer dropped: no sound channel");
        return false;
    }
    m_soundPlugin->rdpsnd_send_training_confirm_pdu(timestamp, packSize);
    // True says that a channel was there to take the answer, not that the host received it.
    return true;
}

bool SessionChannelRelay::sendWaveConfirm(unsigned short timestamp, unsigned char blockNo)
{
    if (!m_soundPlugin) {
        qDebug("play answer dropped: no sound channel");
        return false;
    }
    m_soundPlugin->rdpsnd_send_wave_confirm_pdu(timestamp, blockNo);
    return true;
}

void SessionChannelRelay::setAudioMode(int mode)
{
    m_audioMode = mode;
    // The core keeps this channel's PDUs from a pass-through browser and
    // hands them to the sound channel's plugin.
    m_view.displayState.SoundOutputChannelId = mode;
}

bool SessionChannelRelay::audin_receive_wave_data(uint32_t channelId, const QByteArray& wave)
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    return context && context->channels && context->channels->audin_receive_wave_data(channelId, wave);
}

// The cast also picks the unsigned overload; without it this function would call itself without
// end. An id above the int's range comes back intact: -1 becomes 4294967295.
bool SessionChannelRelay::audin_receive_wave_data(int channelId, const QByteArray& wave)
{
    // The gateway keeps the browser's id in an int; a dynamic channel id is
    // an unsigned 32-bit number (MS-RDPEDYC 2.2.2.1).
    return audin_receive_wave_data(uint32_t(channelId), wave);
}

// ---- the clipboard

IRdpClipboardChannel* SessionChannelRelay::clipboard() const
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    // Either the context or its channel manager may be absent; both cases end in null, which the
    // callers test before use.
    IRdpChannels* manager = context ? context->channels.get() : nullptr;
    return manager ? manager->clipboardChannel() : nullptr;
}

bool SessionChannelRelay::hasClipboardChannel() const
{
    return clipboard() != nullptr;
}

void SessionChannelRelay::cliprdr_send_text_format_list()
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_text_format_list();
}

void SessionChannelRelay::setClipboardRequestedFormat(unsigned int format)
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->setRequestedFormatId(format);
}

void SessionChannelRelay::cliprdr_send_format_data_request(unsigned int format)
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_format_data_request(format);
}

void SessionChannelRelay::cliprdr_send_format_data_response(const void* data, unsigned int length)
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_format_data_response(data, length);
}

bool SessionChannelRelay::sendOnAgentChannel(const char* data, unsigned int length)
{
    // The test comes first because calling an empty std::function throws.
    return m_agentChannel && m_agentChannel(data, length);
}
