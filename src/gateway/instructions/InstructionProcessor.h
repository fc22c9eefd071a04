#pragma once

// Every text and binary WebSocket message of one browser session ends here.
// Binary messages become items of a pool; text messages hold a JSON list of
// instructions (channel, name, arguments, three elements each, optionally
// ended by "!"), whose "^mime" and "$mime" string arguments stand for the
// oldest and the newest unused pool item. Each instruction then goes to the
// endpoint. Every error of a message is thrown through
// CrvJson::ThrowException and ends that message; the session closes.

#include "gateway/instructions/InstructionEndpoint.h"
#include "runtime/SimpleBufferAllocator.h"

#include <QByteArray>

#include <memory>

class ConnectionBudget;

// Limits on what a browser may park in the pool. The item offsets are 32-bit,
// and items that no instruction references stay until one does, so both the
// bytes and the number of items are bounded; one packed item is bounded like
// one WebSocket message.
constexpr int kMaxUnpackedItemBytes = 64 * 1024 * 1024;
constexpr int kMaxPoolBytes = 256 * 1024 * 1024;
constexpr int kMaxPoolItems = 65536;
// A pool that grew beyond this for a large item is freed once it empties, so
// a session that once received a large file does not hold its room forever;
// below it the pool is kept and refilled without allocating.
constexpr int kRetainedPoolBytes = 1024 * 1024;

class NB_InstructionProcessor {
public:
    // The processor owns the endpoint and ends it first on destruction.
    explicit NB_InstructionProcessor(std::unique_ptr<NB_instructions> endpoint);
    // The endpoint is the caller's and must outlive the processor.
    explicit NB_InstructionProcessor(NB_instructions& endpoint);
    virtual ~NB_InstructionProcessor();
    NB_InstructionProcessor(const NB_InstructionProcessor&) = delete;
    NB_InstructionProcessor& operator=(const NB_InstructionProcessor&) = delete;

    // One binary message: one pool item. A message that begins "Z4" holds the
    // unpacked length (32-bit little-endian) and an LZ4 block.
    void BinaryDataReceived(const QByteArray& frame);
    // One text message: parses and runs its instructions.
    void TextDataReceived(const QByteArray& frame);

    void SendKeyboardEvent(unsigned short flags, unsigned short code, bool down);
    void SendMouseEvent(unsigned short flags, unsigned short x, unsigned short y, bool extended);
    void SendSynchronizeEvent(unsigned int flags);
    void SendFocusInEvent(short toggleStates, unsigned short x, unsigned short y);
    void SendResizeEvent(unsigned short width, unsigned short height);
    void SendTouchUpdateEvent(short id, short x, short y);
    void SendTouchBeginEvent(short id, short x, short y);
    void SendTouchEndEvent(short id, short x, short y);
    void SendNativeRdp(const QByteArray& bytes);
    void SendChannelData(int channelId, const QByteArray& bytes);
    void SendChannelData(const char* channelName, const QByteArray& bytes);
    void SendPdu(int type, const QByteArray& bytes);
    void SendDataPdu(int type, const QByteArray& bytes);
    void SendDvcData(int channelId, const QByteArray& bytes);
    void SendFastpathInputPdus(int count, const QByteArray& bytes);
    void SendAudin(const QByteArray& bytes);
    void SendClientState(const QByteArray& state);

    // The connection's budget that the pool counts against; none (the
    // default) leaves only the limits above. A binary message whose item
    // the budget cannot hold throws BudgetExceeded before anything is
    // allocated for it.
    void setBudget(std::shared_ptr<ConnectionBudget> budget);

    // The pool's state: items held, and the index the next "^" takes.
    int itemCount() const { return m_itemCount; }
    int nextItem() const { return m_nextItem; }

    // The process-wide switches of the inbound traces. The debug switch is
    // read from the configuration ("Client", "debugMessagesEnabled") by every
    // new processor; the incoming-JSON trace is toggled by a debug command.
    static bool debugMessagesEnabled();
    static void setTraceIncomingJson(bool on);
    static bool traceIncomingJson();

private:
    QByteArray takeItem(const QString& channel, const QString& name, const QString& argument);
    // Tells the budget what the pool holds with the given capacities.
    void holdPool(qint64 poolCapacity, qint64 offsetCapacity);

    SimpleBufferAllocator<int, int> m_offsets;
    SimpleBufferAllocator<char, int> m_pool;
    int m_itemCount = 0;
    int m_nextItem = 0;
    // Set only when the processor owns its endpoint; m_endpoint is the one
    // every instruction goes to.
    std::unique_ptr<NB_instructions> m_ownedEndpoint;
    NB_instructions& m_endpoint;
    std::shared_ptr<ConnectionBudget> m_budget;
};
