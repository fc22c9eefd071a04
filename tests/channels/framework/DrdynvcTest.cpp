// The dynamic channels over "drdynvc": the PDU reader against the
// published samples and malformed PDUs, the capability answer, channel
// creation, fragmented data both ways, the write error state, closing and
// the manager's limits and teardown.

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/Dvcman.h"
#include "channels/framework/DvcmanChannel.h"

#include <QFile>

#include <iterator>

namespace {

using namespace chantest;

// A line that starts with '#' is skipped and the others are joined before decoding.
// QByteArray::fromHex skips characters that are not hex digits, so spaces and line ends do no
// harm. A file that will not open marks the test as failed but still returns an empty array, so
// callers go on with no bytes.
QByteArray vector(const char* name) {
    QFile file(QStringLiteral(DVC_VECTORS_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QByteArray hex;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.startsWith('#'))
            hex += line;
    return QByteArray::fromHex(hex);
}

// ---- a recording dynamic channel plugin --------------------------------------------------

// Everything the test plugins of one test saw.
struct DvcLog {
    QVector<QPair<uint32_t, QByteArray>> data;  // channel id, message
    QVector<uint32_t> opened, closed;
    int initialized = 0;
    int terminated = 0;
    int withSettings = 0;  // entry functions handed the connection's settings
    // Cleared by a test to make the plugin turn down new channels. It is read at each connection,
    // so a change affects later create requests and leaves open channels alone.
    bool accept = true;
    int dataAnswer = 0;
    QVector<IWTSVirtualChannel*> channels;
};
// The callbacks below capture nothing, so this pointer is their way to the log of the running
// test. It has to be set before a plugin is loaded and stay set until the last channel and plugin
// are gone, because they write through it without a null check.
DvcLog* g_log = nullptr;

// One is allocated for each accepted channel and deletes itself in OnClose. It carries the channel
// because the callbacks receive only the callback object and need the id for the log.
struct TestChannelCallback : IWTSVirtualChannelCallback {
    IWTSVirtualChannel* channel = nullptr;
};

struct TestListenerCallback : IWTSListenerCallback {};

// Allocated by testEntry and deleted by its own Terminated. The name and the listener callback are
// members because their addresses are passed to CreateListener, and a local of Initialize would be
// gone once that returns.
struct TestPlugin : IWTSPlugin {
    QByteArray channelName;
    TestListenerCallback listenerCallback;
};

// An unchecked downcast: it holds only for channels the dynamic channel manager made, which are
// DVCMAN_CHANNEL objects.
uint32_t idOf(IWTSVirtualChannel* channel) {
    return static_cast<DVCMAN_CHANNEL*>(channel)->channelId;
}

// The add-in's row supplies both names. For {"test", "testdvc"}, value(0) registers the plugin as
// "test" and value(1) makes "testdvc" the channel it listens for. Nothing listens yet when this
// returns; that happens in Initialize. A row without a second entry gives an empty channel name,
// as QStringList::value does not fail on a missing index.
int testEntry(IDRDYNVC_ENTRY_POINTS* entryPoints) {
    auto* plugin = new TestPlugin();
    if (entryPoints->settings.lock())
        ++g_log->withSettings;
    const QStringList* args = entryPoints->GetPluginData(entryPoints);
    plugin->channelName = args->value(1).toLatin1();
    plugin->Initialize = [](IWTSPlugin* base, IWTSVirtualChannelManager* manager) {
        auto* self = static_cast<TestPlugin*>(base);
        ++g_log->initialized;
        self->listenerCallback.OnNewChannelConnection = [](IWTSListenerCallback*, IWTSVirtualChannel* channel,
                                                           const uint8_t*, int* accept,
                                                           IWTSVirtualChannelCallback** out) {
            // The refusal travels through accept while the return value stays 0. No callback is
            // allocated on this path, since no OnClose would come to delete it.
            if (!g_log->accept) {
                *accept = 0;
                return 0;
            }
            auto* callback = new TestChannelCallback();
            callback->channel = channel;
            callback->OnDataReceived = [](IWTSVirtualChannelCallback* cb, uint32_t size, const uint8_t* data) {
                auto* c = static_cast<TestChannelCallback*>(cb);
                g_log->data.append({idOf(c->channel), QByteArray(reinterpret_cast<const char*>(data), int(size))});
                return g_log->dataAnswer;
            };
            callback->OnOpen = [](IWTSVirtualChannelCallback* cb) {
                g_log->opened.append(idOf(static_cast<TestChannelCallback*>(cb)->channel));
                return 0;
            };
            // The id is read and the channel taken off the list before the delete. The callback
            // object is gone afterwards, so nothing may touch cb or c below that point.
            callback->OnClose = [](IWTSVirtualChannelCallback* cb) {
                auto* c = static_cast<TestChannelCallback*>(cb);
                g_log->closed.append(idOf(c->channel));
                g_log->channels.removeAll(c->channel);
                delete c;
                return 0;
            };
            g_log->channels.append(channel);
            *out = callback;
            return 0;
        };
        return manager->CreateListener(manager, self->channelName.constData(), 0, &self->listenerCallback, nullptr);
    };
    // The plugin frees itself here, and its listener callback goes with it, so the caller must not
    // use either after this returns.
    plugin->Terminated = [](IWTSPlugin* base) {
        ++g_log->terminated;
        delete static_cast<TestPlugin*>(base);
        return 0;
    };
    // The Latin-1 copy of the name is a temporary that lives until the end of this statement, so
    // the pointer is good only during the call.
    return entryPoints->RegisterPlugin(entryPoints, args->value(0).toLatin1().constData(), plugin);
}

// The built-in table, and "test..." for the recording plugin.
rdpAddinEntry testProvider(const QString& name, const QString& subsystem, const QString& type, uint32_t flags) {
    // The match is on the prefix, so "test2" gets the recording plugin as well and one connection
    // can load it twice under two names. A name such as "nosuch" falls through to the built-in
    // table.
    if (name.startsWith(QLatin1String("test"))) {
        rdpAddinEntry entry;
        entry.dvcPlugin = &testEntry;
        return entry;
    }
    return rdpc_channels_load_static_addin_entry(name, subsystem, type, flags);
}

// ---- the fixture -------------------------------------------------------------------------------

class Drdynvc : public ChannelFixture {
protected:
    // The order matters: the base fixture comes first because the manager is used below, and the
    // log pointer and the provider are in place before an add-in is loaded.
    void SetUp() override {
        ChannelFixture::SetUp();
        g_log = &log;
        rdpc_register_addin_provider(&testProvider, 0);
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));
        plugin = manager->drdynvc;
        ASSERT_NE(plugin, nullptr);
    }
    // The log pointer is cleared last, because plugins that go down with the base fixture still
    // report their closing through it.
    void TearDown() override {
        ChannelFixture::TearDown();
        g_log = nullptr;
    }

    // The dynamic add-ins the connection loads, then the connection up.
    void start(const QList<QStringList>& addins = {{"test", "testdvc"}}) {
        // The rows have to be in the settings before connect(), which is when the add-ins are
        // loaded.
        rdp->settings()->DynamicChannelArray = addins;
        connect();
        // A fatal assertion in a helper leaves only the helper, so the calling test would still
        // run on after a failure here.
        ASSERT_NE(plugin->dvcman(), nullptr);
        // What went out while connecting is thrown away, so the first replies() of a test holds
        // only answers to its own PDUs.
        rdpSession->host.sent.clear();
        clearWritten();
    }
    // One drdynvc PDU from the host, as one channel message.
    void host(const QByteArray& pdu) {
        // drdynvc is the only static channel this fixture loads, and it gets id 1004. Flags 0x03
        // mark the chunk as both first and last, so the total equals the PDU's own size.
        EXPECT_TRUE(receive(1004, channelPdu(uint32_t(pdu.size()), 0x03, pdu)));
    }
    // The drdynvc messages the client sent, each put back together.
    QVector<QByteArray> replies() {
        // Flag 0x01 starts a message and 0x02 ends it, so a message is listed only once its last
        // chunk was sent. The sent list is emptied at the end, which means each call reports just
        // what went out since the one before; a test that skips a call finds the older messages in
        // its next one.
        QVector<QByteArray> out;
        QByteArray message;
        for (const SentChunk& c : sentChunks()) {
            EXPECT_EQ(c.channelId, 1004);
            if (c.flags & 0x01)
                message.clear();
            message += c.data;
            if (c.flags & 0x02)
                out.append(message);
        }
        rdpSession->host.sent.clear();
        return out;
    }
    // Returns the plugin's own result, which the tests expect to be 0 when the data went out and 1
    // when it was refused or the send failed.
    int write(uint32_t id, const QByteArray& data) {
        return plugin->drdynvc_write_data(id, reinterpret_cast<const uint8_t*>(data.constData()),
                                          uint32_t(data.size()));
    }
    // Sends a create request and discards the answer without checking it. Id 7 gives the bytes 10
    // 07, then the name and its terminating zero.
    void open(uint32_t id, const char* name = "testdvc") {
        host(QByteArray(1, char(0x10 | drdynvc_size_code(id))) + idBytes(id) + QByteArray(name) + QByteArray(1, 0));
        replies();
    }
    // Has to agree with the size code put into the header byte: 7 becomes 07, 256 becomes 00 01
    // and 65536 becomes 00 00 01 00, low byte first.
    static QByteArray idBytes(uint32_t id) {
        switch (drdynvc_size_code(id)) {
        case 0:
            return u8(id);
        case 1:
            return le16(id);
        default:
            return le32(id);
        }
    }

    DvcLog log;
    // Borrowed from the manager, which deletes it when the channels are closed; it must not be
    // used after rdpc_channels_close().
    drdynvcPlugin* plugin = nullptr;
};

// ---- the PDU reader -----------------------------------------------------------------------------

TEST(DrdynvcPdu, ReadsThePublishedSamples) {
    // length is the total that a first fragment announces and is 0 for the other commands, while
    // dataSize counts the payload bytes in this one PDU. The three data samples therefore add up:
    // 1596 + 1598 + 1 = 3195.
    struct Case {
        const char* file;
        uint8_t command;
        uint32_t channelId;
        uint32_t length;
        size_t dataSize;
    };
    const Case cases[] = {
        {"caps-request-v2.hex", DRDYNVC_CAPABILITY_REQUEST, 0, 0, 0},
        {"create-request.hex", DRDYNVC_CREATE_REQUEST, 3, 0, 0},
        {"data-first.hex", DRDYNVC_DATA_FIRST, 3, 3195, 1596},
        {"data.hex", DRDYNVC_DATA, 3, 0, 1598},
        {"data-last.hex", DRDYNVC_DATA, 3, 0, 1},
        {"close.hex", DRDYNVC_CLOSE_REQUEST, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = vector(c.file);
        // The view is built on the array's own memory, so the array has to stay alive and
        // unchanged while the PDU is read.
        wStreamView s(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        DrdynvcPdu pdu;
        ASSERT_EQ(drdynvc_read_pdu(&s, &pdu), DrdynvcRead::Ok);
        EXPECT_EQ(pdu.command, c.command);
        EXPECT_EQ(pdu.channelId, c.channelId);
        EXPECT_EQ(pdu.length, c.length);
        EXPECT_EQ(pdu.size, c.dataSize);
    }
    const QByteArray caps = vector("caps-request-v2.hex");
    wStreamView s(reinterpret_cast<const uint8_t*>(caps.constData()), uint32_t(caps.size()));
    DrdynvcPdu pdu;
    ASSERT_EQ(drdynvc_read_pdu(&s, &pdu), DrdynvcRead::Ok);
    EXPECT_EQ(pdu.version, 2);
    EXPECT_EQ(pdu.charges, (std::array<uint16_t, 4>{0x3333, 0x1111, 0x0a3d, 0x04a7}));
    const QByteArray create = vector("create-request.hex");
    wStreamView c(reinterpret_cast<const uint8_t*>(create.constData()), uint32_t(create.size()));
    ASSERT_EQ(drdynvc_read_pdu(&c, &pdu), DrdynvcRead::Ok);
    EXPECT_EQ(pdu.channelName, QByteArray("testdvc"));
}

TEST(DrdynvcPdu, EveryFieldIsBoundedByThePdu) {
    // The header byte holds the command in its high four bits, the width of the length field in
    // the next two and the width of the id in the lowest two, where codes 0, 1 and 2 mean 1, 2 and
    // 4 bytes. So 0x28 is command 2 with a 1-byte id and a 4-byte length: after id 05 only three
    // bytes are left, and the result is Short. 0x2A asks for four bytes of each and gets them.
    const struct {
        const char* label;
        QByteArray bytes;
        DrdynvcRead result;
    } cases[] = {
        {"empty", QByteArray(), DrdynvcRead::Short},
        {"caps without version", bytes({0x50, 0x00, 0x02}), DrdynvcRead::Short},
        {"caps v2 without its charges", bytes({0x50, 0x00, 0x02, 0x00, 1, 2, 3, 4, 5, 6}), DrdynvcRead::Short},
        {"caps v1", bytes({0x50, 0x00, 0x01, 0x00}), DrdynvcRead::Ok},
        {"create without its id", bytes({0x11, 0x05}), DrdynvcRead::Short},
        {"create name without its zero", bytes({0x10, 0x05, 'a', 'b'}), DrdynvcRead::Short},
        {"create without a name", bytes({0x10, 0x05}), DrdynvcRead::Short},
        {"create with an empty name", bytes({0x10, 0x05, 0}), DrdynvcRead::Ok},
        {"data first without its length", bytes({0x28, 0x05, 1, 2, 3}), DrdynvcRead::Short},
        {"data first, 4-byte id and length", bytes({0x2A, 1, 0, 0, 0, 9, 0, 0, 0, 'x'}), DrdynvcRead::Ok},
        {"data without its id", bytes({0x32, 1, 2, 3}), DrdynvcRead::Short},
        {"data with no bytes", bytes({0x30, 0x05}), DrdynvcRead::Ok},
        {"close without its id", bytes({0x41, 0x05}), DrdynvcRead::Short},
        {"compressed data first", bytes({0x64, 0x03, 1, 2}), DrdynvcRead::Unknown},
        {"compressed data", bytes({0x70, 0x03, 1}), DrdynvcRead::Unknown},
        {"soft-sync request", bytes({0x80, 0, 0, 0, 0}), DrdynvcRead::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A heap block of exactly the PDU's size: a read past it fails under ASan.
        std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
        // For the empty case data() may be null, so the size of 0 alone has to stop the reader.
        wStreamView s(exact.data(), uint32_t(exact.size()));
        DrdynvcPdu pdu;
        EXPECT_EQ(drdynvc_read_pdu(&s, &pdu), c.result);
    }
}

// ---- the plugin on the channel ----------------------------------------------------------------

TEST_F(Drdynvc, CapabilityAnswerNamesTheVersionBothSpeak) {
    start();
    // The rows run in order against one plugin and build on each other. The first expects zero
    // charges because nothing has set them yet, and the last expects the 1, 2, 3, 4 left by the
    // version 3 row, so they cannot be reordered freely.
    const struct {
        QByteArray request;
        uint16_t answered;
        std::array<int, 4> charges;
    } cases[] = {
        {bytes({0x50, 0x00, 0x01, 0x00}), 1, {0, 0, 0, 0}},
        {vector("caps-request-v2.hex"), 2, {0x3333, 0x1111, 0x0a3d, 0x04a7}},
        // Compressed data and soft-sync are not spoken here: version 3 gets 2.
        {bytes({0x58, 0x00, 0x03, 0x00, 1, 0, 2, 0, 3, 0, 4, 0}), 2, {1, 2, 3, 4}},
        {bytes({0x50, 0x00, 0x01, 0x00}), 1, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.toHex().constData());
        host(c.request);
        EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x50, 0x00, c.answered, 0x00})});
        EXPECT_EQ(plugin->version(), c.answered);
        EXPECT_EQ(plugin->charges(), c.charges) << "version 1 leaves the charges as they were";
    }
    EXPECT_EQ(vector("caps-response.hex"), bytes({0x50, 0x00, 0x02, 0x00}));
}

TEST_F(Drdynvc, PassThroughBrowserLearnsTheHostsOwnOffer) {
    start();
    // Set after start(), so the connection itself came up in the normal mode and only the
    // capability request below is handled as pass-through.
    rdp->passThrough = true;
    host(bytes({0x58, 0x00, 0x03, 0x00, 1, 0, 2, 0, 3, 0, 4, 0}));
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x50, 0x00, 0x02, 0x00})});
    // The browser is told version 3 with the host's four charges, although the answer on the wire
    // says 2.
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","DCP",[3,1,2,3,4],"!"])"});
}

TEST_F(Drdynvc, CreateRequestsAreAnsweredWithTheirStatus) {
    start();
    host(vector("create-request.hex"));
    EXPECT_EQ(replies(), QVector<QByteArray>{vector("create-response.hex")});
    EXPECT_EQ(log.opened, QVector<uint32_t>{3}) << "opened once the answer went out";

    LogCapture capture;
    host(bytes({0x10, 0x04, 'n', 'o', 'n', 'e', 0}));
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x10, 0x04, 0xFF, 0xFF, 0xFF, 0xFF})}) << "no listener";
    // From here the listener for "testdvc" still exists but its plugin says no. The host sees the
    // same status, all bits set, as for a name without a listener; only the log tells the two
    // apart.
    log.accept = false;
    host(bytes({0x10, 0x05}) + "testdvc" + bytes({0}));
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x10, 0x05, 0xFF, 0xFF, 0xFF, 0xFF})});
    EXPECT_TRUE(capture.contains(QStringLiteral("channel rejected by plugin testdvc")));
    EXPECT_EQ(log.opened, QVector<uint32_t>{3});

    // A name cut short gets no answer at all.
    host(bytes({0x10, 0x06, 't', 'e'}));
    EXPECT_TRUE(replies().isEmpty());
    EXPECT_EQ(plugin->dvcman()->channelCount(), 1);
}

TEST_F(Drdynvc, ChannelIdsTakeTheSmallestFieldBothWays) {
    start();
    // The ids sit on both sides of each width limit: 255 is the last to fit one byte and 65535 the
    // last to fit two. The same field is expected in the create answer, in written data and in
    // data the host sends.
    const struct {
        uint32_t id;
        QByteArray field;
        uint8_t cbChId;
    } cases[] = {{255, bytes({0xFF}), 0}, {256, bytes({0x00, 0x01}), 1}, {65535, bytes({0xFF, 0xFF}), 1},
                 {65536, bytes({0x00, 0x00, 0x01, 0x00}), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        host(QByteArray(1, char(0x10 | c.cbChId)) + c.field + "testdvc" + bytes({0}));
        EXPECT_EQ(replies(), QVector<QByteArray>{QByteArray(1, char(0x10 | c.cbChId)) + c.field + le32(0)});
        ASSERT_EQ(write(c.id, "x"), 0);
        EXPECT_EQ(replies(), QVector<QByteArray>{QByteArray(1, char(0x30 | c.cbChId)) + c.field + "x"});
        host(QByteArray(1, char(0x30 | c.cbChId)) + c.field + "y");
        EXPECT_EQ(log.data.last(), qMakePair(c.id, QByteArray("y")));
    }
}

TEST_F(Drdynvc, WritesAreFragmentedAt1600Bytes) {
    start();
    open(7);
    // Up to 1600 bytes go out as one DYNVC_DATA with a 2-byte header, hence 1602. Longer data is
    // cut so that a whole PDU is at most 1600: the first has a 4-byte header and carries 1596,
    // later ones carry 1598. For 1601 that leaves 5 bytes, a PDU of 7; for 5000 it is 1596 + 1598
    // + 1598 + 208, and the last PDU is 210.
    const struct {
        int size;
        QVector<int> pduSizes;
    } cases[] = {{0, {2}}, {1, {3}}, {1600, {1602}}, {1601, {1600, 7}}, {5000, {1600, 1600, 1600, 210}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QByteArray data(c.size, '\0');
        // Multiplying by 13 gives a pattern that repeats only every 256 bytes. Fragment sizes are
        // no multiple of that, so swapped or shifted fragments would show when the pieces are
        // compared.
        for (int i = 0; i < c.size; ++i)
            data[i] = char(i * 13);
        ASSERT_EQ(write(7, data), 0);
        const QVector<QByteArray> pdus = replies();
        ASSERT_EQ(pdus.size(), c.pduSizes.size());
        for (int i = 0; i < pdus.size(); ++i)
            EXPECT_EQ(pdus[i].size(), c.pduSizes[i]) << i;
        // The later rows write to channel 7 again and succeed, so an empty write tells the host to
        // close but does not remove the channel on this side.
        if (c.size == 0) {
            EXPECT_EQ(pdus[0], bytes({0x40, 0x07})) << "an empty write closes the channel at the host";
            continue;
        }
        if (c.size <= 1600) {
            EXPECT_EQ(pdus[0], bytes({0x30, 0x07}) + data);
            continue;
        }
        // DYNVC_DATA_FIRST with the 2-byte total, then DYNVC_DATA.
        EXPECT_EQ(pdus[0].left(4), bytes({0x24, 0x07}) + le16(c.size));
        QByteArray joined = pdus[0].mid(4);
        for (int i = 1; i < pdus.size(); ++i) {
            EXPECT_EQ(pdus[i].left(2), bytes({0x30, 0x07}));
            joined += pdus[i].mid(2);
        }
        EXPECT_EQ(joined, data);
    }
}

// A write to an id without an open channel has to return 1 and send nothing, however the id came
// to be unusable. The setup makes one id of each kind: 3 stays open, 4 was refused, 5 was opened
// and closed, and 9 was never mentioned.
TEST_F(Drdynvc, WritesGoOnlyToChannelsTheHostOpened) {
    start();
    open(3);
    host(bytes({0x10, 0x04, 'n', 'o', 'n', 'e', 0}));  // refused: no listener
    open(5);
    host(bytes({0x40, 5}));  // then closed by the host
    replies();
    LogCapture capture;
    const struct {
        const char* label;
        uint32_t id;
        QByteArray data;
    } refused[] = {
        {"never created", 9, "x"},
        {"refused at its creation", 4, "x"},
        {"closed by the host", 5, "x"},
        {"a close of a channel that is not open", 9, ""},
        {"fragmented data", 9, QByteArray(5000, 'f')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(write(c.id, c.data), 1);
        EXPECT_TRUE(replies().isEmpty());
    }
    EXPECT_TRUE(capture.contains(QStringLiteral("no open channel 9: nothing written")));
    // A refusal is no failed send: the open channel still takes data.
    EXPECT_EQ(write(3, "ok"), 0);
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x30, 3}) + "ok"});

    // A pass-through browser runs the channels itself: its ids go out.
    rdp->passThrough = true;
    EXPECT_EQ(write(9, "x"), 0);
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x30, 9}) + "x"});
}

TEST_F(Drdynvc, FragmentedDataIsDeliveredWhole) {
    start();
    open(3);
    // The published samples: 1596 + 1598 + 1 bytes of one 3195-byte message.
    host(vector("data-first.hex"));
    host(vector("data.hex"));
    // Two pieces make 3194 of the 3195 bytes, so the plugin must not have been called yet.
    EXPECT_TRUE(log.data.isEmpty());
    host(vector("data-last.hex"));
    ASSERT_EQ(log.data.size(), 1);
    EXPECT_EQ(log.data[0].second, QByteArray(3195, 'q'));

    log.data.clear();
    LogCapture capture;
    // The rows share channel 3, so each relies on the one before leaving no half-collected
    // message. The two discards differ: after 6 + 6 = 12 bytes against a total of 10 the message
    // is forgotten, and "next" arrives as a message of its own. After a total that is too large to
    // collect, the following "gone" is treated as part of the dropped message and is not
    // delivered.
    const struct {
        const char* label;
        QVector<QByteArray> pdus;
        QVector<QByteArray> delivered;
    } cases[] = {
        {"data first of 10, then 6 and 4", {bytes({0x20, 3, 10}) + "", bytes({0x30, 3}) + "abcdef", bytes({0x30, 3}) + "ghij"},
         {"abcdefghij"}},
        {"data first carrying the whole message", {bytes({0x20, 3, 3}) + "xyz"}, {"xyz"}},
        {"a piece past the total discards the message",
         {bytes({0x20, 3, 10}) + "abcdef", bytes({0x30, 3}) + "ghijkl", bytes({0x30, 3}) + "next"},
         {"next"}},
        {"a new data first gives up the old message",
         {bytes({0x20, 3, 10}) + "abc", bytes({0x20, 3, 4}) + "ab", bytes({0x30, 3}) + "cd"},
         {"abcd"}},
        {"an announced total past the limit keeps nothing",
         {bytes({0x28, 3}) + le32(0xFFFFFFF0) + "abc", bytes({0x30, 3}) + "gone"},
         {}},
        {"unknown channel", {bytes({0x20, 9, 3}) + "abc", bytes({0x30, 9}) + "abc"}, {}},
        {"compressed data is not taken", {vector("data-first-compressed.hex"), vector("data-compressed.hex")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        log.data.clear();
        for (const QByteArray& pdu : c.pdus)
            host(pdu);
        QVector<QByteArray> delivered;
        for (const auto& d : log.data)
            delivered.append(d.second);
        EXPECT_EQ(delivered, c.delivered);
    }
    EXPECT_TRUE(capture.contains(QStringLiteral("data exceeding declared length! 12 > 10")));
    EXPECT_TRUE(capture.contains(QStringLiteral("ChannelId 9 not found!")));
    EXPECT_TRUE(capture.contains(QStringLiteral("unknown drdynvc cmd 0x6")));
    EXPECT_EQ(plugin->dvcman()->channelCount(), 1) << "the channel stays open";
}

TEST_F(Drdynvc, AFailedSendPoisonsWritesUntilTheNextCapabilityAnswer) {
    start();
    open(3);
    rdpSession->host.failSends = true;
    // The failed send leaves an error state in the plugin. The next two writes fail although the
    // host accepts sends again, one as a single PDU and one on the fragmenting path.
    EXPECT_EQ(write(3, "a"), 1);
    rdpSession->host.failSends = false;
    EXPECT_EQ(write(3, "b"), 1) << "poisoned";
    EXPECT_EQ(write(3, QByteArray(4000, 'c')), 1);
    EXPECT_TRUE(replies().isEmpty());
    // The capability answer has to get out in spite of the error state, and sending it is what
    // clears the state; the write below then works without reopening the channel.
    host(bytes({0x50, 0x00, 0x01, 0x00}));
    EXPECT_EQ(replies().size(), 1);
    EXPECT_EQ(write(3, "d"), 0);
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x30, 3}) + "d"});

    // A fragment refused midway stops the message there.
    open(4);
    // 5000 bytes need four PDUs. Two sends are accepted and the third fails, so the count of 2
    // below shows that the fourth was not tried.
    rdpSession->host.sendsBeforeFailure = 2;
    EXPECT_EQ(write(4, QByteArray(5000, 'e')), 1);
    EXPECT_EQ(rdpSession->host.sent.size(), 2);
}

TEST_F(Drdynvc, CloseRequestsAndTeardown) {
    start({{"test", "testdvc"}, {"nosuch", "other"}});
    EXPECT_EQ(log.initialized, 1) << "a second add-in of an unknown name loads nothing";
    EXPECT_EQ(log.withSettings, 1);
    open(3);
    open(4);
    host(vector("close.hex"));
    EXPECT_TRUE(replies().isEmpty()) << "nothing is sent back";
    EXPECT_EQ(log.closed, QVector<uint32_t>{3});
    LogCapture capture;
    // Channel 3 is already closed, so this is logged and dropped, and it starts the run of
    // messages for channels that are not open.
    host(bytes({0x30, 3}) + "late");
    EXPECT_TRUE(capture.contains(QStringLiteral("ChannelId 3 not found!")));
    // Further messages for channels that are not open are one run with it,
    // until one for an open channel ends the run.
    host(bytes({0x40, 9}));
    EXPECT_FALSE(capture.contains(QStringLiteral("ChannelId 9 not found!")));
    EXPECT_TRUE(log.data.isEmpty());
    // Channel 4 is open, so this close both ends the run and removes the channel. The message for
    // 9 after it is the first of a new run and is logged again.
    host(bytes({0x40, 4}));
    host(bytes({0x40, 9}));
    EXPECT_TRUE(capture.contains(QStringLiteral("ChannelId 9 not found!")));

    // The static channel terminates: open channels close, plugins go once.
    manager->rdpc_channels_close();
    // The host had closed both channels before this point, 3 with the sample and 4 above, so
    // teardown must not report either of them a second time.
    EXPECT_EQ(log.closed, (QVector<uint32_t>{3, 4}));
    EXPECT_EQ(log.terminated, 1);
    EXPECT_EQ(manager->drdynvc, nullptr) << "the plugin was deleted";
}

TEST_F(Drdynvc, ACreateForAnOpenIdIsRefusedAndTheOpenChannelKept) {
    start();
    open(3);
    LogCapture capture;
    // Each repeat gets its own refusal on the wire, but the three together leave a single log
    // line, so a host that keeps asking cannot fill the log.
    for (int i = 0; i < 3; ++i) {
        host(bytes({0x10, 3}) + "testdvc" + bytes({0}));
        EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x10, 0x03, 0xFF, 0xFF, 0xFF, 0xFF})});
    }
    EXPECT_EQ(capture.messages().filter(QStringLiteral("which is open already: refused")).size(), 1);
    EXPECT_EQ(plugin->dvcman()->channelCount(), 1);
    EXPECT_EQ(log.opened, QVector<uint32_t>{3});
    host(bytes({0x30, 3}) + "still");
    ASSERT_EQ(log.data.size(), 1);
    EXPECT_EQ(log.data[0].second, QByteArray("still"));
    // One close closes it.
    host(bytes({0x40, 3}));
    EXPECT_EQ(plugin->dvcman()->channelCount(), 0);
    EXPECT_EQ(log.closed, QVector<uint32_t>{3});
}

TEST_F(Drdynvc, ChannelsBeyondTheLimitAreRefused) {
    start();
    LogCapture capture;
    const uint32_t limit = uint32_t(DVCMAN::kMaxChannels);
    // Header 0x12 states a 4-byte id even for small values. The answer repeats that width instead
    // of shrinking the id, since the expected bytes use le32 for id 1 as well. The 20 requests
    // past the limit are each refused but logged once.
    for (uint32_t id = 1; id <= limit + 20; ++id) {
        host(bytes({0x12}) + le32(id) + "testdvc" + bytes({0}));
        const QByteArray status = id <= limit ? bytes({0, 0, 0, 0}) : bytes({0xFF, 0xFF, 0xFF, 0xFF});
        ASSERT_EQ(replies(), QVector<QByteArray>{bytes({0x12}) + le32(id) + status}) << id;
    }
    EXPECT_EQ(plugin->dvcman()->channelCount(), int(limit));
    EXPECT_EQ(capture.messages().filter(QStringLiteral("dynamic channels are open")).size(), 1);
    // A channel closed makes room for one more.
    host(bytes({0x42}) + le32(7));
    // The limit counts open channels and not id values: with 7 closed, an id as high as 100000 is
    // accepted.
    host(bytes({0x12}) + le32(100000) + "testdvc" + bytes({0}));
    EXPECT_EQ(replies(), QVector<QByteArray>{bytes({0x12}) + le32(100000) + bytes({0, 0, 0, 0})});
}

TEST_F(Drdynvc, UnfinishedMessagesOfAllChannelsShareOneBudget) {
    // Two channels each collecting a message of 60 MiB, 20 MiB at a time:
    // the one whose next piece would take the channels past the budget
    // loses its message, the other completes, and neither holds more.
    start();
    open(3);
    open(4);
    const uint32_t total = 60u * 1024 * 1024;
    const QByteArray piece(20 * 1024 * 1024, 'p');
    auto first = [&](uint8_t id) { host(bytes({0x28, id}) + le32(total) + QByteArray()); };
    // Each piece as DYNVC_DATA PDUs within the static channel's message limit.
    const int perPdu = 512 * 1024;
    // Sends one 20 MiB piece as 40 PDUs of 512 KiB, so three calls for one channel complete its 60
    // MiB message.
    auto more = [&](uint8_t id) {
        for (int at = 0; at < piece.size(); at += perPdu)
            host(bytes({0x30, id}) + piece.mid(at, perPdu));
    };
    LogCapture capture;
    first(3);
    first(4);
    more(3);
    more(4);
    more(3);  // 3 holds 40 MiB of a 60 MiB room, 4 holds 20 MiB
    EXPECT_LE(plugin->dvcman()->heldBytes(), DVCMAN::kMaxHeldBytes);
    more(4);  // would take 4 to 40 MiB of a 60 MiB room: dropped
    EXPECT_LE(plugin->dvcman()->heldBytes(), DVCMAN::kMaxHeldBytes);
    // One line for the whole drop, although many PDUs of that message arrive after it.
    EXPECT_EQ(capture.messages().filter(QStringLiteral("the unfinished messages of all dynamic channels")).size(), 1);
    more(4);  // the rest of that message goes too
    more(3);
    // The PDUs for channel 4 that followed the drop must be swallowed. If they were taken as
    // unfragmented data, each would reach the plugin as a message and this count would be far
    // above 1.
    ASSERT_EQ(log.data.size(), 1);
    EXPECT_EQ(log.data[0].first, 3u);
    EXPECT_EQ(log.data[0].second.size(), int(total));
    // Channel 4 takes a new message again.
    host(bytes({0x20, 4, 4}) + "ab");
    host(bytes({0x30, 4}) + "cd");
    ASSERT_EQ(log.data.size(), 2);
    EXPECT_EQ(log.data[1], qMakePair(4u, QByteArray("abcd")));
}

TEST_F(Drdynvc, SpecialChannelNames) {
    // Both rows reach the recording plugin through the "test" prefix, under separate plugin names,
    // and each instance listens for its own channel.
    start({{"test", "AUDIO_INPUT"}, {"test2", "Microsoft::Windows::RDS::Input"}});
    open(5, "AUDIO_INPUT");
    EXPECT_EQ(audioInputIds, QVector<uint32_t>{5}) << "the session keeps the microphone's channel id";
    EXPECT_TRUE(browserTexts().isEmpty());
    host(bytes({0x10, 6}) + "Microsoft::Windows::RDS::Input" + bytes({0}));
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","MTS",null,"!"])"}) << "the browser may offer touch";

    // In pass-through mode the browser hears of every channel and its close.
    clearWritten();
    rdp->passThrough = true;
    // Channel 5 with the same name is still open: one listener serves several channels, told apart
    // by id.
    open(7, "AUDIO_INPUT");
    host(bytes({0x40, 7}));
    EXPECT_EQ(browserTexts(), (QList<QByteArray>{R"(["P","DCR",[7,"AUDIO_INPUT"],"!"])", R"(["P","DCL",[7],"!"])"}));
}

// Runs on a bare manager without a connection. The entry points are filled in by hand, and their
// dvcman member is how the two static functions find the manager.
TEST(DrdynvcManager, RefusesThe33rdPluginAndListener) {
    std::vector<IWTSPlugin> plugins(33);  // outlive the manager
    DVCMAN manager(nullptr);
    IDRDYNVC_ENTRY_POINTS entryPoints;
    entryPoints.RegisterPlugin = &DVCMAN::dvcman_register_plugin;
    entryPoints.GetPlugin = &DVCMAN::dvcman_get_plugin;
    entryPoints.dvcman = &manager;
    LogCapture log;
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(entryPoints.RegisterPlugin(&entryPoints, QByteArray::number(i).constData(), &plugins[i]), 0);
    // The 33rd plugin, named "32" as counting starts at 0. The lookup below has to return null for
    // it, so a refused plugin leaves no entry behind.
    EXPECT_EQ(entryPoints.RegisterPlugin(&entryPoints, "32", &plugins[32]), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Maximum DVC plugin number reached.")));
    EXPECT_EQ(entryPoints.GetPlugin(&entryPoints, "7"), &plugins[7]);
    EXPECT_EQ(entryPoints.GetPlugin(&entryPoints, "32"), nullptr);

    IWTSListenerCallback callback;
    // The same name is accepted 32 times, so the limit counts listeners and not distinct names.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(manager.CreateListener(&manager, "name", 0, &callback, nullptr), 0);
    IWTSListener* listener = nullptr;
    // A refusal must leave the out parameter untouched or null, so that a caller does not take it
    // for a listener.
    EXPECT_EQ(manager.CreateListener(&manager, "name", 0, &callback, &listener), 1);
    EXPECT_EQ(listener, nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Maximum DVC listener number reached.")));
}

}  // namespace
