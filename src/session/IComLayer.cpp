/*
 * Splices layers into and out of a doubly linked stack, owning none of them.
 */
#include "session/IComLayer.h"

void IComLayer::ClearBuffers()
{
    m_bufferUsed = 0;
    m_scratchUsed = 0;
}

IComLayer* IComLayer::AddBelowComLayer(IComLayer* above)
{
    if (above) {
        m_upper = above;
        // Taken before above->m_lower is overwritten, or the layers underneath would be lost.
        m_lower = above->m_lower;
        if (m_lower)
            m_lower->m_upper = this;
        above->m_lower = this;
    }
    return this;
}

IComLayer* IComLayer::RemoveComLayer()
{
    IComLayer* const lower = m_lower;
    if (m_upper)
        m_upper->m_lower = m_lower;
    if (m_lower)
        m_lower->m_upper = m_upper;
    return lower;
}
