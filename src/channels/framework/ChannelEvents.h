#pragma once

// Channel events (wMessage): a message a plugin may push to the client side
// of its channel. Nothing in this server creates one; the records exist
// for the event path of the static channel manager
// (VirtualChannelEventPushEx), which frees every message it is handed.

#include <QByteArray>

#include <cstdint>

struct wMessage;
using wMessageFree = void (*)(wMessage* message);

struct wMessage {
    // Event class in the high 16 bits, event type in the low 16 bits.
    uint32_t id = 0;
    void* context = nullptr;
    void* wParam = nullptr;
    void* lParam = nullptr;
    uint64_t time = 0;
    wMessageFree free = nullptr;
    // What the event kinds that carry data hold; freed with the message.
    QByteArray payload;
};

inline uint16_t rdpc_event_class(const wMessage& message) {
    return static_cast<uint16_t>(message.id >> 16);
}
inline uint16_t rdpc_event_type(const wMessage& message) {
    return static_cast<uint16_t>(message.id & 0xFFFF);
}

// A zeroed message of a known kind (classes 21 and 24 with any type,
// class 22 types 1 to 4, class 23 types 1 and 2) with its id, free
// procedure and user parameter; null for any other class or type.
wMessage* rdpc_event_new(uint16_t eventClass, uint16_t eventType, wMessageFree onFree, void* user);
// Runs the message's free procedure, then frees the message and what it
// carries. Null is ignored.
void rdpc_event_free(wMessage* message);
