#include "channels/rdpei/RdpeiPlugin.h"

#include "channels/rdpei/RdpeiClock.h"

// ---- plugin

RDPEI_PLUGIN::RDPEI_PLUGIN() : contactSlots(maxTouchContacts), tickCount(&rdpei_system_tick_count) {
    frame.contacts = contacts;
}

RDPEI_PLUGIN::~RDPEI_PLUGIN() {
    if (listener_callback && listener_callback->channel_callback)
        listener_callback->channel_callback->plugin = nullptr;
    // A session that still holds the context finds no plugin behind it.
    if (context)
        context->handle = nullptr;
    context.reset();
    delete listener_callback;
}
