/*
 * Makes and frees channel event messages, for a fixed set of event kinds.
 */
#include "channels/framework/ChannelEvents.h"

namespace {

bool known_kind(uint16_t eventClass, uint16_t eventType) {
    switch (eventClass) {
    case 21:
    case 24:
        return true;
    case 22:
        return eventType >= 1 && eventType <= 4;
    case 23:
        return eventType == 1 || eventType == 2;
    default:
        return false;
    }
}

}  // namespace

wMessage* rdpc_event_new(uint16_t eventClass, uint16_t eventType, wMessageFree onFree, void* user) {
    if (!known_kind(eventClass, eventType))
        return nullptr;
    auto* message = new wMessage();
    // Class 22 with type 3 gives 0x00160003, which rdpc_event_class() and rdpc_event_type() take
    // apart again.
    message->id = (static_cast<uint32_t>(eventClass) << 16) | eventType;
    message->free = onFree;
    message->wParam = user;
    return message;
}

void rdpc_event_free(wMessage* message) {
    if (!message)
        return;
    // Runs while the message is still whole. The procedure must leave the message itself alone,
    // since it is deleted right after.
    if (message->free)
        message->free(message);
    // The payload (what class 22 types 2 and 4 and class 23 type 1 carry)
    // goes with the message.
    delete message;
}
