// The input entry points on a context: the events an RDP session's input
// (SessionInput) sends its host.

#include "session/RdpSessionInput.h"

#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/Input.h"
#include "rdp/core/Rdp.h"

namespace {

// Passes keyboard, mouse, focus and touch events on to whatever input objects the context holds at
// that moment. The target is looked up again on every call, so nothing is cached here, and a
// context without an rdp or input object gives false. Touch takes a separate path through a weakly
// held channel object, so it can be absent while keyboard and mouse work.
rdpInput* inputOf(const std::shared_ptr<rdpContext>& context)
{
    return context && context->rdp() ? context->rdp()->input() : nullptr;
}

} // namespace

// ---- the input entry points

bool RdpCanSynchronize(const std::shared_ptr<rdpContext>& context)
{
    rdpInput* input = inputOf(context);
    // Only tests that SynchronizeEvent is set and sends nothing, so a caller can ask before it
    // sends.
    return input && input->SynchronizeEvent;
}

bool RdpSynchronizeEvent(const std::shared_ptr<rdpContext>& context, uint32_t flags)
{
    rdpInput* input = inputOf(context);
    return input && rdpc_input_send_synchronize_event(input, flags);
}

bool RdpKeyboardEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t code, bool unicode)
{
    rdpInput* input = inputOf(context);
    if (!input)
        return false;
    // The code is 16 bits wide, so a character above U+FFFF does not fit in one call.
    return unicode ? rdpc_input_send_unicode_keyboard_event(input, flags, code)
                   : rdpc_input_send_keyboard_event(input, flags, code);
}

bool RdpMouseEvent(const std::shared_ptr<rdpContext>& context, uint16_t flags, uint16_t x, uint16_t y, bool extended)
{
    rdpInput* input = inputOf(context);
    if (!input)
        return false;
    // The flags pass through unchanged, so they must already suit the kind of event that extended
    // selects.
    return extended ? rdpc_input_send_extended_mouse_event(input, flags, x, y)
                    : rdpc_input_send_mouse_event(input, flags, x, y);
}

bool RdpFocusInEvent(const std::shared_ptr<rdpContext>& context, int16_t toggleStates, uint16_t x, uint16_t y)
{
    rdpInput* input = inputOf(context);
    // The cast keeps the bit pattern: -1 goes out as 0xFFFF.
    return input && rdpc_input_send_focus_in_event(input, uint16_t(toggleStates), x, y);
}

namespace {

// The connection's touch input channel, while it is loaded.
std::shared_ptr<IRdpTouchInput> touchOf(const std::shared_ptr<rdpContext>& context)
{
    // The returned pointer keeps the channel object alive until the caller's touch call is done,
    // even if its owner lets go meanwhile.
    return context ? context->rdpei.lock() : nullptr;
}

} // namespace

bool RdpTouchBeginEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y)
{
    const std::shared_ptr<IRdpTouchInput> touch = touchOf(context);
    // Zero counts as success; only a negative result, or no channel, gives false.
    return touch && touch->TouchBegin(id, x, y) >= 0;
}

bool RdpTouchUpdateEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y)
{
    const std::shared_ptr<IRdpTouchInput> touch = touchOf(context);
    return touch && touch->TouchUpdate(id, x, y) >= 0;
}

bool RdpTouchEndEvent(const std::shared_ptr<rdpContext>& context, int16_t id, int16_t x, int16_t y)
{
    const std::shared_ptr<IRdpTouchInput> touch = touchOf(context);
    return touch && touch->TouchEnd(id, x, y) >= 0;
}

void RdpTouchRefresh(const std::shared_ptr<rdpContext>& context, uint64_t now, bool trace)
{
    // Without a touch channel the refresh is silently skipped, as there is no result to report it.
    if (const std::shared_ptr<IRdpTouchInput> touch = touchOf(context))
        touch->TouchRefresh(now, trace);
}
