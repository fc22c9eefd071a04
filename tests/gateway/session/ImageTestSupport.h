#pragma once

// A session whose RDP session has a scripted JPEG compressor, and helpers
// that take image payloads back out of the instructions.

#include "SessionFakes.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <lz4.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace imagetest {

struct JpegCall {
    int width;
    int height;
    int bytesPerPixel;
    int bytesPerLine;
    int quality;
    int capacity;
};

// Writes a JPEG-shaped file of jpegLength bytes (SOI, filler, EOI), or fails
// as told. It reads every pixel it is given, so a wrong pointer or row
// length shows under the address sanitizer.
class CannedJpegSession : public sessiontest::FakeRdpSession {
public:
    int turbo_jpeg_compress(unsigned char* destination, int capacity, int width, int height,
                            const unsigned int* pixels, int bytesPerPixel, int bytesPerLine, int quality,
                            std::string& error) override
    {
        calls.push_back(JpegCall{width, height, bytesPerPixel, bytesPerLine, quality, capacity});
        if (result) {
            error = errorText;
            return *result;
        }
        unsigned sum = 0;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pixels);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * bytesPerPixel; ++x)
                sum += bytes[size_t(y) * bytesPerLine + x];
        pixelSum = sum;
        if (capacity < jpegLength || jpegLength < 4) {
            error = "room";
            return -3;
        }
        destination[0] = 0xFF;
        destination[1] = 0xD8;
        std::fill(destination + 2, destination + jpegLength - 2, 0xAB);
        destination[jpegLength - 2] = 0xFF;
        destination[jpegLength - 1] = 0xD9;
        return jpegLength;
    }

    int jpegLength = 2000;
    // When set, every compression returns it with errorText.
    std::optional<int> result;
    std::string errorText = "scripted failure";
    std::vector<JpegCall> calls;
    unsigned pixelSum = 0;
};

struct Payload {
    QByteArray mime;
    QByteArray bytes;
    bool binary = false;
};

// The JSON list of a buffer as the output code closes it.
inline QJsonArray closedList(QByteArray buffer)
{
    if (buffer.isEmpty())
        return QJsonArray();
    // A frame buffer is still open: its last instruction ends in ",".
    if (buffer.endsWith(',')) {
        buffer.chop(1);
        buffer.append(']');
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(buffer, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << buffer.constData();
    return document.array();
}

// One payload argument: a "^"/"$" reference takes the next binary message.
inline Payload payloadOf(const QString& argument, QList<sessiontest::SentFrame>& binaries)
{
    Payload payload;
    const QByteArray text = argument.toUtf8();
    if (text.startsWith('^') || text.startsWith('$')) {
        payload.binary = true;
        payload.mime = text.mid(1);
        EXPECT_FALSE(binaries.isEmpty()) << "reference without its binary message";
        if (!binaries.isEmpty())
            payload.bytes = binaries.takeFirst().bytes;
        return payload;
    }
    const int comma = text.indexOf(";base64,");
    EXPECT_TRUE(text.startsWith("data:") && comma > 0) << text.left(40).constData();
    payload.mime = text.mid(5, comma - 5);
    payload.bytes = QByteArray::fromBase64(text.mid(comma + 8));
    return payload;
}

// Deterministic pictures, 0xAARRGGBB.
inline QImage noiseImage(int width, int height, unsigned seed = 7)
{
    QImage image(width, height, QImage::Format_ARGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random();
    }
    return image;
}

inline QImage flatImage(int width, int height, QRgb colour = 0xFF3366CCu)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

inline int lz4PayloadSize(const QImage& image)
{
    const int size = image.sizeInBytes();
    std::vector<char> out(LZ4_compressBound(size));
    return 6 + LZ4_compress_default(reinterpret_cast<const char*>(image.constBits()), out.data(), size,
                                    int(out.size()));
}

// A 64 x 64 image (above the always-LZ4 size) whose LZ4 image payload is
// exactly target bytes: random bytes first, zeros after; a null image when
// no prefix length hits the target.
inline QImage imageWithLz4Payload(int target)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    std::mt19937 random(11);
    std::vector<unsigned char> noise(image.sizeInBytes());
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(random());
    for (int prefix = 0; prefix < int(noise.size()); ++prefix) {
        image.fill(0);
        std::copy(noise.begin(), noise.begin() + prefix, image.bits());
        const int size = lz4PayloadSize(image);
        if (size == target)
            return image;
        if (size > target + 64)
            break;
    }
    return QImage();
}

// A session whose RDP session has the scripted compressor.
class ImageSession : public sessiontest::SessionFixture {
protected:
    ImageSession() { rdp = jpeg; }

    void configure(int quality, int losslessType, bool lz4Images, bool binaryFrames = true)
    {
        jpeg->imageQuality = quality;
        jpeg->losslessType = losslessType;
        jpeg->setup.imageCompression = lz4Images ? QStringLiteral("lz4") : QString();
        jpeg->setup.textOnly = binaryFrames ? 0 : 1;
        session->SetInfo();
    }

    // The RDP session goes away; the fixture lets go of it too.
    void dropRdp()
    {
        jpeg.reset();
        dropRdpSession();
    }

    // Writes one frame instruction whose only argument is what write adds,
    // and returns that argument as a payload.
    Payload framePayload(const std::function<void(MsgBuilder&)>& write)
    {
        session->frameBuffer().clear();
        socketLog->pending.clear();
        {
            DisplayMsgBuilder builder(session, "Image", "I", true, false);
            write(builder);
        }
        const QJsonArray list = closedList(session->frameBuffer());
        EXPECT_EQ(list.size(), 3);
        const QJsonArray arguments = list.at(2).toArray();
        EXPECT_EQ(arguments.size(), 1);
        QList<sessiontest::SentFrame> binaries = socketLog->pending;
        Payload payload = payloadOf(arguments.at(0).toString(), binaries);
        EXPECT_TRUE(binaries.isEmpty()) << "binary message without a reference";
        return payload;
    }

    std::shared_ptr<CannedJpegSession> jpeg = std::make_shared<CannedJpegSession>();
};

} // namespace imagetest
