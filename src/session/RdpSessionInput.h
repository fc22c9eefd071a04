#pragma once

// Host input of an RDP session: the input entry points on a context (the
// session's input, SessionInput, sends through them).

#include <cstdint>
#include <memory>

class rdpContext;

// One event through the context's input senders (fast-path or slow-path,
// as registered after the capability exchange); nothing without a context
// or without a registered sender.
bool RdpSynchronizeEvent(const std::shared_ptr<rdpContext>& context, uint32_t flags);
// Whether the context has a synchronize sender registered, so that lock
// key states can reach the host.
bool RdpCanSynchronize(const std::shared_ptr<rdpContext>& context);
bool RdpKeyboardEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t code, bool unicode);
bool RdpMouseEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t x, uint16_t y, bool extended);
bool RdpFocusInEvent(const std::shared_ptr<rdpContext>& context, int16_t toggleStates, uint16_t x, uint16_t y);
// Touch contacts go to the connection's touch input channel (the context's
// weak reference to it, locked per use): true when the channel took the
// touch; nothing happens while the host has not opened the channel.
bool RdpTouchBeginEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y);
bool RdpTouchUpdateEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y);
bool RdpTouchEndEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y);
// The browser session's periodic turn for the touch channel's held contacts.
void RdpTouchRefresh(const std::shared_ptr<rdpContext>& context, uint64_t now, bool trace);
