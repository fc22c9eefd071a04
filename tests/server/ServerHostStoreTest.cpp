// The stores a host fills, through the running server's wiring: a scripted
// host sends its channel messages over loopback into the real RDP session
// and its channel manager, and each test looks at what the log holds at the
// default level, how much heap the session keeps afterwards, and whether
// the session goes on drawing.

#include "HostFaultFixture.h"

#include "channels/clipboard/Cliprdr.h"
#include "channels/framework/ChannelConstants.h"
#include "channels/sound/Rdpsnd.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STORE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STORE_TEST_ASAN 1
#endif
#ifdef STORE_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using hostfault::HostFaultTest;

// Heap bytes in use by the process now.
size_t heapInUse()
{
#ifdef STORE_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

constexpr uint32_t kChannelFlagFirst = 0x01;
constexpr uint32_t kChannelFlagLast = 0x02;
// Chunk data of one host PDU: within the two-byte form of the MCS user
// data length (below 16 KiB) with the headers around it.
constexpr int kChunkBytes = 16000;

class HostStores : public HostFaultTest {
protected:
    // The session connected and activated, with `more` setup lines.
    void start(const QString& more = QString())
    {
        connect(more);
        ASSERT_TRUE(activate()) << report().toStdString();
    }

    uint16_t channelId(const char* name) const
    {
        for (const rdpChannelDef& c : rdp().context()->channels->staticChannels())
            if (c.name == name)
                return c.channelId;
        return 0;
    }
    // One chunk of a static channel message (MS-RDPBCGR 2.2.6.1.1: the
    // whole message's length and the chunk's flags, then its data).
    HostPdu chunk(const char* name, uint32_t total, uint32_t flags, const QByteArray& data) const
    {
        return HostPdu::secured(le32(total) + le32(flags) + data, channelId(name));
    }
    // The first `sent` bytes of a message of `total` bytes, in chunks.
    QVector<HostPdu> unfinished(const char* name, uint32_t total, int sent) const
    {
        QVector<HostPdu> out;
        for (int at = 0; at < sent; at += kChunkBytes) {
            const int size = std::min(kChunkBytes, sent - at);
            out << chunk(name, total, at == 0 ? kChannelFlagFirst : 0, QByteArray(size, '\x5A'));
        }
        return out;
    }
    // A whole message, in chunks.
    QVector<HostPdu> whole(const char* name, const QByteArray& message) const
    {
        QVector<HostPdu> out;
        for (int at = 0; at < message.size() || at == 0; at += kChunkBytes) {
            const uint32_t flags = (at == 0 ? kChannelFlagFirst : 0) |
                                   (at + kChunkBytes >= message.size() ? kChannelFlagLast : 0);
            out << chunk(name, uint32_t(message.size()), flags, message.mid(at, kChunkBytes));
        }
        return out;
    }

    // The host draws a square after what it sent: true once the browser's
    // picture shows it, so everything before it was handled and the
    // session still draws.
    bool drawsAfterIt()
    {
        const uint32_t rgb = 0x102030u + uint32_t(++m_marks) * 0x010101u;
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(8, 8, 16, 16, rgb)));
        return spin(
            [&] {
                tick();
                return picture().screen().pixel(12, 12) == (0xFF000000u | rgb);
            },
            20000);
    }

    int warningsWith(const QString& text) const { return log.warningsWith(text).size(); }

private:
    int m_marks = 0;
};

// Each static channel takes messages up to what it carries: an
// announcement above it is refused as its first chunk comes, with one line
// however often the host repeats it, and one at the limit is taken.
TEST_F(HostStores, EachStaticChannelRefusesAMessageAboveItsLimitOnce)
{
    start(QStringLiteral("audiomode:i:0\n"));
    const struct {
        const char* channel;
        uint32_t limit;
    } cases[] = {
        {"cliprdr", kMaxClipboardMessageBytes},
        {"rdpsnd", kMaxSoundMessageBytes},
        {"rdpdr", kMaxStaticMessageBytes},
        {"drdynvc", kMaxStaticMessageBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        ASSERT_NE(channelId(c.channel), 0) << "the session announces the channel";
        const QString refused = QStringLiteral("channel %1 : message of %2 bytes announced, more than the %3")
                                    .arg(QLatin1String(c.channel))
                                    .arg(c.limit + 1)
                                    .arg(c.limit);
        const QString anyRefused = QStringLiteral("channel %1 : message of").arg(QLatin1String(c.channel));
        for (int i = 0; i < 3; ++i)
            hostSends(chunk(c.channel, c.limit + 1, kChannelFlagFirst, QByteArray(100, '\x01')));
        hostSends(chunk(c.channel, c.limit, kChannelFlagFirst, QByteArray(100, '\x01')));
        ASSERT_TRUE(drawsAfterIt()) << report().toStdString();
        EXPECT_EQ(warningsWith(refused), 1) << report().toStdString();
        EXPECT_EQ(warningsWith(anyRefused), 1) << "the message at the limit is taken";
    }
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

// The unfinished messages of all static channels hold at most
// kMaxStaticHeldBytes together: a clipboard message of the largest size
// half sent (its buffer has grown to the whole message), then a sound
// message whose buffer would pass the rest is dropped with one line, and
// the heap keeps no more than the total.
TEST_F(HostStores, UnfinishedStaticMessagesHoldAtMostTheSessionsTotal)
{
    start(QStringLiteral("audiomode:i:0\n"));
    const QString passed = QStringLiteral("the unfinished messages of all static channels would hold more than %1")
                               .arg(kMaxStaticHeldBytes);
    const size_t before = heapInUse();
    hostSends(unfinished("cliprdr", kMaxClipboardMessageBytes, 16 * 1024 * 1024 + kChunkBytes));
    hostSends(unfinished("rdpsnd", kMaxSoundMessageBytes, 4 * 1024 * 1024 + kChunkBytes));
    hostSends(unfinished("rdpsnd", kMaxSoundMessageBytes, 4 * 1024 * 1024 + kChunkBytes));
    ASSERT_TRUE(drawsAfterIt()) << report().toStdString();
    const size_t after = heapInUse();
    EXPECT_EQ(warningsWith(passed), 1) << report().toStdString();
    EXPECT_LT(after, before + kMaxStaticHeldBytes + 2 * 1024 * 1024)
        << "held " << (after - before) / 1024 << " KiB";
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

// A host's clipboard Format List keeps kMaxHostFormats formats: a list of
// 100,000 leaves no more than a small map behind, with one line for the
// episode (a second long list adds none; after a list within the limit, a
// long one is told again). The text format at its start is still offered
// to the browser.
TEST_F(HostStores, AHostsFormatListKeepsItsLimit)
{
    start();
    const int count = 100000;
    QByteArray formats = le32(CF_UNICODETEXT) + QByteArray(32, '\0');
    for (int i = 1; i < count; ++i)
        formats += le32(0xC000u + uint32_t(i)) + QByteArray("F\0o\0r\0m\0a\0t\0", 12) + QByteArray(20, '\0');
    const QByteArray longList = le16(CB_FORMAT_LIST) + le16(0) + le32(uint32_t(formats.size())) + formats;
    const QByteArray shortList =
        le16(CB_FORMAT_LIST) + le16(0) + le32(36) + le32(CF_UNICODETEXT) + QByteArray(32, '\0');
    const QString capped = QStringLiteral("clipboard format list of more than %1 formats").arg(kMaxHostFormats);

    const size_t before = heapInUse();
    hostSends(whole("cliprdr", longList));
    ASSERT_TRUE(drawsAfterIt()) << report().toStdString();
    const size_t after = heapInUse();
    EXPECT_LT(after, before + 2 * 1024 * 1024) << "held " << (after - before) / 1024 << " KiB";
    EXPECT_EQ(warningsWith(capped), 1) << report().toStdString();
    EXPECT_TRUE(browserGot("text/plain")) << "the host's text is offered";

    hostSends(whole("cliprdr", longList));
    ASSERT_TRUE(drawsAfterIt());
    EXPECT_EQ(warningsWith(capped), 1) << "one line for the episode";
    hostSends(whole("cliprdr", shortList));
    hostSends(whole("cliprdr", longList));
    ASSERT_TRUE(drawsAfterIt());
    EXPECT_EQ(warningsWith(capped), 2) << "a new episode is told";
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

// MS-RDPEA 2.2.2.1: the Server Audio Formats PDU, its formats after the
// fixed fields.
QByteArray soundFormats(int count, const QByteArray& formats)
{
    return bytes({0x07, 0x00}) + le16(0) + QByteArray(14, '\0') + le16(uint32_t(count)) + bytes({0}) + le16(6) +
           bytes({0}) + formats;
}
// 44.1 kHz stereo 16-bit PCM with `extra` bytes after it.
QByteArray pcmFormat(int extra)
{
    return le16(1) + le16(2) + le32(44100) + le32(176400) + le16(4) + le16(16) + le16(uint32_t(extra)) +
           QByteArray(extra, '\x11');
}

// The host's sound formats keep at most kMaxSoundFormats formats with at
// most kMaxSoundFormatExtraBytes extra bytes each: a list of formats with
// large extra bytes leaves none of them held, and a list of more formats
// is read up to the limit; one line each.
TEST_F(HostStores, TheHostsSoundFormatsKeepTheirLimits)
{
    QByteArray large;
    for (int i = 0; i < 100; ++i)
        large += pcmFormat(60000);
    QByteArray many;
    for (int i = 0; i < kMaxSoundFormats + 500; ++i)
        many += pcmFormat(0);
    const struct {
        const char* name;
        QByteArray pdu;
        QString warning;
        size_t heldAtMost;
    } cases[] = {
        {"large extra bytes", soundFormats(101, pcmFormat(0) + large),
         QStringLiteral("100 formats left out, their extra bytes pass %1 bytes").arg(kMaxSoundFormatExtraBytes),
         1024 * 1024},
        {"more formats than kept", soundFormats(kMaxSoundFormats + 500, many),
         QStringLiteral("500 formats after the first %1 left out").arg(kMaxSoundFormats), 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(QStringLiteral("audiomode:i:0\n"));
        const size_t before = heapInUse();
        hostSends(whole("rdpsnd", c.pdu));
        ASSERT_TRUE(drawsAfterIt()) << report().toStdString();
        const size_t after = heapInUse();
        EXPECT_LT(after, before + c.heldAtMost) << "held " << (after - before) / 1024 << " KiB";
        EXPECT_EQ(warningsWith(c.warning), 1) << report().toStdString();
        EXPECT_EQ(state(), QStringLiteral("Connected"));
        browser.reset();
    }
}

} // namespace
