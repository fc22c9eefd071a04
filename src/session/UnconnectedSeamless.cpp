/*
 * Lists reported monitors in call order, keeping duplicates and earlier entries.
 */
#include "session/UnconnectedSeamless.h"

void UnconnectedSeamless::SaveClientMonitorMetrics(const QRect& rectangle, int flags)
{
    monitors.append(qMakePair(rectangle, flags));
}
