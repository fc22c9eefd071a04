#include "gateway/session/MsgBuilder.h"

#include "gateway/session/IImageCompressor.h"
#include "gateway/session/JsonText.h"
#include "gateway/session/ISessionParts.h"
#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/PortavoSession.h"
#include "shell/Trace.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRecursiveMutex>

#include <lz4.h>

#include <climits>
#include <cstring>
#include <string>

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
        m_lock = &m_session->output().sessionMutex();
        m_lock->lock();
    }
    if (!m_session)
        return;
    std::shared_ptr<ISessionParts> rdp = m_session->sessionParts();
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
    const bool shortNames = m_session->profile().shortNames();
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
    std::shared_ptr<ISessionParts> rdp = m_writing ? m_session->sessionParts() : nullptr;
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
            m_session->output().MessageAdded(m_immediate, "~MsgBuilder");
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
    m_session->output().AddBinaryWsPacket(m_immediate, data);
    m_binaryBytes += codec.mime().size() + 1;
    addByteArray((m_immediate ? "$" : "^") + codec.mime());
}

void MsgBuilder::addCodecData(const CodecInfo& codec, const QByteArray& data, bool allowBinary)
{
    if (!m_writing)
        return;
    if (allowBinary && m_session->profile().binaryFrames()) {
        addBinaryData(data, codec);
        return;
    }
    m_buffer.append('"');
    m_buffer.append(codec.dataUrlPrefix());
    appendBase64(m_buffer, data);
    m_buffer.append("\",");
}

// The bytes of QByteArray::toBase64() (RFC 4648 alphabet, '=' padding),
// written straight after what the buffer holds: a large payload is neither
// encoded into a buffer of its own nor copied a second time.
void MsgBuilder::appendBase64(QByteArray& out, const QByteArray& data)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qint64 encoded = (qint64(data.size()) + 2) / 3 * 4;
    const int at = out.size();
    if (encoded > qint64(INT_MAX) - at) {
        out.append(data.toBase64());
        return;
    }
    out.resize(at + int(encoded));
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.constData());
    char* o = out.data() + at;
    const int n = data.size();
    int i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    if (i < n) {
        const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0u);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

QByteArray& MsgBuilder::sessionBuffer(const std::shared_ptr<PortavoSession>& session, bool immediate)
{
    static thread_local QByteArray unused;
    if (!session)
        return unused;
    return immediate ? session->immediateBuffer() : session->frameBuffer();
}

// ---------------------------------------------------------------------------
// The image payloads of the display and pointer instructions: JPEG through
// the browser session's image compressor, PNG through Qt's writer, and the
// server's LZ4 image format. Every encoder writes into a work buffer of the session,
// and the payload leaves as one argument of the current instruction before
// the next image is encoded (the builder holds the session mutex).

namespace {

// Bytes of the LZ4 image header: "LZ", width and height as 16-bit
// little-endian numbers.
constexpr int kLz4HeaderBytes = 6;
// The header holds the low 16 bits of width and height only.
constexpr int kLz4MaxSide = 0xFFFF;
// Images up to this many pixel bytes (32 x 32) are always sent as LZ4.
constexpr qint64 kAlwaysLz4Bytes = 4096;
// From this quality on, an LZ4 payload is tried first and wins when small.
constexpr int kLz4FirstQuality = 90;
constexpr int kSmallLz4Payload = 800;
// A work buffer is a QByteArray, whose size is an int; the margin leaves
// room for its own header.
constexpr qint64 kMaxWorkBuffer = INT_MAX - 64;

// The compressor's worst case for width x height: 6 bytes per pixel of the
// image padded to whole 16 x 16 blocks, plus 2048. In 64 bits: the product
// overflows an int long before the image stops being a valid QImage.
qint64 jpegWorstCase(int width, int height)
{
    return qint64((width + 15) >> 4) * qint64((height + 15) >> 4) * 1536 + 2048;
}

// The pixels as 0xAARRGGBB words, the layout the compressors read. The
// screen formats pass unchanged; anything else (a palette image, 24-bit RGB,
// RGBA byte order) is converted, so the compressors never read four bytes
// per pixel from an image that has fewer.
QImage screenPixels(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_Invalid:
        return image;
    default:
        return image.convertToFormat(QImage::Format_ARGB32);
    }
}

} // namespace

void MsgBuilder::addImage(const QImage& image, int quality)
{
    if (!m_writing)
        return;
    const bool lz4Images = m_session->lz4Images();
    const int sessionQuality = m_session->imageQuality();
    if (sessionQuality == 100) {
        switch (m_session->profile().losslessType()) {
        case 2:
            if (performLz4Compression(image))
                addCodecData(CodecInfo::lz4(), m_session->output().lz4Buffer(), true);
            return;
        case 3:
            addPng(image, true);
            return;
        default:
            addJpeg(image, 100);
            return;
        }
    }
    if (lz4Images) {
        bool isJpeg = false;
        const QByteArray data = jpegOrLz4Data(image, quality, isJpeg);
        if (!data.isNull())
            addCodecData(isJpeg ? CodecInfo::jpeg() : CodecInfo::lz4(), data, true);
        return;
    }
    addJpeg(image, quality);
}

void MsgBuilder::addJpeg(const QImage& image, int quality)
{
    if (!m_writing)
        return;
    if (performJpegCompression(image, quality))
        addCodecData(CodecInfo::jpeg(), m_session->output().jpegBuffer(), true);
}

void MsgBuilder::addPng(const QImage& image, bool allowBinary)
{
    if (!m_writing)
        return;
    QByteArray& out = m_session->output().jpegBuffer();
    // Written from offset 0 over whatever the buffer held; its length is cut
    // to the PNG afterwards, so no byte of an earlier, longer payload stays
    // behind the PNG.
    QBuffer device(&out);
    device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    QImageWriter writer(&device, CodecInfo::png().codec());
    if (!writer.write(image)) {
        out.resize(0);
        traceStream() << StartOfDebugMessage("addPng", "ImagePayloads", __LINE__) << "PNG writing failed:"
                      << writer.errorString() << image.width() << image.height() << EndOfSessionAssertion();
        return;
    }
    out.resize(int(device.pos()));
    addCodecData(CodecInfo::png(), out, allowBinary);
}

QByteArray MsgBuilder::jpegOrLz4Data(const QImage& image, int quality, bool& isJpeg)
{
    isJpeg = false;
    if (!m_writing)
        return QByteArray();
    const qint64 size = 4 * qint64(image.width()) * image.height();
    if (quality == 100 || size <= kAlwaysLz4Bytes)
        return performLz4Compression(image) ? m_session->output().lz4Buffer() : QByteArray();
    if (quality >= kLz4FirstQuality) {
        if (!performLz4Compression(image))
            return QByteArray();
        const QByteArray& lz4 = m_session->output().lz4Buffer();
        if (lz4.size() <= kSmallLz4Payload)
            return lz4;
        if (performJpegCompression(image, quality) && m_session->output().jpegBuffer().size() < lz4.size()) {
            isJpeg = true;
            return m_session->output().jpegBuffer();
        }
        // A tie, or no JPEG at all, goes to LZ4.
        return lz4;
    }
    if (!performJpegCompression(image, quality))
        return QByteArray();
    isJpeg = true;
    return m_session->output().jpegBuffer();
}

bool MsgBuilder::performJpegCompression(const QImage& image, int quality)
{
    if (!m_writing)
        return false;
    const QImage pixels = screenPixels(image);
    const int width = pixels.width();
    const int height = pixels.height();
    QByteArray& out = m_session->output().jpegBuffer();
    const int previousLength = out.size();

    int result = -3;
    std::string error;
    const qint64 worstCase = jpegWorstCase(width, height);
    if (worstCase > kMaxWorkBuffer) {
        error = "image too large for the output buffer";
    } else {
        out.reserve(int(worstCase));
        std::shared_ptr<ISessionParts> rdp = m_session->sessionParts();
        if (!rdp)
            return false;
        // The compressor writes into the buffer's whole reserved room; the
        // length is set to the result afterwards.
        out.resize(out.capacity());
        result = m_session->imageCompressor().turbo_jpeg_compress(
            reinterpret_cast<unsigned char*>(out.data()), out.size(), width, height,
            reinterpret_cast<const unsigned int*>(pixels.constBits()), 4, pixels.bytesPerLine(), quality, error);
        if (result > 0 && result <= out.size()) {
            out.resize(result);
            return true;
        }
        if (result > 0) {
            error = "compressor reported " + std::to_string(result) + " bytes, more than the buffer holds";
            result = -3;
        }
    }

    out.resize(previousLength);
    m_session->socket().writeLog(QString::asprintf("performJpegCompression 1 turbo_jpeg_compress=%i (%i, %i)", result,
                                                   width, height));
    // The builder takes the instruction back whole when this leaves it, so
    // the buffer never holds an instruction without its image.
    traceStream() << StartOfDebugMessage("performJpegCompression", "ImagePayloads", __LINE__)
                  << "compression failed:" << QString::fromStdString(error) << EndOfSessionAssertion();
    return false;
}

bool MsgBuilder::performLz4Compression(const QImage& image)
{
    if (!m_writing)
        return false;
    const QImage pixels = screenPixels(image);
    const int width = pixels.width();
    const int height = pixels.height();
    const qint64 rowLength = 4 * qint64(width);
    const qint64 size = rowLength * height;

    // A side above 65535 would be sent as its low 16 bits, and the browser
    // would unpack the block into the wrong shape; the LZ4 block itself
    // cannot take more than LZ4_MAX_INPUT_SIZE bytes.
    if (width > kLz4MaxSide || height > kLz4MaxSide || size + kLz4HeaderBytes > LZ4_MAX_INPUT_SIZE) {
        m_session->socket().writeLog(
            QString::asprintf("performLz4Compression image too large for the LZ4 image format (%i, %i)", width,
                              height));
        traceStream() << StartOfDebugMessage("performLz4Compression", "ImagePayloads", __LINE__)
                      << "image too large for the LZ4 image format:" << width << height << EndOfSessionAssertion();
        return false;
    }

    const char* source = reinterpret_cast<const char*>(pixels.constBits());
    if (pixels.bytesPerLine() != rowLength) {
        // Padded rows: the payload holds only the pixels of each row.
        QByteArray& scratch = m_session->output().pixelScratch();
        scratch.reserve(int(size));
        scratch.resize(int(size));
        char* packed = scratch.data();
        for (int y = 0; y < height; ++y)
            std::memcpy(packed + y * rowLength, pixels.constScanLine(y), size_t(rowLength));
        source = scratch.constData();
    }

    QByteArray& out = m_session->output().lz4Buffer();
    const int bound = LZ4_compressBound(int(size + kLz4HeaderBytes));
    out.reserve(bound);
    out.resize(out.capacity());
    char* dst = out.data();
    int compressed;
    if (size == 0) {
        // An empty block is a single token with no literals.
        dst[kLz4HeaderBytes] = 0;
        compressed = 1;
    } else {
        compressed = LZ4_compress_default(source, dst + kLz4HeaderBytes, int(size), out.size() - kLz4HeaderBytes);
    }
    if (compressed <= 0) {
        // Cannot happen with room for the worst case; never send a payload
        // whose block is missing.
        out.resize(0);
        traceStream() << StartOfDebugMessage("performLz4Compression", "ImagePayloads", __LINE__)
                      << "LZ4 compression failed:" << width << height << EndOfSessionAssertion();
        return false;
    }
    dst[0] = 'L';
    dst[1] = 'Z';
    dst[2] = char(width & 0xFF);
    dst[3] = char((width >> 8) & 0xFF);
    dst[4] = char(height & 0xFF);
    dst[5] = char((height >> 8) & 0xFF);
    out.resize(kLz4HeaderBytes + compressed);
    return true;
}
