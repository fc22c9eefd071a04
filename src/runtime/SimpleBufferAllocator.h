#pragma once

// A growable array of T with a capacity counted in Size. Growing keeps the
// old contents; the array never shrinks, so a buffer that is refilled from
// the start allocates only while it grows.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

template <typename T, typename Size>
class SimpleBufferAllocator {
public:
    SimpleBufferAllocator() = default;
    explicit SimpleBufferAllocator(Size capacity) { reallocate(capacity); }
    virtual ~SimpleBufferAllocator() { delete[] m_array; }
    SimpleBufferAllocator(const SimpleBufferAllocator&) = delete;
    SimpleBufferAllocator& operator=(const SimpleBufferAllocator&) = delete;

    // The array, holding at least n elements. An array that already holds
    // something grows to n × 3 / 2, so that steady growth copies rarely;
    // the product is taken in 64 bits and capped at the largest Size.
    virtual T* reallocate(Size n)
    {
        if (n < 0)
            throw std::bad_array_new_length();
        if (m_capacity >= n)
            return m_array;
        const Size grown = capacityFor(n);
        T* array = new T[size_t(grown)];
        if (m_array)
            std::copy(m_array, m_array + m_capacity, array);
        delete[] m_array;
        m_array = array;
        m_capacity = grown;
        return m_array;
    }

    // The capacity reallocate(n) leaves.
    Size capacityFor(Size n) const
    {
        if (n < 0 || m_capacity >= n)
            return m_capacity;
        if (m_capacity <= 0)
            return n;
        const std::int64_t wanted = std::int64_t(n) * 3 / 2;
        return Size(std::min<std::int64_t>(wanted, std::numeric_limits<Size>::max()));
    }

    // Frees the array; the next reallocate starts from nothing.
    void release()
    {
        delete[] m_array;
        m_array = nullptr;
        m_capacity = 0;
    }

    T* data() const { return m_array; }
    Size capacity() const { return m_capacity; }
    T& operator[](Size i) const { return m_array[i]; }

private:
    T* m_array = nullptr;
    Size m_capacity = 0;
};
