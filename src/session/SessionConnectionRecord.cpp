/*
 * Sets connection values back to their defaults and switches the session to gateway mode. The
 * reset also undoes that mode, so setWardlinkMode must come after init_all_globals to last.
 */
#include "session/SessionConnectionRecord.h"

void SessionConnectionRecord::init_all_globals()
{
    ferrow.localHeight = 0;
    ferrow.localWidth = 0;
    ferrow.unsetByte = false;
    ferrow.firstTrailingByte = false;
    ferrow.sizeFromLocalScreen = false;
    ferrow.reconnect = true;
    ferrow.connectionMode = 0;
    seamlessType = kSeamlessNone;
    gatewayMarker.clear();
    requestedWidth = 0;
    requestedHeight = 0;
}

void SessionConnectionRecord::setWardlinkMode()
{
    gatewayMarker = QStringLiteral("+");
    ferrow.connectionMode = 2;
}
