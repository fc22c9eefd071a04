/*
 * Describes a payload format by strings joined once in the constructor, so the getters only hand
 * out references.
 */
#pragma once

#include <QByteArray>

// One kind of binary payload: codec name, MIME type and data-URL prefix.
class CodecInfo {
public:
    // "image" and "png" give "image/png" and "data:image/png;base64,".
    CodecInfo(const QByteArray& mediaType, const QByteArray& codec)
        : m_codec(codec), m_mime(mediaType + '/' + codec), m_dataUrl("data:" + m_mime + ";base64,") {}
    const QByteArray& codec() const { return m_codec; }
    const QByteArray& mime() const { return m_mime; }
    const QByteArray& dataUrlPrefix() const { return m_dataUrl; }

    static const CodecInfo& jpeg();
    static const CodecInfo& png();
    static const CodecInfo& lz4();
    static const CodecInfo& wav();
    static const CodecInfo& ogg();
    static const CodecInfo& mpeg();
    static const CodecInfo& plainText();
    static const CodecInfo& octetStream();

private:
    QByteArray m_codec;
    QByteArray m_mime;
    // Built from m_mime, so it must stay declared after it.
    QByteArray m_dataUrl;
};
