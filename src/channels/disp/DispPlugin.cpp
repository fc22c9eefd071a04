/*
 * Takes the display control plugin apart: the connection's slots and the open channel's callback
 * stop pointing at it or its context before its own objects are freed.
 */
#include "channels/disp/DispPlugin.h"

#include "channels/framework/StaticChannels.h"

DISP_PLUGIN::~DISP_PLUGIN() {
    if (channels) {
        if (channels->dispContext == context)
            channels->dispContext = nullptr;
        if (channels->dispClient == context)
            channels->dispClient = nullptr;
    }
    if (listener_callback && listener_callback->channel_callback)
        listener_callback->channel_callback->plugin = nullptr;
    delete context;
    delete listener_callback;
}
