/*
 * Puts channel messages back together from the pieces they arrive in. addChunk() takes pieces
 * marked with first and last flags, while addDataFirst() and addData() take pieces whose end is
 * known only by counting bytes; both ways share one state: idle, collecting a message, or
 * discarding the rest of a dropped one. A complete message is not copied out: the result points
 * into the caller's data or into the assembler's buffer, so it has to be used before the next
 * piece is added.
 */
#include "channels/framework/ChannelReassembly.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The first room a fragmented message gets, and how much more each growth
// takes (four times what is held): a few reallocations for any size, and
// never more than four times the bytes that really arrived.
constexpr size_t kFirstRoom = 64 * 1024;
constexpr size_t kGrowthFactor = 4;
// A buffer larger than this is given back once its message was delivered,
// so that one large message does not hold memory for the channel's life.
constexpr size_t kKeptRoom = 1024 * 1024;

}  // namespace

ChannelMessageAssembler::ChannelMessageAssembler(QByteArray label, uint32_t maxMessage)
    : m_label(std::move(label)), m_max(maxMessage) {}

void ChannelMessageAssembler::reset() {
    m_state = State::Idle;
    m_total = 0;
    m_seen = 0;
    m_message = nullptr;
    m_messageSize = 0;
    if (m_capacity > kKeptRoom) {
        m_buffer.reset();
        m_capacity = 0;
    }
    m_size = 0;
}

// reset() clears the counters, so they are saved first: while discarding, addData() needs them to
// tell where the dropped message ends. With endsMessage true nothing is left to skip and the state
// stays idle.
ChannelMessageAssembler::Result ChannelMessageAssembler::drop(bool endsMessage) {
    const uint64_t total = m_total;
    const uint64_t seen = m_seen;
    reset();
    if (!endsMessage) {
        // The rest of this message is discarded without a word more.
        m_state = State::Discarding;
        m_total = total;
        m_seen = seen;
    }
    return Result::Dropped;
}

ChannelMessageAssembler::Result ChannelMessageAssembler::start(uint64_t total) {
    if (m_state == State::Collecting) {
        qWarning().noquote() << "channel" << m_label.constData() << ": unfinished message of" << m_total
                             << "bytes (" << m_seen << "received) given up for a new one";
    }
    reset();
    m_total = total;
    // A refused total leaves the state idle but m_total set. The caller then calls drop(), because
    // only it knows whether more of this message will follow.
    if (total > m_max) {
        // Once until a message is delivered again: a host that announces
        // one oversized message after the other gets one line.
        if (!m_oversizeWarned)
            qWarning().noquote() << "channel" << m_label.constData() << ": message of" << total
                                 << "bytes announced, more than the" << m_max << "a channel message may have: dropped";
        m_oversizeWarned = true;
        return Result::Dropped;
    }
    m_state = State::Collecting;
    return Result::Incomplete;
}

bool ChannelMessageAssembler::grow(size_t needed) {
    size_t room = std::max({needed, m_capacity * kGrowthFactor, kFirstRoom});
    // Neither the message's total nor the room limit is exceeded, unless the bytes at hand need
    // it. With an ample limit, a message of 100000 bytes starting with a piece of 1600 gets 65536
    // bytes; the next growth would be 262144 and is cut to 100000.
    room = std::max(needed, static_cast<size_t>(std::min<uint64_t>({room, m_total, m_roomLimit})));
    // realloc keeps what is held; for a large block it moves the pages
    // instead of copying them.
    void* grown = std::realloc(m_buffer.get(), room);
    // A failed realloc leaves the old block valid and still owned by m_buffer.
    if (!grown)
        return false;
    // realloc has already taken over the old block, so the pointer is let go without freeing it; a
    // plain reset() would free it a second time.
    m_buffer.release();
    m_buffer.reset(static_cast<uint8_t*>(grown));
    m_capacity = room;
    return true;
}

ChannelMessageAssembler::Result ChannelMessageAssembler::append(const uint8_t* data, size_t size) {
    const size_t needed = m_size + size;
    m_roomRefused = false;
    // The limit counts only when the buffer would have to grow: a message that fits the room
    // already held is taken even if the limit is lower. m_roomRefused tells this drop from the
    // others.
    if (needed > m_capacity && needed > m_roomLimit) {
        m_roomRefused = true;
        m_seen += size;
        return drop(m_seen >= m_total);
    }
    if (needed > m_capacity && !grow(needed)) {
        qWarning().noquote() << "channel" << m_label.constData() << ": no memory for a message of" << m_total
                             << "bytes: dropped";
        return drop(m_seen + size >= m_total);
    }
    // An empty piece may come with a null pointer, or before there is a buffer, and memcpy must
    // not be given null even for zero bytes.
    if (size)
        std::memcpy(m_buffer.get() + m_size, data, size);
    m_size = needed;
    m_seen += size;
    return Result::Incomplete;
}

ChannelMessageAssembler::Result ChannelMessageAssembler::complete(const uint8_t* data, size_t size) {
    m_state = State::Idle;
    m_oversizeWarned = false;
    m_message = data;
    m_messageSize = size;
    return Result::Complete;
}

ChannelMessageAssembler::Result ChannelMessageAssembler::addChunk(const uint8_t* data, size_t size, uint32_t flags,
                                                                 uint32_t total) {
    // The last message handed out may still lie in the buffer, which complete() leaves untouched
    // for the caller; it is cleared here, when the next piece arrives.
    if (m_state == State::Idle)
        reset();
    const bool last = (flags & CHANNEL_FLAG_LAST) != 0;
    if (flags & CHANNEL_FLAG_FIRST) {
        // The last flag, not the byte count, says whether further chunks of the refused message
        // have to be skipped.
        if (start(total) == Result::Dropped)
            return drop(last);
        if (size > total) {
            qWarning().noquote() << "channel" << m_label.constData() << ": first chunk of" << size
                                 << "bytes is longer than its message of" << total << "bytes: dropped";
            return drop(last);
        }
        if (last) {
            if (size != total) {
                qWarning().noquote() << "channel" << m_label.constData() << ": single chunk of" << size
                                     << "bytes for a message of" << total << "bytes: dropped";
                return drop(true);
            }
            // One chunk is the whole message: handed on where it lies.
            return complete(data, size);
        }
        return append(data, size);
    }

    switch (m_state) {
    case State::Idle:
        qWarning().noquote() << "channel" << m_label.constData() << ": chunk of" << size
                             << "bytes without a first chunk: dropped";
        return drop(last);
    case State::Discarding:
        return drop(last);
    case State::Collecting:
        break;
    }
    // Checked before anything is copied: for a message of 3000 bytes, a second chunk of 1600 after
    // a first of 1600 would make 3200 and drops it.
    if (m_seen + size > m_total) {
        qWarning().noquote() << "channel" << m_label.constData() << ": chunk of" << size << "bytes after" << m_seen
                             << "passes the message's" << m_total << "bytes: dropped";
        return drop(last);
    }
    if (append(data, size) == Result::Dropped)
        return Result::Dropped;
    if (!last)
        return Result::Incomplete;
    // The last flag and the announced total have to agree: chunks of 1600 and 1000 bytes, the
    // second marked last, make 2600 of 3000 and are dropped.
    if (m_seen != m_total) {
        qWarning().noquote() << "channel" << m_label.constData() << ": message ended after" << m_seen << "of its"
                             << m_total << "bytes: dropped";
        return drop(true);
    }
    return complete(m_buffer.get(), m_size);
}

ChannelMessageAssembler::Result ChannelMessageAssembler::addDataFirst(const uint8_t* data, size_t size,
                                                                     uint64_t total) {
    if (start(total) == Result::Dropped) {
        // The refused message's first piece counts as skipped. With a maximum of 4000, a message
        // of 5000 in pieces of 1600, 1600, 1600 and 200 brings m_seen to 5000 at the fourth, and
        // the assembler is idle again for the next message.
        m_seen = size;
        return drop(m_seen >= m_total);
    }
    return addData(data, size);
}

ChannelMessageAssembler::Result ChannelMessageAssembler::addData(const uint8_t* data, size_t size) {
    m_message = nullptr;
    m_messageSize = 0;
    if (m_state == State::Idle)
        reset();
    switch (m_state) {
    case State::Idle:
        // Data with no announced length before it is a whole message by itself and is handed on
        // where it lies.
        return complete(data, size);
    case State::Discarding:
        m_seen += size;
        return drop(m_seen >= m_total);
    case State::Collecting:
        break;
    }
    if (m_seen + size > m_total) {
        qWarning().noquote() << "channel" << m_label.constData() << ": data exceeding declared length!"
                             << (m_seen + size) << ">" << m_total;
        // Ends the message at once instead of discarding further: its declared bytes have all gone
        // by, so the next piece belongs to a new message.
        return drop(true);
    }
    if (append(data, size) == Result::Dropped)
        return Result::Dropped;
    // No flag marks the last piece here; reaching the total does, as when 1600 and 1400 bytes fill
    // a message of 3000.
    if (m_seen < m_total)
        return Result::Incomplete;
    return complete(m_buffer.get(), m_size);
}
