// The static channel manager: add-in loading and its limit, the channel
// API's status codes, reassembly of chunked messages (whole messages only),
// the life cycle's events and deletions, and a plugin's sends.

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/ChannelEvents.h"
#include "channels/framework/ChannelProxy.h"
#include "channels/framework/Drdynvc.h"

#include <functional>
#include <iterator>

namespace {

using namespace chantest;

// Adds the built-in add-in entry to ChannelFixture, so that the tests can load plugins by name;
// addPlugin, connect and receive come from the shared channel test support.
class StaticChannels : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
    }
};

TEST_F(StaticChannels, LoadsAt29ChannelsAndRefusesThe30th) {
    for (int i = 0; i < 29; ++i) {
        // The names C00 to C28 must differ: loading a name whose channel exists succeeds without
        // adding a channel, so repeated names would leave the count below 29 and the limit
        // untested.
        const QString name = QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({name, QStringLiteral("0"), QStringLiteral("proxy")}))
            << i;
    }
    EXPECT_EQ(manager->channelCount(), 29);
    LogCapture log;
    // C29 is a new name with the same arguments as the 29 accepted ones, so the refusal comes from
    // the limit. The count and the list are read again because a refused load must leave no entry
    // behind.
    EXPECT_FALSE(manager->rdpc_client_load_static_channel_addin({"C29", "0", "proxy"}));
    EXPECT_TRUE(log.contains(QStringLiteral("error: too many channels. can't load")));
    EXPECT_EQ(manager->channelCount(), 29);
    EXPECT_EQ(manager->staticChannels().size(), 29);
}

TEST_F(StaticChannels, AddinLoadingByName) {
    // An add-in whose channel exists already loads without a second plugin.
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"cliprdr", "c0a00000", "proxy"}));
    EXPECT_TRUE(manager->rdpc_client_load_static_channel_addin({"cliprdr", "c0a00000", "proxy"}));
    EXPECT_EQ(manager->channelCount(), 1);

    // "drdynvc" and "rdpsnd" are never proxied: the built-in plugins.
    EXPECT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc", "c0800000", "proxy"}));
    ASSERT_NE(manager->drdynvc, nullptr);
    // Slots follow the order of loading: cliprdr took 0, so drdynvc is in 1 and rdpsnd will be in
    // 2. Had the repeated cliprdr load taken a slot, these indexes would shift by one.
    EXPECT_EQ(manager->plugin(1), manager->drdynvc);
    LogCapture log;
    EXPECT_TRUE(manager->rdpc_client_load_static_channel_addin({"rdpsnd", "c0000000", "proxy"}));
    ASSERT_NE(manager->sound, nullptr);
    EXPECT_FALSE(manager->plugin(2)->proxied);
    // This name comes without the "proxy" argument. The limit test loads names such as C00 with
    // it; without it the name has to be one that the built-in entry knows.
    EXPECT_FALSE(manager->rdpc_client_load_static_channel_addin({"nosuch"}));
    EXPECT_TRUE(log.contains(QStringLiteral("fail to load")));
    EXPECT_FALSE(manager->rdpc_client_load_static_channel_addin({}));
    EXPECT_EQ(manager->channelCount(), 3);
    EXPECT_EQ(manager->staticChannels()[0].name, QByteArray("cliprdr"));
    EXPECT_EQ(manager->staticChannels()[1].name, QByteArray("drdynvc"));
    EXPECT_EQ(manager->staticChannels()[2].name, QByteArray("rdpsnd"));
}

// The channel API's status codes and their log texts, in the order the
// checks are made.
TEST_F(StaticChannels, ChannelApiStatusCodes) {
    RecordingPlugin* a = addPlugin("chana");
    RecordingPlugin* b = addPlugin("chanb");
    ASSERT_TRUE(a && b);
    const uint8_t byte = 7;
    tagCHANNEL_DEF definition{QByteArray("fresh"), 0};
    tagCHANNEL_DEF duplicate{QByteArray("chana"), 0};
    void* handle = nullptr;
    uint64_t open = 0;
    wMessage* message = nullptr;

    struct Case {
        const char* label;
        std::function<unsigned int()> call;
        unsigned int status;
        const char* text;
    };
    // The arguments are chosen so that one check decides. An init of 28 channels on top of the two
    // registered would make 30, one over the limit of 29. A single definition stands behind that
    // pointer, so the count has to be refused before the array is read.
    const Case beforeConnect[] = {
        {"init without handle", [&] { return manager->VirtualChannelInitEx(nullptr, &definition, 1, 1, nullptr); },
         CHANNEL_RC_BAD_INIT_HANDLE, "error bad init handle"},
        {"init of too many", [&] { return manager->VirtualChannelInitEx(&handle, &definition, 28, 1, nullptr); },
         CHANNEL_RC_TOO_MANY_CHANNELS, "too many channels"},
        {"init without definitions", [&] { return manager->VirtualChannelInitEx(&handle, nullptr, 1, 1, nullptr); },
         CHANNEL_RC_BAD_CHANNEL, "bad channel"},
        {"init of a used name", [&] { return manager->VirtualChannelInitEx(&handle, &duplicate, 1, 1, nullptr); },
         CHANNEL_RC_BAD_CHANNEL, "channel already used"},
        {"open before connect", [&] { return manager->VirtualChannelOpenEx(nullptr, &open, "chana", nullptr); },
         CHANNEL_RC_NOT_CONNECTED, "not connected"},
        {"write before connect", [&] { return manager->VirtualChannelWriteEx(1, &byte, 1, nullptr); },
         CHANNEL_RC_NOT_CONNECTED, "not connected"},
        {"event before connect",
         [&] {
             // A refused push leaves the message with the caller, so the test frees it after
             // taking the status. An accepted push frees the message itself, as the end of this
             // test checks; freeing it there as well would be a double free.
             message = rdpc_event_new(21, 1, nullptr, nullptr);
             const unsigned int status = manager->VirtualChannelEventPushEx(1, message);
             rdpc_event_free(message);
             return status;
         },
         CHANNEL_RC_NOT_CONNECTED, "not connected"},
    };
    for (const Case& c : beforeConnect) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        EXPECT_EQ(c.call(), c.status);
        EXPECT_TRUE(log.contains(QLatin1String(c.text))) << qPrintable(log.all());
    }
    EXPECT_EQ(manager->channelCount(), 2) << "no refused registration took a slot";

    connect();
    ASSERT_EQ(a->log->connects, 1);
    // Closing chanb gives the table below both states at once: chana stays open for the "already
    // open" case, while chanb's handle is in range but closed for the "not open" ones.
    ASSERT_EQ(manager->VirtualChannelCloseEx(b->openHandle), CHANNEL_RC_OK);
    // Apart from the init, these requests get past the connection check, so their arguments
    // decide. The event to handle 9 also carries a null message, yet the bad handle is reported:
    // the range is checked before the message. The write of 0 bytes passes a valid pointer to get
    // as far as the length.
    const Case afterConnect[] = {
        {"init after connect", [&] { return manager->VirtualChannelInitEx(&handle, &definition, 1, 1, nullptr); },
         CHANNEL_RC_ALREADY_CONNECTED, "already connected"},
        {"open without handle out", [&] { return manager->VirtualChannelOpenEx(nullptr, nullptr, "chana", nullptr); },
         CHANNEL_RC_BAD_CHANNEL_HANDLE, "bad channel handle"},
        {"open of an unknown name", [&] { return manager->VirtualChannelOpenEx(nullptr, &open, "other", nullptr); },
         CHANNEL_RC_UNKNOWN_CHANNEL_NAME, "channel name"},
        {"open of an open channel", [&] { return manager->VirtualChannelOpenEx(nullptr, &open, "chana", nullptr); },
         CHANNEL_RC_ALREADY_OPEN, "channel already open"},
        {"close out of range", [&] { return manager->VirtualChannelCloseEx(3); }, CHANNEL_RC_BAD_CHANNEL_HANDLE,
         "bad channels handle"},
        {"close of a closed channel", [&] { return manager->VirtualChannelCloseEx(b->openHandle); },
         CHANNEL_RC_NOT_OPEN, "not open"},
        {"write out of range", [&] { return manager->VirtualChannelWriteEx(0, &byte, 1, nullptr); },
         CHANNEL_RC_BAD_CHANNEL_HANDLE, "bad channel handle"},
        {"write without data", [&] { return manager->VirtualChannelWriteEx(1, nullptr, 1, nullptr); },
         CHANNEL_RC_NULL_DATA, "bad pData"},
        {"write of 0 bytes", [&] { return manager->VirtualChannelWriteEx(1, &byte, 0, nullptr); },
         CHANNEL_RC_ZERO_LENGTH, "bad dataLength"},
        {"write on a closed channel", [&] { return manager->VirtualChannelWriteEx(b->openHandle, &byte, 1, nullptr); },
         CHANNEL_RC_NOT_OPEN, "not open"},
        {"event out of range", [&] { return manager->VirtualChannelEventPushEx(9, nullptr); },
         CHANNEL_RC_BAD_CHANNEL_HANDLE, "bad channels handle"},
        {"event without message", [&] { return manager->VirtualChannelEventPushEx(1, nullptr); },
         CHANNEL_RC_NULL_DATA, "bad event"},
        {"event on a closed channel",
         [&] {
             message = rdpc_event_new(21, 1, nullptr, nullptr);
             const unsigned int status = manager->VirtualChannelEventPushEx(b->openHandle, message);
             rdpc_event_free(message);
             return status;
         },
         CHANNEL_RC_NOT_OPEN, "not open"},
    };
    for (const Case& c : afterConnect) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        EXPECT_EQ(c.call(), c.status);
        EXPECT_TRUE(log.contains(QLatin1String(c.text))) << qPrintable(log.all());
    }

    // A pushed event is the client side's to free: its free procedure runs.
    static int freed = 0;
    // The free procedure is a lambda without captures, so it counts in a static variable. Setting
    // that to 0 here keeps the count right when the test runs more than once in a process.
    freed = 0;
    wMessage* pushed = rdpc_event_new(22, 2, [](wMessage*) { ++freed; }, nullptr);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(a->svc_plugin_send_event(pushed), CHANNEL_RC_OK);
    EXPECT_EQ(freed, 1);
}

TEST_F(StaticChannels, EventKinds) {
    // Types are judged per class: class 22 is probed at both ends of its range, 1 and 4, and just
    // outside it at 0 and 5; class 23 takes 2 but not 3; class 20 is unknown.
    const struct {
        uint16_t eventClass, eventType;
        bool known;
    } cases[] = {{21, 0, true}, {24, 77, true}, {22, 1, true}, {22, 4, true}, {22, 5, false},
                 {22, 0, false}, {23, 2, true}, {23, 3, false}, {20, 1, false}};
    for (const auto& c : cases) {
        // An unknown kind yields null instead of a message, and that null goes to rdpc_event_free
        // below as well. For a known kind the id packs the class above the type: 22 and 4 give 22
        // * 65536 + 4 = 1441796.
        wMessage* m = rdpc_event_new(c.eventClass, c.eventType, nullptr, nullptr);
        EXPECT_EQ(m != nullptr, c.known) << c.eventClass << "/" << c.eventType;
        if (m)
            EXPECT_EQ(m->id, (uint32_t(c.eventClass) << 16) | c.eventType);
        rdpc_event_free(m);
    }
}

// Chunk sequences on one channel: what reaches the plugin and what each
// PDU answers. Only whole messages are delivered.
TEST_F(StaticChannels, ReassemblyDeliversWholeMessagesOnly) {
    // total is the length announced for the whole message, not that of chunk; answer is what
    // receive must return for this one PDU.
    struct Piece {
        uint32_t total, flags;
        QByteArray chunk;
        bool answer;
    };
    struct Case {
        const char* label;
        QVector<Piece> pieces;
        QVector<QByteArray> delivered;
    };
    const QByteArray abc("abc"), de("de"), fgh("fgh");
    // Flag 0x01 marks the first chunk and 0x02 the last, so 0x03 is a message in one chunk; 0x10
    // shows the protocol, 0x20 suspends, 0x40 resumes. For the chunk past the total, 3 of 4 bytes
    // are held and the next 2 would make 5, so they are refused. The last chunk is refused too,
    // because its message was given up, and the next first chunk starts afresh.
    const Case cases[] = {
        {"first and last in one chunk", {{3, 0x03, abc, true}}, {abc}},
        {"first, middle, last", {{8, 0x01, abc, true}, {8, 0x00, de, true}, {8, 0x02, fgh, true}}, {"abcdefgh"}},
        {"show protocol flag is no hindrance", {{3, 0x13, abc, true}}, {abc}},
        {"suspend and resume are dropped", {{3, 0x23, abc, false}, {3, 0x43, abc, false}}, {}},
        {"continuation without a first chunk", {{5, 0x02, abc, false}, {3, 0x03, abc, true}}, {abc}},
        {"middle without a first chunk", {{5, 0x00, abc, false}}, {}},
        {"chunk past the total, and the rest of its message",
         {{4, 0x01, abc, true}, {4, 0x00, de, false}, {4, 0x02, abc, false}, {3, 0x03, fgh, true}},
         {fgh}},
        {"last chunk leaves the message short", {{9, 0x01, abc, true}, {9, 0x02, de, false}}, {}},
        {"single chunk shorter than its total", {{4, 0x03, abc, false}}, {}},
        {"single chunk longer than its total", {{2, 0x03, abc, false}}, {}},
        {"a first chunk gives up an unfinished message",
         {{9, 0x01, abc, true}, {5, 0x01, abc, true}, {5, 0x02, de, true}},
         {"abcde"}},
        {"empty message", {{0, 0x03, QByteArray(), true}}, {QByteArray()}},
    };
    // One channel per case, each with its own plugin.
    QVector<RecordingPlugin*> plugins;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The plugins are registered before connect(), since an init is refused once connected.
        // Separate channels keep the unfinished bytes that one case leaves behind from reaching
        // the next.
        plugins.append(addPlugin(QByteArray("ch") + QByteArray::number(int(i))));
        ASSERT_NE(plugins.last(), nullptr);
    }
    connect();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        for (int j = 0; j < c.pieces.size(); ++j) {
            const Piece& piece = c.pieces[j];
            // Channel ids count up from 1004 in slot order, so the case at index 2 receives on
            // 1006. Checking the answer piece by piece shows at which chunk a message was given
            // up.
            EXPECT_EQ(receive(uint16_t(1004 + i), channelPdu(piece.total, piece.flags, piece.chunk)), piece.answer)
                << "piece " << j;
        }
        EXPECT_EQ(plugins[int(i)]->log->messages, c.delivered);
        for (size_t position : plugins[int(i)]->log->positions)
            EXPECT_EQ(position, 0u) << "handed over at its start";
    }
}

TEST_F(StaticChannels, ReceiveFailures) {
    RecordingPlugin* p = addPlugin("chana");
    ASSERT_NE(p, nullptr);
    connect();
    LogCapture log;
    // The header takes 8 bytes, a 32-bit total and 32-bit flags. The channel id is a valid one, so
    // the length alone causes this refusal.
    EXPECT_FALSE(receive(1004, QByteArray(7, '\x03'))) << "shorter than the channel PDU header";
    EXPECT_FALSE(receive(1099, channelPdu(1, 3, "x")));
    EXPECT_TRUE(log.contains(QStringLiteral("could not find channel id 1099")));
    // answer is what the recording plugin returns for a message. The refused "x" is still
    // recorded, since it did reach the plugin, and the refusal does not disable the channel: "y"
    // is delivered next.
    p->log->answer = 0;
    EXPECT_FALSE(receive(1004, channelPdu(1, 3, "x"))) << "the plugin's refusal reaches the core";
    p->log->answer = 1;
    EXPECT_TRUE(receive(1004, channelPdu(1, 3, "y")));
    EXPECT_EQ(p->log->messages, (QVector<QByteArray>{"x", "y"}));
}

TEST_F(StaticChannels, AnnouncedTotalsAllocateOnlyWhatArrives) {
    RecordingPlugin* p = addPlugin("chana");
    ASSERT_NE(p, nullptr);
    connect();
    // A 9-byte PDU announcing 4 GiB: refused at once, nothing held.
    EXPECT_FALSE(receive(1004, channelPdu(0xFFFFFFFF, 0x01, "x")));
    EXPECT_LT(p->reassembly.heldCapacity(), 1024u);
    EXPECT_FALSE(receive(1004, channelPdu(0xFFFFFFFF, 0x02, "y"))) << "the rest of that message goes too";

    // Within the limit (here the largest any channel may set), memory
    // follows the data, not the announcement.
    p->reassembly.setMaxMessage(kMaxChannelMessageBytes);
    // The announced total is 62914560 bytes and one chunk of 1600 arrives. Room reserved from the
    // announcement would break the 64 KiB bound at once.
    const uint32_t total = 60u * 1024 * 1024;
    EXPECT_TRUE(receive(1004, channelPdu(total, 0x01, QByteArray(1600, 'a'))));
    EXPECT_LE(p->reassembly.heldCapacity(), 64u * 1024);
    EXPECT_TRUE(p->log->messages.isEmpty());
}

TEST_F(StaticChannels, LargeMessagesArriveWholeAndTheirRoomIsGivenBack) {
    RecordingPlugin* p = addPlugin("chana");
    ASSERT_NE(p, nullptr);
    connect();
    // A channel that takes messages of several MiB.
    p->reassembly.setMaxMessage(8u * 1024 * 1024);
    // Messages of many chunks: the buffer grows several times while they
    // arrive and holds every byte in order.
    for (const int total : {3 * 1024 * 1024 + 7, 200 * 1024 + 1, 1600 * 3}) {
        // The sizes are 3145735, 204801 and 4800 bytes. The first leaves 135 bytes for its last
        // chunk, the second a single byte, since 128 * 1600 is 204800, and the third fills three
        // chunks exactly.
        QByteArray message(total, '\0');
        // The product alone repeats after 256 bytes. Mixing in the index shifted by 11 changes the
        // pattern every 2048 bytes, so that data displaced by a multiple of 256 can show as well.
        for (int i = 0; i < total; ++i)
            message[i] = char((i * 131) ^ (i >> 11));
        for (int at = 0; at < total; at += 1600) {
            uint32_t flags = at == 0 ? 0x01 : 0;
            // A chunk that ends exactly at the total is the last one too: with 4800 bytes the
            // chunk at 3200 gets the flag. With > in place of >= no chunk of that message would
            // carry it, and the message would not be delivered.
            if (at + 1600 >= total)
                flags |= 0x02;
            ASSERT_TRUE(receive(1004, channelPdu(uint32_t(total), flags, message.mid(at, 1600)))) << total << " " << at;
        }
        ASSERT_FALSE(p->log->messages.isEmpty()) << total;
        EXPECT_TRUE(p->log->messages.last() == message) << total;
        // A large room goes back as soon as its message was handed on
        // (the channel holds nothing for it until its next message): the
        // 200 KiB message grew a room of its own, which is kept for the
        // next one.
        if (total > 1024 * 1024) {
            EXPECT_EQ(p->reassembly.heldCapacity(), 0u) << total;
        } else {
            EXPECT_GE(p->reassembly.heldCapacity(), size_t(total)) << total;
            EXPECT_LE(p->reassembly.heldCapacity(), size_t(256 * 1024)) << total;
        }
    }
    EXPECT_EQ(p->log->messages.size(), 3);
}

TEST_F(StaticChannels, LifeCycleEventsAndDeletions) {
    // The test shares the logs with the plugins because rdpc_channels_close deletes the plugins,
    // and the counts are read after that.
    auto logA = std::make_shared<PluginLog>();
    auto logB = std::make_shared<PluginLog>();
    ASSERT_NE(addPlugin("chana", 0, logA), nullptr);
    ASSERT_NE(addPlugin("chanb", 0, logB), nullptr);
    assignChannelIds();

    manager->rdpc_channels_pre_connect();
    manager->rdpc_channels_post_connect(INIT_EVENT_EXTERNAL_ADDINS);
    EXPECT_EQ(logA->connects, 0) << "external add-ins only: nothing opens";
    EXPECT_TRUE(manager->connected());
    // This second post-connect event opens the channels. connected() was true after the first one
    // already, so being connected does not mean that a channel is open.
    manager->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
    EXPECT_EQ(logA->connects, 1);
    EXPECT_EQ(logB->connects, 1);
    EXPECT_EQ(manager->openData(0).state, uint32_t(ChannelOpenData::Open));
    // The disconnect notice by itself terminates nothing. Termination and deletion come with
    // rdpc_channels_close below, which also empties the plugin's slot and marks its channel
    // closed.
    manager->rdpc_channels_on_disconnect();
    EXPECT_EQ(logA->terminates, 0);

    manager->rdpc_channels_close();
    EXPECT_FALSE(manager->connected());
    for (const auto& log : {logA, logB}) {
        EXPECT_EQ(log->terminates, 1);
        EXPECT_EQ(log->deletes, 1);
    }
    EXPECT_EQ(seamlessClears, 2) << "each terminated plugin clears the session's seamless link";
    EXPECT_EQ(manager->plugin(0), nullptr);
    EXPECT_EQ(manager->openData(0).state, uint32_t(ChannelOpenData::Closed));

    manager->rdpc_channels_free();
    manager->rdpc_channels_free();
    EXPECT_EQ(logA->deletes, 1) << "nothing deleted twice";
    EXPECT_EQ(manager->channelCount(), 0);
}

TEST_F(StaticChannels, FreeWhileConnectedTerminatesFirst) {
    auto log = std::make_shared<PluginLog>();
    ASSERT_NE(addPlugin("chana", 0, log), nullptr);
    connect();
    // The context lets go of its manager: every plugin is told and deleted once.
    rdpSession.reset();
    // No close or free is called here: letting go of the pointers has to run the teardown by
    // itself, with the terminate event as well as the deletion.
    manager.reset();
    EXPECT_EQ(log->terminates, 1);
    EXPECT_EQ(log->deletes, 1);
}

// A connection that ends before its channels were joined closes channels
// that never opened: each plugin is terminated and its close answers "not
// open", at debug level only; closing a channel again once it was open and
// closed is still a warning.
TEST_F(StaticChannels, ClosingChannelsThatNeverOpenedIsNoWarning) {
    auto logA = std::make_shared<PluginLog>();
    auto logB = std::make_shared<PluginLog>();
    ASSERT_NE(addPlugin("chana", 0, logA), nullptr);
    ASSERT_NE(addPlugin("chanb", 0, logB), nullptr);
    // No post-connect event follows, so neither channel opens. The close then meets two unopened
    // channels, which gives the two "not open" messages counted below, one per plugin.
    manager->rdpc_channels_pre_connect();
    {
        LogCapture log;
        manager->rdpc_channels_close();
        EXPECT_TRUE(log.warnings().isEmpty()) << qPrintable(log.all());
        EXPECT_EQ(log.messages().filter(QStringLiteral("not open")).size(), 2) << qPrintable(log.all());
    }
    for (const auto& log : {logA, logB})
        EXPECT_EQ(log->terminates, 1);

    // The manager takes a new plugin and a new connection after a close. This channel really
    // opens, so the second close below is a repeated one and earns the warning.
    RecordingPlugin* c = addPlugin("chanc");
    ASSERT_NE(c, nullptr);
    connect();
    ASSERT_EQ(manager->VirtualChannelCloseEx(c->openHandle), CHANNEL_RC_OK);
    LogCapture log;
    EXPECT_EQ(manager->VirtualChannelCloseEx(c->openHandle), CHANNEL_RC_NOT_OPEN);
    EXPECT_EQ(log.warnings().filter(QStringLiteral("not open")).size(), 1) << qPrintable(log.all());
}

TEST_F(StaticChannels, FreeBeforeConnectDeletesWithoutEvents) {
    auto log = std::make_shared<PluginLog>();
    ASSERT_NE(addPlugin("chana", 0, log), nullptr);
    // No connect event was sent, so there is no terminate event to match it; the plugin is deleted
    // all the same.
    manager->rdpc_channels_free();
    EXPECT_EQ(log->terminates, 0);
    EXPECT_EQ(log->deletes, 1);
}

TEST_F(StaticChannels, PluginSendsGoOutOnItsChannel) {
    RecordingPlugin* p = addPlugin("chana", 0x80000000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->channelDef.options, 0x80000000u);
    connect();
    // One byte more than the 1600 of a full chunk, so the message goes out as 1600 bytes and 1
    // byte.
    wStream s(wStream::Heap, 1601);
    Stream_SetOffset(&s, 0);
    for (int i = 0; i < 1601; ++i)
        Stream_Put_U8(&s, uint8_t(i));
    EXPECT_EQ(p->svc_plugin_send(&s), CHANNEL_RC_OK);
    const QVector<SentChunk> chunks = sentChunks();
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].channelId, 1004);
    EXPECT_EQ(chunks[0].flags, 0x01u);
    EXPECT_EQ(chunks[1].flags, 0x02u);
    // The header's length is that of the whole message: this chunk holds one byte and still says
    // 1601.
    EXPECT_EQ(chunks[1].length, 1601u);
    EXPECT_EQ(Stream_Offset(&s), 1601u) << "the stream stays the caller's";

    // A transport that refuses: the plugin sees "not connected".
    rdpSession->host.failSends = true;
    LogCapture log;
    // The same stream is sent again, which works because the first send left its offset alone. The
    // 4 in the log is the value of CHANNEL_RC_NOT_CONNECTED.
    EXPECT_EQ(p->svc_plugin_send(&s), CHANNEL_RC_NOT_CONNECTED);
    EXPECT_TRUE(log.contains(QStringLiteral("VirtualChannelWrite failed 4")));
}

TEST_F(StaticChannels, TheObserverSeesWholeMessagesAsTheyCross) {
    RecordingPlugin* p = addPlugin("chana");
    ASSERT_NE(addPlugin("chanb"), nullptr);
    ASSERT_NE(p, nullptr);
    struct Seen {
        QByteArray channel;
        bool fromHost;
        QByteArray bytes;
    };
    QVector<Seen> seen;
    manager->messageObserver = [&](const QByteArray& channel, bool fromHost, const uint8_t* data, size_t size) {
        // The bytes are copied, so the record does not depend on how long the buffer behind data
        // stays valid after the call.
        seen.append({channel, fromHost, QByteArray(reinterpret_cast<const char*>(data), int(size))});
    };
    connect();
    // Out: one message of two chunks, once; a refused write is not seen.
    QByteArray out(1601, '\0');
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(i);
    wStream s(wStream::Heap, uint32_t(out.size()));
    Stream_SetOffset(&s, 0);
    Stream_Put_Bytes(&s, out.constData(), size_t(out.size()));
    ASSERT_EQ(p->svc_plugin_send(&s), CHANNEL_RC_OK);
    rdpSession->host.failSends = true;
    ASSERT_EQ(p->svc_plugin_send(&s), CHANNEL_RC_NOT_CONNECTED);
    // In: a message of three chunks on the second channel, once it is
    // whole; a suspended chunk and an orphan continuation are not seen.
    EXPECT_TRUE(receive(1005, channelPdu(8, 0x01, "abc")));
    EXPECT_TRUE(receive(1005, channelPdu(8, 0x00, "de")));
    // Five of eight bytes have arrived on chanb, yet the observer has seen just the outgoing
    // message. The count is taken here because at the end it could not tell when the incoming one
    // was reported.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(receive(1005, channelPdu(8, 0x02, "fgh")));
    EXPECT_FALSE(receive(1004, channelPdu(3, 0x23, "abc")));
    EXPECT_FALSE(receive(1004, channelPdu(5, 0x02, "abc")));

    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].channel, QByteArray("chana"));
    EXPECT_FALSE(seen[0].fromHost);
    EXPECT_EQ(seen[0].bytes, out);
    EXPECT_EQ(seen[1].channel, QByteArray("chanb"));
    EXPECT_TRUE(seen[1].fromHost);
    EXPECT_EQ(seen[1].bytes, QByteArray("abcdefgh"));
}

TEST_F(StaticChannels, NamesAreCutToSevenCharacters) {
    // Nine characters become seven in both places, the plugin's own definition and the manager's
    // list. The virtual channel API sets that limit: its name field holds seven characters and a
    // NUL.
    RecordingPlugin* p = addPlugin("LONGNAME1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->channelDef.name, QByteArray("LONGNAM"));
    EXPECT_EQ(manager->staticChannels()[0].name, QByteArray("LONGNAM"));
    EXPECT_EQ(manager->staticChannels()[0].options, 0xC0000000u);
}

TEST_F(StaticChannels, PassThroughKeepsTheSoundChannelAtSlotZero) {
    ASSERT_NE(addPlugin("rdpsnd"), nullptr);
    // rdpsnd is the first channel registered and so has slot 0, the entry that receives the id.
    // The call works without a connection.
    manager->setPassThroughChannelId(1009);
    EXPECT_EQ(manager->staticChannels()[0].channelId, 1009);
}

}  // namespace
