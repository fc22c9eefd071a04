// What the RDP session does with its connection's virtual channels beyond
// the data the browser sends on them: the browser's sound answers for the
// sound output channel, the microphone's sound for the audio input
// channel, the sound channel a pass-through browser keeps for the server,
// and the host's logon notice of the device redirection channel.

#include "session/RdpSession.h"

#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "session/RdpSessionAdapters.h"

#include <QDebug>

std::shared_ptr<IRdpLogonEvents> RdpSession::logonEvents()
{
    return std::shared_ptr<IRdpLogonEvents>(shared_from_this(), m_channelSide.get());
}

void RdpSession::clearSoundPlugin(IRdpSoundChannel* channel)
{
    if (m_soundPlugin == channel)
        m_soundPlugin = nullptr;
}

bool RdpSession::sendTrainingConfirm(unsigned short timestamp, unsigned short packSize)
{
    if (!m_soundPlugin) {
        qDebug("training answer dropped: no sound channel");
        return false;
    }
    m_soundPlugin->rdpsnd_send_training_confirm_pdu(timestamp, packSize);
    return true;
}

bool RdpSession::sendWaveConfirm(unsigned short timestamp, unsigned char blockNo)
{
    if (!m_soundPlugin) {
        qDebug("play answer dropped: no sound channel");
        return false;
    }
    m_soundPlugin->rdpsnd_send_wave_confirm_pdu(timestamp, blockNo);
    return true;
}

void RdpSession::setAudioMode(int mode)
{
    m_audioMode = mode;
    // The core keeps this channel's PDUs from a pass-through browser and
    // hands them to the sound channel's plugin.
    m_displayState.SoundOutputChannelId = mode;
}

bool RdpSession::audin_receive_wave_data(uint32_t channelId, const QByteArray& wave)
{
    return m_context && m_context->channels && m_context->channels->audin_receive_wave_data(channelId, wave);
}

namespace sessionadapters {

void ChannelSide::mark_logged_in()
{
    m_session.mark_logged_in();
}

void GatewaySide::setAudioMode(int mode)
{
    m_session.setAudioMode(mode);
}

bool GatewaySide::sendTrainingConfirm(unsigned short timestamp, unsigned short packSize)
{
    return m_session.sendTrainingConfirm(timestamp, packSize);
}

bool GatewaySide::sendWaveConfirm(unsigned short timestamp, unsigned char blockNo)
{
    return m_session.sendWaveConfirm(timestamp, blockNo);
}

bool GatewaySide::audin_receive_wave_data(int channelId, const QByteArray& wave)
{
    // The gateway keeps the browser's id in an int; a dynamic channel id is
    // an unsigned 32-bit number (MS-RDPEDYC 2.2.2.1).
    return m_session.audin_receive_wave_data(uint32_t(channelId), wave);
}

} // namespace sessionadapters
