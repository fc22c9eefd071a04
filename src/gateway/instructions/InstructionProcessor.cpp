/*
 * Turns the messages of one session into calls on an endpoint, with a pool of bytes in between. An
 * accepted binary message appends one item to the pool, and a text message takes items out as it
 * resolves its references, so the bytes must arrive before the text that names them. The items lie
 * end to end, and the offsets hold one entry more than there are items. m_nextItem stays at or
 * below m_itemCount, and both go back to zero when they meet at the end of a text message. The
 * Send calls bypass the pool and go straight to the endpoint.
 */
#include "gateway/instructions/InstructionProcessor.h"

#include "gateway/ConnectionBudget.h"
#include "gateway/BudgetExceeded.h"
#include "gateway/instructions/InstructionLogText.h"
#include "gateway/instructions/JsonException.h"
#include "gateway/instructions/JsonLexer.h"
#include "gateway/instructions/JsonParser.h"
#include "shell/CommandLine.h"
#include "shell/Trace.h"

#include <QDebug>
#include <QVariantList>

#include <lz4.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Written by every new processor and read by all, on every connection thread.
std::atomic<bool> g_debugMessages{false};
std::atomic<bool> g_traceIncomingJson{false};

// The text reaches only the debug log: the exception that ThrowException raises carries none of
// it. As the function never returns, callers need no return or else after it.
[[noreturn]] void fail(const QString& message)
{
    const std::string text = message.toStdString();
    CrvJson::ThrowException(text.c_str());
}

// The two prefixes admit every image and audio subtype; the other types must match exactly,
// including case. An empty type, from a bare "^" or "$", matches nothing and is refused.
bool isKnownBinaryType(const QString& mime)
{
    return mime.startsWith(QLatin1String("image/")) || mime.startsWith(QLatin1String("audio/"))
           || mime == QLatin1String("application/ogg") || mime == QLatin1String("application/octet-stream")
           || mime == QLatin1String("pack/lz4");
}

// The first character alone decides. The type behind it is checked only in takeItem, once the item
// has been picked.
bool isBinaryReference(const QVariant& argument)
{
    if (argument.userType() != QMetaType::QString)
        return false;
    const QString text = argument.toString();
    return !text.isEmpty() && (text.at(0) == QLatin1Char('^') || text.at(0) == QLatin1Char('$'));
}

} // namespace

bool NB_InstructionProcessor::debugMessagesEnabled()
{
    // Relaxed order is enough for both switches: no other data is published through them, so a
    // thread that sees a change a little late merely traces a little more or less.
    return g_debugMessages.load(std::memory_order_relaxed);
}

void NB_InstructionProcessor::setTraceIncomingJson(bool on)
{
    g_traceIncomingJson.store(on, std::memory_order_relaxed);
}

bool NB_InstructionProcessor::traceIncomingJson()
{
    return g_traceIncomingJson.load(std::memory_order_relaxed);
}

NB_InstructionProcessor::NB_InstructionProcessor(std::unique_ptr<NB_instructions> endpoint)
    : NB_InstructionProcessor(*endpoint)
{
    // Moving the pointer does not move the object, so the reference bound by the delegated
    // constructor stays valid.
    m_ownedEndpoint = std::move(endpoint);
}

NB_InstructionProcessor::NB_InstructionProcessor(NB_instructions& endpoint) : m_offsets(1), m_endpoint(endpoint)
{
    // Item i spans m_offsets[i] to m_offsets[i + 1], so the first entry must exist before any item
    // does. Items of 5 and 3 bytes give the offsets 0, 5, 8.
    m_offsets[0] = 0;
    const bool debug = GetSettingLong(SettingLocation::Client, L"debugMessagesEnabled", 0) != 0;
    g_debugMessages.store(debug, std::memory_order_relaxed);
    qDebug("debugMessagesEnabled: %s", debug ? "true" : "false");
}

NB_InstructionProcessor::~NB_InstructionProcessor()
{
    // The endpoint goes before the pool's hold on the budget is given back.
    m_ownedEndpoint.reset();
    // The budget is shared and can outlive the processor, so the pool's part has to be set to zero
    // explicitly.
    if (m_budget)
        m_budget->hold(ConnectionBudget::BinaryItems, 0);
}

void NB_InstructionProcessor::setBudget(std::shared_ptr<ConnectionBudget> budget)
{
    // The old budget is released first, then the new one is charged with what the pool already
    // occupies. That charge can throw BudgetExceeded.
    if (m_budget)
        m_budget->hold(ConnectionBudget::BinaryItems, 0);
    m_budget = std::move(budget);
    holdPool(m_pool.capacity(), m_offsets.capacity());
}

// The amount is the pool's whole size in bytes and not a change to it, so repeating a call with
// the same capacities counts nothing twice. Without a budget this does nothing.
void NB_InstructionProcessor::holdPool(qint64 poolCapacity, qint64 offsetCapacity)
{
    if (m_budget && !m_budget->hold(ConnectionBudget::BinaryItems, poolCapacity + offsetCapacity * qint64(sizeof(int))))
        throw BudgetExceeded(m_budget->refusalText());
}

void NB_InstructionProcessor::BinaryDataReceived(const QByteArray& frame)
{
    // A packed item: "Z4", the unpacked length as 32-bit little-endian, and
    // one LZ4 block in the plain block format.
    constexpr int kPackedHeader = 6;
    // The two marker bytes alone select the packed form, so a frame of 2 to 5 bytes that begins
    // with them is refused as too short.
    const bool packed = frame.size() >= 2 && frame.at(0) == 'Z' && frame.at(1) == '4';
    int length = frame.size();
    if (packed) {
        if (frame.size() < kPackedHeader)
            fail(QStringLiteral("packed binary data is too short"));
        const auto* header = reinterpret_cast<const unsigned char*>(frame.constData());
        // Built byte by byte, the value does not depend on the host's byte order: 00 01 00 00
        // gives 256. The bytes are read as unsigned so that values above 0x7F are not
        // sign-extended.
        const quint32 declared = quint32(header[2]) | quint32(header[3]) << 8 | quint32(header[4]) << 16
                                 | quint32(header[5]) << 24;
        // The comparison is made unsigned, before the conversion to int, so a declared length of
        // 2^31 or more is refused here instead of turning negative.
        if (declared > quint32(kMaxUnpackedItemBytes))
            fail(QStringLiteral("packed binary data declares a bad length"));
        length = int(declared);
    }
    if (m_itemCount >= kMaxPoolItems)
        fail(QStringLiteral("too many binary items held"));
    // The new item starts where the last held one ends. After a "$" has lowered m_itemCount this
    // is the start of the item it took, whose room is written again.
    const int start = m_offsets[m_itemCount];
    // The sum is formed in 64 bits so that it cannot overflow. With 200 MiB held, an item of 64
    // MiB is refused, while one that fills the pool exactly is accepted.
    if (qint64(start) + length > kMaxPoolBytes)
        fail(QStringLiteral("binary data pool is full"));

    // The room the item needs is counted before it is taken: a packed item
    // declares far more than it sends.
    holdPool(m_pool.capacityFor(start + length), m_offsets.capacityFor(m_itemCount + 2));
    // m_itemCount is raised only once the bytes are complete, so a block that fails to unpack
    // leaves nothing that an index could reach.
    char* pool = m_pool.reallocate(start + length);
    if (packed) {
        // The item is only kept when the block fills exactly the declared
        // length, so no item ever holds bytes the browser did not send.
        const int blockSize = frame.size() - kPackedHeader;
        // An item of length 0 needs no room in the pool, so the decoder gets the address of this
        // spare byte, with a capacity of 0, as a valid destination.
        char none = 0;
        char* target = length > 0 ? pool + start : &none;
        // The decoder returns a negative number for a malformed block or one that would exceed the
        // given length. An empty block counts as valid only for a declared length of 0.
        const int decoded = blockSize > 0
                                ? LZ4_decompress_safe(frame.constData() + kPackedHeader, target, blockSize, length)
                                : (length == 0 ? 0 : -1);
        if (decoded != length)
            fail(QStringLiteral("packed binary data does not unpack to its declared length"));
    } else if (length > 0) {
        std::memcpy(pool + start, frame.constData(), size_t(length));
    }
    ++m_itemCount;
    // m_itemCount has already grown, so this asks for the same number of entries that holdPool was
    // told about. An item of 3 bytes starting at 5 writes 8 here.
    m_offsets.reallocate(m_itemCount + 1)[m_itemCount] = start + length;

    if (debugMessagesEnabled()) {
        const QByteArray text = QStringLiteral("got binary. #%1; start = %2; len = %3")
                                    .arg(m_itemCount)
                                    .arg(start)
                                    .arg(frame.size())
                                    .toUtf8();
        traceStream() << StartOfDebugMessage("BinaryDataReceived") << text.constData() << EndOfDebugMessage();
    }
}

void NB_InstructionProcessor::TextDataReceived(const QByteArray& frame)
{
    // This check must come first, because front and back need at least one byte.
    if (frame.isEmpty())
        fail(QStringLiteral("no text data"));
    if (frame.front() != '[' || frame.back() != ']')
        fail(QStringLiteral("bad text data:") + frameForLog(frame));

    // Read once, so that all traces of this message agree even if a processor created on another
    // thread changes the switch meanwhile.
    const bool debug = debugMessagesEnabled();
    if (debug || traceIncomingJson()) {
        const QByteArray text = (QStringLiteral("Received Json: ") + frameForLog(frame)).toUtf8();
        traceStream() << StartOfDebugMessage("TextDataReceived") << text.constData() << EndOfDebugMessage();
    }

    // A QByteArray always ends with a NUL, but the lexer stays inside the
    // given range anyway. Text after the first value is not read.
    CrvJson::JsonLexer lexer(frame.constData(), frame.constData() + frame.size(), false);
    CrvJson::JsonParser parser(lexer);
    const QVariant value = parser.Parse(false);
    if (value.userType() != QMetaType::QVariantList)
        fail(QStringLiteral("Expect JSON to be a list"));
    const QVariantList list = value.toList();

    // A list of 7 elements gives two instructions and a remainder of 1, which must be "!". An
    // empty list passes and runs nothing.
    int count = list.size() / 3;
    switch (list.size() % 3) {
    case 0:
        break;
    case 1:
        // The "!" that ends the server's own urgent messages; inbound it
        // carries no meaning.
        if (list.last().userType() != QMetaType::QString || list.last().toString() != QLatin1String("!"))
            fail(QStringLiteral("Unexpected instruction set length"));
        break;
    default:
        fail(QStringLiteral("Unexpected instruction set length"));
    }

    bool update = false;
    for (int k = 0; k < count; ++k) {
        const QString channel = list.at(3 * k).toString();
        const QString name = list.at(3 * k + 1).toString();
        const QVariant& argumentList = list.at(3 * k + 2);
        // An argument element that is not a list counts as no arguments. The copy is what gets its
        // references replaced; the parsed list stays as it was.
        QVariantList args =
            argumentList.userType() == QMetaType::QVariantList ? argumentList.toList() : QVariantList();
        if (debug) {
            const QByteArray text =
                (QStringLiteral("Execute instruction ") + escapeControlsForLog(channel) + QLatin1Char(' ')
                 + escapeControlsForLog(name))
                    .toUtf8();
            traceStream() << StartOfDebugMessage("TextDataReceived") << text.constData() << EndOfDebugMessage();
        }
        // Only top-level string arguments are references; strings inside
        // nested lists and objects are always text.
        for (QVariant& argument : args) {
            // References are resolved from left to right, just before their instruction runs, so
            // two "^" arguments take two successive items. If one fails, the instructions before
            // it have already run.
            if (isBinaryReference(argument))
                argument = QVariant(takeItem(channel, name, argument.toString()));
        }
        // The call stands on the left of the "||" so that it still runs when an earlier
        // instruction has already asked for an update.
        update = m_endpoint.ExecuteInstruction(channel, name, args) || update;
    }

    // Unused items keep both indexes as they are for later messages. Once none is left, the zero
    // count makes the next item start at offset 0 again, over the old bytes.
    if (m_nextItem == m_itemCount) {
        m_nextItem = 0;
        m_itemCount = 0;
        if (m_pool.capacity() > kRetainedPoolBytes) {
            m_pool.release();
            // The budget is told only after the release, and the offsets, which are kept, remain
            // counted.
            holdPool(0, m_offsets.capacity());
        }
    }
    // However many instructions asked for it, the endpoint gets one call per message, after the
    // last of them.
    if (update)
        m_endpoint.EndUpdate();
}

QByteArray NB_InstructionProcessor::takeItem(const QString& channel, const QString& name, const QString& argument)
{
    const QString mime = argument.mid(1);
    if (m_nextItem == m_itemCount)
        fail(QStringLiteral("too many binary items referenced:")
             + QStringLiteral("(%1) (%2) (%3)")
                   .arg(m_itemCount)
                   .arg(m_itemCount)
                   .arg(argumentForLog(channel, name, argument)));
    // Saved before "$" lowers m_itemCount, since the range check below needs the old count. With
    // items 0, 1 and 2 held, "^" takes 0 and a following "$" takes 2; item 1 stays for later.
    const int held = m_itemCount;
    int index;
    if (argument.at(0) == QLatin1Char('^')) {
        // The oldest unused item: items are taken first in, first out.
        index = m_nextItem++;
    } else {
        // The newest item; its room in the pool goes to the next binary frame.
        index = --m_itemCount;
    }
    if (index < 0 || index >= held)
        fail(QStringLiteral("Attempt to access binary data out-of-bounds"));
    // Both offsets are still in place after "$" has lowered the count, because only the next
    // binary frame overwrites them.
    const int start = m_offsets[index];
    const int length = m_offsets[index + 1] - start;
    if (debugMessagesEnabled()) {
        const QByteArray text = QStringLiteral("uses binary %1 %2 from %3 len2 %4")
                                    .arg(argumentForLog(channel, name, argument))
                                    .arg(index)
                                    .arg(start)
                                    .arg(length)
                                    .toUtf8();
        traceStream() << StartOfDebugMessage("TextDataReceived") << text.constData() << EndOfDebugMessage();
    }
    // The bytes are copied out, because a later frame may overwrite or free their place in the
    // pool while the endpoint still uses the argument.
    const QByteArray bytes = length > 0 ? QByteArray(m_pool.data() + start, length) : QByteArray();
    if (!isKnownBinaryType(mime))
        fail(QStringLiteral("unknown binary data type"));
    return bytes;
}

// Like the Send methods that follow, this hands its arguments on unchanged and touches neither the
// pool nor the budget.
void NB_InstructionProcessor::SendKeyboardEvent(unsigned short flags, unsigned short code, bool down)
{
    m_endpoint.SendKeyboardEvent(flags, code, down);
}

void NB_InstructionProcessor::SendMouseEvent(unsigned short flags, unsigned short x, unsigned short y, bool extended)
{
    m_endpoint.SendMouseEvent(flags, x, y, extended);
}

void NB_InstructionProcessor::SendSynchronizeEvent(unsigned int flags)
{
    m_endpoint.SendSynchronizeEvent(flags);
}

void NB_InstructionProcessor::SendFocusInEvent(short toggleStates, unsigned short x, unsigned short y)
{
    m_endpoint.SendFocusInEvent(toggleStates, x, y);
}

void NB_InstructionProcessor::SendResizeEvent(unsigned short width, unsigned short height)
{
    m_endpoint.SendResizeEvent(width, height);
}

void NB_InstructionProcessor::SendTouchUpdateEvent(short id, short x, short y)
{
    m_endpoint.SendTouchUpdateEvent(id, x, y);
}

void NB_InstructionProcessor::SendTouchBeginEvent(short id, short x, short y)
{
    m_endpoint.SendTouchBeginEvent(id, x, y);
}

void NB_InstructionProcessor::SendTouchEndEvent(short id, short x, short y)
{
    m_endpoint.SendTouchEndEvent(id, x, y);
}

void NB_InstructionProcessor::SendNativeRdp(const QByteArray& bytes)
{
    m_endpoint.SendNativeRdp(bytes);
}

void NB_InstructionProcessor::SendChannelData(int channelId, const QByteArray& bytes)
{
    m_endpoint.SendChannelData(channelId, bytes);
}

void NB_InstructionProcessor::SendChannelData(const char* channelName, const QByteArray& bytes)
{
    m_endpoint.SendChannelData(channelName, bytes);
}

void NB_InstructionProcessor::SendPdu(int type, const QByteArray& bytes)
{
    m_endpoint.SendPdu(type, bytes);
}

void NB_InstructionProcessor::SendDataPdu(int type, const QByteArray& bytes)
{
    m_endpoint.SendDataPdu(type, bytes);
}

void NB_InstructionProcessor::SendDvcData(int channelId, const QByteArray& bytes)
{
    m_endpoint.SendDvcData(channelId, bytes);
}

void NB_InstructionProcessor::SendFastpathInputPdus(int count, const QByteArray& bytes)
{
    m_endpoint.SendFastpathInputPdus(count, bytes);
}

void NB_InstructionProcessor::SendAudin(const QByteArray& bytes)
{
    m_endpoint.SendAudin(bytes);
}

void NB_InstructionProcessor::SendClientState(const QByteArray& state)
{
    m_endpoint.SendClientState(state);
}
