// A host that repeats a channel message the client refuses costs one log
// line a run, not one a message: dynamic channel data for a channel that is
// not open, drdynvc commands that do not exist, clipboard PDUs of an
// unknown type or shorter than their header, sound PDUs cut short, graphics
// pipeline PDUs that do not parse or end before their length; and so does
// a browser that sends data for a channel it does not serve. The next
// message that is taken ends the run, so a later run is reported again;
// the session goes on.
#include "HostGraphicsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace hostgraphics;

namespace {

// CLIPRDR_HEADER (MS-RDPECLIP 2.2.1): type, flags, data length.
QByteArray clipboardPdu(uint16_t type, const QByteArray& body = QByteArray())
{
    return le16(type) + le16(0) + le32(uint32_t(body.size())) + body;
}

class ChannelFaultLog : public HostGraphicsTest {
protected:
    HostPdu onStatic(const char* name, const QByteArray& message)
    {
        return HostPdu::secured(channelChunk(message), staticChannelId(name));
    }
};

TEST_F(ChannelFaultLog, ARunOfRefusedChannelMessagesIsOneWarning)
{
    // A SolidFill of surface 1, and the same with four bytes its fields
    // do not use.
    const QByteArray fillBody = le16(1) + bytes({0x10, 0x20, 0x30, 0xFF}) + le16(1) + rect16(0, 0, 8, 8);
    const QByteArray fill = gfxPdu(0x0004, fillBody);
    const QByteArray longFill = gfxPdu(0x0004, fillBody + QByteArray(4, '\0'));
    const struct {
        const char* name;
        const char* warning;
        std::function<HostPdu()> refused;
        std::function<HostPdu()> taken;
    } cases[] = {
        {"data for a dynamic channel that is not open", "not found!",
         [&] { return onDrdynvc(bytes({0x30, 99, 1, 2, 3})); },
         [&] { return gfx(fill).front(); }},
        {"a drdynvc command that does not exist", "unknown drdynvc cmd",
         [&] { return onDrdynvc(bytes({0x70, 1})); },
         [&] { return gfx(fill).front(); }},
        {"a clipboard PDU of an unknown type", "unknown msgType",
         [&] { return onStatic("cliprdr", clipboardPdu(0x0040)); },
         [&] { return onStatic("cliprdr", clipboardPdu(0x0003)); }},
        {"a clipboard PDU shorter than its header", "clipboard PDU shorter than its header",
         [&] { return onStatic("cliprdr", bytes({0x02, 0x00, 0x00})); },
         [&] { return onStatic("cliprdr", clipboardPdu(0x0003)); }},
        {"a sound PDU shorter than its header", "sound PDU shorter than its header",
         [&] { return onStatic("rdpsnd", bytes({0x02, 0x00})); },
         [&] { return onStatic("rdpsnd", bytes({0x27, 0x00, 0x00, 0x00})); }},
        {"a pipeline PDU that does not parse", "Error while parsing GFX",
         [&] { return gfx(gfxPdu(0x0004, le16(1))).front(); },
         [&] { return gfx(fill).front(); }},
        {"a pipeline PDU longer than its fields", "Unexpected gfx pdu end:",
         [&] { return gfx(longFill).front(); },
         [&] { return gfx(fill).front(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activated(QStringLiteral("redirectclipboard:i:1\n"));
        openPipeline();
        handled();
        log.warnings.clear();
        for (int i = 0; i < 40; ++i)
            hostSends(c.refused());
        handled();
        EXPECT_EQ(log.warningsWith(QLatin1String(c.warning)).size(), 1) << report().toStdString();
        hostSends(c.taken());
        for (int i = 0; i < 40; ++i)
            hostSends(c.refused());
        handled();
        EXPECT_EQ(log.warningsWith(QLatin1String(c.warning)).size(), 2) << report().toStdString();
        EXPECT_EQ(state(), QStringLiteral("Connected"));
    }
}

TEST_F(ChannelFaultLog, ARunOfBrowserDataForChannelsItDoesNotServeIsOneWarning)
{
    activated();
    const auto channelData = [&](const char* verb, const QJsonValue& channel) {
        browser->processBinary(QByteArray("data"));
        const QJsonArray instruction{QStringLiteral("p"), QString::fromLatin1(verb),
                                     QJsonArray{channel, QStringLiteral("$application/octet-stream")}};
        browser->processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
    };
    log.warnings.clear();
    for (int i = 0; i < 40; ++i) {
        channelData("i", staticChannelId("rdpsnd"));
        channelData("n", QStringLiteral("cliprdr"));
        channelData("y", 5);
    }
    handled();
    EXPECT_EQ(log.warningsWith(QStringLiteral("which the browser does not serve: dropped")).size(), 1)
        << report().toStdString();
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

} // namespace
