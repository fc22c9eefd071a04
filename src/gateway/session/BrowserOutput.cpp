/*
 * Turns the growing instruction buffers into closed JSON lists and passes them to the session's
 * socket. Urgent text leaves from MessageAdded at once. Frame text waits until frameCompleted
 * marks how much of it is ready, and SendCurrentData then sends that part, numbers it, adds a
 * "PacketSize" instruction and flushes. While that flush runs, a pointer to the packet's record
 * lets OnPendingSendCallback fill in the written size and tell the flow control.
 */
#include "gateway/session/BrowserOutput.h"

#include "gateway/instructions/InstructionLogText.h"
#include "gateway/session/ChannelName.h"
#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/ISessionParts.h"
#include "shell/Trace.h"

namespace {

constexpr int kReservedBufferBytes = 1000000;

// The first size bytes of an output buffer as the list they are sent as.
QByteArray closedCopy(const QByteArray& buffer, int size)
{
    // A separate copy, because the trace runs before the live buffer is closed; size must be at
    // least 1.
    QByteArray copy(buffer.constData(), size);
    copy[size - 1] = ']';
    return copy;
}

// Moves `from` into `to`, emptied; a buffer whose room was reserved keeps it.
void takeEmptied(QByteArray& to, QByteArray& from)
{
    // After the swap `from` holds the old storage of `to`, which the next line drops, so the two
    // never share one block and a later write causes no copy.
    to.swap(from);
    from = QByteArray();
    to.resize(0);
}

} // namespace

BrowserOutput::BrowserOutput(PortavoSession& session, std::shared_ptr<BrowserOutputStock> stock)
    : m_session(session), m_stock(std::move(stock))
{
    // The frame buffer is not part of the stock, so it starts without room in each session.
    if (m_stock) {
        takeEmptied(m_immediate, m_stock->immediate);
        takeEmptied(m_jpegBuffer, m_stock->jpeg);
        takeEmptied(m_lz4Buffer, m_stock->lz4);
        takeEmptied(m_pixelScratch, m_stock->pixelScratch);
    }
    // Where the stock's buffers already have the room, these take nothing.
    m_immediate.reserve(kReservedBufferBytes);
    m_jpegBuffer.reserve(kReservedBufferBytes);
}

BrowserOutput::~BrowserOutput()
{
    if (!m_stock)
        return;
    takeEmptied(m_stock->immediate, m_immediate);
    takeEmptied(m_stock->jpeg, m_jpegBuffer);
    takeEmptied(m_stock->lz4, m_lz4Buffer);
    takeEmptied(m_stock->pixelScratch, m_pixelScratch);
}

// Sends the first size bytes of buffer as one JSON list, or the whole buffer when size is -1. An
// open buffer ends in a comma, and that comma's place takes the closing bracket, so size must fall
// just after a comma.
void BrowserOutput::AddJsonWsPacket(bool urgent, QByteArray& buffer, int size)
{
    if (size <= 0 && size != -1)
        traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__)
                      << "bad size to AddJsonWsPacket" << size << EndOfSessionAssertion();
    if (size == -1) {
        size = buffer.size();
        if (size == 0)
            traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__) << "bad ba.size()"
                          << 0 << EndOfSessionAssertion();
    }
    if (size > buffer.size())
        traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__)
                      << "size should be < ba.size" << size << buffer.size() << EndOfSessionAssertion();
    if (std::shared_ptr<ISessionParts> rdp = m_session.sessionParts(); rdp && rdp->debugFlags().debugJsonSend) {
        // The outgoing text can hold the echo of the setup and clipboard
        // text; the trace shows it with its secrets masked.
        traceStream() << StartOfDebugMessage("AddJsonWsPacket") << static_cast<const void*>(&m_session)
                      << (QStringLiteral("urgent=") + (urgent ? "true" : "false") + ";")
                      << frameForLog(closedCopy(buffer, size)) << EndOfDebugMessage();
    }
    // With everything sent the buffer becomes empty, not "[", which is what lets the isEmpty()
    // tests of the callers work.
    if (size == buffer.size()) {
        buffer[size - 1] = ']';
        m_session.socket().AddTextPacket(buffer.constData(), size, urgent);
        buffer.resize(0);
        return;
    }
    buffer[size - 1] = ']';
    m_session.socket().AddTextPacket(buffer.constData(), size, urgent);
    // One byte less than was sent is removed, so the closing bracket stays in front and becomes
    // the opening one of the rest. With size 5, ["a","b", sends ["a"] and leaves ]"b", which turns
    // into ["b", below.
    buffer.remove(0, size - 1);
    if (buffer.isEmpty() || buffer[0] != ']')
        traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__)
                      << "incorrect terminal character" << EndOfSessionAssertion();
    buffer[0] = '[';
}

bool BrowserOutput::AddUrgentWsPacket()
{
    // Held from the emptiness test to the hand-over to the socket, so that text added under the
    // same lock cannot slip between the marker and the send.
    QMutexLocker lock(&m_sessionMutex);
    if (m_immediate.isEmpty())
        return false;
    // The "!" becomes the last item of the list; its trailing comma is the byte that
    // AddJsonWsPacket overwrites with the bracket.
    m_immediate.append("\"!\",");
    AddJsonWsPacket(true, m_immediate, -1);
    return true;
}

bool BrowserOutput::AddDisplayWsPacket()
{
    if (m_displayDataToSendLen <= 0)
        return false;
    AddJsonWsPacket(false, m_displayData, m_displayDataToSendLen);
    // The mark counts from the old start of the buffer; kept, it would cut into instructions of
    // the next frame.
    m_displayDataToSendLen = 0;
    return true;
}

void BrowserOutput::AddBinaryWsPacket(bool urgent, const QByteArray& bytes)
{
    m_session.socket().AddBinaryPacket(bytes, urgent);
}

void BrowserOutput::MessageAdded(bool urgent, const char*)
{
    // Other instructions stay in their buffer until a frame end marks them for sending.
    if (!urgent)
        return;
    AddUrgentWsPacket();
    if (std::shared_ptr<ISessionParts> rdp = m_session.sessionParts(); rdp && rdp->debugFlags().debugJsonSend)
        traceStream() << StartOfDebugMessage("MessageAdded") << "Send urgent data" << EndOfDebugMessage();
    m_session.socket().DoFlushDownstream();
}

void BrowserOutput::frameCompleted(bool isMovieFrame)
{
    std::shared_ptr<ISessionParts> rdp = m_session.sessionParts();
    if (!rdp)
        return;
    if (rdp->debugFlags().debugFrameDetection)
        traceStream() << StartOfDebugMessage("frameCompleted")
                      << QStringLiteral("m_displayDataToSendLen=%1;").arg(m_displayDataToSendLen)
                      << QStringLiteral("m_displayData.size()=%1;").arg(m_displayData.size())
                      << QStringLiteral("isMovieFrame=%1;").arg(isMovieFrame ? "true" : "false")
                      << EndOfDebugMessage();
    // Only bytes present now belong to the frame. If a second frame ends before a send, the mark
    // moves on and one packet carries both: marks of 300 and then 500 give one packet of 500
    // bytes.
    m_displayDataToSendLen = m_displayData.size();
    // Other frames are only marked here and leave with a later SendCurrentData.
    if (isMovieFrame)
        SendCurrentData("frameCompleted");
}

bool BrowserOutput::SendCurrentData(const char*)
{
    // Without the RDP parts nothing is sent, and both the frame text and its mark stay as they are
    // for a later call.
    std::shared_ptr<ISessionParts> rdp = m_session.sessionParts();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d SendCurrentData", __LINE__);
        return false;
    }
    IDebugSwitches* flags = m_session.DebugFlags(rdp);
    if (m_displayDataToSendLen == 0)
        return false;

    PacketCreationInfo packet;
    // The flag describes the packet that leaves now: a screen copy among
    // its instructions, under short or long names.
    const QByteArray sent = QByteArray::fromRawData(m_displayData.constData(), m_displayDataToSendLen);
    packet.screenCopy = sent.contains("\"D\",\"SB\"") || sent.contains("\"display\",\"ScrBlt\"");
    AddDisplayWsPacket();
    // The packet's own text as it waits to be written; what the write
    // really puts on the wire (packed or not) is its physical size, filled
    // in when the socket reports the write.
    packet.m_LogicalSize = m_session.socket().pendingSize();
    packet.m_PhysicalSize = 0;
    // Counts up only when there is frame text to send, so the first packet is 1 and calls with
    // nothing to send leave no gap.
    packet.packetNumber = ++m_packetCounter;
    packet.time = quint64(m_session.ElapsedTime());
    // Sound times are stamped from the same ElapsedTime clock, so the two times can be compared.
    packet.lastSoundTime = quint64(m_session.sound().lastSoundTime());

    // The image encoders reuse this buffer's reserved room; emptying it
    // with clear() would free that room after every frame.
    m_jpegBuffer.resize(0);
    if (flags->framesPerSecond > 0) {
        m_session.rdpApi()->protocol.FramesPerSecond(flags->framesPerSecond);
        // Zero means nothing to report, so each measured rate is sent once.
        flags->framesPerSecond = 0;
    }
    {
        // The inner block ends the builder's life before the buffer is tested and sent.
        MsgBuilder builder(false, m_jpegBuffer, m_session.shared_from_this(), ChannelName::control(), "PacketSize", "PS",
                           false);
        builder.addNumber(packet.packetNumber);
        builder.addNumber(packet.m_LogicalSize);
        builder.addNumber(0);
        builder.addNumber(packet.time);
    }
    if (!m_jpegBuffer.isEmpty())
        AddJsonWsPacket(false, m_jpegBuffer, -1);
    if (flags->debugJsonSend)
        traceStream() << StartOfDebugMessage("SendCurrentData") << "Send non-urgent data"
                      << QStringLiteral("packet_size=%1;").arg(packet.m_LogicalSize) << EndOfDebugMessage();
    if (m_CurrentPacketCreationInfo)
        traceStream() << StartOfDebugMessage("SendCurrentData", "PortavoSession", __LINE__)
                      << "m_CurrentPacketCreationInfo != 0" << EndOfSessionAssertion();
    // Points at a local variable, so it must be cleared on every way out, a throwing flush
    // included; otherwise a later write report would reach a dead object.
    m_CurrentPacketCreationInfo = &packet;
    try {
        m_session.socket().DoFlushDownstream();
    } catch (...) {
        m_CurrentPacketCreationInfo = nullptr;
        throw;
    }
    m_CurrentPacketCreationInfo = nullptr;
    return packet.m_LogicalSize != 0;
}

void BrowserOutput::OnPendingSendCallback(long bytes)
{
    // Counts all writes, urgent ones too; the flow control below hears only of those made during a
    // SendCurrentData flush.
    if (std::shared_ptr<ISessionParts> rdp = m_session.sessionParts())
        rdp->debugFlags().totalSent += bytes;
    if (!m_CurrentPacketCreationInfo)
        return;
    if (bytes < 1)
        traceStream() << StartOfDebugMessage("OnPendingSendCallback", "PortavoSession", __LINE__)
                      << "bad packet size" << EndOfSessionAssertion();
    m_CurrentPacketCreationInfo->m_PhysicalSize = int(bytes);
    if (m_flowControl)
        m_flowControl->PacketSent(*m_CurrentPacketCreationInfo);
}

// The number is the one sent in "PacketSize"; without flow control an acknowledgement has no
// effect.
void BrowserOutput::packetAcknowledged(unsigned int packetNumber)
{
    if (m_flowControl)
        m_flowControl->PacketAcknowledged(int(packetNumber));
}
