/*
 * Checks how the instruction builders turn calls into the JSON text and binary messages sent to
 * the browser. A builder takes its arguments one by one and completes the instruction when it is
 * destroyed, so the tests end its block before they look at the result. Frame instructions gather
 * in the session's frame buffer, which stays open for the next one, while immediate ones are
 * closed with "!" and sent at once. A builder that is interrupted puts its buffer back as it was.
 * The last tests cover the helpers beneath: JSON escaping, codec names, byte order and Base64.
 */
#include "SessionFakes.h"

#include "gateway/session/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <stdexcept>

using namespace sessiontest;

namespace {

class SessionBuilder : public SessionFixture {
protected:
    // Writes one frame-buffer display instruction and returns the buffer.
    QByteArray frameInstruction(const char* longName, const char* shortName,
                                const std::function<void(MsgBuilder&)>& write)
    {
        {
            DisplayMsgBuilder builder(session, longName, shortName, true, false);
            write(builder);
        }
        // Returns everything gathered since the buffer was last cleared, not just the instruction
        // written here.
        return session->frameBuffer();
    }
    // The switch follows from the render mode in the RDP setup, 0 giving short names and 1 long
    // ones, and the session does not see the change until SetInfo() has run.
    void setShortNames(bool on)
    {
        rdp->setup.renderMode = on ? 0 : 1;
        session->SetInfo();
    }
};

// One table row: write adds the arguments and expected is the frame buffer afterwards. The
// expected text ends in a comma and has no closing bracket, because the frame is still open for
// more instructions.
struct GoldenCase {
    const char* label;
    bool shortNames;
    std::function<void(MsgBuilder&)> write;
    const char* longName;
    const char* shortName;
    const char* expected;
};

TEST_F(SessionBuilder, WritesInstructionsInTheirWireForm)
{
    // QRect counts both corners as inside, so the width is 39 - 10 + 1 = 30 and the height 59 - 20
    // + 1 = 40. The rectangle is written as x, y, width, height.
    const QRect dst(QPoint(10, 20), QPoint(39, 59));
    // An empty list is written as null and not as [], both for an instruction without arguments
    // and for a nested list. The name style changes the family name as well: "D" goes with "DB",
    // "display" with "DstBlt".
    const std::vector<GoldenCase> cases = {
        {"rectangle, short names", true, [&](MsgBuilder& b) { b << dst; b.addNumber(204); }, "DstBlt", "DB",
         "[\"D\",\"DB\",[10,20,30,40,204],"},
        {"rectangle, long names", false, [&](MsgBuilder& b) { b << dst; b.addNumber(204); }, "DstBlt", "DB",
         "[\"display\",\"DstBlt\",[10,20,30,40,204],"},
        {"no arguments", true, [](MsgBuilder&) {}, "ResetClipRect", "r", "[\"D\",\"r\",null,"},
        {"width and height 1", true, [](MsgBuilder& b) { b << QRect(QPoint(5, 6), QPoint(5, 6)); }, "X", "x",
         "[\"D\",\"x\",[5,6,1,1],"},
        {"nested lists", true,
         [](MsgBuilder& b) {
             // Gives [1,2] for 1 and [3,4] for 3. After endList() the numbers belong to the outer
             // list again, so 0 and 13 stand beside the pairs.
             for (int p : {1, 3}) {
                 b.beginList();
                 b.addNumber(p);
                 b.addNumber(p + 1);
                 b.endList();
             }
             b.addNumber(0);
             b.addNumber(13);
         },
         "DrawPolyline", "DL", "[\"D\",\"DL\",[[1,2],[3,4],0,13],"},
        {"empty nested list", true, [](MsgBuilder& b) { b.beginList(); b.endList(); b.addNumber(1); }, "X", "x",
         "[\"D\",\"x\",[null,1],"},
        {"number kinds", true,
         [](MsgBuilder& b) {
             b.addNumber(-7);
             // The largest 32-bit value must not turn into -1 on the way.
             b.addNumber(4294967295u);
             // An unsigned char has to come out as the number 255, not as a character.
             b.addNumber(static_cast<unsigned char>(255));
             b.addNumber(static_cast<unsigned short>(65535));
         },
         "X", "x", "[\"D\",\"x\",[-7,4294967295,255,65535],"},
        {"text with characters JSON must escape", true,
         [](MsgBuilder& b) { b.addString(QString::fromUtf8("a\"b\\c\nd\x01\xc3\xa9")); }, "X", "x",
         "[\"D\",\"x\",[\"a\\\"b\\\\c\\nd\\u0001\xc3\xa9\"],"},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Text left from the row before would stand in front of this one, and the instruction
        // would then not write the opening "[".
        session->frameBuffer().clear();
        setShortNames(c.shortNames);
        EXPECT_EQ(frameInstruction(c.longName, c.shortName, c.write), QByteArray(c.expected));
    }
}

TEST_F(SessionBuilder, OnlyTheFirstInstructionOpensTheList)
{
    frameInstruction("DstBlt", "DB", [](MsgBuilder& b) { b << QRect(QPoint(10, 20), QPoint(39, 59)); b.addNumber(204); });
    EXPECT_EQ(frameInstruction("ResetClipRect", "r", [](MsgBuilder&) {}),
              QByteArray("[\"D\",\"DB\",[10,20,30,40,204],\"D\",\"r\",null,"));
    EXPECT_TRUE(texts().isEmpty()) << "frame instructions wait for their frame";
}

TEST_F(SessionBuilder, ImmediateBinaryPayloadLeavesBeforeItsReference)
{
    {
        // Writes to the immediate buffer; the end of the block closes the message and sends it.
        CursorMsgBuilder builder(session, "SetCursor", "SC");
        builder.addBinaryData("PNGDATA", CodecInfo::png());
    }
    const QList<SentFrame> written = takeWritten();
    ASSERT_EQ(written.size(), 2);
    // The payload is sent first, so the bytes are already there when the browser reads the text
    // that refers to them.
    EXPECT_TRUE(written[0].binary);
    EXPECT_EQ(written[0].bytes, QByteArray("PNGDATA"));
    EXPECT_FALSE(written[1].binary);
    EXPECT_EQ(written[1].bytes, QByteArray("[\"D\",\"SC\",[\"$image/png\"],\"!\"]"));
}

TEST_F(SessionBuilder, FrameBinaryPayloadWaitsInThePendingBuffer)
{
    frameInstruction("CacheImage", "CI", [](MsgBuilder& b) { b.addBinaryData("IMG", CodecInfo::png()); });
    // A frame payload is referred to with "^", where the immediate one above has "$". The bytes
    // wait in the pending list and nothing is written yet.
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"D\",\"CI\",[\"^image/png\"],"));
    ASSERT_EQ(socketLog->pending.size(), 1);
    EXPECT_TRUE(socketLog->pending[0].binary);
    EXPECT_TRUE(socketLog->written.isEmpty());
}

TEST_F(SessionBuilder, CodecDataFollowsTheBinaryFramesSwitch)
{
    // Binary frames on (the default): a reference.
    frameInstruction("X", "x", [](MsgBuilder& b) { b.addCodecData(CodecInfo::png(), "abc", true); });
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"D\",\"x\",[\"^image/png\"],"));
    // Not allowed by the encoder: a data URL.
    session->frameBuffer().clear();
    frameInstruction("X", "x", [](MsgBuilder& b) { b.addCodecData(CodecInfo::png(), "abc", false); });
    // "YWJj" is the Base64 form of "abc".
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"D\",\"x\",[\"data:image/png;base64,YWJj\"],"));

    // Text-only sessions: data URLs even where binary is allowed, while
    // addBinaryData still sends a binary message.
    rdp->setup.textOnly = 1;
    session->SetInfo();
    ASSERT_FALSE(session->profile().binaryFrames());
    // The payload of the first case is still waiting here; without the clear the count at the end
    // would be 2.
    socketLog->pending.clear();
    session->frameBuffer().clear();
    frameInstruction("X", "x", [](MsgBuilder& b) {
        b.addCodecData(CodecInfo::jpeg(), "abc", true);
        b.addBinaryData("raw", CodecInfo::octetStream());
    });
    EXPECT_EQ(session->frameBuffer(),
              QByteArray("[\"D\",\"x\",[\"data:image/jpeg;base64,YWJj\",\"^application/octet-stream\"],"));
    // The one entry is "raw": the jpeg bytes went into the text as a data URL and need no message
    // of their own.
    EXPECT_EQ(socketLog->pending.size(), 1);
}

TEST_F(SessionBuilder, WritesNothingWithoutAnRdpSession)
{
    dropRdpSession();
    // The buffer is filled beforehand to show that its content is neither added to nor cleared
    // when the RDP session is missing.
    session->frameBuffer() = "[\"D\",\"r\",null,";
    frameInstruction("X", "x", [](MsgBuilder& b) { b.addNumber(1); b.addString("t"); b.addBinaryData("b", CodecInfo::png()); });
    {
        ControlMsgBuilder builder(session, "Title", "T");
        builder.addString("t");
    }
    EXPECT_EQ(session->frameBuffer(), QByteArray("[\"D\",\"r\",null,"));
    EXPECT_TRUE(session->immediateBuffer().isEmpty());
    EXPECT_TRUE(socketLog->written.isEmpty());
    EXPECT_TRUE(socketLog->pending.isEmpty());
}

TEST_F(SessionBuilder, HalfWrittenInstructionIsTakenBack)
{
    session->frameBuffer() = "[\"D\",\"r\",null,";
    const QByteArray before = session->frameBuffer();

    // The RDP session goes while the instruction is being written.
    {
        DisplayMsgBuilder builder(session, "DstBlt", "DB", true, false);
        builder.addNumber(1);
        // The builder started with an RDP session, so part of its text may be in the buffer
        // already. The whole instruction has to go, since half of one would spoil the JSON of the
        // frame around it.
        dropRdpSession();
        builder.addNumber(2);
    }
    EXPECT_EQ(session->frameBuffer(), before);
}

// The builder's destructor also runs while an exception unwinds the block. It has to tell that
// from a normal end and cut its text back instead of completing it.
TEST_F(SessionBuilder, InstructionInterruptedByAnExceptionIsTakenBack)
{
    // The first instruction of an empty buffer: its "[" goes too.
    EXPECT_THROW(
        {
            DisplayMsgBuilder builder(session, "CacheImage", "CI", true, false);
            builder.addNumber(1);
            throw std::runtime_error("image encoder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(session->frameBuffer().isEmpty());

    // An immediate instruction is neither kept nor sent.
    EXPECT_THROW(
        {
            ControlMsgBuilder builder(session, "Title", "T");
            builder.addString("half");
            throw std::runtime_error("failed");
        },
        std::runtime_error);
    EXPECT_TRUE(session->immediateBuffer().isEmpty());
    EXPECT_TRUE(texts().isEmpty());
}

TEST(SessionJsonText, EscapesEveryCharacterThatCouldEndTheString)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("plain / text"), QStringLiteral("plain / text")},
        {QStringLiteral("\\\n"), QStringLiteral("\\\\\\n")},
        {QStringLiteral("\"quoted\""), QStringLiteral("\\\"quoted\\\"")},
        {QStringLiteral("\r\t\b\f"), QStringLiteral("\\r\\t\\b\\f")},
        {QString(QChar(0)) + QChar(0x1F) + QChar(0x1B), QStringLiteral("\\u0000\\u001f\\u001b")},
        {QString::fromUtf8("\xe2\x82\xac"), QString::fromUtf8("\xe2\x82\xac")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixEscapeChars(c.input), c.expected) << qPrintable(c.input);
        // Whatever the text, it comes back whole from a JSON reader.
        QByteArray json = "[";
        // appendJsonString() adds the quotes itself. The brackets around it are there because a
        // QJsonDocument holds an array or an object.
        appendJsonString(json, c.input.toUtf8());
        json += "]";
        const QJsonDocument doc = QJsonDocument::fromJson(json);
        ASSERT_TRUE(doc.isArray()) << json.constData();
        EXPECT_EQ(doc.array().at(0).toString(), c.input);
    }
}

TEST(SessionCodecInfo, NamesTypesAndDataUrls)
{
    const struct {
        const CodecInfo& codec;
        const char* mime;
    } constants[] = {
        {CodecInfo::jpeg(), "image/jpeg"},      {CodecInfo::png(), "image/png"},
        {CodecInfo::lz4(), "image/lz4"},        {CodecInfo::wav(), "audio/wav"},
        {CodecInfo::ogg(), "application/ogg"},  {CodecInfo::mpeg(), "audio/mpeg"},
        {CodecInfo::plainText(), "text/plain"}, {CodecInfo::octetStream(), "application/octet-stream"},
    };
    for (const auto& c : constants) {
        EXPECT_EQ(c.codec.mime(), QByteArray(c.mime));
        EXPECT_EQ(c.codec.dataUrlPrefix(), "data:" + QByteArray(c.mime) + ";base64,");
    }
    // Names that begin with "ogg" are filed under application/, as "ogg" and "oggvorbis" show,
    // while the shorter "og" stays under audio/.
    EXPECT_EQ(AudioCodecInfo("oggvorbis").mime(), QByteArray("application/oggvorbis"));
    EXPECT_EQ(AudioCodecInfo("og").mime(), QByteArray("audio/og"));
    EXPECT_EQ(CodecInfo::png().codec(), QByteArray("png"));
}

TEST(SessionAudioPacket, AppendsLittleEndian)
{
    QByteArray bytes("x");
    // The lowest byte goes first, so 0x11223344 is added as 44 33 22 11 behind the "x" that is
    // already there.
    AudioPacket::addLittleEndianUInt32(bytes, 0x11223344u);
    EXPECT_EQ(bytes, QByteArray("x\x44\x33\x22\x11"));
}

} // namespace

// Payloads are encoded straight into the message buffer: every tail length
// and every byte value give QByteArray::toBase64()'s text, after what the
// buffer already holds.
TEST(SessionCodecData, Base64IsWrittenAsQtWritesIt)
{
    // Holds each byte value once, so that the full length of 256 runs every one of them through
    // the encoder.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Base64 works in groups of three bytes, and these lengths leave 0, 1 and 2 bytes over: 255
    // fills its groups exactly, 256 leaves one byte and ends in "==". Length 0 must add nothing.
    for (int length : {0, 1, 2, 3, 4, 5, 6, 7, 255, 256}) {
        const QByteArray data = all.left(length);
        // The buffer starts with some text, so an encoder that wrote from the beginning instead of
        // the end would be noticed.
        QByteArray out("\"data:,");
        MsgBuilder::appendBase64(out, data);
        EXPECT_EQ(out, "\"data:," + data.toBase64()) << length;
    }
}
