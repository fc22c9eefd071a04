/*
 * Keeps received bytes in a ring described by a read position and a count; the write position is
 * derived from the two. append() and take() therefore copy in at most two pieces, up to the end of
 * the storage and then from its start. There is no locking, so calls must not overlap.
 */
#include "session/CyclicBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

CyclicBuffer::CyclicBuffer(int capacity, bool growable) : m_growable(growable)
{
    reallocate(std::max(capacity, 0));
}

void CyclicBuffer::reallocate(int size)
{
    if (size <= m_capacity)
        return;
    // Allocated before a member changes, so a failed allocation leaves the buffer as it was.
    std::unique_ptr<char[]> storage(new char[size_t(size)]());
    // The held bytes in order: from the read position to the end of the
    // storage, then from its start.
    const int first = std::min(m_count, m_capacity - m_readPosition);
    if (first > 0)
        std::memcpy(storage.get(), m_storage.get() + m_readPosition, size_t(first));
    if (m_count > first)
        std::memcpy(storage.get() + first, m_storage.get(), size_t(m_count - first));
    m_storage = std::move(storage);
    m_capacity = size;
    m_readPosition = 0;
}

int CyclicBuffer::append(const char* data, int size)
{
    if (size <= 0 || !data)
        return 0;
    const qint64 wanted = qint64(m_count) + size;
    if (m_growable && wanted > m_capacity)
        reallocate(int(std::min<qint64>(wanted, std::numeric_limits<int>::max())));
    const int n = std::min(size, m_capacity - m_count);
    // Also keeps a capacity of 0 away from the modulo below.
    if (n <= 0)
        return 0;
    // With capacity 8, read position 6 and 1 byte held, 4 new bytes start at 7: one goes there and
    // three go to the start. The sum is 64-bit because two large ints could overflow.
    const int at = int((qint64(m_readPosition) + m_count) % m_capacity);
    const int first = std::min(n, m_capacity - at);
    std::memcpy(m_storage.get() + at, data, size_t(first));
    if (n > first)
        std::memcpy(m_storage.get(), data + first, size_t(n - first));
    m_count += n;
    return n;
}

int CyclicBuffer::take(char* out, int size)
{
    const int n = std::min(std::max(size, 0), m_count);
    if (n == 0)
        return 0;
    const int first = std::min(n, m_capacity - m_readPosition);
    std::memcpy(out, m_storage.get() + m_readPosition, size_t(first));
    if (n > first)
        std::memcpy(out + first, m_storage.get(), size_t(n - first));
    m_count -= n;
    // An emptied buffer starts again at 0, so the next bytes lie in one piece.
    m_readPosition = m_count == 0 ? 0 : int((qint64(m_readPosition) + n) % m_capacity);
    return n;
}

void CyclicBuffer::clear()
{
    m_count = 0;
    m_readPosition = 0;
}
