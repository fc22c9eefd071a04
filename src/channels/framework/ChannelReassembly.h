#pragma once

// Puts one channel message back together from the pieces a host sends:
// the chunks of a static channel (MS-RDPBCGR 3.1.5.2.2.1, each with the
// whole message's length and first/last flags) or the fragments of a
// dynamic channel (MS-RDPEDYC 3.1.5.1.3, a DYNVC_DATA_FIRST with the total
// length followed by DYNVC_DATA). Bytes in, one result out; no I/O.
//
// Only a message whose pieces add up to exactly the announced length is
// delivered: a continuation without a first piece, a piece past the total
// and a last chunk that leaves the message short are dropped and logged,
// and so is the rest of that message. An announced length above the
// limit is refused before anything is kept, and the buffer grows with what
// arrives (never beyond the announced length), so a host cannot make the
// server hold memory for data it has not sent. The buffer grows in place
// where the allocator can (a large block is remapped, not copied), so a
// message of many chunks costs about one copy of its bytes.

#include "channels/framework/ChannelConstants.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class ChannelMessageAssembler {
public:
    enum class Result {
        Incomplete,  // kept; more pieces are due
        Complete,    // message() holds one whole message
        Dropped,     // the piece (and the message it belongs to) is discarded
    };

    // `label` names the channel in log lines.
    explicit ChannelMessageAssembler(QByteArray label = QByteArray(), uint32_t maxMessage = kMaxChannelMessageBytes);

    void setLabel(const QByteArray& label) { m_label = label; }
    // The largest message taken from the next first piece on.
    void setMaxMessage(uint32_t maxMessage) { m_max = maxMessage; }
    // The most room the message being collected may take (a share of a
    // budget several assemblers have together): a piece that needs more
    // drops the message without a word, and roomRefused() tells why.
    void setRoomLimit(size_t room) { m_roomLimit = room; }
    bool roomRefused() const { return m_roomRefused; }

    // One static channel chunk; `total` is its CHANNEL_PDU_HEADER length.
    Result addChunk(const uint8_t* data, size_t size, uint32_t flags, uint32_t total);
    // A DYNVC_DATA_FIRST: the announced total and the PDU's data; any
    // unfinished message is given up.
    Result addDataFirst(const uint8_t* data, size_t size, uint64_t total);
    // A DYNVC_DATA: the next fragment, or a whole message of its own when
    // no fragmented message is being collected.
    Result addData(const uint8_t* data, size_t size);

    // After Complete: the message, valid until the next call. A message
    // that came in one piece is not copied.
    const uint8_t* messageData() const { return m_message; }
    size_t messageSize() const { return m_messageSize; }

    // A fragmented message is being collected.
    bool collecting() const { return m_state == State::Collecting; }
    // Bytes held for the message being collected.
    size_t heldBytes() const { return m_size; }
    size_t heldCapacity() const { return m_capacity; }
    void reset();

private:
    enum class State { Idle, Collecting, Discarding };

    Result start(uint64_t total);
    Result append(const uint8_t* data, size_t size);
    Result complete(const uint8_t* data, size_t size);
    Result drop(bool endsMessage);
    bool grow(size_t needed);

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    QByteArray m_label;
    uint32_t m_max;
    size_t m_roomLimit = SIZE_MAX;
    bool m_roomRefused = false;
    bool m_oversizeWarned = false;
    State m_state = State::Idle;
    uint64_t m_total = 0;
    uint64_t m_seen = 0;  // bytes of the current message so far, kept or not
    // malloc'ed, so that growth can use realloc.
    std::unique_ptr<uint8_t, Free> m_buffer;
    size_t m_size = 0;
    size_t m_capacity = 0;
    const uint8_t* m_message = nullptr;
    size_t m_messageSize = 0;
};
