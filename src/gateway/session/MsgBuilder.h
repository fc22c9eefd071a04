#pragma once

// Writes one outgoing instruction as JSON text straight into an output
// buffer of the browser session: the constructor writes the channel and the
// instruction name, the writers add the arguments in order, the destructor
// closes the argument list and, for an immediate instruction, has the session
// send it at once. An instruction is written whole or not at all.

#include "gateway/session/ChannelName.h"
#include "gateway/session/CodecInfo.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <exception>
#include <memory>
#include <type_traits>

class PortavoSession;
class QImage;
class QRecursiveMutex;

class MsgBuilder {
public:
    MsgBuilder(bool immediate, QByteArray& buffer, std::shared_ptr<PortavoSession> session,
               const ChannelName& channel, const char* longName, const char* shortName, bool lock);
    ~MsgBuilder();
    MsgBuilder(const MsgBuilder&) = delete;
    MsgBuilder& operator=(const MsgBuilder&) = delete;

    // A server-built name or token, written as a JSON string.
    void addByteArray(const QByteArray& bytes);
    // Any text, written as a JSON string in UTF-8 with every character that
    // JSON requires escaped.
    void addString(const QString& text);
    template <typename T>
    void addNumber(T value)
    {
        static_assert(std::is_integral<T>::value, "numbers only");
        if (!m_writing)
            return;
        m_buffer.append(QByteArray::number(static_cast<typename std::conditional<
                                               std::is_signed<T>::value, qlonglong, qulonglong>::type>(value)));
        m_buffer.append(',');
    }
    // x, y, width and height.
    MsgBuilder& operator<<(const QRect& rect);
    // Server-built JSON (true, false, an object of literals), unquoted.
    void addLiteral(const QByteArray& json);
    // A list inside the argument list; an empty one is written as null.
    void beginList();
    void endList();
    // The bytes as a separate binary message, referred to by "$mime"
    // (immediate) or "^mime" (frame).
    void addBinaryData(const QByteArray& data, const CodecInfo& codec);
    // A binary message when allowed and the session takes binary frames,
    // else an inline data URL.
    void addCodecData(const CodecInfo& codec, const QByteArray& data, bool allowBinary);
    // Appends data in Base64, as QByteArray::toBase64() writes it.
    static void appendBase64(QByteArray& out, const QByteArray& data);

    // Image payloads. Images are 32-bit 0xAARRGGBB;
    // other formats are converted first. An image that cannot be encoded
    // ends in a session assertion, and the instruction is taken back whole.
    // JPEG, PNG or LZ4 as the session's quality, lossless type and
    // LZ4-images switch decide; binary allowed.
    void addImage(const QImage& image, int quality);
    void addJpeg(const QImage& image, int quality);
    void addPng(const QImage& image, bool allowBinary);
    // LZ4 for small, lossless or highly compressible images, else JPEG. The
    // result shares a work buffer of the session; write it out before the
    // next image is encoded. Null when nothing could be encoded.
    QByteArray jpegOrLz4Data(const QImage& image, int quality, bool& isJpeg);
    // Into the session's JPEG/PNG buffer; false when the RDP session is gone.
    bool performJpegCompression(const QImage& image, int quality);
    // The LZ4 image payload ("LZ", width, height, one LZ4 block) into the
    // session's LZ4 buffer.
    bool performLz4Compression(const QImage& image);

    // False when the session or its RDP session was gone: nothing is written.
    bool isWriting() const { return m_writing; }

protected:
    PortavoSession* session() const { return m_session.get(); }
    // The session's immediate or frame buffer; a builder without a session
    // writes nothing, but still needs a buffer to refer to.
    static QByteArray& sessionBuffer(const std::shared_ptr<PortavoSession>& session, bool immediate);

private:
    void closeList();

    QRecursiveMutex* m_lock = nullptr;
    int m_binaryBytes = 0;
    int m_startSize;
    QString m_traceChannel;
    QString m_traceInstruction;
    const char* m_channelLong;
    const char* m_channelShort;
    const char* m_instructionLong;
    const char* m_instructionShort;
    // Held for the builder's life: the buffer belongs to the session.
    std::shared_ptr<PortavoSession> m_session;
    bool m_immediate;
    QByteArray& m_buffer;
    bool m_writing = false;
    int m_uncaught;
};
