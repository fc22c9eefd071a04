/*
 * Checks that the channel is open, then passes layout requests on to the display control functions
 * and logs failures.
 */
#include "channels/disp/DispClientContext.h"

#include "channels/framework/ChannelLog.h"
#include "channels/disp/DispPlugin.h"

int DispClientContext::SendMonitorLayout(uint32_t count, DISPLAYCONTROL_MONITOR_LAYOUT* monitors) {
    if (!handle || !handle->listener_callback || !handle->listener_callback->channel_callback) {
        CHANNEL_WARN() << "monitor layout not sent: the display control channel is not open";
        return 1;
    }
    const int result = disp_send_display_control_monitor_layout_pdu(handle->listener_callback->channel_callback,
                                                                     count, monitors);
    if (result != 0)
        CHANNEL_WARN() << "monitor layout not sent:" << result;
    return result;
}

bool DispClientContext::AskForNewDesktopSize(int width, int height) {
    // The leading :: selects the free function; without it the name would find this method.
    return ::AskForNewDesktopSize(this, width, height);
}
