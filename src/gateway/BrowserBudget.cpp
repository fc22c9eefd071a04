/*
 * Keeps the connection count and the held bytes as atomics, changed without a lock by
 * compare-and-exchange loops.
 */
#include "gateway/BrowserBudget.h"

BrowserBudget::BrowserBudget(qint64 processBytes, int maxConnections, qint64 unconfiguredBytes)
    : m_limit(processBytes), m_maxConnections(maxConnections), m_unconfiguredLimit(unconfiguredBytes)
{
}

bool BrowserBudget::admitConnection()
{
    int open = m_connections.load();
    do {
        // A failed exchange reloads `open`, so the maximum is checked again.
        if (open >= m_maxConnections)
            return false;
    } while (!m_connections.compare_exchange_weak(open, open + 1));
    return true;
}

void BrowserBudget::releaseConnection()
{
    m_connections.fetch_sub(1);
}

bool BrowserBudget::reserve(qint64 bytes)
{
    qint64 held = m_held.load();
    do {
        // Comparing with the remainder avoids overflow in held + bytes; with 90 of 100 held, 10
        // fits and 11 does not.
        if (bytes > m_limit - held)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

void BrowserBudget::release(qint64 bytes)
{
    m_held.fetch_sub(bytes);
}
