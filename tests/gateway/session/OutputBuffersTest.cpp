/*
 * Pins down how a session's output leaves its buffers. Instructions gather in the frame buffer as
 * an open JSON list; a completed frame is cut off, closed into a message and followed by a
 * packet-size message, and the flow control is told the sizes. Most tests write through
 * DisplayMsgBuilder, mark the frame with frameCompleted(), call SendCurrentData() and then compare
 * the fake socket's record with the flow log. What is written after frameCompleted() belongs to
 * the next packet, so the order of these calls matters. Further tests cover immediate messages,
 * malformed input, secrets in traces and the reuse of buffers by later sessions.
 */
#include "SessionFakes.h"

#include "shell/Trace.h"

#include <QRegularExpression>

using namespace sessiontest;

namespace {

// Adds helpers that write single instructions into the open frame and take a packet-size message
// apart.
class SessionOutputBuffers : public SessionFixture {
protected:
    void writeDstBlt()
    {
        DisplayMsgBuilder builder(session, "DstBlt", "DB", true, false);
        // The corners of a QRect are inclusive: from 10 to 39 is a width of 30, from 20 to 59 a
        // height of 40. The instruction therefore reads [10,20,30,40,204].
        builder << QRect(QPoint(10, 20), QPoint(39, 59));
        builder.addNumber(204);
    }
    void writeFrameInstruction(const char* longName, const char* shortName)
    {
        // No argument is added, so the builder's end writes null in place of an argument list, as
        // in "D","r",null followed by a comma.
        DisplayMsgBuilder builder(session, longName, shortName, true, false);
    }
    // The packet number, logical size, 0 and time of a packet-size message.
    QList<qulonglong> packetSize(const QByteArray& text, bool shortNames = true)
    {
        const QString head = shortNames ? QStringLiteral("\\[\"C\",\"PS\",") : QStringLiteral("\\[\"control\",\"PacketSize\",");
        // Anchored at both ends, so additional elements or trailing text count as no match.
        const QRegularExpression re(QStringLiteral("^") + head + QStringLiteral("\\[(\\d+),(\\d+),(\\d+),(\\d+)\\]\\]$"));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(text));
        // An empty list stands for no match. Callers check its size or use value(), which then
        // yields 0 and differs from the numbers they expect.
        if (!m.hasMatch())
            return {};
        return {m.captured(1).toULongLong(), m.captured(2).toULongLong(), m.captured(3).toULongLong(),
                m.captured(4).toULongLong()};
    }
};

TEST_F(SessionOutputBuffers, LeadingPartLeavesAndTheRestStaysOpen)
{
    const QByteArray first = "[\"D\",\"DB\",[10,20,30,40,204],";
    session->frameBuffer() = first + "\"D\",\"r\",null,";
    // The size includes the comma after the first instruction. That comma gives way to the closing
    // bracket, and the rest of the buffer gets an opening bracket of its own, so both parts are
    // valid lists.
    session->output().AddJsonWsPacket(false, session->frameBuffer(), first.size());
    ASSERT_EQ(socketLog->pending.size(), 1);
    EXPECT_EQ(socketLog->pending[0].bytes, QByteArray("[\"D\",\"DB\",[10,20,30,40,204]]"));
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"D\",\"r\",null,"));

    // A size of -1 takes the whole buffer and leaves it empty, without a new bracket.
    session->output().AddJsonWsPacket(false, session->frameBuffer(), -1);
    EXPECT_EQ(socketLog->pending[1].bytes, QByteArray("[\"D\",\"r\",null]"));
    EXPECT_TRUE(session->frameBuffer().isEmpty());
}

TEST_F(SessionOutputBuffers, BadSizesFailTheSession)
{
    QByteArray empty;
    QByteArray some = "[\"D\",\"r\",null,";
    // Zero and sizes below -1 are refused as such, -1 is refused for an empty buffer, and 100 is
    // refused because `some` holds just 14 bytes.
    const struct {
        QByteArray* buffer;
        int size;
        const char* text;
    } cases[] = {
        {&some, 0, "bad size to AddJsonWsPacket"},
        {&some, -2, "bad size to AddJsonWsPacket"},
        {&empty, -1, "bad ba.size()"},
        {&some, 100, "size should be < ba.size"},
    };
    for (const auto& c : cases) {
        try {
            session->output().AddJsonWsPacket(false, *c.buffer, c.size);
            // Reached only if the call returns, which would mean that the size was accepted.
            ADD_FAILURE() << "no assertion for " << c.text;
        } catch (const SessionCorruptedException& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.text))) << qPrintable(e.message());
        }
    }
    // A refused call must fail before it queues anything.
    EXPECT_TRUE(socketLog->pending.isEmpty());
}

TEST_F(SessionOutputBuffers, NothingCompletedSendsNothing)
{
    writeDstBlt();
    // The instruction is in the buffer, but frameCompleted() was not called, so there is nothing
    // to cut off: no message, no packet number and no entry for the flow control.
    EXPECT_FALSE(session->SendCurrentData("test"));
    EXPECT_TRUE(socketLog->pending.isEmpty());
    EXPECT_TRUE(socketLog->written.isEmpty());
    EXPECT_EQ(session->output().packetCounter(), 0);
    EXPECT_TRUE(flowLog->sent.isEmpty());
}

TEST_F(SessionOutputBuffers, EveryFrameIsFollowedByItsNumberedPacketSize)
{
    // Two rounds show that the packet number goes up by one while the frame text stays the same.
    for (int packet = 1; packet <= 2; ++packet) {
        SCOPED_TRACE(packet);
        writeDstBlt();
        session->frameCompleted(false);
        // Written after the frame was completed, so it must stay behind when the packet leaves.
        writeFrameInstruction("ResetClipRect", "r"); // the next frame, not yet complete
        EXPECT_TRUE(session->SendCurrentData("test"));

        const QList<SentFrame> written = takeWritten();
        ASSERT_EQ(written.size(), 2);
        EXPECT_EQ(written[0].bytes, QByteArray("[\"D\",\"DB\",[10,20,30,40,204]]"));
        const QList<qulonglong> ps = packetSize(written[1].bytes);
        ASSERT_EQ(ps.size(), 4) << written[1].bytes.constData();
        EXPECT_EQ(ps[0], qulonglong(packet));
        // The frame text is 28 bytes long here, closing bracket included, and that is the number
        // the browser gets.
        EXPECT_EQ(ps[1], qulonglong(written[0].bytes.size())) << "bytes waiting after the frame text";
        EXPECT_EQ(ps[2], 0u);

        ASSERT_EQ(flowLog->sent.size(), packet);
        const PacketCreationInfo& info = flowLog->sent.last();
        EXPECT_EQ(info.packetNumber, packet);
        // The logical size is the packet's text as it waited, the one the
        // browser is told; the physical size is what the write put on the
        // wire, its packet-size message included.
        EXPECT_EQ(qulonglong(info.m_LogicalSize), ps[1]);
        EXPECT_EQ(qulonglong(info.time), ps[3]);
        // Both messages go out in one write, so the physical size is the 28 bytes of the frame
        // plus the length of the packet-size message.
        EXPECT_EQ(info.m_PhysicalSize, written[0].bytes.size() + written[1].bytes.size());
        EXPECT_EQ(session->frameBuffer(), QByteArray("[\"D\",\"r\",null,"));
        // Drops the instruction left over from this round; otherwise it would lead the next packet
        // and the expected text would not match.
        session->frameBuffer().clear();
    }
    // The session's running total adds up physical sizes, not logical ones.
    EXPECT_EQ(rdp->flags.totalSent, flowLog->sent[0].m_PhysicalSize + flowLog->sent[1].m_PhysicalSize);
}

TEST_F(SessionOutputBuffers, PhysicalSizeIsWhatThePackedWriteReported)
{
    // A packed stream writes fewer bytes than the text that waited: the
    // flow control must count those, the browser is still told the text's
    // size.
    socketLog->flushReport = 17;
    writeDstBlt();
    session->frameCompleted(false);
    ASSERT_TRUE(session->SendCurrentData("test"));
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    ASSERT_EQ(flowLog->sent.size(), 1);
    // The fake reports 17 bytes for the flush while the text has 28, so a mix-up of the two sizes
    // would show.
    EXPECT_EQ(flowLog->sent[0].m_PhysicalSize, 17);
    EXPECT_EQ(flowLog->sent[0].m_LogicalSize, written[0].bytes.size());
    EXPECT_EQ(packetSize(written[1].bytes).value(1), qulonglong(written[0].bytes.size()));
    EXPECT_EQ(rdp->flags.totalSent, 17);
}

TEST_F(SessionOutputBuffers, PacketSizeCarriesLongNamesWhenTheSessionDoes)
{
    rdp->setup.renderMode = 1;
    // Makes the session take over the changed render mode; the instructions below then carry their
    // long names.
    session->SetInfo();
    writeDstBlt();
    session->frameCompleted(true); // a movie frame leaves at once
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].bytes, QByteArray("[\"display\",\"DstBlt\",[10,20,30,40,204]]"));
    // The pattern for long names is used here. A message with short names would not match and give
    // 0 instead of packet number 1.
    EXPECT_EQ(packetSize(written[1].bytes, false).value(0), 1u) << written[1].bytes.constData();
}

TEST_F(SessionOutputBuffers, ScreenCopyFlagDescribesThePacketBeingSent)
{
    const struct {
        const char* label;
        bool copyInPacket;
        bool copyInNextFrame;
        bool longNames;
    } cases[] = {
        {"copy in the packet", true, false, false},
        {"copy only in the next frame", false, true, false},
        {"copy under long names", true, false, true},
    };
    // The flag has to follow the part that is cut off and not the whole buffer: in the second case
    // a copy already waits in the buffer during the send, yet belongs to the next frame. The third
    // case shows that the copy is also found under its long name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous case left its unfinished next frame here, which would otherwise become part
        // of this packet.
        session->frameBuffer().clear();
        rdp->setup.renderMode = c.longNames ? 1 : 0;
        session->SetInfo();
        writeFrameInstruction(c.copyInPacket ? "ScrBlt" : "DstBlt", c.copyInPacket ? "SB" : "DB");
        session->frameCompleted(false);
        writeFrameInstruction(c.copyInNextFrame ? "ScrBlt" : "DstBlt", c.copyInNextFrame ? "SB" : "DB");
        ASSERT_TRUE(session->SendCurrentData("test"));
        EXPECT_EQ(flowLog->sent.last().screenCopy, c.copyInPacket);
    }
}

TEST_F(SessionOutputBuffers, FrameRateRidesWithTheNextFrame)
{
    rdp->flags.framesPerSecond = 30;
    writeDstBlt();
    session->frameCompleted(false);
    session->SendCurrentData("test");
    // The rate is reset once it is written, so one measurement is reported once. Its instruction
    // opens the next frame's buffer and was not part of the packet just sent.
    EXPECT_EQ(rdp->flags.framesPerSecond, 0);
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"P\",\"FPS\",[30],"));
}

TEST_F(SessionOutputBuffers, ImmediateMessagesEndWithTheMarkAndFlush)
{
    // Waiting frame output leaves after the immediate message.
    session->output().AddBinaryWsPacket(false, "waiting");
    session->rdpApi()->protocol.Keepalive();
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].bytes, QByteArray("[\"P\",\"K\",null,\"!\"]"));
    EXPECT_EQ(written[1].bytes, QByteArray("waiting"));
    EXPECT_TRUE(session->immediateBuffer().isEmpty());

    // The count is taken first because the keep-alive above has already flushed. After that, only
    // the call with true may raise it.
    const int flushes = socketLog->flushes;
    session->output().MessageAdded(false, "test");
    EXPECT_EQ(socketLog->flushes, flushes);
    session->output().MessageAdded(true, "test");
    EXPECT_EQ(socketLog->flushes, flushes + 1) << "an empty immediate buffer still flushes";
    EXPECT_TRUE(takeWritten().isEmpty());
}

TEST_F(SessionOutputBuffers, FlushThatWritesNothingFailsThePacket)
{
    socketLog->flushReport = 0;
    writeDstBlt();
    session->frameCompleted(false);
    try {
        // The frame is complete and goes to the socket, but a flush that reports 0 bytes cannot be
        // a valid packet size, so the call throws.
        session->SendCurrentData("test");
        ADD_FAILURE() << "no assertion";
    } catch (const SessionCorruptedException& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("bad packet size"))) << qPrintable(e.message());
    }
    // The exception comes before the flow control hears of the packet, so it does not wait for an
    // acknowledgement of it.
    EXPECT_TRUE(flowLog->sent.isEmpty());
    // The next packet is not refused as if one were still being flushed.
    socketLog->flushReport = -1;
    // A new frame is needed, and it has to pass through the same path that threw before.
    writeDstBlt();
    session->frameCompleted(false);
    EXPECT_NO_THROW(session->SendCurrentData("test"));
    EXPECT_EQ(flowLog->sent.size(), 1);
}

TEST_F(SessionOutputBuffers, SendAllDataCompletesTheDetectorsFrames)
{
    // False because no frame is waiting, but the detector must still have been asked once to
    // flush, with the argument 0.
    EXPECT_FALSE(session->SendAllData());
    EXPECT_EQ(rdp->detector.flushes, QList<int>{0});
    // Without an RDP session there is no detector to ask; the call has to cope and again report
    // that nothing was sent.
    dropRdpSession();
    EXPECT_FALSE(session->SendAllData());
}

TEST_F(SessionOutputBuffers, AcknowledgementsReachTheFlowControl)
{
    // One message may carry several acknowledgements in a row. The first number of each argument
    // list is the packet number, so 7 and 8 arrive in that order.
    session->processJSON("[\"c\",\"s\",[7,812,0,4500],\"c\",\"s\",[8,0,0,1]]");
    EXPECT_EQ(flowLog->acknowledged, (QList<int>{7, 8}));
}

TEST_F(SessionOutputBuffers, MalformedMessageClosesTheSessionAndIsLoggedWithoutSecrets)
{
    // Five elements: no list of instructions.
    const QByteArray frame = "[\"c\",\"c\",[\"Password:s:hunter2\\nfull address:s:host\"],\"x\",\"y\"]";
    // The exception still reaches the caller, after the session has sent its close message,
    // stopped its timer and logged the frame.
    EXPECT_ANY_THROW(session->processJSON(frame));
    EXPECT_EQ(texts(), QList<QByteArray>{"[\"P\",\"C\",[\"\"],\"!\"]"});
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(socketLog->timerStops, 1);
    ASSERT_EQ(socketLog->logLines.size(), 1);
    const QString line = socketLog->logLines[0];
    EXPECT_TRUE(line.startsWith(QLatin1String("trouble (std::exception) in processJSON:"))) << qPrintable(line);
    // A harmless line of the same setup text survives, so the log shows what came in while the
    // password's value is left out.
    EXPECT_TRUE(line.contains(QLatin1String("full address"))) << qPrintable(line);
    EXPECT_FALSE(line.contains(QLatin1String("hunter2"))) << qPrintable(line);

    // Closed: a second bad message sends nothing more.
    EXPECT_ANY_THROW(session->processJSON("x"));
    EXPECT_EQ(texts().size(), 1);
}

TEST_F(SessionOutputBuffers, IncomingTraceHidesSecretsAndSkipsAcknowledgements)
{
    rdp->flags.traceIncomingJson = true;
    MessageCapture capture;
    // Mixes two secret values with a harmless line, to show that values are hidden one by one and
    // the rest is still traced.
    session->processJSON("[\"c\",\"c\",[\"pin:s:4711\\ntoken:s:abcdef\\nscreen mode id:i:2\"]]");
    session->processJSON("[\"C\",\"d\",[\"data:text/plain,my clipboard\"]]");
    session->processJSON("[\"c\",\"s\",[1,2,0,3]]");
    const QString all = capture.messages().join(QLatin1Char('|'));
    // These two checks prove that the trace was on. Without them the checks for missing secrets
    // would also pass on an empty log.
    EXPECT_TRUE(all.contains(QLatin1String("processJSON"))) << qPrintable(all);
    EXPECT_TRUE(all.contains(QLatin1String("screen mode id"))) << qPrintable(all);
    for (const char* secret : {"4711", "abcdef", "my clipboard"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret << ": " << qPrintable(all);
    EXPECT_FALSE(all.contains(QLatin1String("[1,2,0,3]"))) << "acknowledgements are never traced";
}

TEST_F(SessionOutputBuffers, OutgoingTraceHidesTheSetupEcho)
{
    rdp->flags.debugJsonSend = true;
    MessageCapture capture;
    // A line the echo keeps but whose value is still a secret to the log.
    session->rdpApi()->control.Config(QByteArray("alternate shell:s:app /token=s3cr3t\n"));
    const QString all = capture.messages().join(QLatin1Char('|'));
    // Confirms that the message was traced at all, so the missing value below means it was hidden.
    EXPECT_TRUE(all.contains(QLatin1String("AddJsonWsPacket"))) << qPrintable(all);
    EXPECT_FALSE(all.contains(QLatin1String("s3cr3t"))) << qPrintable(all);
}

// Sessions made one after another with one stock: each starts with empty
// buffers in the room the last one had; a session without a stock
// reserves its own.
TEST(SessionOutputStock, NextSessionGetsTheRoomButNoneOfTheBytes)
{
    const auto stock = std::make_shared<BrowserOutputStock>();
    SessionServices services = SessionServices::unconnected();
    services.outputStock = stock;
    // Takes the services as a parameter, so the same steps make sessions with and without the
    // stock.
    const auto make = [](const SessionServices& with) {
        auto session = std::make_shared<PortavoSession>(std::make_unique<FakeSocket>(std::make_shared<SocketLog>()),
                                                        with);
        session->init();
        return session;
    };
    const char* immediateRoom = nullptr;
    const char* jpegRoom = nullptr;
    {
        // Lives only in this block. Its end hands the buffers back to the stock, with their bytes
        // still to be discarded.
        const std::shared_ptr<PortavoSession> first = make(services);
        first->immediateBuffer().append("[\"C\",\"x\",");
        first->output().jpegBuffer().append("left over");
        first->output().lz4Buffer().reserve(4096);
        first->output().lz4Buffer().append("packed");
        // The address is noted after the append and read with constData(), which does not detach,
        // so it is the address of the room in use.
        immediateRoom = first->immediateBuffer().constData();
        jpegRoom = first->output().jpegBuffer().constData();
    }
    // The room is back in the stock with its full size, although the first session used only a few
    // bytes of it.
    EXPECT_GE(stock->immediate.capacity(), 1000000);

    const std::shared_ptr<PortavoSession> second = make(services);
    EXPECT_TRUE(second->immediateBuffer().isEmpty());
    EXPECT_TRUE(second->output().jpegBuffer().isEmpty());
    EXPECT_TRUE(second->output().lz4Buffer().isEmpty());
    // Equal addresses show that the second session received the same memory and not merely a
    // buffer of the same size.
    EXPECT_EQ(second->immediateBuffer().constData(), immediateRoom);
    EXPECT_EQ(second->output().jpegBuffer().constData(), jpegRoom);
    EXPECT_GE(second->output().lz4Buffer().capacity(), 4096);
    // The buffer was moved out of the stock, not copied, so the stock has no room left while the
    // second session lives.
    EXPECT_EQ(stock->immediate.capacity(), 0) << "two live sessions never share a buffer";

    const std::shared_ptr<PortavoSession> own = make(SessionServices::unconnected());
    EXPECT_GE(own->immediateBuffer().capacity(), 1000000);
    EXPECT_GE(own->output().jpegBuffer().capacity(), 1000000);
    // The second session still holds the old room at this point, so a separate reservation must
    // have another address.
    EXPECT_NE(own->immediateBuffer().constData(), immediateRoom);
}

} // namespace
