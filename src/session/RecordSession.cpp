/*
 * Builds the fixed-size recording header and sends it down the layer stack once, after which the
 * layer takes itself out. The header is fetched from the host connection at each check, and an
 * empty one means no recording.
 */
#include "session/RecordSession.h"

#include "session/RdpSession.h"

QByteArray sessionRecordingHeader(uint32_t mode, const QString& name, uint32_t timeout)
{
    const auto field = [](QByteArray bytes, int size) {
        // Cutting comes first, so the padding size is never negative: timeout 12345 becomes
        // "1234", and 60 becomes "60" and two NULs.
        bytes = bytes.left(size);
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        return bytes;
    };
    QByteArray header("Frw");
    header += field(mode == 1 ? QByteArray("Rec") : QByteArray("Play"), 4);
    header += field(name.toUtf8(), 32);
    header += field(QByteArray::number(timeout), 4);
    return header;
}

void RecordSession::InitSessionRecordingData()
{
    if (const std::shared_ptr<RdpSession> s = lockSession("InitSessionRecordingData"))
        m_header = s->hostConnection().session_recording_data();
    else
        m_header.clear();
}

bool RecordSession::IsInRecordSessionMode()
{
    InitSessionRecordingData();
    return !m_header.isEmpty();
}

bool RecordSession::writeHeaderAndLeave()
{
    IComLayer* const lower = m_lower;
    const bool write = lower && IsInRecordSessionMode();
    if (write)
        lower->Send(m_header);
    RemoveComLayer();
    return write;
}

void RecordSession::LowerLayerConnected()
{
    // Read before RemoveComLayer() takes this layer out of the stack, as it is still needed
    // afterwards.
    IComLayer* const above = m_upper;
    if (IsInRecordSessionMode() && m_lower)
        m_lower->Send(m_header);
    RemoveComLayer();
    if (above)
        above->LowerLayerConnected();
}
