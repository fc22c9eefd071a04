// The clipboard channel between a host and the browser: the start-up
// handshake, the host's format lists and data, the browser's text, what is
// ignored, and PDUs cut short.

#include "ChannelTestSupport.h"

#include "channels/clipboard/Cliprdr.h"
#include "channels/framework/AddinTable.h"

#include <QFile>

namespace {

using namespace chantest;

// Reads a PDU kept as hex text. Lines that start with # are notes, the others are joined, and
// fromHex skips characters that are not hex digits, such as spaces. A file that does not open
// fails the test and yields no bytes.
QByteArray vector(const char* name) {
    QFile file(QStringLiteral(CLIPRDR_VECTORS_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QByteArray hex;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#'))
            hex += line;
    return QByteArray::fromHex(hex);
}

// Puts the 8-byte header before a body: type, flags and length, all little-endian. The length
// counts the body alone, so an empty body gives 0.
QByteArray pdu(uint16_t type, uint16_t flags, const QByteArray& body) {
    return le16(type) + le16(flags) + le32(uint32_t(body.size())) + body;
}

class Clipboard : public ChannelFixture {
protected:
    // The order matters: the provider must be known before the addin is loaded by name, and the
    // addin must be loaded before connect(). What connecting wrote to the browser is then cleared,
    // so each test starts from nothing.
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        rdp->settings()->RedirectClipboard = true;
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"cliprdr"}));
        ASSERT_NE(manager->clipboardChannel(), nullptr);
        // The cast is not checked at run time; it holds because cliprdr, loaded just above, is
        // what registered as the clipboard.
        plugin = static_cast<cliprdrPlugin*>(manager->clipboardChannel());
        connect();
        clearWritten();
    }
    // Delivers a PDU as a single chunk: 0x03 sets both the first and the last flag. The result
    // tells whether the channel accepted it.
    bool host(const QByteArray& bytes) { return receive(1004, channelPdu(uint32_t(bytes.size()), 0x03, bytes)); }
    // What the client sent on the channel, one message per entry.
    QVector<QByteArray> replies() {
        QVector<QByteArray> out;
        QByteArray message;
        // Puts chunks back together: flag 0x01 starts a message and 0x02 completes it. A message
        // whose last chunk was not sent is left out.
        for (const SentChunk& c : sentChunks()) {
            if (c.flags & 0x01)
                message.clear();
            message += c.data;
            if (c.flags & 0x02)
                out.append(message);
        }
        // Draining here makes each call return what was sent since the one before, so an empty
        // result means nothing new.
        rdpSession->host.sent.clear();
        return out;
    }
    QList<QByteArray> browser() {
        QList<QByteArray> out = browserTexts();
        clearWritten();
        return out;
    }

    cliprdrPlugin* plugin = nullptr;
    // Type 2 is a format list; with no body it offers nothing.
    const QByteArray emptyFormatList = pdu(2, 0, {});
    // Type 3 answers a format list, and flag 1 means success. Flag 2, used further down, means
    // failure.
    const QByteArray listResponse = pdu(3, 1, {});
};

TEST_F(Clipboard, RegistersAsTheConnectionsClipboard) {
    EXPECT_EQ(manager->staticChannels()[0].name, QByteArray("cliprdr"));
    EXPECT_EQ(manager->staticChannels()[0].options, 0xC0A00000u);
}

// The client's answer needs both host PDUs. Capabilities are stored silently, and Monitor Ready
// then releases the client's own capabilities and an empty format list.
TEST_F(Clipboard, CapabilitiesThenMonitorReady) {
    EXPECT_TRUE(host(vector("server-capabilities.hex")));
    EXPECT_TRUE(replies().isEmpty()) << "nothing before Monitor Ready";
    EXPECT_TRUE(host(vector("server-monitor-ready.hex")));
    // One general capability set: a count of 1, then type 1, length 12, version 2 and no flags.
    // That is 16 bytes of body and 8 of header.
    const QByteArray caps = pdu(7, 0, bytes({1, 0, 0, 0, 1, 0, 12, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(caps.size(), 24);
    EXPECT_EQ(replies(), (QVector<QByteArray>{caps, emptyFormatList}));

    // Once per connection; a second Monitor Ready sends another empty list.
    EXPECT_TRUE(host(vector("server-capabilities.hex")));
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_TRUE(host(vector("server-monitor-ready.hex")));
    EXPECT_EQ(replies(), QVector<QByteArray>{emptyFormatList});
    EXPECT_TRUE(browser().isEmpty());
}

// The two host PDUs may come in the wrong order. The client's capabilities then go out when the
// host's arrive.
TEST_F(Clipboard, MonitorReadyWithoutCapabilitiesSendsNothing) {
    EXPECT_TRUE(host(vector("server-monitor-ready.hex")));
    EXPECT_TRUE(replies().isEmpty());
    // Capabilities after Monitor Ready: ours go out, no empty list follows.
    EXPECT_TRUE(host(vector("server-capabilities.hex")));
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].left(2), le16(7));
}

TEST_F(Clipboard, CapabilitySetsCutShortEndThePdu) {
    // Monitor Ready goes first, so capabilities that were accepted would be answered at once. No
    // reply in the loop therefore means that none were taken.
    host(vector("server-monitor-ready.hex"));
    LogCapture log;
    // A set's length includes its own 4-byte header, so 2 is too short, and 40 runs past the 8
    // bytes that are there. The last row promises three sets and brings one.
    const struct {
        const char* label;
        QByteArray body;
    } cases[] = {
        {"no sets header", bytes({1})},
        {"set shorter than its header", bytes({1, 0, 0, 0, 1, 0, 2, 0})},
        {"set past the PDU", bytes({1, 0, 0, 0, 1, 0, 40, 0, 2, 0, 0, 0})},
        {"more sets than bytes", bytes({3, 0, 0, 0, 2, 0, 4, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(host(pdu(7, 0, c.body)));
        EXPECT_FALSE(plugin->serverCapabilitiesReceived);
        EXPECT_TRUE(replies().isEmpty());
    }
    // Comes from the last row, whose single set has type 2. Being unknown does not end the PDU;
    // running out of bytes does.
    EXPECT_TRUE(log.contains(QStringLiteral("unknown cliprdr capability set: 2")));
    // A whole general set after an unknown one is taken.
    EXPECT_TRUE(host(pdu(7, 0, bytes({2, 0, 0, 0, 9, 0, 6, 0, 0, 0, 1, 0, 12, 0, 2, 0, 0, 0, 0, 0, 0, 0}))));
    // The unknown set of type 9 gives its length as 6, so the reader steps over 6 bytes and finds
    // the general set behind it.
    EXPECT_TRUE(plugin->serverCapabilitiesReceived);
    EXPECT_EQ(replies().size(), 1);
}

TEST_F(Clipboard, HostFormatListsAnnounceOnlyText) {
    // Each entry is a 4-byte format id and a fixed 32-byte name, 36 bytes in all.
    const QByteArray noName(32, '\0');
    // The name is 11 characters, 22 bytes in UTF-16, and is padded with NULs to the fixed width.
    const QByteArray html = utf16(QStringLiteral("HTML Format")).leftJustified(32, '\0');
    const struct {
        const char* label;
        QByteArray body;
        bool text;
    } cases[] = {
        {"empty", {}, false},
        {"non-text formats", le32(1) + noName + le32(0xC004) + html, false},
        {"text twice", le32(13) + noName + le32(13) + noName + le32(1) + noName, true},
        {"text after a cut entry is never read", le32(1) + noName + le32(13) + QByteArray(31, '\0'), false},
    };
    // The host gets its answer whatever the list holds, while the browser hears of it when text is
    // offered. Text listed twice is announced once. In the last row the text entry is 35 bytes,
    // one short of whole, so it does not count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(host(pdu(2, 0, c.body)));
        EXPECT_EQ(replies(), QVector<QByteArray>{listResponse}) << "always answered with success";
        EXPECT_EQ(browser(), c.text ? QList<QByteArray>{R"(["B","FL",["text/plain"],"!"])"} : QList<QByteArray>{});
    }
    host(pdu(2, 0, le32(0xC004) + html));
    // The 32-byte short name as it stands, one trailing NUL dropped.
    EXPECT_TRUE(plugin->hostFormats.value(0xC004).startsWith(QStringLiteral("HTML Format\0")));
}

TEST_F(Clipboard, BrowserPastesHostText) {
    // The format id marks a request as outstanding. A data response that comes without it is
    // dropped, as checked further down.
    plugin->setRequestedFormatId(CF_UNICODETEXT);
    plugin->cliprdr_send_format_data_request(CF_UNICODETEXT);
    EXPECT_EQ(replies(), QVector<QByteArray>{vector("paste-format-data-request.hex")});
    EXPECT_TRUE(host(vector("paste-format-data-response.hex")));
    // Taken before browser(), which clears what was written. The text arrives without its
    // terminating NUL.
    EXPECT_EQ(browserBinaries(), QList<QByteArray>{"hello world"});
    EXPECT_EQ(browser(), QList<QByteArray>{R"(["B","D",["$text/plain"],"!"])"});
    EXPECT_EQ(plugin->requestedFormatId, 0u);

    // No request outstanding: dropped.
    host(vector("paste-format-data-response.hex"));
    EXPECT_TRUE(browser().isEmpty());
    // A failed response clears the request, nothing to the browser.
    plugin->setRequestedFormatId(CF_UNICODETEXT);
    // Flag 2 marks the response as failed.
    host(pdu(5, 2, {}));
    EXPECT_EQ(plugin->requestedFormatId, 0u);
    EXPECT_TRUE(browser().isEmpty());
}

TEST_F(Clipboard, HostPastesBrowserText) {
    EXPECT_TRUE(host(pdu(4, 0, le32(1))));
    EXPECT_EQ(replies(), QVector<QByteArray>{pdu(5, 2, {})}) << "not text: refused at once";
    EXPECT_TRUE(browser().isEmpty());

    // Format 13 is Unicode text. The request is passed on to the browser, and the host gets its
    // answer when the browser's data comes.
    EXPECT_TRUE(host(pdu(4, 0, le32(13))));
    EXPECT_TRUE(replies().isEmpty()) << "the host waits for the browser";
    EXPECT_EQ(browser(), QList<QByteArray>{R"(["B","FR",["text/plain"],"!"])"});

    // Two characters and the terminator make the 6 bytes that the expected header states.
    const QByteArray ab = utf16z(QStringLiteral("ab"));
    plugin->cliprdr_send_format_data_response(ab.constData(), uint32_t(ab.size()));
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({5, 0, 1, 0, 6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0})});
    plugin->cliprdr_send_format_data_response(nullptr, 0);
    plugin->cliprdr_send_format_data_response(ab.constData(), 0);
    // The buffer holds 6 bytes, so this size has to be refused on the number alone, before
    // anything is read.
    plugin->cliprdr_send_format_data_response(ab.constData(), kMaxClipboardResponseBytes + 1);
    // Null data, no data and too much data each get a failure response, so the host is not left
    // waiting for an answer.
    EXPECT_EQ(replies(), (QVector<QByteArray>(3, pdu(5, 2, {}))));

    // The browser copies: the text format list goes out at once.
    plugin->cliprdr_send_text_format_list();
    EXPECT_EQ(replies(), QVector<QByteArray>{pdu(2, 0, le32(13) + QByteArray(32, '\0'))});
}

TEST_F(Clipboard, LargeTextCrossesChunking) {
    QString text;
    // Each round adds four UTF-16 units, so the text is 80000 units, or 160002 bytes with its
    // terminator.
    for (int i = 0; i < 20000; ++i)
        text += QChar(0x41 + i % 26) + QStringLiteral("\u00e9\r\n");
    const QByteArray utf16text = utf16z(text);
    plugin->cliprdr_send_format_data_response(utf16text.constData(), uint32_t(utf16text.size()));
    // Checked before replies(), which empties the list of chunks.
    EXPECT_GT(sentChunks().size(), 1);
    const QVector<QByteArray> sent = replies();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], pdu(5, 1, utf16text));
}

TEST_F(Clipboard, IgnoredAndDroppedPdus) {
    LogCapture log;
    // These types are known and accepted without an answer, unlike type 12 below, which is logged
    // as unknown.
    for (int type : {3, 6, 8, 9, 10, 11})
        EXPECT_TRUE(host(pdu(uint16_t(type), 0, bytes({1, 2, 3, 4}))));
    EXPECT_FALSE(log.contains(QStringLiteral("unknown msgType")));
    EXPECT_TRUE(host(pdu(12, 0, {})));
    EXPECT_TRUE(log.contains(QStringLiteral("unknown msgType 12")));
    // Five bytes cannot hold the 8-byte header. This is an error, whereas a whole header with a
    // short body is accepted and dropped.
    EXPECT_FALSE(host(bytes({2, 0, 0, 0, 0}))) << "shorter than its header";
    EXPECT_TRUE(host(pdu(4, 0, bytes({13, 0})))) << "a request without its whole format id";
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_TRUE(browser().isEmpty());

    // A dataLen past the received bytes reads only what came.
    EXPECT_TRUE(host(le16(2) + le16(0) + le32(1000) + le32(13) + QByteArray(32, '\0')));
    // The header claims 1000 bytes, but the 36 that came are one whole entry and are handled as
    // such.
    EXPECT_EQ(replies(), QVector<QByteArray>{listResponse});

    // The setting is looked at for each PDU, so switching it off in the middle of a connection
    // stops the channel. The request below would otherwise get a failure response.
    rdp->settings()->RedirectClipboard = false;
    EXPECT_FALSE(host(vector("server-monitor-ready.hex")));
    EXPECT_FALSE(host(pdu(4, 0, le32(1))));
    EXPECT_TRUE(replies().isEmpty());
}

}  // namespace
