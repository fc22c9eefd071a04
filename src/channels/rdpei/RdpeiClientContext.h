#pragma once

#include "channels/rdpei/Rdpei.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

struct RDPEI_PLUGIN;

// What the session reaches of the touch channel (through the connection's
// weak reference, rdpContext::rdpei).
class RdpeiClientContext final : public IRdpTouchInput {
public:
    explicit RdpeiClientContext(RDPEI_PLUGIN* plugin) : handle(plugin) {}
    // Clears the plugin's ready flag.
    ~RdpeiClientContext() override;

    int TouchBegin(int externalId, int x, int y) override;
    int TouchUpdate(int externalId, int x, int y) override;
    int TouchEnd(int externalId, int x, int y) override;
    void TouchRefresh(uint64_t now, bool trace) override;

    // Stores the contact in its slot and sends a frame; false (nothing
    // stored) while the host is not ready.
    bool AddContact(const RDPINPUT_CONTACT_DATA* contact);
    // Builds the frame of the dirty and held slots / sends it.
    void rdpei_add_frame(bool trace);
    int rdpei_send_frame(bool trace);
    int GetVersion() const;

    RDPEI_PLUGIN* handle;  // null once the plugin is gone
    uint64_t lastRefresh = 0;

private:
    bool traceTouch() const;
};
