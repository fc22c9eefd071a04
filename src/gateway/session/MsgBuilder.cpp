#include "gateway/session/MsgBuilder.h"

#include "gateway/session/JsonText.h"
#include "gateway/session/PortavoSession.h"
#include "shell/Trace.h"

#include <QRecursiveMutex>

const ChannelName& ChannelName::protocol()
{
    static const ChannelName name("protocol", "P");
    return name;
}

const ChannelName& ChannelName::control()
{
    static const ChannelName name("control", "C");
    return name;
}

const ChannelName& ChannelName::display()
{
    static const ChannelName name("display", "D");
    return name;
}

const ChannelName& ChannelName::audio()
{
    static const ChannelName name("audio", "A");
    return name;
}

const ChannelName& ChannelName::clipboard()
{
    static const ChannelName name("clipboard", "B");
    return name;
}

#define CODEC_CONSTANT(function, type, name)                                                                           \
    const CodecInfo& CodecInfo::function()                                                                             \
    {                                                                                                                  \
        static const type codec(name);                                                                                 \
        return codec;                                                                                                  \
    }

CODEC_CONSTANT(jpeg, ImageCodecInfo, "jpeg")
CODEC_CONSTANT(png, ImageCodecInfo, "png")
CODEC_CONSTANT(lz4, ImageCodecInfo, "lz4")
CODEC_CONSTANT(wav, AudioCodecInfo, "wav")
CODEC_CONSTANT(ogg, AudioCodecInfo, "ogg")
CODEC_CONSTANT(mpeg, AudioCodecInfo, "mpeg")
CODEC_CONSTANT(plainText, TextCodecInfo, "plain")
CODEC_CONSTANT(octetStream, BinaryCodecInfo, "octet-stream")

#undef CODEC_CONSTANT

MsgBuilder::MsgBuilder(bool immediate, QByteArray& buffer, std::shared_ptr<PortavoSession> session,
                       const ChannelName& channel, const char* longName, const char* shortName, bool lock)
    : m_startSize(buffer.size()),
      m_channelLong(channel.longName()),
      m_channelShort(channel.shortName()),
      m_instructionLong(longName),
      m_instructionShort(shortName),
      m_session(std::move(session)),
      m_immediate(immediate),
      m_buffer(buffer),
      m_uncaught(std::uncaught_exceptions())
{
    if (lock && m_session) {
        m_lock = &m_session->sessionMutex();
        m_lock->lock();
    }
    if (!m_session)
        return;
    std::shared_ptr<RdpSide> rdp = m_session->rdpSession();
    if (!rdp)
        return;
    // The size is taken under the lock: another writer may have added to
    // the buffer before it was acquired.
    m_startSize = m_buffer.size();
    if (rdp->debugFlags().traceMessageSizes) {
        m_traceChannel = QString::fromLatin1(m_channelLong);
        m_traceInstruction = QString::fromLatin1(m_instructionShort);
    }
    m_writing = true;
    if (m_buffer.isEmpty())
        m_buffer.append('[');
    const bool shortNames = m_session->shortNames();
    const char* channelName = shortNames ? m_channelShort : m_channelLong;
    const char* instructionName = shortNames ? m_instructionShort : m_instructionLong;
    if (channelName && *channelName)
        addByteArray(channelName);
    if (instructionName && *instructionName)
        addByteArray(instructionName);
    m_buffer.append('[');
}

MsgBuilder::~MsgBuilder()
{
    std::shared_ptr<RdpSide> rdp = m_writing ? m_session->rdpSession() : nullptr;
    if (m_writing && (!rdp || std::uncaught_exceptions() > m_uncaught)) {
        // A half-written instruction would corrupt every later message of
        // the buffer: it is taken back whole.
        m_buffer.truncate(m_startSize);
        m_writing = false;
    }
    if (m_writing) {
        closeList();
        m_buffer.append(',');
        if (rdp->debugFlags().traceMessageSizes) {
            traceStream() << StartOfDebugMessage("~MsgBuilder") << "\t" << m_traceChannel << "\t"
                          << m_traceInstruction << "\t" << m_binaryBytes << "\t" << (m_buffer.size() - m_startSize)
                          << EndOfDebugMessage();
        }
        // A destructor must not throw; a failed send is the socket's to
        // report, and the instruction itself is complete.
        try {
            m_session->MessageAdded(m_immediate, "~MsgBuilder");
        } catch (const SessionCorruptedException& e) {
            qWarning("MsgBuilder: sending failed: %s", qPrintable(e.message()));
        } catch (const std::exception& e) {
            qWarning("MsgBuilder: sending failed: %s", e.what());
        }
    }
    if (m_lock)
        m_lock->unlock();
}

void MsgBuilder::closeList()
{
    if (m_buffer.endsWith('[')) {
        m_buffer.chop(1);
        m_buffer.append("null");
    } else {
        m_buffer[m_buffer.size() - 1] = ']';
    }
}

void MsgBuilder::addByteArray(const QByteArray& bytes)
{
    if (!m_writing)
        return;
    appendJsonString(m_buffer, bytes);
    m_buffer.append(',');
}

void MsgBuilder::addString(const QString& text)
{
    addByteArray(text.toUtf8());
}

MsgBuilder& MsgBuilder::operator<<(const QRect& rect)
{
    addNumber(rect.left());
    addNumber(rect.top());
    addNumber(rect.width());
    addNumber(rect.height());
    return *this;
}

void MsgBuilder::addLiteral(const QByteArray& json)
{
    if (!m_writing)
        return;
    m_buffer.append(json);
    m_buffer.append(',');
}

void MsgBuilder::beginList()
{
    if (m_writing)
        m_buffer.append('[');
}

void MsgBuilder::endList()
{
    if (!m_writing)
        return;
    closeList();
    m_buffer.append(',');
}

void MsgBuilder::addBinaryData(const QByteArray& data, const CodecInfo& codec)
{
    if (!m_writing)
        return;
    m_binaryBytes += data.size();
    m_session->AddBinaryWsPacket(m_immediate, data);
    m_binaryBytes += codec.mime().size() + 1;
    addByteArray((m_immediate ? "$" : "^") + codec.mime());
}

void MsgBuilder::addCodecData(const CodecInfo& codec, const QByteArray& data, bool allowBinary)
{
    if (!m_writing)
        return;
    if (allowBinary && m_session->binaryFrames()) {
        addBinaryData(data, codec);
        return;
    }
    m_buffer.append('"');
    m_buffer.append(codec.dataUrlPrefix());
    m_buffer.append(data.toBase64());
    m_buffer.append("\",");
}

namespace {

QByteArray& chooseBuffer(const std::shared_ptr<PortavoSession>& session, bool immediate)
{
    // A builder without a session writes nothing; it still needs a buffer
    // to refer to.
    static thread_local QByteArray unused;
    if (!session)
        return unused;
    return immediate ? session->immediateBuffer() : session->frameBuffer();
}

} // namespace

ProtocolMsgBuilder::ProtocolMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                       const char* shortName, bool immediate)
    : MsgBuilder(immediate, chooseBuffer(session, immediate), session, ChannelName::protocol(), longName, shortName,
                 true)
{
}

DisplayMsgBuilder::DisplayMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                     const char* shortName, bool lock, bool immediate)
    : MsgBuilder(immediate, chooseBuffer(session, immediate), session, ChannelName::display(), longName, shortName,
                 lock)
{
}

ControlMsgBuilder::ControlMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                     const char* shortName)
    : MsgBuilder(true, chooseBuffer(session, true), session, ChannelName::control(), longName, shortName, true)
{
}

CursorMsgBuilder::CursorMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                   const char* shortName)
    : MsgBuilder(true, chooseBuffer(session, true), session, ChannelName::display(), longName, shortName, true)
{
}

AudioMsgBuilder::AudioMsgBuilder(std::shared_ptr<PortavoSession> session, const char* longName,
                                 const char* shortName)
    : MsgBuilder(true, chooseBuffer(session, true), session, ChannelName::audio(), longName, shortName, true)
{
    if (PortavoSession* s = this->session())
        s->SetTimeOfLastSound();
}

void AudioPacket::addLittleEndianUInt32(QByteArray& bytes, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}
