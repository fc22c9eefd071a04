/*
 * Drives NB_InstructionProcessor with text and binary frames and checks the calls that arrive at a
 * recording endpoint. Binary frames fill a pool of items, and a later text frame holds
 * instructions as channel, name and argument list, whose arguments may take items from that pool
 * with ^ or $. The tests follow this path through its normal use, its error messages, its limits
 * and memory budget, and finally through its trace output with secrets masked. The processor reads
 * its debug switch from the configuration when it is built, so a test writes the configuration
 * first.
 */
#include "RecordingEndpoint.h"

#include "gateway/BrowserBudget.h"
#include "gateway/ConnectionBudget.h"
#include "gateway/BudgetExceeded.h"
#include "gateway/instructions/InstructionProcessor.h"

#include <QRegularExpression>

#include <lz4.h>

#include <memory>

namespace {

// Builds a packed frame: the mark "Z4", the unpacked length as four bytes with the lowest first,
// then an LZ4 block. A length of 10 is written as 0a 00 00 00. The length is a separate argument
// so that tests can declare one that does not match the data.
QByteArray packed(const QByteArray& data, quint32 declared)
{
    // LZ4_compressBound gives the largest size the block can need, so compression cannot fail for
    // lack of room; the block is then cut to the size really used.
    QByteArray block(LZ4_compressBound(data.size()), '\0');
    const int size = LZ4_compress_default(data.constData(), block.data(), data.size(), block.size());
    block.resize(size);
    QByteArray frame("Z4");
    for (int i = 0; i < 4; ++i)
        frame += char((declared >> (8 * i)) & 0xFF);
    return frame + block;
}

QByteArray packed(const QByteArray& data)
{
    return packed(data, quint32(data.size()));
}

class ProcessorTest : public ConfigurationFixture {
protected:
    void SetUp() override
    {
        // Written before the processor is created, since the processor takes its debug switch from
        // it on construction.
        useConfiguration(QString());
        // This switch is static and would carry over from one test to the next, so it is cleared
        // both before and after each test.
        NB_InstructionProcessor::setTraceIncomingJson(false);
        m_processor = std::make_unique<NB_InstructionProcessor>(m_endpoint);
    }
    void TearDown() override
    {
        // The processor goes before the configuration is put back and while the endpoint it
        // borrows still exists.
        m_processor.reset();
        NB_InstructionProcessor::setTraceIncomingJson(false);
        ConfigurationFixture::TearDown();
    }

    void binary(const QByteArray& frame) { m_processor->BinaryDataReceived(frame); }
    void text(const QByteArray& frame) { m_processor->TextDataReceived(frame); }

    // The logged message of the error that ends the message; empty when
    // the message is processed.
    QString error(bool isBinary, const QByteArray& frame)
    {
        // The capture has to cover the call, because the expected text is taken from the log and
        // not from the exception. An exception that leaves no reader error in the log gives "<no
        // log line>", which matches no expected message, so it can't pass for success.
        DebugCapture capture;
        try {
            if (isBinary)
                binary(frame);
            else
                text(frame);
        } catch (const std::exception&) {
            const QStringList errors = DebugCapture::jsonErrors();
            return errors.isEmpty() ? QStringLiteral("<no log line>") : errors.last();
        }
        return QString();
    }
    QString textError(const QByteArray& frame) { return error(false, frame); }
    QString binaryError(const QByteArray& frame) { return error(true, frame); }

    RecordingEndpoint m_endpoint;
    std::unique_ptr<NB_InstructionProcessor> m_processor;
};

} // namespace

TEST_F(ProcessorTest, InstructionListsBecomeEndpointCalls)
{
    // Elements are read in threes, and a closing "!" is accepted without becoming a call. In the
    // row that starts with a list and an object, both turn into empty text, hence the two spaces
    // at the start of the expected call. Its $ and ^ strings stay as they are, because they sit
    // inside nested values and only strings directly in the argument list are references.
    const struct {
        QByteArray frame;
        QStringList calls;
    } cases[] = {
        {"[]", {}},
        {"[\"!\"]", {}},
        {"[\"p\",\"k\",[]]", {"p k []"}},
        {"[\"p\",\"k\",[],\"!\"]", {"p k []"}},
        {"[\"p\",\"h\",[\"name\",7,3,0,0,\"UA\",0,0,\"\"]]", {"p h [\"name\",7,3,0,0,\"UA\",0,0,\"\"]"}},
        {"[\"u\",\"m\",[10.6,20],\"c\",\"S\",[800,600],\"!\"]", {"u m [10.6,20]", "c S [800,600]"}},
        // Channel and name are converted to text; a non-list argument
        // element gives no arguments.
        {"[5,true,null]", {"5 true []"}},
        {"[\"p\",\"k\",\"x\",\"p\",\"k\",{\"a\":1}]", {"p k []", "p k []"}},
        {"[[1],{},[[\"$image/png\"],{\"k\":\"^image/png\"}]]", {"  [[\"$image/png\"],{\"k\":\"^image/png\"}]"}},
        // Whitespace inside the list, and text after the list is not read.
        {"[ \"c\" , \"p\" , [ ] ]", {"c p []"}},
        {"[\"c\",\"p\",[]][\"c\",\"x\",[]]", {"c p []"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        m_endpoint.calls.clear();
        EXPECT_EQ(textError(c.frame), QString());
        EXPECT_EQ(m_endpoint.calls, c.calls);
    }
    // None of these instructions asks the endpoint for an update, so no end of update may be sent.
    EXPECT_EQ(m_endpoint.endUpdates, 0);
}

TEST_F(ProcessorTest, MalformedFramesEndWithTheirMessages)
{
    // Shared by the rows whose elements don't divide into threes. Some of them start with a
    // complete instruction, yet no call is expected: the count is checked before the first
    // instruction runs.
    const QString length = QStringLiteral("Unexpected instruction set length");
    const struct {
        QByteArray frame;
        QString message;
    } cases[] = {
        {"", QStringLiteral("no text data")},
        {" [\"p\",\"k\",[]]", QStringLiteral("bad text data: [\"p\",\"k\",[]]")},
        {"[\"p\",\"k\",[]] ", QStringLiteral("bad text data:[\"p\",\"k\",[]] ")},
        {"{\"a\":[1]}", QStringLiteral("bad text data:{\"a\":[1]}")},
        {"5", QStringLiteral("bad text data:5")},
        {"[\"p\",\"k\",[],\"p\",\"k\"]", length},
        {"[\"p\",\"k\",[],\"x\"]", length},
        {"[\"p\",\"k\",[],1]", length},
        {"[\"p\",\"k\",[],[\"!\"]]", length},
        {"[\"p\",\"k\"]", length},
        {"[\"a\"]", length},
        {"[\"p\",\"k\",[],]", QStringLiteral("Unexpected token: CloseSquare.  Expect {, [, null, true, false, <string>, or <number>")},
        {"[\"p\" \"k\"]", QStringLiteral("Unexpected token")},
        {"[\"\\q\"]", QStringLiteral("Unsupported escape sequence")},
        // References with no item left: both counts, then the argument.
        {"[\"c\",\"c\",[\"$x\"]]", QStringLiteral("too many binary items referenced:(0) (0) ($x)")},
        {"[\"p\",\"k\",[1,\"^image/png\"]]", QStringLiteral("too many binary items referenced:(0) (0) (^image/png)")},
        // Clipboard data and typed characters never reach the log.
        {"[\"C\",\"d\",[\"$secret clipboard\"]]", QStringLiteral("too many binary items referenced:(0) (0) (***)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.toStdString());
        m_endpoint.calls.clear();
        EXPECT_EQ(textError(c.frame), c.message);
        // Holds for the rows with an unmatched reference as well: the instruction's arguments are
        // resolved before the endpoint is called.
        EXPECT_TRUE(m_endpoint.calls.isEmpty()) << m_endpoint.calls.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(ProcessorTest, InstructionsBeforeAFailureHaveRunAndTakenItemsStayTaken)
{
    binary("A");
    binary("B");
    // "p k" runs first. Then ^ takes A and moves the next item from 0 to 1, and $ takes B and
    // lowers the count from 2 to 1. The type "Image/png" fails on its capital letter, so neither
    // "x y" nor the "p g" after it reaches the endpoint.
    EXPECT_EQ(textError("[\"p\",\"k\",[],\"x\",\"y\",[\"^image/png\",\"$Image/png\"],\"p\",\"g\",[]]"),
              QStringLiteral("unknown binary data type"));
    EXPECT_EQ(m_endpoint.calls, QStringList{"p k []"});
    // Both references took their item before the type check failed; the
    // pool is not reset by a failed message.
    EXPECT_EQ(m_processor->nextItem(), 1);
    EXPECT_EQ(m_processor->itemCount(), 1);
}

TEST_F(ProcessorTest, CaretTakesTheOldestItemAndTheEmptiedPoolStartsOver)
{
    binary("first");
    binary("second");
    text("[\"x\",\"y\",[\"^image/png\"]]");
    EXPECT_EQ(m_endpoint.calls, QStringList{"x y [b'first']"});
    // Taking with ^ moves only the read position; the count stays at 2 until the last item is
    // taken, when both go back to 0.
    EXPECT_EQ(m_processor->nextItem(), 1);
    EXPECT_EQ(m_processor->itemCount(), 2);
    text("[\"x\",\"y\",[\"^audio/wav\"]]");
    EXPECT_EQ(m_endpoint.calls.last(), QStringLiteral("x y [b'second']"));
    EXPECT_EQ(m_processor->nextItem(), 0);
    EXPECT_EQ(m_processor->itemCount(), 0);
    // The next item is stored from the start of the pool again.
    binary("third");
    text("[\"x\",\"y\",[\"$image/jpeg\"]]");
    EXPECT_EQ(m_endpoint.calls.last(), QStringLiteral("x y [b'third']"));
}

TEST_F(ProcessorTest, DollarTakesTheNewestItemAndGivesItsRoomBack)
{
    binary("A");
    binary("B");
    // The reference order decides: $ takes B from the end and lowers the count, then ^ takes A
    // from the front. The two positions have met, so the pool is empty and starts over.
    text("[\"x\",\"y\",[\"$image/png\",\"^image/png\"]]");
    EXPECT_EQ(m_endpoint.calls, QStringList{"x y [b'B',b'A']"});
    EXPECT_EQ(m_processor->itemCount(), 0);

    // "$" frees the newest item's room: the next frame is stored there, and
    // the items before it keep their bytes.
    binary("one");
    binary("two");
    binary("three");
    // The three items start at 0, 3 and 6. Taking "three" frees the room from 6 on, and the longer
    // fourth item goes there. "two" at 3 must come out intact afterwards, even if the pool had to
    // grow in between.
    text("[\"x\",\"y\",[\"$image/png\",\"^image/png\"]]");
    EXPECT_EQ(m_endpoint.calls.last(), QStringLiteral("x y [b'three',b'one']"));
    binary("a much longer fourth item");
    text("[\"x\",\"y\",[\"^image/png\",\"^image/png\"]]");
    EXPECT_EQ(m_endpoint.calls.last(), QStringLiteral("x y [b'two',b'a much longer fourth item']"));
    EXPECT_EQ(m_processor->itemCount(), 0);
}

TEST_F(ProcessorTest, OnlyKnownBinaryTypesAreAccepted)
{
    // image/ and audio/ are matched as prefixes, so even a bare "image/" passes, while the
    // application and pack types must match in full: "pack/lz4x" is refused. Case matters
    // throughout.
    const struct {
        const char* mime;
        bool accepted;
    } cases[] = {
        {"image/png", true},
        {"image/", true},
        {"audio/ogg", true},
        {"application/ogg", true},
        {"application/octet-stream", true},
        {"pack/lz4", true},
        {"Image/png", false},
        {"application/json", false},
        {"pack/lz4x", false},
        {"", false},
        {"text/plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime);
        binary(QByteArray("item"));
        const QByteArray frame = QByteArray("[\"x\",\"y\",[\"^") + c.mime + "\"]]";
        EXPECT_EQ(textError(frame), c.accepted ? QString() : QStringLiteral("unknown binary data type"));
        // Taken either way; the pool resets at the next completed message.
        EXPECT_EQ(m_processor->nextItem(), c.accepted ? 0 : 1);
        // An empty instruction list completes normally, and that resets the pool after a refused
        // type had left it with its single item taken.
        text("[]");
        EXPECT_EQ(m_processor->itemCount(), 0);
    }
}

TEST_F(ProcessorTest, UnreferencedItemsWaitForALaterMessage)
{
    binary("kept");
    // Neither "plain" nor the empty string starts with ^ or $, so both are ordinary arguments and
    // the item stays where it is.
    text("[\"x\",\"y\",[\"plain\",\"\"]]");
    EXPECT_EQ(m_processor->itemCount(), 1);
    text("[]");
    EXPECT_EQ(m_processor->itemCount(), 1);
    text("[\"x\",\"y\",[\"^application/octet-stream\"]]");
    EXPECT_EQ(m_endpoint.calls.last(), QStringLiteral("x y [b'kept']"));
    EXPECT_EQ(m_processor->itemCount(), 0);
}

TEST_F(ProcessorTest, PackedItemsUnpackToExactlyTheirDeclaredLength)
{
    const QByteArray ten("0123456789");
    const QByteArray big(100000, 'q');
    QByteArray garbage = packed(ten);
    // Byte 6 is the first of the LZ4 block, after two bytes of mark and four of length. 0xF0
    // announces a run of at least 15 literals whose length continues in the next byte; that is the
    // character '0', 48, so the run would be 63 bytes where only nine remain.
    garbage[6] = char(0xF0); // a literal run longer than the block
    // Only the exact mark "Z4" makes a frame packed, so "Z" and "Z3abc" are stored as they came.
    // Frames with zero bytes carry an explicit size, since a plain literal would end at the first
    // zero. The unpacked data has to match the declared length exactly, as the rows with 11 and 9
    // declared for ten bytes show.
    const struct {
        const char* what;
        QByteArray frame;
        QString message;     // empty: accepted
        QByteArray contents; // the item, when accepted
    } cases[] = {
        {"ten bytes", packed(ten), {}, ten},
        {"large", packed(big), {}, big},
        {"empty block, zero length", QByteArray("Z4\0\0\0\0", 6), {}, {}},
        {"empty input packed", packed(QByteArray()), {}, {}},
        {"plain frame starting with Z", QByteArray("Z3abc"), {}, QByteArray("Z3abc")},
        {"one byte Z", QByteArray("Z"), {}, QByteArray("Z")},
        {"header only, two bytes", QByteArray("Z4"), QStringLiteral("packed binary data is too short"), {}},
        {"header cut at five bytes", QByteArray("Z4\x0a\0\0", 5), QStringLiteral("packed binary data is too short"), {}},
        {"declares more than it holds", packed(ten, 11),
         QStringLiteral("packed binary data does not unpack to its declared length"), {}},
        {"declares less than it holds", packed(ten, 9),
         QStringLiteral("packed binary data does not unpack to its declared length"), {}},
        {"declares a length with no block", QByteArray("Z4\x0a\0\0\0", 6),
         QStringLiteral("packed binary data does not unpack to its declared length"), {}},
        {"corrupt block", garbage, QStringLiteral("packed binary data does not unpack to its declared length"), {}},
        {"negative as 32-bit", packed(ten, 0xFFFFFFFFu), QStringLiteral("packed binary data declares a bad length"), {}},
        {"above the item bound", packed(ten, quint32(kMaxUnpackedItemBytes) + 1),
         QStringLiteral("packed binary data declares a bad length"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives the pool an item to lose: after a refused frame it must still be there, alone and
        // unchanged.
        binary("before");
        EXPECT_EQ(binaryError(c.frame), c.message);
        // A refused frame leaves the pool as it was.
        EXPECT_EQ(m_processor->itemCount(), c.message.isEmpty() ? 2 : 1);
        m_endpoint.calls.clear();
        // The type in the reference does not decide about unpacking. Items are unpacked on
        // arrival, so here pack/lz4 is just an accepted name, and it serves the plain items
        // equally well.
        text(c.message.isEmpty() ? "[\"x\",\"y\",[\"^pack/lz4\",\"^pack/lz4\"]]" : "[\"x\",\"y\",[\"^pack/lz4\"]]");
        QStringList expected{"x y [b'before']"};
        if (c.message.isEmpty())
            expected = QStringList{"x y [b'before'," + canonical(c.contents).mid(0) + "]"};
        EXPECT_EQ(m_endpoint.calls, expected);
        EXPECT_EQ(m_processor->itemCount(), 0);
    }
}

TEST_F(ProcessorTest, ThePoolHoldsABoundedNumberOfItems)
{
    // The items are empty, so this limit counts items and not bytes.
    for (int i = 0; i < kMaxPoolItems; ++i)
        binary(QByteArray());
    EXPECT_EQ(binaryError("x"), QStringLiteral("too many binary items held"));
    EXPECT_EQ(m_processor->itemCount(), kMaxPoolItems);
    // Taking one makes room again.
    text("[\"x\",\"y\",[\"$image/png\"]]");
    // The text frame used $, which lowers the item count at once; ^ would only have moved the read
    // position while other items remain.
    EXPECT_EQ(binaryError("x"), QString());
}

// The pool counts against the connection's budget: the room an item needs
// (a packed item's declared length) is refused before anything is allocated
// or unpacked, the others go on, and a large pool is given back once empty.
TEST_F(ProcessorTest, ThePoolCountsAgainstTheConnectionsBudget)
{
    // The last argument, 1 MiB, is the limit that the refused frames below run into while the
    // connection is not yet configured. The process-wide budget stays in the test's hands so that
    // it can see what is held.
    const auto process = std::make_shared<BrowserBudget>(qint64(1) << 30, 10, 1 << 20);
    auto budget = std::make_shared<ConnectionBudget>(process);
    m_processor->setBudget(budget);
    const QByteArray small(1000, 's');
    const struct {
        const char* name;
        QByteArray frame;
    } refused[] = {
        // 263 KB of zeros declaring 64 MiB: about 255 to 1.
        {"packed, declaring 64 MiB", packed(QByteArray(kMaxUnpackedItemBytes, '\0'))},
        {"plain, above the budget", QByteArray((1 << 20) + 1, 'p')},
    };
    for (const auto& c : refused) {
        const qint64 before = process->held();
        // The packed frame itself is well below 1 MiB, so only its declared length can cause the
        // refusal. The plain frame is one byte above the limit.
        EXPECT_THROW(binary(c.frame), BudgetExceeded) << c.name;
        EXPECT_EQ(m_processor->itemCount(), 0) << c.name;
        // A refused frame must not leave a reservation behind, or repeated refusals would use up
        // the budget that other connections share.
        EXPECT_EQ(process->held(), before) << c.name;
        EXPECT_FALSE(budget->refusalText().isEmpty());
    }
    // An ordinary item still fits after the refusals, so a refused frame does not spoil the
    // connection's budget.
    binary(small);
    EXPECT_EQ(m_processor->itemCount(), 1);
    text("[\"x\",\"y\",[\"^image/png\"]]");

    // Once a session is configured the connection's own limit is gone; a
    // pool grown for a large item is freed when it empties.
    budget->markConfigured();
    // 3 MiB, which would have been refused before markConfigured().
    binary(QByteArray(3 << 20, 'l'));
    EXPECT_GE(process->held(), qint64(3) << 20);
    text("[\"x\",\"y\",[\"^image/png\"]]");
    // Emptying the pool gives the large block back. A small remainder is allowed here, and zero is
    // required only once the processor is gone.
    EXPECT_LT(process->held(), 4096);
    m_processor.reset();
    // The connection's budget object is still alive at this point, so it is the processor's own
    // cleanup that returns the rest.
    EXPECT_EQ(process->held(), 0);
}

TEST_F(ProcessorTest, EndUpdateOnceWhenAnyInstructionAsksForIt)
{
    // The recording endpoint asks for an update when an instruction has one of these names. Two of
    // the three below do, yet a single end of update follows the whole message, not one for each.
    m_endpoint.updateFor = QStringList{"u1", "u2"};
    text("[\"x\",\"u1\",[],\"x\",\"n\",[],\"x\",\"u2\",[]]");
    EXPECT_EQ(m_endpoint.endUpdates, 1);
    text("[\"x\",\"n\",[]]");
    text("[]");
    // Still 1: the request is forgotten after its message and does not carry over to the next.
    EXPECT_EQ(m_endpoint.endUpdates, 1);
}

TEST_F(ProcessorTest, ForwardersCallTheEndpoint)
{
    // Most calls use distinct values for their arguments, so two swapped in forwarding would show,
    // and the negative ones would expose a conversion to unsigned. SendChannelData has two
    // overloads, by channel number and by channel name, and the expected calls show which was
    // chosen.
    m_processor->SendKeyboardEvent(1, 2, true);
    m_processor->SendMouseEvent(3, 4, 5, false);
    m_processor->SendSynchronizeEvent(6);
    m_processor->SendFocusInEvent(-7, 8, 9);
    m_processor->SendResizeEvent(1024, 768);
    m_processor->SendTouchUpdateEvent(1, -2, 3);
    m_processor->SendTouchBeginEvent(4, 5, -6);
    m_processor->SendTouchEndEvent(-7, 8, 9);
    m_processor->SendNativeRdp("n");
    m_processor->SendChannelData(1005, "c");
    m_processor->SendChannelData("cliprdr", "d");
    m_processor->SendPdu(7, "p");
    m_processor->SendDataPdu(8, "q");
    m_processor->SendDvcData(9, "v");
    m_processor->SendFastpathInputPdus(2, "f");
    m_processor->SendAudin("a");
    m_processor->SendClientState("s");
    EXPECT_EQ(m_endpoint.calls,
              QStringList({"Keyboard(1,2,true)", "Mouse(3,4,5,false)", "Synchronize(6)", "FocusIn(-7,8,9)",
                           "Resize(1024,768)", "TouchUpdate(1,-2,3)", "TouchBegin(4,5,-6)", "TouchEnd(-7,8,9)",
                           "NativeRdp(n)", "ChannelDataById(1005,c)", "ChannelDataByName(cliprdr,d)", "Pdu(7,p)",
                           "DataPdu(8,q)", "DvcData(9,v)", "FastpathInputPdus(2,f)", "Audin(a)",
                           "ClientState(s)"}));
}

TEST_F(ProcessorTest, AnOwnedEndpointGoesWithTheProcessor)
{
    bool ownedGone = false;
    bool borrowedGone = false;
    RecordingEndpoint borrowed(&borrowedGone);
    {
        // The constructor that takes a unique_ptr owns its endpoint, and the one that takes a
        // reference only borrows it. `borrowed` is declared outside the block, so its flag could
        // be set here only if the second processor had destroyed it.
        NB_InstructionProcessor owner(std::make_unique<RecordingEndpoint>(&ownedGone));
        NB_InstructionProcessor user(borrowed);
    }
    EXPECT_TRUE(ownedGone);
    EXPECT_FALSE(borrowedGone);
}

TEST(SimpleBufferAllocator, GrowsByHalfAgainTheRequestAndKeepsItsContents)
{
    SimpleBufferAllocator<int, int> buffer;
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.reallocate(0), nullptr);
    // From empty: exactly the request.
    int* first = buffer.reallocate(4);
    EXPECT_EQ(buffer.capacity(), 4);
    for (int i = 0; i < 4; ++i)
        first[i] = 10 + i;
    // Enough room: the same array.
    EXPECT_EQ(buffer.reallocate(3), first);
    EXPECT_EQ(buffer.reallocate(4), first);
    // Growing: n * 3 / 2 of the request, not of the old capacity.
    int* grown = buffer.reallocate(5);
    // 5 * 3 / 2 is 7 in whole numbers; half again the old capacity of 4 would have been 6. The
    // contents are checked through the new pointer, because growing may move the array and leave
    // `first` dangling.
    EXPECT_EQ(buffer.capacity(), 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(grown[i], 10 + i);
    buffer.reallocate(101);
    // 101 * 3 / 2 is 303 / 2, rounded down to 151.
    EXPECT_EQ(buffer.capacity(), 151);
    EXPECT_EQ(buffer[3], 13);
    // A negative request is refused before anything changes, so the buffer keeps its capacity.
    EXPECT_THROW(buffer.reallocate(-1), std::bad_array_new_length);
    EXPECT_EQ(buffer.capacity(), 151);
}

// ---- traces ----

class ProcessorTraceTest : public ConfigurationFixture {
protected:
    // The switch is static, so a test that turned it on must not leave it on for the next one,
    // even when it stopped early at a failed assertion.
    void TearDown() override
    {
        NB_InstructionProcessor::setTraceIncomingJson(false);
        ConfigurationFixture::TearDown();
    }

    // The trace texts after the time and the heading.
    static QStringList traces(const char* heading)
    {
        QStringList out;
        // The heading is searched with a space on either side, so a longer word that contains it
        // does not match. Messages without it are skipped, which keeps other debug output out of
        // the result.
        const QString mark = QLatin1Char(' ') + QLatin1String(heading) + QLatin1Char(' ');
        for (const QString& m : DebugCapture::messages()) {
            const int at = m.indexOf(mark);
            if (at >= 0)
                out << m.mid(at + mark.size()).trimmed();
        }
        return out;
    }

    // Everything traced from message `first` on, without the time stamps
    // (a time can hold any digits).
    static QString tracedSince(int first)
    {
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
        QStringList out;
        const QStringList messages = DebugCapture::messages();
        for (int i = first; i < messages.size(); ++i)
            out << QString(messages[i]).remove(time);
        return out.join(QLatin1Char('\n'));
    }

    RecordingEndpoint m_endpoint;
};

TEST_F(ProcessorTraceTest, TheDebugSwitchTracesItemsInstructionsAndReferences)
{
    useConfiguration(QStringLiteral("[Client]\ndebugMessagesEnabled=1\n"));
    // Installed before the processor exists, because the constructor already logs the state of the
    // switch.
    DebugCapture capture;
    NB_InstructionProcessor processor(m_endpoint);
    EXPECT_TRUE(DebugCapture::messages().contains(QStringLiteral("debugMessagesEnabled: true")));
    processor.BinaryDataReceived("abc");
    processor.BinaryDataReceived(packed("0123456789"));
    processor.TextDataReceived("[\"x\",\"y\",[\"^image/png\",\"$image/png\"]]");
    // The first item takes bytes 0 to 2, so the second starts at 3. On arrival the length traced
    // is that of the packed frame; the reference below reports 10, the length after unpacking.
    EXPECT_EQ(traces("BinaryDataReceived"),
              QStringList({"got binary. #1; start = 0; len = 3",
                           "got binary. #2; start = 3; len = " + QString::number(packed("0123456789").size())}));
    EXPECT_EQ(traces("TextDataReceived"),
              QStringList({"Received Json: [\"x\",\"y\",[\"^image/png\",\"$image/png\"]]", "Execute instruction x y",
                           "uses binary ^image/png 0 from 0 len2 3", "uses binary $image/png 1 from 3 len2 10"}));
}

TEST_F(ProcessorTraceTest, WithoutEitherSwitchNothingIsTraced)
{
    useConfiguration(QStringLiteral("[Client]\ndebugMessagesEnabled=0\n"));
    DebugCapture capture;
    NB_InstructionProcessor processor(m_endpoint);
    // Shows that the setting was read and found off, so the empty traces below don't merely come
    // from a configuration that was never loaded.
    EXPECT_TRUE(DebugCapture::messages().contains(QStringLiteral("debugMessagesEnabled: false")));
    processor.BinaryDataReceived("abc");
    processor.TextDataReceived("[\"x\",\"y\",[\"^image/png\"]]");
    EXPECT_TRUE(traces("BinaryDataReceived").isEmpty());
    EXPECT_TRUE(traces("TextDataReceived").isEmpty());

    // The incoming-JSON switch alone traces only the received frame.
    NB_InstructionProcessor::setTraceIncomingJson(true);
    processor.TextDataReceived("[\"p\",\"k\",[]]");
    EXPECT_EQ(traces("TextDataReceived"), QStringList{"Received Json: [\"p\",\"k\",[]]"});
}

// Traced frames keep their shape; credentials, typed characters and
// clipboard contents are replaced.
TEST_F(ProcessorTraceTest, SecretsNeverReachTheTraceInTheClear)
{
    useConfiguration(QStringLiteral("[Client]\ndebugMessagesEnabled=1\n"));
    DebugCapture capture;
    NB_InstructionProcessor processor(m_endpoint);
    // Leaves out what the constructor logged, so the search below covers just the traces of this
    // frame.
    const int first = DebugCapture::messages().size();
    processor.TextDataReceived(
        "[\"c\",\"c\",[\"full address:s:host\\r\\nPassword:s:hunter2\\r\\nsmartcard pin:s:4711\\r\\n"
        "sso oauth t1:s:eyJtok\"],"
        "\"u\",\"u\",[83],\"u\",\"s\",[31,0,1],"
        "\"C\",\"d\",[\"data:text/plain,clip%20secret\"],"
        "\"c\",\"o\",[\"https://h/x?a=1&access_token=zz9&b=2\"],"
        "\"p\",\"h\",[{\"Cookie\":\"sid=abc\",\"name\":\"n\"}]]");
    const QString all = tracedSince(first);
    // Short values such as 83 could turn up by chance in a time stamp, which is why the search
    // runs on text with the stamps removed.
    for (const char* secret : {"hunter2", "4711", "eyJtok", "83", "31,0,1", "clip%20secret", "zz9", "sid=abc"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret << "\n" << all.toStdString();
    EXPECT_EQ(traces("TextDataReceived").value(0),
              QStringLiteral("Received Json: [\"c\",\"c\",[\"full address:s:host\\r\\nPassword:s:***\\r\\n"
                             "smartcard pin:s:***\\r\\nsso oauth t1:s:***\"],"
                             "\"u\",\"u\",[\"***\"],\"u\",\"s\",[\"***\",\"***\",\"***\"],"
                             "\"C\",\"d\",[\"***\"],"
                             "\"c\",\"o\",[\"https://h/x?a=1&access_token=***&b=2\"],"
                             "\"p\",\"h\",[{\"Cookie\":\"***\",\"name\":\"n\"}]]"));
    // The instructions themselves get the values unchanged.
    ASSERT_EQ(m_endpoint.calls.size(), 6);
    // Masking works on the text for the log alone. If it touched the parsed values, the password
    // would reach the endpoint as ***.
    EXPECT_TRUE(m_endpoint.calls[0].contains(QLatin1String("hunter2")));
}

TEST_F(ProcessorTraceTest, RejectedFramesAreLoggedMaskedAndOnOneLine)
{
    useConfiguration(QString());
    NB_InstructionProcessor processor(m_endpoint);
    DebugCapture capture;
    EXPECT_THROW(processor.TextDataReceived(" [\"c\",\"c\",[\"password:s:hunter2\"]]\r\nforged line"),
                 std::exception);
    // The frame is refused for its leading space, which appears after the colon. Its line break is
    // written as \r\n in plain characters, so the text behind it cannot begin a log line of its
    // own; that text is not readable as JSON, so its 11 bytes are only counted.
    EXPECT_EQ(DebugCapture::jsonErrors(),
              QStringList{"bad text data: [\"c\",\"c\",[\"password:s:***\"]]\\r\\n...(11 bytes not shown)"});
}
