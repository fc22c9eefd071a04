/*
 * Turns the session's touch calls into contacts held in the plugin's slots and sends them to the
 * host as frames. Begin, update and end each build a contact for their slot and pass it to
 * AddContact, which stores it, has rdpei_add_frame collect the changed and held slots, and sends
 * the result. TouchRefresh repeats the held contacts by the same two steps. The slots, the frame
 * and the ready flag belong to the plugin, so the methods check `handle`, which is null once the
 * plugin is gone.
 */
#include "channels/rdpei/RdpeiClientContext.h"

#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "channels/rdpei/RdpeiClock.h"
#include "channels/rdpei/RdpeiPlugin.h"

#include <algorithm>

namespace {

// Null while no channel is open; rdpei_send_pdu then refuses the frame.
RDPEI_CHANNEL_CALLBACK* openChannel(RDPEI_PLUGIN* plugin) {
    return plugin && plugin->listener_callback ? plugin->listener_callback->channel_callback : nullptr;
}

RDPINPUT_CONTACT_DATA contactAt(uint32_t slot, int x, int y, uint32_t flags) {
    RDPINPUT_CONTACT_DATA contact;
    // The host knows a contact by its slot index, not by the browser's touch id. The rectangle and
    // its presence bit are left for rdpei_write_touch_frame to fill in.
    contact.contactId = slot;
    contact.x = x;
    contact.y = y;
    contact.contactFlags = flags;
    return contact;
}

// The slot of the active touch `externalId`; -1 when none is.
int activeSlot(const std::vector<RDPINPUT_CONTACT_SLOT>& contactSlots, int externalId) {
    // The active test is needed as well as the id, because a freed slot has externalId 0, which a
    // browser touch may also use.
    for (uint32_t i = 0; i < contactSlots.size(); ++i)
        if (contactSlots[i].active && contactSlots[i].externalId == externalId)
            return int(i);
    return -1;
}

}  // namespace

// ---- the session's touches

RdpeiClientContext::~RdpeiClientContext() {
    if (handle)
        handle->ready = false;
}

int RdpeiClientContext::GetVersion() const {
    return handle ? handle->version : 1;
}

bool RdpeiClientContext::traceTouch() const {
    if (!handle || !handle->channels)
        return false;
    const std::function<bool()>& debugTouch = handle->channels->links().debugTouch;
    // An unset function means no tracing; calling it empty would throw.
    return debugTouch && debugTouch();
}

int RdpeiClientContext::TouchBegin(int externalId, int x, int y) {
    if (!handle)
        return -1;
    // Takes the lowest free slot and answers its index, or -1 when all are in use.
    for (uint32_t i = 0; i < handle->contactSlots.size(); ++i) {
        RDPINPUT_CONTACT_SLOT& slot = handle->contactSlots[i];
        if (slot.active)
            continue;
        // The slot is claimed even if AddContact then refuses the contact because the host is not
        // ready, so later moves of the touch still find it.
        slot.active = true;
        slot.externalId = externalId;
        slot.contactId = i;
        slot.lastX = x;
        slot.lastY = y;
        // Nothing of an earlier touch on this slot stays in it.
        slot.holdsContact = false;
        slot.dirty = false;
        slot.data = RDPINPUT_CONTACT_DATA();
        const RDPINPUT_CONTACT_DATA contact = contactAt(i, x, y, kContactFlagsBegin);
        AddContact(&contact);
        return int(i);
    }
    return -1;
}

int RdpeiClientContext::TouchUpdate(int externalId, int x, int y) {
    const int i = handle ? activeSlot(handle->contactSlots, externalId) : -1;
    if (i < 0)
        return -1;
    RDPINPUT_CONTACT_SLOT& slot = handle->contactSlots[uint32_t(i)];
    // The position is kept whether or not the contact is taken, so TouchEnd compares against the
    // last place the browser reported.
    slot.lastX = x;
    slot.lastY = y;
    const RDPINPUT_CONTACT_DATA contact = contactAt(uint32_t(i), x, y, kContactFlagsHeld);
    AddContact(&contact);
    return i;
}

int RdpeiClientContext::TouchEnd(int externalId, int x, int y) {
    const int i = handle ? activeSlot(handle->contactSlots, externalId) : -1;
    if (i < 0)
        return -1;
    const RDPINPUT_CONTACT_SLOT& slot = handle->contactSlots[uint32_t(i)];
    // A move in both coordinates goes out as its own frame first.
    if (slot.lastX != x && slot.lastY != y)
        TouchUpdate(externalId, x, y);
    const RDPINPUT_CONTACT_DATA contact = contactAt(uint32_t(i), x, y, kContactFlagsEnd);
    // The up must go out while the slot still holds its contact, as AddContact drops an up for a
    // slot without one.
    AddContact(&contact);
    if (!handle)
        return i;
    // Freed only after the up frame is built. Left active, the slot would send its stored up again
    // in the next frame.
    RDPINPUT_CONTACT_SLOT& freed = handle->contactSlots[uint32_t(i)];
    freed.externalId = 0;
    freed.active = false;
    freed.contactId = 0;
    freed.holdsContact = false;
    return i;
}

bool RdpeiClientContext::AddContact(const RDPINPUT_CONTACT_DATA* contact) {
    if (!handle || !handle->ready || !contact)
        return false;
    // The contact id is used as an index into the slots.
    if (contact->contactId >= handle->contactSlots.size())
        return false;
    RDPINPUT_CONTACT_SLOT& slot = handle->contactSlots[contact->contactId];
    // A copy, so that the flags can be changed below without touching the caller's contact.
    RDPINPUT_CONTACT_DATA taken = *contact;
    if (!slot.holdsContact) {
        // The host has not seen this touch go down (it began while the host
        // was not ready): MS-RDPEI 3.1.1.1 lets a contact enter only through
        // the down state, so its first move is sent as the down, and an up
        // of a contact the host never had is not sent at all.
        if (taken.contactFlags & CONTACT_FLAG_UP)
            return false;
        // A touch begun while the host was suspended arrives here as an update, flags 0x1A, and is
        // stored as a down, 0x19.
        if (taken.contactFlags & CONTACT_FLAG_UPDATE)
            taken.contactFlags = kContactFlagsBegin;
    }
    slot.data = taken;
    // Marks this slot as the changed one, so rdpei_add_frame sends its flags as they stand.
    slot.dirty = true;
    slot.holdsContact = true;
    const bool trace = traceTouch();
    rdpei_add_frame(trace);
    if (handle && handle->frame.contactCount > 0)
        rdpei_send_frame(trace);
    // True means the contact was stored; the result of sending the frame is not reported.
    return true;
}

void RdpeiClientContext::rdpei_add_frame(bool trace) {
    if (!handle)
        return;
    RDPINPUT_TOUCH_FRAME& frame = handle->frame;
    // Each frame is built anew from the slots, so nothing of an earlier one is carried over.
    frame.contactCount = 0;
    const uint32_t slotCount = std::min<uint32_t>(handle->maxTouchContacts, uint32_t(handle->contactSlots.size()));
    for (uint32_t i = 0; i < slotCount; ++i) {
        RDPINPUT_CONTACT_SLOT& slot = handle->contactSlots[i];
        const char* kind = nullptr;
        // A changed slot goes in with its own flags, and only once. With slot 0 held and a new
        // finger in slot 1, the frame carries slot 0 as an update and slot 1 as a down.
        if (slot.dirty) {
            kind = "Touch contact initiator";
            slot.dirty = false;
        } else if (slot.active && slot.holdsContact) {
            kind = "Touch contact included";
            // The down was already put in an earlier frame, so the stored flags change for good
            // and repeats count as updates.
            if (slot.data.contactFlags & CONTACT_FLAG_DOWN)
                slot.data.contactFlags = kContactFlagsHeld;
        } else {
            // Skips free slots and touches whose contact data has not been taken yet.
            continue;
        }
        // Copied by value, so the clamping done while writing does not reach the slot.
        frame.contacts[frame.contactCount++] = slot.data;
        if (trace)
            CHANNEL_DEBUG() << QStringLiteral("%1 id=%2; x=%3; y=%4;%5")
                                   .arg(QLatin1String(kind))
                                   .arg(slot.externalId)
                                   .arg(slot.lastX)
                                   .arg(slot.lastY)
                                   .arg(rdpei_print_contact_flags(slot.data.contactFlags));
    }
}

int RdpeiClientContext::rdpei_send_frame(bool trace) {
    if (!handle)
        return 1;
    RDPEI_PLUGIN* plugin = handle;
    const uint64_t now = plugin->tickCount ? plugin->tickCount() : rdpei_system_tick_count();
    // Both times are 0 only before the first frame, which has no earlier one to measure from.
    // Afterwards, frames at 1000 and 1016 ms give an offset of 16, written as 16000 microseconds.
    if (plugin->previousFrameTime == 0 && plugin->currentFrameTime == 0)
        plugin->frame.frameOffset = 0;
    else
        plugin->frame.frameOffset = now - plugin->previousFrameTime;
    plugin->currentFrameTime = now;
    if (trace)
        CHANNEL_DEBUG() << "Touch send"
                        << QStringLiteral("rdpei->frame.contactCount=%1; rdpei->currentFrameTime=%2; "
                                          "rdpei->frame.frameOffset=%3;")
                               .arg(plugin->frame.contactCount)
                               .arg(plugin->currentFrameTime)
                               .arg(plugin->frame.frameOffset);
    const int result = rdpei_send_touch_event_pdu(openChannel(plugin), &plugin->frame);
    // Moved on even when the send failed, so the next offset counts from this attempt.
    plugin->previousFrameTime = plugin->currentFrameTime;
    plugin->frame.contactCount = 0;
    return result;
}

void RdpeiClientContext::TouchRefresh(uint64_t now, bool trace) {
    // After a refresh at 1000 ms, a call at 1249 is passed over and one at 1250 runs. Frames sent
    // for touch changes do not move this time.
    if (now - lastRefresh < kTouchRefreshIntervalMs)
        return;
    // Set before the ready check, so a call made while the host is not ready also uses up the
    // interval.
    lastRefresh = now;
    if (!handle || !handle->ready)
        return;
    // Held contacts are repeated at their last stored position; with none held the count stays 0
    // and no frame is sent.
    rdpei_add_frame(trace);
    if (handle && handle->frame.contactCount > 0)
        rdpei_send_frame(trace);
}
