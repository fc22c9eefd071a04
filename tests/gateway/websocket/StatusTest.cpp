#include "gateway/websocket/PortavoStatus.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "gateway/websocket/ServerWebSocketLZ4Compressor.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <lz4.h>

#include <gtest/gtest.h>

namespace {

QString element(const QString& doc, const char* name)
{
    const QRegularExpression re(QStringLiteral("  <%1>(.*)</%1>\r\n").arg(QLatin1String(name)));
    const auto m = re.match(doc);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<missing>");
}

class PortavoStatusDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortavoStatus::ResetForTest();
        PortavoStatus::Filename = QStringLiteral("/usr/sbin/corvan-portavo");
    }
};

TEST_F(PortavoStatusDocument, InitialDocumentLayout)
{
    PortavoStatus::SetStart();
    PortavoStatus::Filename = QStringLiteral("/opt/a&b<c>/corvan-portavo");
    const QString doc = PortavoStatus::GetStatusDataString();
    EXPECT_TRUE(doc.startsWith(QStringLiteral("<Status>\r\n  <Version>9.2.2.59404</Version>\r\n  <BuildTime>")));
    EXPECT_TRUE(doc.endsWith(QStringLiteral("</LastConnectionTime>\r\n</Status>\r\n")));
    EXPECT_EQ(doc.count(QStringLiteral("\r\n")), 14);
    for (const char* counter : {"CountActiveSessions", "CountLoggedInSessions", "CountTotalSessions",
                                "CountSerializedLoginFailures", "CountSerializedLoginMaxWaitMs"})
        EXPECT_EQ(element(doc, counter), QStringLiteral("0")) << counter;
    EXPECT_EQ(element(doc, "Port"), QString());
    EXPECT_EQ(element(doc, "LastConnectionName"), QString());
    EXPECT_EQ(element(doc, "LastConnectionTime"), QString());
    EXPECT_EQ(element(doc, "Path"), QStringLiteral("/opt/a&amp;b&lt;c&gt;/corvan-portavo"));
    const QString start = element(doc, "StartTime");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(start).hasMatch())
        << start.toStdString();
    PortavoStatus::SetStart();
    EXPECT_EQ(element(PortavoStatus::GetStatusDataString(), "StartTime"), start);
}

TEST_F(PortavoStatusDocument, SessionCountersPortsAndName)
{
    unsigned short ports[] = {8080, 8443};
    PortavoStatus::SetPorts(ports, 1);
    EXPECT_EQ(element(PortavoStatus::GetStatusDataString(), "Port"), QStringLiteral("8080"));
    PortavoStatus::SetPorts(ports, 2);

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    PortavoStatus::IncreaseActiveSessionCount();
    PortavoStatus::IncreaseLoggedInSessionCount();
    PortavoStatus::SetConnectionName("Büro <1>");
    PortavoStatus::SetSerializedLoginWaitMs(30);
    PortavoStatus::SetSerializedLoginWaitMs(10);
    QString doc = PortavoStatus::GetStatusDataString();
    EXPECT_EQ(element(doc, "Port"), QStringLiteral("8080,8443"));
    EXPECT_EQ(element(doc, "CountActiveSessions"), QStringLiteral("1"));
    EXPECT_EQ(element(doc, "CountLoggedInSessions"), QStringLiteral("1"));
    EXPECT_EQ(element(doc, "CountSerializedLoginMaxWaitMs"), QStringLiteral("30"));
    EXPECT_EQ(element(doc, "LastConnectionName"), QStringLiteral("Büro &lt;1&gt;"));
    const QDateTime connected = QDateTime::fromString(element(doc, "LastConnectionTime"), Qt::ISODate);
    EXPECT_TRUE(connected.isValid());
    EXPECT_EQ(connected.timeSpec(), Qt::UTC);
    EXPECT_GE(connected, before);

    PortavoStatus::DecreaseLoggedInSessionCount();
    PortavoStatus::DecreaseActiveSessionCount();
    doc = PortavoStatus::GetStatusDataString();
    EXPECT_EQ(element(doc, "CountActiveSessions"), QStringLiteral("0"));
    EXPECT_EQ(element(doc, "CountLoggedInSessions"), QStringLiteral("0"));
    EXPECT_EQ(element(doc, "CountTotalSessions"), QStringLiteral("1"));
}

TEST_F(PortavoStatusDocument, GetStatusDataNeedsRoomForTheNul)
{
    // Non-ASCII text counts by its UTF-8 bytes.
    PortavoStatus::SetConnectionName("\xC3\xA4\xC3\xB6\xC3\xBC");
    const QByteArray utf8 = PortavoStatus::GetStatusDataString().toUtf8();
    const int needed = utf8.size() + 1;

    QByteArray small(needed - 1, 'x');
    EXPECT_EQ(PortavoStatus::GetStatusData(small.data(), small.size()), needed);
    EXPECT_EQ(small, QByteArray(needed - 1, 'x'));

    QByteArray exact(needed, 'x');
    EXPECT_EQ(PortavoStatus::GetStatusData(exact.data(), exact.size()), needed);
    EXPECT_EQ(exact, utf8 + QByteArray(1, '\0'));
}

TEST(WsLz4Packing, PackedSendUnpacksToTheFramesAndIsAnnounced)
{
    ServerWebSocket::LZ4Compressor packer(100000);
    struct Case {
        int size;
        int headerBytes;
    } cases[] = {{0, 2}, {40, 2}, {5000, 4}, {300000, 10}};
    for (const Case& c : cases) {
        QByteArray frames;
        for (int i = 0; frames.size() < c.size; ++i)
            frames.append(QByteArray::number(i * 7919 % 100003)).append(',');
        frames.truncate(c.size);
        if (c.size > 200000) { // incompressible, so the block is above 65535
            QRandomGenerator random(7);
            for (int i = 0; i < frames.size(); ++i)
                frames[i] = char(random.generate());
        }

        const QByteArray packed = packer.Compress(frames);
        ASSERT_FALSE(packed.isEmpty()) << c.size;
        ASSERT_EQ(quint8(packed[0]), 0x82);
        qint64 blockLength = quint8(packed[1]);
        int headerBytes = 2;
        if (blockLength == 126) {
            blockLength = (quint8(packed[2]) << 8) | quint8(packed[3]);
            headerBytes = 4;
        } else if (blockLength == 127) {
            blockLength = 0;
            for (int i = 0; i < 8; ++i)
                blockLength = (blockLength << 8) | quint8(packed[2 + i]);
            headerBytes = 10;
        }
        EXPECT_EQ(headerBytes, c.headerBytes) << c.size;
        QByteArray unpacked(c.size, '\0');
        ASSERT_EQ(LZ4_decompress_safe(packed.constData() + headerBytes, unpacked.data(), int(blockLength), c.size),
                  c.size);
        EXPECT_EQ(unpacked, frames);

        const QByteArray text = packAnnouncement(c.size);
        const QByteArray tail = packed.mid(headerBytes + int(blockLength));
        EXPECT_EQ(tail, QByteArray("\x81") + char(text.size()) + text) << c.size;
    }
    EXPECT_EQ(packAnnouncement(5000), QByteArray("[\"P\",\"P\",[\"$pack/lz4\",5000],\"!\"]"));
}

} // namespace
