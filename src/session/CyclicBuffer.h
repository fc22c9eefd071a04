#pragma once

// The receive buffer of a host connection: bytes held from a read position
// onwards, wrapping at the capacity. A growable buffer that is asked to take
// more than its free room grows to exactly what it then holds, copying the
// held bytes out in order (the read position becomes 0); it never shrinks.

#include <QtGlobal>

#include <memory>

class CyclicBuffer {
public:
    explicit CyclicBuffer(int capacity, bool growable = true);
    CyclicBuffer(const CyclicBuffer&) = delete;
    CyclicBuffer& operator=(const CyclicBuffer&) = delete;

    // Appends up to `size` bytes; answers how many were taken (all of them
    // unless the buffer cannot grow or would pass the largest int).
    int append(const char* data, int size);
    // Copies min(size, count()) held bytes out from the read position and
    // drops them; answers how many.
    int take(char* out, int size);
    // Grows to at least `size`, linearising the held bytes.
    void reallocate(int size);
    // Drops everything held.
    void clear();

    int count() const { return m_count; }
    int capacity() const { return m_capacity; }
    int readPosition() const { return m_readPosition; }
    int freeRoom() const { return m_capacity - m_count; }
    bool growable() const { return m_growable; }

private:
    std::unique_ptr<char[]> m_storage;
    int m_count = 0;
    int m_capacity = 0;
    int m_readPosition = 0;
    bool m_growable;
};
